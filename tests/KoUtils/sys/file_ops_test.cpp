// File operations: deleting, creating folders with their parents, moving, testing, reading,
// listing, disk space and the special folder, with the errors they push.
#include "KoAlloc.h"
#include "KoErrorStack.h"
#include "KoFile.h"
#include "KoList.h"
#include "KoModule.h"
#include "SysTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The utility module with its tables, as the application sets it up.
class FileOps : public ::testing::Test {
protected:
    void SetUp() override {
        m_module = new CKoUtilsModule();
        m_module->SetErrorTables(KoUtilsGetErrorCodeMap(), KoUtilsGetErrorMessageTable());
        KoUtilsSetModule(m_module);
        ASSERT_TRUE(m_module->OnStart());
    }
    void TearDown() override {
        m_module->OnStop();
        KoUtilsSetModule(nullptr);
        m_module->Release();
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(m_folder.Path(name), std::ios::binary) << text;
    }
    const STKoErrorStackElement* Element(DWORD index) {
        CKoErrorStack* stack = CKoErrorStack::GetThreadStack();
        return stack ? stack->GetElement(index) : nullptr;
    }
    DWORD Count() {
        CKoErrorStack* stack = CKoErrorStack::GetThreadStack();
        return stack ? stack->m_dwCount : 0;
    }
    static std::string Str(const char* text) { return text ? text : "(null)"; }

    TempFolder m_folder{false};
    CKoUtilsModule* m_module = nullptr;
};

} // namespace

TEST_F(FileOps, DeleteFile) {
    Write("f", "x");
    EXPECT_TRUE(KoDeleteFile(m_folder.Path("f").c_str()));
    EXPECT_FALSE(KoFileExists(m_folder.Path("f").c_str(), false));
    EXPECT_TRUE(KoDeleteFile(""));
    EXPECT_TRUE(KoDeleteFile(nullptr));

    std::string missing = m_folder.Path("missing");
    EXPECT_FALSE(KoDeleteFile(missing.c_str()));
    ASSERT_EQ(Count(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(Element(0)->m_hrCode), 0x80070002u);
    EXPECT_EQ(Element(0)->m_dwLevel, 5u);
    EXPECT_EQ(Str(Element(0)->m_pszDetail), "Unable to delete file \"" + missing + "\".");
    EXPECT_EQ(Str(Element(0)->m_pszDescription), "No such file or directory");

    // A folder is not a file: a failed operation, not a missing file.
    ASSERT_TRUE(KoCreateDirectory(m_folder.Path("d").c_str()));
    EXPECT_FALSE(KoDeleteFile(m_folder.Path("d").c_str()));
    ASSERT_EQ(Count(), 1u); // each failure starts a fresh stack
    EXPECT_EQ(static_cast<uint32_t>(Element(0)->m_hrCode), 0x80070005u);
    EXPECT_EQ(Element(0)->m_dwLevel, 6u);
}

TEST_F(FileOps, CreateFolderWithItsParents) {
    std::string deep = m_folder.Path("a/b/c");
    EXPECT_TRUE(KoCreateDirectory(deep.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(KoCreateDirectory(deep.c_str())); // exists: success
    EXPECT_EQ(Count(), 0u);
}

TEST_F(FileOps, CreateFolderUnderAFileStacksOneElementPerLevel) {
    Write("file", "x");
    std::string a = m_folder.Path("file/a");
    std::string b = a + "/b";
    std::string c = b + "/c";
    EXPECT_FALSE(KoCreateDirectory(c.c_str()));
    ASSERT_EQ(Count(), 3u);
    const std::string paths[] = {a, b, c};
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(Element(i)->m_hrCode), 0x80070003u) << i;
        EXPECT_EQ(Element(i)->m_dwLevel, 6u) << i;
        EXPECT_EQ(Str(Element(i)->m_pszDetail), "Unable to create directory \"" + paths[i] + "\".")
            << i;
    }
}

TEST_F(FileOps, MoveRefusesToOverwrite) {
    Write("a", "first");
    Write("b", "second");
    std::string a = m_folder.Path("a");
    std::string b = m_folder.Path("b");
    EXPECT_FALSE(KoMoveFile(a.c_str(), b.c_str()));
    ASSERT_EQ(Count(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(Element(0)->m_hrCode), 0x800700B7u);
    EXPECT_EQ(Element(0)->m_dwLevel, 6u);
    EXPECT_EQ(Str(Element(0)->m_pszDetail),
              "Unable to move file from \"" + a + "\" to \"" + b + "\".");
    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(KoReadFile(b.c_str(), &data, &size, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "second");
    KoFree(&data);
    EXPECT_TRUE(KoMoveFile(a.c_str(), m_folder.Path("c").c_str()));
    EXPECT_FALSE(KoFileExists(a.c_str(), false));
    EXPECT_TRUE(KoFileExists(m_folder.Path("c").c_str(), false));
}

TEST_F(FileOps, PathsFromOutsideAreNeverFormats) {
    std::string odd = m_folder.Path("%s%n%x%d");
    EXPECT_FALSE(KoDeleteFile(odd.c_str()));
    ASSERT_EQ(Count(), 1u);
    EXPECT_EQ(Str(Element(0)->m_pszDetail), "Unable to delete file \"" + odd + "\".");
}

TEST_F(FileOps, FileExists) {
    Write("f", "x");
    EXPECT_TRUE(KoFileExists(m_folder.Path("f").c_str(), false));
    EXPECT_FALSE(KoFileExists(m_folder.Path().c_str(), true)); // a folder
    EXPECT_FALSE(KoFileExists(m_folder.Path("none").c_str(), true));
    EXPECT_FALSE(KoFileExists(nullptr, true));
    // A bare name is looked at only when relative paths are allowed.
    std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(m_folder.Path());
    EXPECT_FALSE(KoFileExists("f", false));
    EXPECT_TRUE(KoFileExists("f", true));
    std::filesystem::current_path(here);
}

TEST_F(FileOps, ReadWithAndWithoutLimit) {
    Write("ten", "0123456789");
    BYTE* data = reinterpret_cast<BYTE*>(1);
    DWORD size = 99;
    ASSERT_TRUE(KoReadFile(m_folder.Path("ten").c_str(), &data, &size, 4));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), std::string("0123\0", 5));
    KoFree(&data);
    ASSERT_TRUE(KoReadFile(m_folder.Path("ten").c_str(), &data, nullptr, 0));
    EXPECT_STREQ(reinterpret_cast<char*>(data), "0123456789");
    KoFree(&data);
    ASSERT_TRUE(KoReadFile(m_folder.Path("ten").c_str(), &data, &size, 100));
    EXPECT_EQ(size, 10u);
    KoFree(&data);
    Write("empty", "");
    ASSERT_TRUE(KoReadFile(m_folder.Path("empty").c_str(), &data, &size, 0));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data[0], 0);
    KoFree(&data);

    data = reinterpret_cast<BYTE*>(1);
    size = 99;
    EXPECT_FALSE(KoReadFile(m_folder.Path("none").c_str(), &data, &size, 0));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(KoReadFile(m_folder.Path().c_str(), &data, &size, 0)); // a folder
    EXPECT_FALSE(KoReadFile(nullptr, &data, &size, 0));
    EXPECT_EQ(Count(), 0u); // reading reports nothing
}

