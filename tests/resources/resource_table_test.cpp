// Resources compiled into the binary: lookup by type and id or name, exact bytes, two zeros.
#include "ResourceTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(ResourceTable, FindsByTypeAndIdOrName) {
    const SoftdialResource* ini = FindResource("INI", 130);
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ini->data), ini->size),
              "[general]\nName=softdial\n");
    EXPECT_EQ(ini->data[ini->size], 0);
    EXPECT_EQ(ini->data[ini->size + 1], 0);
    EXPECT_EQ(FindResource("ini", 130), ini); // types compare case-blind
    EXPECT_EQ(FindResourceByName("INI", "sample"), ini);
    EXPECT_EQ(FindResource("INI", 131), nullptr);
    EXPECT_EQ(FindResource("WAVE", 130), nullptr);
    EXPECT_EQ(FindResource(nullptr, 130), nullptr);
    EXPECT_EQ(FindResourceByName("INI", "Sample"), nullptr);
}

TEST(ResourceTable, BinaryBytesSurviveExactly) {
    const SoftdialResource* blob = FindResourceByName("WAVE", "blob");
    ASSERT_NE(blob, nullptr);
    ASSERT_EQ(blob->size, 10u);
    EXPECT_EQ(std::memcmp(blob->data,
                          "\x00\x01\x02"
                          "binary\xff",
                          10),
              0);
}
