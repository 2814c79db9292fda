// One registry hive in memory: keys, typed values, and the text form of PlatformRegistry.cpp's
// header comment (written and read here).
#include "PlatformRegistryHive.h"

#include <cstdint>
#include <cstring>

namespace platform::reg {

namespace {

// Keeps a registry hive in memory and turns it into text and back. Keys sit in one list in
// creation order, with an index from each lower-cased path to its position, so lookups ignore
// ASCII case while listing and writing keep order and spelling. Parse feeds key lines to
// CreateKey, which adds missing parents first, and value lines to the key line before them;
// Serialize walks the same list. The Append and Read helpers are pairs, so a change to what one
// writes needs the same change in the other. Paths must be canonical before a lookup, because the
// index only folds case.
constexpr std::string_view kHeader = "; softdial registry 1";

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

// Null means the number has no name of its own. Writer and reader both rely on that answer, so
// each type number has one accepted form: 3 is "binary", 12 is "type12".
const char* TypeName(uint32_t type) {
    switch (type) {
    case 1:
        return "sz";
    case 2:
        return "expand_sz";
    case 3:
        return "binary";
    case 4:
        return "dword";
    case 7:
        return "multi_sz";
    default:
        return nullptr;
    }
}

bool TypeFromName(std::string_view name, uint32_t* type) {
    static const struct {
        std::string_view name;
        uint32_t type;
    } kNames[] = {{"sz", 1}, {"expand_sz", 2}, {"binary", 3}, {"dword", 4}, {"multi_sz", 7}};
    for (const auto& n : kNames) {
        if (n.name == name) {
            *type = n.type;
            return true;
        }
    }
    // "type<decimal>" for every other type number.
    if (name.size() < 5 || name.size() > 14 || name.substr(0, 4) != "type") return false;
    // At most ten digits get this far (14 characters less "type"), so the sum cannot overflow 64
    // bits before the range check. "type12" gives 12; "type4" is refused at the end because 4 has
    // the name "dword".
    uint64_t v = 0;
    for (char c : name.substr(4)) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *type = static_cast<uint32_t>(v);
    return TypeName(*type) == nullptr; // a named type must be written by its name
}

constexpr char kHex[] = "0123456789abcdef";

// Upper-case digits are accepted too, though the writers here produce only lower case.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes an unsigned byte on purpose: as a signed char, UTF-8 bytes from 0x80 up would be negative
// and count as below 0x20. Escaping the line feed is what keeps every item on one line.
bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

void AppendQuoted(std::string* out, std::string_view text) {
    out->push_back('"');
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out->push_back('\\');
            out->push_back(ch);
        } else if (NeedsEscape(c)) {
            out->append("\\x");
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
        } else {
            out->push_back(ch);
        }
    }
    out->push_back('"');
}

// Reads a quoted text at *pos; leaves *pos after the closing quote.
bool ReadQuoted(std::string_view line, size_t* pos, std::string* out) {
    size_t i = *pos;
    if (i >= line.size() || line[i] != '"') return false;
    ++i;
    out->clear();
    while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
            *pos = i;
            return true;
        }
        // Unescaped control bytes, such as a tab typed by hand, are taken as they stand; the next
        // Serialize writes them as \xhh.
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (i >= line.size()) return false;
        char e = line[i++];
        if (e == '"' || e == '\\') {
            out->push_back(e);
        } else if (e == 'x') {
            // i is already past the 'x', so the two digits may be the last characters of the line
            // but must both be there.
            if (i + 2 > line.size()) return false;
            int hi = HexDigit(line[i]);
            int lo = HexDigit(line[i + 1]);
            if (hi < 0 || lo < 0) return false;
            out->push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            return false;
        }
    }
    // The line ended before a closing quote. *pos is unchanged, but out may hold part of the text.
    return false;
}

void AppendHex(std::string* out, std::string_view data) {
    for (char ch : data) {
        auto c = static_cast<unsigned char>(ch);
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
}

// Empty text is valid and gives empty data, so a binary value of no bytes survives a write and a
// read.
bool ReadHex(std::string_view text, std::string* out) {
    if (text.size() % 2 != 0) return false;
    out->clear();
    out->reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]);
        int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

void AppendKeyLine(std::string* out, std::string_view path) {
    out->push_back('[');
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        // '%' itself is escaped so that the reader can take every '%' as the start of an escape:
        // "50%" becomes [50%25]. A ']' needs no escape, since the reader strips only the last one.
        if (NeedsEscape(c) || ch == '%') {
            out->push_back('%');
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
        } else {
            out->push_back(ch);
        }
    }
    out->append("]\n");
}

