// The registry store: types, names, order, persistence and its file, within one process.
#include "../support/PollUntil.h"
#include "PlatformRegistry.h"
#include "PlatformRegistryHive.h"
#include "RegTestFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace platform;

namespace {

std::string ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string Dword(uint32_t n) {
    return std::string(reinterpret_cast<const char*>(&n), 4);
}

} // namespace

using RegistryStore = RegTestFolder;

TEST_F(RegistryStore, EveryTypeRoundTrips) {
    const std::string nulText("a\0b", 3);
    struct Case {
        const char* name;
        uint32_t type;
        std::string data;
    } cases[] = {
        {"Text", kRegSz, "plain text"},
        {"Empty", kRegSz, ""},
        {"Quotes", kRegSz, "say \"hi\" \\ C:\\dir\\x"},
        {"Controls", kRegSz, "line1\nline2\r\t\x7f end"},
        {"Utf8", kRegSz,
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
        {"WithNul", kRegSz, nulText},
        {"Expand", kRegExpandSz, "%HOME%\\x and %%"},
        {"Binary", kRegBinary, std::string("\x00\xff\x10\x80", 4)},
        {"NoBytes", kRegBinary, ""},
        {"Multi", kRegMultiSz, std::string("one\0two\0\0", 9)},
        {"Number", kRegDword, Dword(0xDEADBEEF)},
        {"Zero", kRegDword, Dword(0)},
        {"Other", 11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"None", kRegNone, "x"},
        {"", kRegSz, "default value"},
        {"name \"with\" = and : and \\", kRegSz, "v"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "Software\\Test", c.name, c.type,
                                c.data.data(), c.data.size()))
            << c.name;
    }
    // Once through the cache, once through a fresh parse of the file.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            uint32_t type = 99;
            std::string data = "untouched";
            ASSERT_TRUE(RegGetValue(RegHive::CurrentUser, "Software\\Test", c.name, &type, &data))
                << c.name;
            EXPECT_EQ(type, c.type) << c.name;
            EXPECT_EQ(data, c.data) << c.name;
        }
        reg::Hive hive;
        ASSERT_TRUE(hive.Parse(ReadText(RegHiveFile(RegHive::CurrentUser))));
        WriteText(RegHiveFile(RegHive::CurrentUser), hive.Serialize() + "; touched\n");
    }
}

TEST_F(RegistryStore, DwordMustBeFourBytes) {
    uint16_t small = 7;
    EXPECT_FALSE(RegSetValue(RegHive::CurrentUser, "K", "n", kRegDword, &small, 2));
    EXPECT_FALSE(RegGetValue(RegHive::CurrentUser, "K", "n", nullptr, nullptr));
}

TEST_F(RegistryStore, MissingKeyOrValueLeavesOutsUntouched) {
    uint32_t type = 42;
    std::string data = "keep";
    EXPECT_FALSE(RegGetValue(RegHive::CurrentUser, "Nowhere", "x", &type, &data));
    ASSERT_TRUE(RegCreateKey(RegHive::CurrentUser, "Somewhere"));
    EXPECT_FALSE(RegGetValue(RegHive::CurrentUser, "Somewhere", "x", &type, &data));
    EXPECT_EQ(type, 42u);
    EXPECT_EQ(data, "keep");
}

TEST_F(RegistryStore, NamesAreCaseBlindAndKeepTheirCase) {
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "Software\\MyApp", "UserName", kRegSz, "a", 1));
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "SOFTWARE\\myapp", "USERNAME", kRegSz, "bb", 2));
    std::string data;
    ASSERT_TRUE(RegGetValue(RegHive::CurrentUser, "software\\MYAPP\\", "username", nullptr, &data));
    EXPECT_EQ(data, "bb");
    std::vector<RegValueInfo> values;
    ASSERT_TRUE(RegEnumValues(RegHive::CurrentUser, "\\Software\\\\MyApp", &values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "UserName");
    std::vector<std::string> keys;
    ASSERT_TRUE(RegEnumSubKeys(RegHive::CurrentUser, "software", &keys));
    EXPECT_EQ(keys, std::vector<std::string>{"MyApp"});
    // Only ASCII letters fold: these are two names.
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "\xC3\x84", kRegSz, "1", 1));
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "\xC3\xA4", kRegSz, "2", 1));
    values.clear();
    ASSERT_TRUE(RegEnumValues(RegHive::CurrentUser, "K", &values));
    EXPECT_EQ(values.size(), 2u);
}