TEST_F(FileOps, EnumDirectory) {
    Write("a.txt", "");
    Write("b.txt", "");
    Write("c.wav", "");
    ASSERT_TRUE(KoCreateDirectory(m_folder.Path("sub").c_str()));
    auto list = [&](const char* pattern, bool folders, bool files, bool* ok) {
        CKoList<CKoString> names;
        names.AddTail(CKoString("stale"));
        *ok = KoEnumDirectory((m_folder.Path() + "/" + pattern).c_str(), &names, folders, files);
        std::vector<std::string> out;
        for (const CKoString& n : names)
            out.emplace_back(n.GetString());
        std::sort(out.begin(), out.end());
        return out;
    };
    bool ok = false;
    EXPECT_EQ(list("*", true, true, &ok),
              (std::vector<std::string>{"a.txt", "b.txt", "c.wav", "sub/"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(list("*", true, false, &ok), (std::vector<std::string>{"sub/"}));
    EXPECT_EQ(list("*.txt", false, true, &ok), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(list("*.mp3", true, true, &ok).empty());
    EXPECT_FALSE(ok);
    CKoList<CKoString> names;
    EXPECT_FALSE(KoEnumDirectory("", &names, true, true));
}

TEST_F(FileOps, DiskSpaceAndSpecialFolder) {
    uint64_t caller = 1, total = 1, free = 1;
    ASSERT_TRUE(KoGetDiskFreeSpace(m_folder.Path().c_str(), &caller, &total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(caller, total);
    EXPECT_FALSE(KoGetDiskFreeSpace(m_folder.Path("none").c_str(), &caller, &total, &free));
    EXPECT_EQ(caller + total + free, 0u);

    setenv("XDG_DATA_HOME", "/data//home/", 1);
    EXPECT_EQ(std::string(KoGetSpecialFolderPath(KO_CSIDL_LOCAL_APPDATA).GetString()),
              "/data/home");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(std::string(KoGetSpecialFolderPath(0x05).GetString()), "");
}