bool ReadKeyLine(std::string_view line, std::string* path) {
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    std::string_view body = line.substr(1, line.size() - 2);
    // Escapes are decoded before the path is made canonical, so a "%5c" ends up as a separator and
    // not as part of a segment's name.
    std::string raw;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '%') {
            raw.push_back(body[i]);
            continue;
        }
        // Both digits must lie inside the body: "%41" has size 3 and passes at i = 0, "%4" has
        // size 2 and is refused.
        if (i + 2 >= body.size()) return false;
        int hi = HexDigit(body[i + 1]);
        int lo = HexDigit(body[i + 2]);
        if (hi < 0 || lo < 0) return false;
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    *path = CanonicalKeyPath(raw);
    return true;
}

void AppendValueLine(std::string* out, const Value& v) {
    AppendQuoted(out, v.name);
    out->push_back('=');
    const char* name = TypeName(v.type);
    if (name) {
        out->append(name);
    } else {
        out->append("type");
        out->append(std::to_string(v.type));
    }
    out->push_back(':');
    if (v.type == 1 || v.type == 2) {
        AppendQuoted(out, v.data);
    } else if (v.type == 4 && v.data.size() == 4) {
        uint32_t n = 0;
        std::memcpy(&n, v.data.data(), 4);
        // Eight digits, highest first, taken from the number and not from its bytes, so the text
        // is the same whatever the host's byte order: 31 is written as 0000001f.
        for (int shift = 28; shift >= 0; shift -= 4)
            out->push_back(kHex[(n >> shift) & 15]);
    } else {
        AppendHex(out, v.data);
    }
    out->push_back('\n');
}

bool ReadValueLine(std::string_view line, Value* v) {
    size_t pos = 0;
    if (!ReadQuoted(line, &pos, &v->name)) return false;
    if (pos >= line.size() || line[pos] != '=') return false;
    // The quoted name is already behind pos, so a colon in the name cannot match, and one in the
    // data comes after the colon that ends the type.
    size_t colon = line.find(':', pos + 1);
    if (colon == std::string_view::npos) return false;
    if (!TypeFromName(line.substr(pos + 1, colon - pos - 1), &v->type)) return false;
    std::string_view data = line.substr(colon + 1);
    if (v->type == 1 || v->type == 2) {
        size_t q = 0;
        // The closing quote must end the line; anything after it makes the line invalid.
        return ReadQuoted(data, &q, &v->data) && q == data.size();
    }
    if (v->type == 4) {
        if (data.size() != 8) return false;
        uint32_t n = 0;
        for (char c : data) {
            int d = HexDigit(c);
            if (d < 0) return false;
            n = (n << 4) | static_cast<uint32_t>(d);
        }
        // Back to the four host-order bytes in which a dword is held in memory.
        v->data.assign(reinterpret_cast<const char*>(&n), 4);
        return true;
    }
    return ReadHex(data, &v->data);
}

} // namespace

// Folds only A to Z, just as LowerCopy does for the index, so comparing two names and looking up a
// path agree on what is equal.
bool EqualsCaseBlind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// Drops empty segments and keeps the case: "\Software\\Maker\" becomes "Software\Maker", and "\"
// becomes "", the root.
std::string CanonicalKeyPath(std::string_view path) {
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('\\', i);
        if (end == std::string_view::npos) end = path.size();
        if (end > i) {
            if (!out.empty()) out.push_back('\\');
            out.append(path.substr(i, end - i));
        }
        i = end + 1;
    }
    return out;
}

// Expects a canonical path, where segments are one more than separators. Exactly kMaxKeyDepth
// segments still fit; the root always does.
bool KeyPathFits(std::string_view path) {
    if (path.empty()) return true;
    size_t depth = 1;
    for (char c : path) {
        if (c == '\\' && ++depth > kMaxKeyDepth) return false;
    }
    return true;
}

// The root is made first, with the empty path, so it has index 0 and FindKey("") finds it in a new
// hive.
Hive::Hive() {
    Add({});
}

// The path must not be in the hive yet: emplace would keep the old index entry and the second key
// could not be found. The index entry is made before the push, while the size is still the new
// key's position. Adding another key may move the list and end the returned reference.
Key& Hive::Add(std::string_view path) {
    m_index.emplace(LowerCopy(path), m_keys.size());
    m_keys.push_back(Key{std::string(path), {}});
    return m_keys.back();
}

Key* Hive::FindKey(std::string_view path) {
    auto found = m_index.find(LowerCopy(path));
    return found == m_index.end() ? nullptr : &m_keys[found->second];
}

const Key* Hive::FindKey(std::string_view path) const {
    return const_cast<Hive*>(this)->FindKey(path);
}

