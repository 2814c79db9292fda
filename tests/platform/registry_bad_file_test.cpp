// The registry store facing hive files it cannot use: each is reported in one line, kept
// beside itself under a time-stamped name and replaced, or (not a regular file) refused at
// once; deep and large hives are read without recursion and in linear time.
#include "../support/PollUntil.h"
#include "PlatformRegistry.h"
#include "PlatformRegistryHive.h"
#include "RegTestFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

constexpr char kHeader[] = "; softdial registry 1\n";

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

// Names in folder that begin with prefix.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

size_t CountLines(const std::string& text) {
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

std::string DeepKeyFile(size_t depth) {
    std::string text = kHeader;
    text += "[";
    for (size_t i = 0; i < depth; ++i)
        text += i == 0 ? "k" : "\\k";
    text += "]\n\"v\"=sz:\"deep\"\n";
    return text;
}

} // namespace

using RegistryBadFile = RegTestFolder;

// A file that cannot be read as a hive: one line naming it and why, the bytes kept beside it,
// and a fresh hive that takes this run's writes.
TEST_F(RegistryBadFile, UnusableFilesAreReportedKeptAndReplaced) {
    std::string binary("\x7f"
                       "ELF\x02\x01\x01\x00\x00\xff\xfe",
                       12);
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"garbage", "this is not a settings file\n", "line 1"},
        {"truncated", std::string(kHeader) + "[K]\n\"v\"=sz:\"half a val", "line 3"},
        {"binary", binary, "line 1"},
        {"deep", DeepKeyFile(60000), "line 2"},
        {"too deep by one", DeepKeyFile(reg::kMaxKeyDepth + 1), "line 2"},
    };
    const std::string file = RegHiveFile(RegHive::CurrentUser);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& old : FilesStartingWith(m_folder, "user.reg.bad-"))
            unlink((m_folder + "/" + old).c_str());
        WriteText(file, c.bytes);
        testing::internal::CaptureStderr();
        // The previous case's hive is served from memory until the store looks again.
        EXPECT_TRUE(test_support::PollUntil(
            [] { return !RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, nullptr); }, 30000));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(CountLines(log), 1u) << log;
        EXPECT_NE(log.find(file), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        auto aside = FilesStartingWith(m_folder, "user.reg.bad-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(log.find(aside[0]), std::string::npos) << log;
        EXPECT_EQ(ReadText(m_folder + "/" + aside[0]), c.bytes) << "kept byte for byte";
        ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "v", kRegSz, "new", 3));
        std::string data;
        ASSERT_TRUE(RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, &data));
        EXPECT_EQ(data, "new");
    }
}

TEST_F(RegistryBadFile, WindowsLineEndsAreRead) {
    WriteText(RegHiveFile(RegHive::CurrentUser),
              "; softdial registry 1\r\n[Software\\K]\r\n\"v\"=sz:\"crlf\"\r\n\r\n");
    std::string data;
    ASSERT_TRUE(RegGetValue(RegHive::CurrentUser, "Software\\K", "v", nullptr, &data));
    EXPECT_EQ(data, "crlf");
    EXPECT_TRUE(FilesStartingWith(m_folder, "user.reg.bad-").empty());
}

TEST_F(RegistryBadFile, AFifoIsRefusedAtOnceKeptAndReportedOnce) {
    const std::string file = RegHiveFile(RegHive::CurrentUser);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    // With nobody writing to the FIFO, a blocking read would never return.
    EXPECT_FALSE(RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, nullptr));
    EXPECT_FALSE(RegKeyExists(RegHive::CurrentUser, "K"));
    EXPECT_FALSE(RegSetValue(RegHive::CurrentUser, "K", "v", kRegSz, "x", 1));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(log), 1u) << "a failed read is remembered: " << log;
    EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(RegistryBadFile, ASymbolicLinkIsWrittenThroughToItsTarget) {
    const std::string dotfiles = m_folder + "/dotfiles";
    ASSERT_EQ(mkdir(dotfiles.c_str(), 0700), 0);
    const std::string target = dotfiles + "/user.reg";
    WriteText(target, std::string(kHeader) + "[K]\n\"v\"=sz:\"linked\"\n");
    const std::string file = RegHiveFile(RegHive::CurrentUser);
    ASSERT_EQ(symlink("dotfiles/user.reg", file.c_str()), 0);
    std::string data;
    ASSERT_TRUE(RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, &data));
    EXPECT_EQ(data, "linked");
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "w", kRegSz, "2", 1));
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_NE(ReadText(target).find("\"w\"=sz:\"2\""), std::string::npos);
    // A link whose target is not made yet gets its target made.
    unlink(target.c_str());
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "x", kRegSz, "3", 1));
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(ReadText(target).find("\"x\"=sz:\"3\""), std::string::npos);
}

