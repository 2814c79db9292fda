// The machine identifier text, from a fixture tree and from this machine.
#include "DovComputerID.h"
#include "PlatformMachine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

class MachineText : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() /
                 ("softdial-machine-" + std::to_string(std::random_device{}()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "etc");
        fs::create_directories(m_root / "proc");
        fs::create_directories(m_root / "sys/class/dmi/id");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    void Write(const char* relative, const std::string& text) {
        std::ofstream(m_root / relative, std::ios::binary) << text;
    }
    fs::path m_root;
};

TEST_F(MachineText, PiecesComeInOrderEachFollowedByAColon) {
    Write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    Write("proc/cpuinfo",
          "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
          "model name\t: Test CPU @ 3.00GHz\nstepping\t: 10\nmicrocode\t: 0xde\n\n"
          "processor\t: 1\nvendor_id\t: OtherVendor\n");
    Write("sys/class/dmi/id/bios_vendor", "Firmware Co\n");
    Write("sys/class/dmi/id/bios_date", "01/02/2020\n");
    Write("sys/class/dmi/id/product_name", std::string(300, 'p') + "\n");
    Write("sys/class/dmi/id/product_serial", "SECRET\n"); // root-only on real machines: unused

    // A missing folder gives the Windows error number alone (2, file not found).
    std::string text =
        platform::MachineIdentifierTextAt("/nonexistent-folder-of-softdial", m_root.string());
    EXPECT_EQ(text, "2"
                    "0123456789abcdef0123456789abcdef:"
                    "GenuineIntel:Test CPU @ 3.00GHz:6:158:10:"
                    "Firmware Co::01/02/2020:::::" +
                        std::string(256, 'p') + ":::");
}

TEST_F(MachineText, AnExistingFolderGivesItsFileSystemFacts) {
    std::string text = platform::MachineIdentifierTextAt(m_root.c_str(), m_root.string());
    // id:longest name:type: and then only empty pieces (4 CPU and machine colons, 10 DMI).
    size_t pieces = 0;
    for (char c : text)
        pieces += c == ':';
    EXPECT_EQ(pieces, 3u + 6u + 10u) << text;
    EXPECT_EQ(text.substr(text.size() - 16), std::string(16, ':'));
}

} // namespace

namespace {

TEST(ComputerID, FortyLowerCaseHexDigitsAndTheSameTwice) {
    CKoString first = DovGetComputerID();
    CKoString second = DovGetComputerID();
    ASSERT_EQ(first.GetLength(), 40);
    for (int i = 0; i < first.GetLength(); ++i) {
        char c = first.GetAt(i);
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << first.GetString();
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, CKoString("da39a3ee5e6b4b0d3255bfef95601890afd80709")); // SHA-1 of ""
}

} // namespace
