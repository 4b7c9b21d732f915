// The hive file format: parsing and writing the registry editor's text export, and the
// keys and values it holds.
#include "platform/Hive.h"

#include "platform/Errors.h"
#include "platform/Text.h"

#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>

namespace orvek::hive {

namespace {

// ---- names -------------------------------------------------------------------------------------

bool HasLineBreakOrZero(std::string_view s) {
    // One pass over the bytes: find_first_of searches the three bytes once for each of them.
    for (const char c : s)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

// Whether path is parent itself or a key below it.
bool IsWithin(std::string_view path, std::string_view parent) {
    if (parent.empty())
        return true;
    if (path.size() < parent.size() || !SameText(path.substr(0, parent.size()), parent))
        return false;
    return path.size() == parent.size() || path[parent.size()] == '\\';
}

// ---- parsing -----------------------------------------------------------------------------------

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One to eight hexadecimal digits.
bool HexNumber(std::string_view digits, std::uint32_t& out) {
    if (digits.empty() || digits.size() > 8)
        return false;
    out = 0;
    for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

struct Parsed {
    std::vector<Key> keys;
    std::vector<std::string> trailing;
};

// The places of the names listed so far (key paths, or one key's value names), found without
// regard to case. Most hives hold a few keys of a few values each: those are compared one by one,
// and the upper-cased names are put in a table only once there are more.
class NameIndex {
public:
    // The place of name among items (nameOf gives an item's name), or items.size() when it is
    // not there yet; the caller then appends it, before the next Find.
    template <class Item, class NameOf>
    std::size_t Find(const std::vector<Item>& items, std::string_view name, NameOf nameOf) {
        if (places_.empty() && items.size() < kCompared) {
            for (std::size_t i = 0; i < items.size(); ++i)
                if (SameText(nameOf(items[i]), name))
                    return i;
            return items.size();
        }
        if (places_.empty())
            for (std::size_t i = 0; i < items.size(); ++i)
                places_.emplace(UpperCase(nameOf(items[i])), i);
        return places_.try_emplace(UpperCase(name), items.size()).first->second;
    }

private:
    static constexpr std::size_t kCompared = 8;
    std::unordered_map<std::string, std::size_t> places_;
};

class Parser {
public:
    Parser(std::string_view bytes, const std::string& rootName, const std::string& fileName)
        : root_(rootName), file_(fileName) {
        std::size_t start = 0;
        while (start < bytes.size()) {
            auto end = bytes.find('\n', start);
            if (end == std::string_view::npos)
                end = bytes.size();
            std::string_view line = bytes.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines_.push_back(line);
            start = end + 1;
        }
    }

    Parsed Run() {
        // What an editor may put before the header: a UTF-8 byte order mark, blank lines. Line
        // numbers still count from the file's first line.
        constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
        if (!lines_.empty() && lines_[0].substr(0, kByteOrderMark.size()) == kByteOrderMark)
            lines_[0].remove_prefix(kByteOrderMark.size());
        std::size_t first = 0;
        while (first < lines_.size() && Trim(lines_[first]).empty())
            ++first;
        if (first == lines_.size())
            return {}; // an empty file holds no settings
        if (Trim(lines_[first]) != "REGEDIT4")
            Fail(first, "the file must begin with the line REGEDIT4");
        for (n_ = first + 1; n_ < lines_.size(); ++n_) {
            const std::string_view t = Trim(lines_[n_]);
            if (t.empty())
                continue;
            if (t.front() == ';')
                pending_.emplace_back(t);
            else if (t.front() == '[')
                KeyLine(t);
            else
                ValueLine(t);
        }
        out_.trailing = std::move(pending_);
        return std::move(out_);
    }

private:
    [[noreturn]] void Fail(std::size_t index, const std::string& what) const {
        throw ERegistryError("Registry file '" + file_ + "', line " + std::to_string(index + 1) +
                             ": " + what);
    }
    [[noreturn]] void Fail(const std::string& what) const { Fail(n_, what); }

    void KeyLine(std::string_view t) {
        if (t.back() != ']')
            Fail("a key name must end with ']'");
        const std::string_view full = t.substr(1, t.size() - 2);
        if (!full.empty() && full.front() == '-')
            Fail("key deletions do not belong in a hive file");
        const auto slash = full.find('\\');
        const std::string_view root = full.substr(0, slash);
        if (!SameText(root, root_))
            Fail("the key is not below " + root_);
        const std::string_view path =
            slash == std::string_view::npos ? std::string_view() : full.substr(slash + 1);
        if (slash != std::string_view::npos && path.empty())
            Fail("the key name ends with '\\'");
        if (!ValidKeyPath(path))
            Fail("the key name has an empty part");
        // A key listed twice is merged, as an import of the file would do.
        key_ = keyIndex_.Find(out_.keys, path,
                              [](const Key& k) -> const std::string& { return k.path; });
        if (key_ == out_.keys.size()) {
            out_.keys.push_back(Key{std::string(path), {}, {}});
            valueIndex_.emplace_back();
        }
        haveKey_ = true;
        MoveComments(out_.keys[key_].comments);
    }

    void ValueLine(std::string_view t) {
        if (!haveKey_)
            Fail("a value before the first key");
        std::size_t p = 0;
        std::string name;
        if (t[0] == '@')
            p = 1;
        else if (t[0] == '"')
            name = Quoted(t, p);
        else
            Fail("a value name must be quoted, or @ for the unnamed value");
        while (p < t.size() && IsBlank(t[p]))
            ++p;
        if (p >= t.size() || t[p] != '=')
            Fail("'=' expected after the value name");
        ++p;
        while (p < t.size() && IsBlank(t[p]))
            ++p;
        const std::string_view rest = t.substr(p);

        std::uint32_t type = REG_SZ;
        std::string data;
        if (!rest.empty() && rest.front() == '"') {
            std::size_t q = 0;
            data = Quoted(rest, q);
            if (!Trim(rest.substr(q)).empty())
                Fail("unexpected text after the closing '\"'");
            data += '\0';
        } else if (rest.size() >= 6 && SameText(rest.substr(0, 6), "dword:")) {
            type = REG_DWORD;
            data = Dword(Trim(rest.substr(6)));
        } else if (rest.size() >= 4 && SameText(rest.substr(0, 4), "hex:")) {
            type = REG_BINARY;
            data = HexBytes(rest.substr(4));
        } else if (rest.size() >= 4 && SameText(rest.substr(0, 4), "hex(")) {
            const auto close = rest.find("):");
            if (close == std::string_view::npos || !HexNumber(rest.substr(4, close - 4), type))
                Fail("a value type hex(n): expected");
            data = HexBytes(rest.substr(close + 2));
        } else if (rest == "-") {
            Fail("value deletions do not belong in a hive file");
        } else {
            Fail("a quoted text, dword: or hex: expected after '='");
        }

        // A name listed twice keeps its place and takes the later data, as an import would.
        Key& key = out_.keys[key_];
        const std::size_t at = valueIndex_[key_].Find(
            key.values, name, [](const Value& v) -> const std::string& { return v.name; });
        if (at == key.values.size()) {
            key.values.push_back(Value{std::move(name), type, std::move(data), {}});
        } else {
            key.values[at].type = type;
            key.values[at].data = std::move(data);
        }
        MoveComments(key.values[at].comments);
    }

    // A text in double quotes at t[p], with '\\' and '\"' escaped; p ends after the closing quote.
    // A backslash before any other character is that backslash, as people type folder names.
    std::string Quoted(std::string_view t, std::size_t& p) const {
        std::string out;
        for (++p; p < t.size(); ++p) {
            const char c = t[p];
            if (c == '"') {
                ++p;
                return out;
            }
            if (c == '\\' && p + 1 < t.size() && (t[p + 1] == '\\' || t[p + 1] == '"'))
                ++p;
            out += t[p];
        }
        Fail("the closing '\"' is missing");
    }

    std::string Dword(std::string_view digits) const {
        std::uint32_t v = 0;
        if (!HexNumber(digits, v))
            Fail("dword: must be followed by one to eight hexadecimal digits");
        std::string data(4, '\0');
        for (int i = 0; i < 4; ++i)
            data[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return data;
    }

    // Bytes such as "01,a2,ff"; a line ending in '\' continues on the next line.
    std::string HexBytes(std::string_view text) {
        std::string out;
        bool afterComma = false;
        for (;;) {
            std::string_view seg = Trim(text);
            const bool more = !seg.empty() && seg.back() == '\\';
            if (more)
                seg = Trim(seg.substr(0, seg.size() - 1));
            std::size_t p = 0;
            while (p < seg.size()) {
                int value = 0;
                std::size_t digits = 0;
                while (p < seg.size() && digits < 2 && HexDigit(seg[p]) >= 0) {
                    value = value * 16 + HexDigit(seg[p]);
                    ++p;
                    ++digits;
                }
                if (digits == 0)
                    Fail("a hexadecimal byte expected");
                out += static_cast<char>(value);
                afterComma = false;
                while (p < seg.size() && IsBlank(seg[p]))
                    ++p;
                if (p < seg.size()) {
                    if (seg[p] != ',')
                        Fail("',' expected between hexadecimal bytes");
                    ++p;
                    afterComma = true;
                    while (p < seg.size() && IsBlank(seg[p]))
                        ++p;
                }
            }
            if (!more)
                break;
            if (n_ + 1 >= lines_.size())
                Fail("the value continues past the end of the file");
            text = lines_[++n_];
        }
        if (afterComma)
            Fail("a hexadecimal byte expected after ','");
        return out;
    }

    void MoveComments(std::vector<std::string>& to) {
        to.insert(to.end(), std::make_move_iterator(pending_.begin()),
                  std::make_move_iterator(pending_.end()));
        pending_.clear();
    }

    const std::string& root_;
    const std::string& file_;
    Parsed out_;
    std::vector<std::string_view> lines_;
    std::vector<std::string> pending_;
    // Where each key path and value name stands, so that merging stays linear.
    NameIndex keyIndex_;
    std::vector<NameIndex> valueIndex_;
    std::size_t n_ = 0;
    std::size_t key_ = 0;
    bool haveKey_ = false;
};

// ---- writing -----------------------------------------------------------------------------------

} // namespace

std::string QuotedText(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

const char kHex[] = "0123456789abcdef";

std::string DataText(const Value& v, std::size_t column) {
    if (v.type == REG_SZ && !v.data.empty() && v.data.back() == '\0' &&
        !HasLineBreakOrZero(std::string_view(v.data).substr(0, v.data.size() - 1)))
        return QuotedText(std::string_view(v.data).substr(0, v.data.size() - 1));
    if (v.type == REG_DWORD && v.data.size() == 4) {
        std::uint32_t x = 0;
        for (int i = 3; i >= 0; --i)
            x = (x << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(i)]);
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", x);
        return text;
    }
    // Texts that a quoted string cannot hold are kept as bytes, so nothing is lost.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, v.type == REG_BINARY ? "hex:" : "hex(%x):", v.type);
    std::string out = prefix;
    // Long lists wrap as the registry editor wraps them: ",\" and two blanks on the next line.
    column += out.size();
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        const auto b = static_cast<unsigned char>(v.data[i]);
        std::string item{kHex[b >> 4], kHex[b & 0xF]};
        if (i + 1 < v.data.size())
            item += ',';
        if (i > 0 && column + item.size() > 77) {
            out += "\\\r\n  ";
            column = 2;
        }
        out += item;
        column += item.size();
    }
    return out;
}

} // namespace

// ---- names and keys ----------------------------------------------------------------------------

bool ValidKeyPath(std::string_view path) {
    if (path.empty())
        return true;
    if (HasLineBreakOrZero(path) || path.front() == '\\' || path.back() == '\\')
        return false;
    return path.find("\\\\") == std::string_view::npos;
}

bool ValidValueName(std::string_view name) {
    return !HasLineBreakOrZero(name);
}

const Value* Key::Find(std::string_view name) const {
    for (const auto& v : values)
        if (SameText(v.name, name))
            return &v;
    return nullptr;
}

void Key::Set(std::string_view name, std::uint32_t type, std::string data) {
    for (auto& v : values)
        if (SameText(v.name, name)) {
            v.type = type;
            v.data = std::move(data);
            return;
        }
    values.push_back(Value{std::string(name), type, std::move(data), {}});
}

Key* Hive::Lookup(std::string_view path) {
    for (auto& k : keys_)
        if (SameText(k.path, path))
            return &k;
    return nullptr;
}

const Key* Hive::FindKey(std::string_view path) const {
    return const_cast<Hive*>(this)->Lookup(path);
}

std::optional<std::string> Hive::StoredPath(std::string_view path) const {
    // A key exists when it is listed or when a key below it is (a hand-written file need not
    // list every parent); either way it keeps the case it is stored with.
    for (const auto& k : keys_)
        if (IsWithin(k.path, path))
            return k.path.substr(0, path.size());
    return std::nullopt;
}

Key& Hive::CreateKey(std::string_view path) {
    if (Key* k = Lookup(path))
        return *k;
    std::string stored(path);
    std::size_t at = keys_.size();
    if (const auto implied = StoredPath(path)) {
        // Listed just before the first key below it, so that the file stays in tree order.
        stored = *implied;
        for (at = 0; !IsWithin(keys_[at].path, path); ++at) {
        }
    } else if (const auto slash = path.rfind('\\'); slash != std::string_view::npos) {
        // The parent first; the new key goes after the last key below it.
        const std::string_view parentPath = path.substr(0, slash);
        const auto known = StoredPath(parentPath);
        const std::string parent = known ? *known : CreateKey(parentPath).path;
        stored = parent + std::string(path.substr(slash));
        for (std::size_t i = keys_.size(); i-- > 0;)
            if (IsWithin(keys_[i].path, parent)) {
                at = i + 1;
                break;
            }
    }
    keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(at), Key{std::move(stored), {}, {}});
    return keys_[at];
}

void Hive::CarryOver(const Hive& before, const Hive& after) {
    for (const Key& key : after.keys_) {
        const Key* was = before.FindKey(key.path);
        if (!was) {
            Key& made = CreateKey(key.path);
            for (const Value& v : key.values)
                made.Set(v.name, v.type, v.data);
            continue;
        }
        for (const Value& v : key.values) {
            const Value* old = was->Find(v.name);
            if (!old || old->type != v.type || old->data != v.data)
                CreateKey(key.path).Set(v.name, v.type, v.data);
        }
    }
}

Hive Hive::Parse(std::string_view bytes, std::string rootName, const std::string& fileName) {
    Parsed parsed = Parser(bytes, rootName, fileName).Run();
    Hive hive(std::move(rootName));
    hive.keys_ = std::move(parsed.keys);
    hive.trailing_ = std::move(parsed.trailing);
    return hive;
}
std::string Hive::Serialize() const {
    std::string out = "REGEDIT4\r\n";
    for (const auto& key : keys_) {
        out += "\r\n";
        for (const auto& c : key.comments)
            out += c + "\r\n";
        out += '[' + root_ + (key.path.empty() ? "" : "\\" + key.path) + "]\r\n";
        for (const auto& v : key.values) {
            for (const auto& c : v.comments)
                out += c + "\r\n";
            const std::string name = v.name.empty() ? "@" : QuotedText(v.name);
            out += name + '=' + DataText(v, name.size() + 1) + "\r\n";
        }
    }
    out += "\r\n";
    for (const auto& c : trailing_)
        out += c + "\r\n";
    return out;
}

} // namespace orvek::hive
