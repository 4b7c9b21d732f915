#pragma once
// A text that holds a secret (an access or verify code, a token). Its bytes are wiped when it is
// replaced, cleared or destroyed, and whenever it moves to a bigger buffer, so no copy of the
// secret is left behind in freed memory. It converts to nothing implicitly: a caller who needs
// the bytes asks for a view of them.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek {

// Overwrites the whole buffer of a text (its capacity, not only its length) in a way the
// compiler may not drop, and leaves it empty in the same buffer.
void WipeText(std::string& text);

// Wipes a text when the scope ends, on every way out, unless dismissed or built inactive: for a
// buffer that holds a secret for a while (a request being built and sent).
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text, bool active = true) : text_(text), active_(active) {}
    ~WipeOnExit() {
        if (active_)
            WipeText(text_);
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    // The text is handed on and its new owner wipes it.
    void Dismiss() { active_ = false; }

private:
    std::string& text_;
    bool active_;
};

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text);
    // Takes the text's bytes over; whatever the text kept of them is wiped.
    explicit SecretText(std::string&& text);
    explicit SecretText(const char* text) : SecretText(std::string_view(text)) {}
    SecretText(const SecretText& other);
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    // Replaces the secret; the bytes it held are wiped first. A new text that fits stays in the
    // same buffer.
    void Assign(std::string_view text);
    // Takes the text's bytes over, as the constructor does.
    void Assign(std::string&& text);
    void Assign(const char* text) { Assign(std::string_view(text)); }
    void Clear();
    // Grows in place when the buffer has room; else the bytes move to a bigger buffer and the old
    // one is wiped before it is freed.
    void Append(char c);
    void Append(std::string_view text);
    void Reserve(std::size_t capacity);
    // Drops the last byte (wiped).
    void PopBack();
    // Cuts the text to its first `length` bytes; the rest is wiped.
    void Truncate(std::size_t length);

    std::string_view view() const { return text_; }
    const char* data() const { return text_.data(); }
    const char* c_str() const { return text_.c_str(); }
    std::size_t size() const { return text_.size(); }
    std::size_t capacity() const { return text_.capacity(); }
    bool empty() const { return text_.empty(); }
    char back() const { return text_.back(); }
    char operator[](std::size_t i) const { return text_[i]; }

    friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SecretText& a, const SecretText& b) {
        return a.view() == b.view();
    }

private:
    std::string text_;
};

} // namespace orvek
