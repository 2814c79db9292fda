// The in-memory form of one registry hive and its text file format (private to the store;
// the tests use it to check what a file holds).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::reg {

struct Value {
    std::string name;
    uint32_t type = 0;
    std::string data;
};

struct Key {
    std::string path; // segments joined by single '\', no empty segment; "" is the root
    std::vector<Value> values;
};

// Keys in creation order; the root key is always first.
class Hive {
public:
    Hive();

    Key* FindKey(std::string_view path);
    const Key* FindKey(std::string_view path) const;
    // Creates the key and every missing parent, parents first.
    Key& CreateKey(std::string_view path);
    const std::vector<Key>& Keys() const { return m_keys; }
    // Direct sub-keys' last segments, in creation order.
    std::vector<std::string> SubKeyNames(std::string_view path) const;

    static Value* FindValue(Key& key, std::string_view name);
    static const Value* FindValue(const Key& key, std::string_view name);

    std::string Serialize() const;
    // Strict: false (and the hive left empty) on any line it does not understand.
    bool Parse(std::string_view text);

    bool operator==(const Hive& other) const;

private:
    std::vector<Key> m_keys;
};

// "a\\b\\\\c\\" -> "a\b\c": the one spelling of a key path used inside the hive.
std::string CanonicalKeyPath(std::string_view path);
bool EqualsCaseBlind(std::string_view a, std::string_view b);

} // namespace platform::reg
