#pragma once
// An ordered list of byte texts: result lines, an invoice's lines, registry names. Reading past
// the end raises the list-index error, so a short reply can never be read out of bounds.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace orvek {

class TextList {
public:
    TextList() = default;
    TextList(std::initializer_list<std::string> lines) : lines_(lines) {}

    int Count() const { return static_cast<int>(lines_.size()); }
    bool Empty() const { return lines_.empty(); }
    void Clear() { lines_.clear(); }
    int Add(std::string line);
    void Reserve(std::size_t n) { lines_.reserve(n); }

    // Checked access: EListIndexError "List index out of bounds (i)".
    const std::string& operator[](int index) const;
    std::string& operator[](int index);
    void Delete(int index);
    void Insert(int index, std::string line);
    int IndexOf(const std::string& line) const; // exact; -1 when absent

    // Every line followed by CR LF.
    std::string Text() const;
    // Replaces the lines by the text cut at CR LF, LF or CR; a final line break adds no empty line.
    void SetText(const std::string& text);

    void Sort(); // by text, without regard to case

    const std::vector<std::string>& Lines() const { return lines_; }
    auto begin() const { return lines_.begin(); }
    auto end() const { return lines_.end(); }
    bool operator==(const TextList&) const = default;

private:
    std::vector<std::string> lines_;
};

} // namespace orvek