TEST_F(RegistryStore, EnumerationFollowsCreationOrder) {
    const char* names[] = {"zeta", "Alpha", "mid", "beta"};
    for (const char* n : names)
        ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", n, kRegSz, n, 1));
    // Rewriting a value keeps its place; deleting and re-adding moves it to the end.
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "ALPHA", kRegDword, Dword(1).data(), 4));
    ASSERT_TRUE(RegDeleteValue(RegHive::CurrentUser, "K", "zeta"));
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "Zeta", kRegSz, "z", 1));
    std::vector<RegValueInfo> values;
    ASSERT_TRUE(RegEnumValues(RegHive::CurrentUser, "K", &values));
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].name, "Alpha");
    EXPECT_EQ(values[0].type, kRegDword);
    EXPECT_EQ(values[1].name, "mid");
    EXPECT_EQ(values[2].name, "beta");
    EXPECT_EQ(values[3].name, "Zeta");

    ASSERT_TRUE(RegCreateKey(RegHive::CurrentUser, "Root\\b\\deep"));
    ASSERT_TRUE(RegCreateKey(RegHive::CurrentUser, "Root\\a"));
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "Root\\c", "v", kRegSz, "", 0));
    std::vector<std::string> keys;
    ASSERT_TRUE(RegEnumSubKeys(RegHive::CurrentUser, "Root", &keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
    keys.clear();
    ASSERT_TRUE(RegEnumSubKeys(RegHive::CurrentUser, "", &keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"K", "Root"}));
    // Lists are appended to, never emptied.
    ASSERT_TRUE(RegEnumSubKeys(RegHive::CurrentUser, "Root\\b\\deep", &keys));
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_FALSE(RegEnumSubKeys(RegHive::CurrentUser, "Root\\missing", &keys));
    EXPECT_FALSE(RegEnumValues(RegHive::CurrentUser, "Root\\missing", &values));
    EXPECT_EQ(values.size(), 4u);
}

TEST_F(RegistryStore, DeleteValueNeedsKeyAndValue) {
    EXPECT_FALSE(RegDeleteValue(RegHive::CurrentUser, "K", "v"));
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "v", kRegSz, "x", 1));
    EXPECT_FALSE(RegDeleteValue(RegHive::CurrentUser, "K", "w"));
    EXPECT_TRUE(RegDeleteValue(RegHive::CurrentUser, "k", "V"));
    EXPECT_FALSE(RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, nullptr));
    EXPECT_TRUE(RegKeyExists(RegHive::CurrentUser, "K"));
}

