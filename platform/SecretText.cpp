#include "platform/SecretText.h"

#include <string.h> // explicit_bzero

#include <algorithm>
#include <functional>
#include <utility>

namespace orvek {

void WipeText(std::string& text) {
    // Within its capacity the text does not move: the whole buffer is overwritten, also what an
    // earlier, longer secret left beyond the current length.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

SecretText::SecretText(std::string_view text) {
    Assign(text);
}

SecretText::SecretText(std::string&& text) {
    Assign(std::move(text));
}

SecretText::SecretText(const SecretText& other) {
    Assign(other.view());
}

SecretText::SecretText(SecretText&& other) noexcept {
    // A short text lives inside the object, so a move of the string would copy it and leave the
    // bytes in the source: the source is wiped either way.
    text_ = std::move(other.text_);
    WipeText(other.text_);
}

SecretText& SecretText::operator=(const SecretText& other) {
    if (this != &other)
        Assign(other.view());
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        WipeText(text_);
        text_ = std::move(other.text_);
        WipeText(other.text_);
    }
    return *this;
}

SecretText::~SecretText() {
    WipeText(text_);
}

void SecretText::Assign(std::string_view text) {
    const std::less_equal<const char*> notAfter;
    if (notAfter(text_.data(), text.data()) && notAfter(text.data(), text_.data() + text_.size())) {
        // A part of this secret itself: copied aside first, the aside copy wiped in its turn.
        SecretText part;
        part.Reserve(text.size());
        part.text_.assign(text);
        *this = std::move(part);
        return;
    }
    WipeText(text_);
    Reserve(text.size());
    text_.assign(text);
}

void SecretText::Assign(std::string&& text) {
    WipeText(text_);
    text_ = std::move(text);
    WipeText(text);
}

void SecretText::Clear() {
    WipeText(text_);
}

void SecretText::Reserve(std::size_t capacity) {
    if (capacity <= text_.capacity())
        return;
    std::string bigger;
    bigger.reserve(capacity);
    bigger.assign(text_);
    WipeText(text_);
    text_.swap(bigger);
}

void SecretText::Append(char c) {
    if (text_.size() == text_.capacity())
        Reserve(text_.capacity() * 2 + 32);
    text_.push_back(c);
}

void SecretText::Append(std::string_view text) {
    if (text_.size() + text.size() > text_.capacity())
        Reserve(std::max(text_.capacity() * 2, text_.size() + text.size()));
    text_.append(text);
}

void SecretText::PopBack() {
    if (!text_.empty())
        Truncate(text_.size() - 1);
}

void SecretText::Truncate(std::size_t length) {
    if (length >= text_.size())
        return;
    explicit_bzero(text_.data() + length, text_.size() - length);
    text_.resize(length);
}

} // namespace orvek
