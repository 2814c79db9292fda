// File and folder calls: error numbers, moves that never overwrite, private files written anew,
// listings, disk space and the user's folders.
#include "PlatformFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace platform;
namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/softdial-files-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    std::string Read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string m_dir;
};

} // namespace

TEST(FileErrors, ErrnoMapsToWindowsNumbers) {
    const struct {
        int err;
        uint32_t error;
    } rows[] = {
        {ENOENT, 2},         {ENOTDIR, 3}, {EMFILE, 4},    {EACCES, 5},      {EPERM, 5},
        {EISDIR, 5},         {EBADF, 6},   {ENOMEM, 8},    {EXDEV, 17},      {EROFS, 19},
        {EBUSY, 32},         {EINVAL, 87}, {ENOSPC, 112},  {ENOTEMPTY, 145}, {EEXIST, 183},
        {ENAMETOOLONG, 206}, {EIO, 1117},  {EDQUOT, 1295}, {EHOSTDOWN, 31}, // no counterpart: a
                                                                            // general failure
    };
    for (const auto& r : rows)
        EXPECT_EQ(ErrorFromErrno(r.err), r.error) << r.err;
}

TEST(FileErrors, SystemTextsComeFromTheErrnoTheNumberStandsFor) {
    EXPECT_EQ(SystemErrorText(2), "No such file or directory");
    EXPECT_EQ(SystemErrorText(5), "Permission denied");
    EXPECT_EQ(SystemErrorText(183), "File exists");
    EXPECT_EQ(SystemErrorText(31), "");
    EXPECT_EQ(SystemErrorText(0xFFFF), "");
}

TEST_F(Files, DeleteFile) {
    Write("f", "x");
    EXPECT_TRUE(FileDelete(Path("f").c_str()));
    EXPECT_EQ(GetPathKind(Path("f").c_str()), PathKind::Missing);
    EXPECT_FALSE(FileDelete(Path("f").c_str()));
    EXPECT_EQ(LastError(), kErrorFileNotFound);
    ASSERT_TRUE(FolderCreate(Path("d").c_str()));
    EXPECT_FALSE(FileDelete(Path("d").c_str()));
    EXPECT_EQ(LastError(), kErrorAccessDenied);
}

TEST_F(Files, CreateFolder) {
    EXPECT_TRUE(FolderCreate(Path("d").c_str()));
    EXPECT_EQ(GetPathKind(Path("d").c_str()), PathKind::Folder);
    EXPECT_FALSE(FolderCreate(Path("d").c_str()));
    EXPECT_EQ(LastError(), kErrorAlreadyExists);
    EXPECT_FALSE(FolderCreate(Path("missing/d").c_str()));
    EXPECT_EQ(LastError(), kErrorPathNotFound);
    Write("file", "x");
    EXPECT_FALSE(FolderCreate(Path("file/d").c_str()));
    EXPECT_EQ(LastError(), kErrorPathNotFound);
}

TEST_F(Files, MoveNeverOverwrites) {
    Write("a", "first");
    Write("b", "second");
    EXPECT_FALSE(FileMove(Path("a").c_str(), Path("b").c_str()));
    EXPECT_EQ(LastError(), kErrorAlreadyExists);
    EXPECT_EQ(Read(Path("a")), "first");
    EXPECT_EQ(Read(Path("b")), "second");
    EXPECT_TRUE(FileMove(Path("a").c_str(), Path("c").c_str()));
    EXPECT_EQ(Read(Path("c")), "first");
    EXPECT_EQ(GetPathKind(Path("a").c_str()), PathKind::Missing);
    EXPECT_FALSE(FileMove(Path("a").c_str(), Path("d").c_str()));
    EXPECT_EQ(LastError(), kErrorFileNotFound);
    ASSERT_TRUE(FolderCreate(Path("dir").c_str()));
    EXPECT_TRUE(FileMove(Path("dir").c_str(), Path("dir2").c_str()));
    EXPECT_EQ(GetPathKind(Path("dir2").c_str()), PathKind::Folder);
}

TEST_F(Files, MoveAcrossFileSystemsCopiesAndDeletes) {
    if (GetPathKind("/dev/shm") != PathKind::Folder) GTEST_SKIP() << "no second file system";
    std::string other = "/dev/shm/softdial-move-" + std::to_string(getpid());
    Write("a", std::string(200000, 'z'));
    ASSERT_TRUE(FileMove(Path("a").c_str(), other.c_str()));
    EXPECT_EQ(Read(other), std::string(200000, 'z'));
    EXPECT_EQ(GetPathKind(Path("a").c_str()), PathKind::Missing);
    // Back again onto an existing file: refused, both kept.
    Write("b", "keep");
    EXPECT_FALSE(FileMove(other.c_str(), Path("b").c_str()));
    EXPECT_EQ(LastError(), kErrorAlreadyExists);
    EXPECT_EQ(Read(Path("b")), "keep");
    EXPECT_EQ(GetPathKind(other.c_str()), PathKind::File);
    ASSERT_TRUE(FileDelete(other.c_str()));
    // A folder cannot be moved to another file system.
    ASSERT_TRUE(FolderCreate(Path("dir").c_str()));
    EXPECT_FALSE(FileMove(Path("dir").c_str(), other.c_str()));
    EXPECT_EQ(LastError(), kErrorNotSameDevice);
}