Key& Hive::CreateKey(std::string_view path) {
    if (Key* k = FindKey(path)) return *k;
    // Where each missing ancestor's path ends, nearest first; made farthest first below.
    std::vector<size_t> ends{path.size()};
    // With "A" present and "A\B\C" asked for, ends becomes {5, 3} and the search stops at "A";
    // "A\B" is then added before "A\B\C". The slash > 0 test keeps slash - 1 from wrapping round.
    for (size_t slash = path.rfind('\\'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('\\', slash - 1)) {
        // Keys are added after their parents, so once one ancestor exists, all those above it do
        // too.
        if (FindKey(path.substr(0, slash))) break;
        ends.push_back(slash);
    }
    for (auto end = ends.rbegin(); end != ends.rend(); ++end)
        Add(path.substr(0, *end));
    // The full path is first in ends and so added last, which makes the last key the one asked
    // for.
    return m_keys.back();
}

std::vector<std::string> Hive::SubKeyNames(std::string_view path) const {
    std::vector<std::string> names;
    for (const auto& k : m_keys) {
        std::string_view p = k.path;
        // The root would otherwise count as its own child, since its parent also works out as the
        // empty path.
        if (p.empty()) continue;
        size_t slash = p.rfind('\\');
        std::string_view parent =
            slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash);
        // Case-blind because a child keeps the spelling it was created with: "software\New" may
        // sit under a key stored as "Software".
        if (EqualsCaseBlind(parent, path)) {
            names.emplace_back(slash == std::string_view::npos ? p : p.substr(slash + 1));
        }
    }
    return names;
}

// A linear search. The pointer goes into key.values, so adding or erasing values there may end it.
Value* Hive::FindValue(Key& key, std::string_view name) {
    for (auto& v : key.values) {
        if (EqualsCaseBlind(v.name, name)) return &v;
    }
    return nullptr;
}

const Value* Hive::FindValue(const Key& key, std::string_view name) {
    return FindValue(const_cast<Key&>(key), name);
}

std::string Hive::Serialize() const {
    std::string out(kHeader);
    out.push_back('\n');
    for (const auto& k : m_keys) {
        // Every hive has a root, so it is written only when it holds values. Other keys are
        // written even when empty, or they would be gone after the next read.
        if (k.path.empty() && k.values.empty()) continue;
        AppendKeyLine(&out, k.path);
        for (const auto& v : k.values)
            AppendValueLine(&out, v);
    }
    return out;
}

// Replaces whatever the hive held. On failure the hive is left empty and badLine gets the number
// of the offending line, counted from 1.
bool Hive::Parse(std::string_view text, size_t* badLine) {
    *this = Hive();
    if (badLine) *badLine = 0;
    if (text.empty()) return true; // a file created empty holds an empty hive
    // Values already read, by key index and lower-cased name, so a key of many values is
    // read in linear time too.
    std::unordered_map<std::string, size_t> values;
    size_t pos = 0;
    size_t lineNumber = 0;
    bool headerSeen = false;
    // SIZE_MAX stands for no key line yet; a value line met in that state is refused.
    size_t current = SIZE_MAX; // index: adding keys may move them
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        // A raw CR is never written inside a line, so one before the LF is a Windows line end.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool ok = true;
        if (!headerSeen) {
            // The first line must be the header exactly; even a blank line or comment before it
            // fails the parse.
            ok = headerSeen = line == kHeader;
        } else if (line.empty() || line.front() == ';') {
            // blank lines and comments of a hand-edited file
        } else if (line.front() == '[') {
            std::string path;
            ok = ReadKeyLine(line, &path) && KeyPathFits(path);
            // A key listed twice, in whatever case, leads back to the first one, and its further
            // values join that key.
            if (ok) current = static_cast<size_t>(&CreateKey(path) - m_keys.data());
        } else {
            Value v;
            ok = current != SIZE_MAX && ReadValueLine(line, &v);
            if (ok) {
                Key& key = m_keys[current];
                // The line feed ends the index, so key 1 with value "2x" and key 12 with value "x"
                // get different ids.
                std::string id = std::to_string(current) + '\n' + LowerCopy(v.name);
                // The position is taken before the push below and stays right, because parsing
                // only appends values.
                auto [found, added] = values.emplace(std::move(id), key.values.size());
                if (!added) {
                    // For a repeated name the later line gives type and data, while the value
                    // keeps its first place in the order.
                    Value& old = key.values[found->second];
                    old.type = v.type; // the name keeps the case it was created with
                    old.data = std::move(v.data);
                } else {
                    key.values.push_back(std::move(v));
                }
            }
        }
        if (!ok) {
            *this = Hive();
            if (badLine) *badLine = lineNumber;
            return false;
        }
    }
    return true;
}

// Stricter than lookup: order and the case of paths and names count too. The index is not
// compared, as it follows from the paths.
bool Hive::operator==(const Hive& other) const {
    if (m_keys.size() != other.m_keys.size()) return false;
    for (size_t i = 0; i < m_keys.size(); ++i) {
        const Key& a = m_keys[i];
        const Key& b = other.m_keys[i];
        if (a.path != b.path || a.values.size() != b.values.size()) return false;
        for (size_t j = 0; j < a.values.size(); ++j) {
            if (a.values[j].name != b.values[j].name || a.values[j].type != b.values[j].type ||
                a.values[j].data != b.values[j].data) {
                return false;
            }
        }
    }
    return true;
}

} // namespace platform::reg
