/*
 * Keeps an ordered list of strings in one vector and converts it to and from a single text. Access
 * by index is range-checked and throws before the vector is touched, so a bad index leaves the
 * list unchanged. Text and SetText undo each other as long as no line itself holds a CR or LF.
 */
#include "platform/TextList.h"

#include "platform/Errors.h"
#include "platform/Text.h"

#include <algorithm>

namespace orvek {

namespace {
[[noreturn]] void OutOfBounds(int index) {
    throw EListIndexError("List index out of bounds (" + std::to_string(index) + ")");
}
} // namespace

int TextList::Add(std::string line) {
    lines_.push_back(std::move(line));
    return Count() - 1;
}

const std::string& TextList::operator[](int index) const {
    if (index < 0 || index >= Count())
        OutOfBounds(index);
    return lines_[static_cast<std::size_t>(index)];
}

std::string& TextList::operator[](int index) {
    if (index < 0 || index >= Count())
        OutOfBounds(index);
    return lines_[static_cast<std::size_t>(index)];
}

void TextList::Delete(int index) {
    if (index < 0 || index >= Count())
        OutOfBounds(index);
    lines_.erase(lines_.begin() + index);
}

void TextList::Insert(int index, std::string line) {
    // Unlike in Delete, an index equal to Count() is valid here and appends.
    if (index < 0 || index > Count())
        OutOfBounds(index);
    lines_.insert(lines_.begin() + index, std::move(line));
}

int TextList::IndexOf(const std::string& line) const {
    const auto it = std::find(lines_.begin(), lines_.end(), line);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
}

std::string TextList::Text() const {
    std::size_t size = 0;
    // Two more per line for its CR LF, so the appends below never reallocate.
    for (const auto& l : lines_)
        size += l.size() + 2;
    std::string out;
    out.reserve(size);
    for (const auto& l : lines_) {
        out += l;
        out += "\r\n";
    }
    return out;
}

void TextList::SetText(const std::string& text) {
    lines_.clear();
    std::size_t start = 0;
    const std::size_t n = text.size();
    while (start < n) {
        std::size_t i = start;
        while (i < n && text[i] != '\r' && text[i] != '\n')
            ++i;
        lines_.emplace_back(text, start, i - start);
        // CR then LF is skipped as one break: "a\r\n\r\nb" gives "a", "" and "b".
        if (i < n && text[i] == '\r')
            ++i;
        if (i < n && text[i] == '\n')
            ++i;
        start = i;
    }
}

void TextList::Sort() {
    // Stable, so lines that compare equal keep their order.
    std::stable_sort(lines_.begin(), lines_.end(), [](const std::string& a, const std::string& b) {
        return CompareText(a, b) < 0;
    });
}

} // namespace orvek