TEST_F(Files, ReaderReadsAndRefusesFolders) {
    Write("f", "0123456789");
    FileReader reader;
    ASSERT_TRUE(reader.Open(Path("f").c_str()));
    uint64_t size = 0;
    ASSERT_TRUE(reader.Size(&size));
    EXPECT_EQ(size, 10u);
    char buffer[16] = {};
    EXPECT_EQ(reader.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(reader.Read(buffer, 16), 6);
    EXPECT_EQ(reader.Read(buffer, 16), 0);
    FileReader folder;
    EXPECT_FALSE(folder.Open(m_dir.c_str()));
    EXPECT_EQ(LastError(), kErrorAccessDenied);
    EXPECT_FALSE(folder.Open(Path("none").c_str()));
    EXPECT_EQ(LastError(), kErrorFileNotFound);
    EXPECT_EQ(folder.Read(buffer, 1), -1);
}

TEST_F(Files, WriterCreatesPrivateFilesAndRefusesOtherNames) {
    // A new file, and an old one emptied: mode 0600 either way.
    Write("old", "old text");
    fs::permissions(Path("old"), fs::perms::all);
    for (const char* name : {"new", "old"}) {
        FileWriter writer;
        ASSERT_TRUE(writer.Create(Path(name).c_str())) << name;
        ASSERT_TRUE(writer.Write("abc", 3));
        ASSERT_TRUE(writer.Close());
        EXPECT_EQ(Read(Path(name)), "abc");
        EXPECT_EQ(fs::status(Path(name)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // A link, a second name of a file, a pipe or a folder is refused and left as it was.
    Write("target", "keep");
    fs::create_symlink(Path("target"), Path("link"));
    fs::create_hard_link(Path("target"), Path("second"));
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    fs::create_directory(Path("folder"));
    for (const char* name : {"link", "second", "pipe", "folder"}) {
        FileWriter writer;
        EXPECT_FALSE(writer.Create(Path(name).c_str())) << name;
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_FALSE(writer.Write("x", 1));
    }
    EXPECT_EQ(Read(Path("target")), "keep");
    EXPECT_TRUE(fs::is_symlink(Path("link")));
}

TEST_F(Files, PrivateFoldersAndPlainFileSizes) {
    fs::create_directory(Path("folder"));
    fs::permissions(Path("folder"), fs::perms::all);
    ASSERT_TRUE(FolderMakePrivate(Path("folder").c_str()));
    EXPECT_EQ(fs::status(Path("folder")).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directory_symlink(Path("folder"), Path("folder-link"));
    Write("file", "12345");
    EXPECT_FALSE(FolderMakePrivate(Path("folder-link").c_str()));
    EXPECT_FALSE(FolderMakePrivate(Path("file").c_str()));
    EXPECT_FALSE(FolderMakePrivate(Path("missing").c_str()));

    uint64_t size = 0;
    ASSERT_TRUE(RegularFileSize(Path("file").c_str(), &size));
    EXPECT_EQ(size, 5u);
    fs::create_symlink(Path("file"), Path("file-link"));
    EXPECT_FALSE(RegularFileSize(Path("file-link").c_str(), &size));
    EXPECT_FALSE(RegularFileSize(Path("folder").c_str(), &size));
    EXPECT_FALSE(RegularFileSize(Path("missing").c_str(), &size));
}

TEST_F(Files, ListMatchesWildcardsCaseBlind) {
    Write("one.txt", "");
    Write("Two.TXT", "");
    Write("three.wav", "");
    Write("noext", "");
    ASSERT_TRUE(FolderCreate(Path("sub.txt").c_str()));
    auto names = [&](const std::string& pattern, bool* ok) {
        std::vector<FolderEntry> entries;
        *ok = FolderList(pattern.c_str(), &entries);
        std::vector<std::string> out;
        for (auto& e : entries)
            out.push_back(e.name + (e.folder ? "/" : ""));
        std::sort(out.begin(), out.end());
        return out;
    };
    bool ok = false;
    EXPECT_EQ(names(Path("*.txt"), &ok),
              (std::vector<std::string>{"Two.TXT", "one.txt", "sub.txt/"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(names(Path("*.*"), &ok),
              (std::vector<std::string>{"../", "./", "Two.TXT", "noext", "one.txt", "sub.txt/",
                                        "three.wav"}));
    EXPECT_EQ(names(Path("t????.*"), &ok), (std::vector<std::string>{"three.wav"}));
    EXPECT_TRUE(names(Path("*.mp3"), &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(LastError(), kErrorFileNotFound);
    EXPECT_TRUE(names(Path("missing/*"), &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(LastError(), kErrorPathNotFound);
}

TEST_F(Files, DiskSpace) {
    uint64_t caller = 0, total = 0, free = 0;
    ASSERT_TRUE(DiskSpace(m_dir.c_str(), &caller, &total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_LE(caller, free);
    EXPECT_FALSE(DiskSpace(Path("missing").c_str(), &caller, &total, &free));
    EXPECT_EQ(LastError(), kErrorFileNotFound);
}

TEST(UserFolders, LocalAppDataFollowsXdg) {
    const char* oldHome = std::getenv("HOME");
    std::string home = oldHome ? oldHome : "";
    setenv("XDG_DATA_HOME", "/data/home/", 1);
    EXPECT_EQ(LocalAppDataFolder(), "/data/home");
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(LocalAppDataFolder(), "/home/u/.local/share");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(LocalAppDataFolder(), "/home/u/.local/share");
    EXPECT_EQ(HomeFolderPath(), "/home/u");
    setenv("HOME", home.c_str(), 1);
}