// A file this user may not read: mode 000, or another user's file of mode 0600 (made by root
// for a run as nobody). Each row runs in a child process that is not root, since root reads
// any file.
TEST_F(RegistryBadFile, UnreadableFilesAreMovedAside) {
    constexpr uid_t kNobody = 65534;
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        mode_t mode;
        bool rootsFile;
    } rows[] = {{"mode 000", 0, false}, {"another user's", 0600, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.rootsFile && !root) continue; // a file of another user needs root to make
        const std::string folder = m_folder + "/" + (row.rootsFile ? "foreign" : "mode");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string file = folder + "/user.reg";
        WriteText(file, std::string(kHeader) + "[K]\n\"v\"=sz:\"old\"\n");
        ASSERT_EQ(chmod(file.c_str(), row.mode), 0);
        if (root) {
            ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
            if (!row.rootsFile) {
                ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
            }
        }
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(10);
            setenv(kRegistryFolderVariable, folder.c_str(), 1);
            int code = 0;
            if (RegGetValue(RegHive::CurrentUser, "K", "v", nullptr, nullptr))
                code = 11;
            else if (FilesStartingWith(folder, "user.reg.bad-").size() != 1)
                code = 12;
            else if (!RegSetValue(RegHive::CurrentUser, "K", "v", kRegSz, "new", 3))
                code = 13;
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST_F(RegistryBadFile, KeysAsDeepAsAllowedAreKeptDeeperOnesRefused) {
    std::string path = "k";
    for (size_t i = 1; i < reg::kMaxKeyDepth; ++i)
        path += "\\k";
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, path, "v", kRegSz, "d", 1));
    std::string data;
    ASSERT_TRUE(RegGetValue(RegHive::CurrentUser, path, "v", nullptr, &data));
    EXPECT_FALSE(RegSetValue(RegHive::CurrentUser, path + "\\one more", "v", kRegSz, "d", 1));
    EXPECT_FALSE(RegCreateKey(RegHive::CurrentUser, path + "\\one more"));
    // The file written holds every parent and still reads back.
    reg::Hive hive;
    ASSERT_TRUE(hive.Parse(ReadText(RegHiveFile(RegHive::CurrentUser))));
    EXPECT_EQ(hive.Keys().size(), reg::kMaxKeyDepth + 1);
}

TEST_F(RegistryBadFile, ALargeHiveReadsCompletely) {
    constexpr int kKeys = 20000;
    std::string text = kHeader;
    for (int i = 0; i < kKeys; ++i) {
        text += "[Software\\Large\\Key" + std::to_string(i) + "]\n";
        text += "\"v\"=dword:" + std::string(8 - std::to_string(i % 10).size(), '0') +
                std::to_string(i % 10) + "\n";
    }
    WriteText(RegHiveFile(RegHive::CurrentUser), text);
    std::vector<std::string> names;
    ASSERT_TRUE(RegEnumSubKeys(RegHive::CurrentUser, "software\\large", &names));
    ASSERT_EQ(names.size(), static_cast<size_t>(kKeys));
    EXPECT_EQ(names.back(), "Key" + std::to_string(kKeys - 1));
    std::string data;
    ASSERT_TRUE(
        RegGetValue(RegHive::CurrentUser, "SOFTWARE\\LARGE\\KEY19999", "V", nullptr, &data));
    EXPECT_EQ(data, std::string("\x09\0\0\0", 4));
}

TEST_F(RegistryBadFile, ReplaceMovesTheValueLast) {
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "a", kRegSz, "1", 1));
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "K", "b", kRegSz, "2", 1));
    uint32_t number = 7;
    ASSERT_TRUE(RegReplaceValue(RegHive::CurrentUser, "K", "A", kRegDword, &number, 4));
    std::vector<RegValueInfo> values;
    ASSERT_TRUE(RegEnumValues(RegHive::CurrentUser, "K", &values));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "b");
    EXPECT_EQ(values[1].name, "A");
    EXPECT_EQ(values[1].type, kRegDword);
    EXPECT_FALSE(RegReplaceValue(RegHive::CurrentUser, "K", "n", kRegDword, &number, 3));
}
