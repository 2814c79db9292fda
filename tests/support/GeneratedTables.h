// Checks generated codec tables against the standard's data file kept in tests/data, value
// by value, so the committed arrays cannot drift from the numbers they were made from.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tables {

// One generated array, as the generators' index files list them.
struct TableRef {
    const char* name;
    bool isFloat;
    const void* first;
    int count;
};

struct DataTable {
    bool isFloat = false;
    std::vector<std::string> values;
};

// The data file: "table <name> <dims> <type>" lines, each followed by its values.
inline std::map<std::string, DataTable> ReadData(const std::string& path) {
    std::map<std::string, DataTable> out;
    std::ifstream in(path);
    std::string line;
    DataTable* cur = nullptr;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        if (!(words >> w)) {
            cur = nullptr;
            continue;
        }
        if (w == "table") {
            std::string name, dims, type;
            words >> name >> dims >> type;
            cur = &out[name];
            cur->isFloat = type == "float";
            continue;
        }
        if (cur == nullptr) continue;
        do {
            cur->values.push_back(w);
        } while (words >> w);
    }
    return out;
}

// Every table of the data file (a name under tests/data) matches its generated array.
template <size_t N> void ExpectTablesMatchData(const char* dataFile, const TableRef (&tables)[N]) {
    std::string path = std::string(SOFTDIAL_TEST_DATA) + "/" + dataFile;
    auto data = ReadData(path);
    ASSERT_FALSE(data.empty()) << "cannot read " << path;
    EXPECT_EQ(data.size(), N);
    for (const TableRef& t : tables) {
        SCOPED_TRACE(t.name);
        auto it = data.find(t.name);
        ASSERT_NE(it, data.end());
        ASSERT_EQ(it->second.isFloat, t.isFloat);
        ASSERT_EQ(static_cast<int>(it->second.values.size()), t.count);
        for (int i = 0; i < t.count; i++) {
            const std::string& text = it->second.values[static_cast<size_t>(i)];
            if (t.isFloat)
                EXPECT_EQ(static_cast<const float*>(t.first)[i], std::strtof(text.c_str(), nullptr))
                    << "value " << i;
            else
                EXPECT_EQ(static_cast<const int*>(t.first)[i], std::atoi(text.c_str()))
                    << "value " << i;
        }
    }
}

} // namespace tables