TEST_F(RegistryStore, HivesAreSeparateFilesWithTheirModes) {
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "v", kRegSz, "user", 4));
    ASSERT_TRUE(RegSetValue(RegHive::LocalMachine, "K", "v", kRegSz, "machine", 7));
    std::string data;
    ASSERT_TRUE(RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, &data));
    EXPECT_EQ(data, "user");
    ASSERT_TRUE(RegGetValue(RegHive::LocalMachine, "K", "v", nullptr, &data));
    EXPECT_EQ(data, "machine");
    EXPECT_EQ(RegHiveFile(RegHive::CurrentUser), m_folder + "/user.reg");
    EXPECT_EQ(RegHiveFile(RegHive::LocalMachine), m_folder + "/machine.reg");
    struct stat st {};
    ASSERT_EQ(stat(RegHiveFile(RegHive::CurrentUser).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(RegHiveFile(RegHive::LocalMachine).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(RegistryStore, DefaultLocations) {
    const char* oldHome = std::getenv("HOME");
    std::string home = oldHome ? oldHome : "";
    unsetenv(kRegistryFolderVariable);
    setenv("XDG_CONFIG_HOME", "/cfg/home", 1);
    EXPECT_EQ(RegHiveFile(RegHive::CurrentUser), "/cfg/home/softdial/user.reg");
    EXPECT_EQ(RegHiveFile(RegHive::LocalMachine), "/etc/softdial/machine.reg");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(RegHiveFile(RegHive::CurrentUser), "/home/someone/.config/softdial/user.reg");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(RegHiveFile(RegHive::CurrentUser), "/home/someone/.config/softdial/user.reg");
    setenv("HOME", home.c_str(), 1);
}

TEST_F(RegistryStore, FolderIsCreatedWhenMissing) {
    std::string nested = m_folder + "/a/b";
    setenv(kRegistryFolderVariable, nested.c_str(), 1);
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "v", kRegSz, "x", 1));
    struct stat st {};
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

namespace {

// True once a read gives value for K\v, polling for up to 30 s.
bool SeenSoon(const std::string& value) {
    return test_support::PollUntil(
        [&] {
            std::string data;
            return RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, &data) && data == value;
        },
        30000);
}

} // namespace

TEST_F(RegistryStore, ChangesMadeBehindItsBackAreSeen) {
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "v", kRegSz, "one", 3));
    std::string data;
    ASSERT_TRUE(RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, &data));
    // Rewritten in place, as an editor that truncates and writes does.
    WriteText(RegHiveFile(RegHive::CurrentUser), "; softdial registry 1\n[K]\n\"v\"=sz:\"two\"\n");
    EXPECT_TRUE(SeenSoon("two"));
    // Replaced by a rename, as another process's write (or an editor's save) does.
    const std::string file = RegHiveFile(RegHive::CurrentUser);
    WriteText(file + ".new", "; softdial registry 1\n[K]\n\"v\"=sz:\"three\"\n");
    ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
    EXPECT_TRUE(SeenSoon("three"));
    // A write starts from what is on disk, not from what was read before, even when the file
    // changed a moment ago and reads have not looked yet.
    WriteText(file, "; softdial registry 1\n[K]\n\"v\"=sz:\"four\"\n");
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "w", kRegSz, "3", 1));
    ASSERT_TRUE(RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, &data));
    EXPECT_EQ(data, "four");
}

TEST_F(RegistryStore, AFileThatDoesNotParseIsNeverOverwritten) {
    const std::string broken = "; softdial registry 1\n[K]\n\"v\"=sz:\"unterminated\n";
    const std::string file = RegHiveFile(RegHive::CurrentUser);
    WriteText(file, broken);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, nullptr));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(RegKeyExists(RegHive::CurrentUser, "K"));
    EXPECT_FALSE(RegDeleteValue(RegHive::CurrentUser, "K", "v"));
    // It is moved aside as it was, and the writes of this run go to a fresh file.
    EXPECT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "w", kRegSz, "x", 1));
    std::string aside;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
        if (entry.path().filename().string().rfind("user.reg.bad-", 0) == 0) aside = entry.path();
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(ReadText(aside), broken);
    EXPECT_EQ(ReadText(file), "; softdial registry 1\n[K]\n\"w\"=sz:\"x\"\n");
}

TEST_F(RegistryStore, FileLooksAsDocumented) {
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "Software\\Maker\\Product", "Name", kRegSz,
                            "a \"b\"", 5));
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "Software\\Maker\\Product", "Port", kRegDword,
                            Dword(5060).data(), 4));
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "Software\\Maker\\Product", "Blob", kRegBinary,
                            "\x01\xab", 2));
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "50%\noff", "T", 12, "", 0));
    EXPECT_EQ(ReadText(RegHiveFile(RegHive::CurrentUser)), "; softdial registry 1\n"
                                                           "[Software]\n"
                                                           "[Software\\Maker]\n"
                                                           "[Software\\Maker\\Product]\n"
                                                           "\"Name\"=sz:\"a \\\"b\\\"\"\n"
                                                           "\"Port\"=dword:000013c4\n"
                                                           "\"Blob\"=binary:01ab\n"
                                                           "[50%25%0aoff]\n"
                                                           "\"T\"=type12:\n");
}
