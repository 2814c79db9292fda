// POSIX file and folder calls, each failure turned into the Windows error number callers expect.
#include "PlatformFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

thread_local uint32_t t_lastError = kErrorSuccess;

struct ErrnoMapping {
    int err;
    uint32_t error;
};

// Read both ways: errno -> number for failures, number -> errno (first row) for its text.
constexpr ErrnoMapping kErrnoMap[] = {
    {ENOSYS, kErrorInvalidFunction},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},
    {EROFS, kErrorWriteProtect},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {ENOTSUP, kErrorNotSupported},
    {EINVAL, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EEXIST, kErrorAlreadyExists},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {EIO, kErrorIoDevice},
    {EDQUOT, kErrorDiskQuotaExceeded},
    {ELOOP, 1921 /* ERROR_CANT_RESOLVE_FILENAME */},
    {EFBIG, 223 /* ERROR_FILE_TOO_LARGE */},
    {EMLINK, 1142 /* ERROR_TOO_MANY_LINKS */},
};

bool Fail(int err) {
    t_lastError = ErrorFromErrno(err);
    return false;
}

bool FailWith(uint32_t error) {
    t_lastError = error;
    return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Copies a regular file to a target that must not exist yet; the target is removed again on
// any failure. errno tells why it failed.
bool CopyNew(const char* from, const char* to, mode_t mode) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        int e = errno;
        close(in);
        errno = e;
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!WriteAll(out, buffer, static_cast<size_t>(got))) {
            ok = false;
            break;
        }
    }
    int e = errno;
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
    close(in);
    if (!ok) {
        unlink(to);
        errno = e != 0 ? e : EIO;
    }
    return ok;
}

bool MoveAcrossFileSystems(const char* from, const char* to) {
    struct stat st {};
    if (lstat(from, &st) != 0) return Fail(errno);
    if (!S_ISREG(st.st_mode)) return FailWith(kErrorNotSameDevice);
    if (!CopyNew(from, to, st.st_mode)) return Fail(errno);
    if (unlink(from) != 0) {
        int e = errno;
        unlink(to); // the move did not happen: leave one copy, the original
        return Fail(e);
    }
    return true;
}

// For file systems that do not know RENAME_NOREPLACE: a hard link refuses an existing target
// atomically; folders (which cannot be linked) are checked first.
bool MoveWithoutNoReplace(const char* from, const char* to) {
    struct stat st {};
    if (lstat(from, &st) != 0) return Fail(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (link(from, to) == 0) {
            if (unlink(from) == 0) return true;
            int e = errno;
            unlink(to);
            return Fail(e);
        }
        if (errno == EXDEV) return MoveAcrossFileSystems(from, to);
        if (errno != EPERM && errno != EMLINK && errno != ENOTSUP) return Fail(errno);
    }
    struct stat target {};
    if (lstat(to, &target) == 0) return FailWith(kErrorAlreadyExists);
    if (rename(from, to) != 0) return Fail(errno);
    return true;
}

std::string TrimmedFolder(const std::string& value) {
    std::string v = value;
    while (v.size() > 1 && v.back() == '/')
        v.pop_back();
    return v;
}

} // namespace

uint32_t ErrorFromErrno(int err) {
    for (const auto& m : kErrnoMap) {
        if (m.err == err) return m.error;
    }
    return kErrorGenFailure;
}

uint32_t LastError() {
    return t_lastError;
}
void SetLastError(uint32_t error) {
    t_lastError = error;
}

std::string SystemErrorText(uint32_t error) {
    for (const auto& m : kErrnoMap) {
        if (m.error == error) {
            char buffer[256] = {};
            return strerror_r(m.err, buffer, sizeof buffer);
        }
    }
    return {};
}

bool FileDelete(const char* path) {
    if (!path) return FailWith(kErrorInvalidParameter);
    if (unlink(path) == 0) return true;
    return Fail(errno);
}

bool FolderCreate(const char* path) {
    if (!path) return FailWith(kErrorInvalidParameter);
    if (mkdir(path, 0777) == 0) return true;
    // mkdir says ENOENT when a parent is missing: that is a missing path, not a missing file.
    if (errno == ENOENT) return FailWith(kErrorPathNotFound);
    return Fail(errno);
}

bool FileMove(const char* from, const char* to) {
    if (!from || !to) return FailWith(kErrorInvalidParameter);
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    int e = errno;
    if (e == EXDEV) return MoveAcrossFileSystems(from, to);
    if (e == EINVAL || e == ENOSYS) {
        // EINVAL also means a folder moved into itself: rename gives the same answer then.
        return MoveWithoutNoReplace(from, to);
    }
    return Fail(e);
}

PathKind GetPathKind(const char* path) {
    struct stat st {};
    if (!path || stat(path, &st) != 0) {
        if (path) Fail(errno);
        return PathKind::Missing;
    }
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

FileReader::~FileReader() {
    Close();
}

bool FileReader::Open(const char* path) {
    Close();
    if (!path) return FailWith(kErrorInvalidParameter);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        return Fail(e);
    }
    m_fd = fd;
    return true;
}

bool FileReader::Size(uint64_t* size) const {
    struct stat st {};
    if (m_fd < 0) return FailWith(kErrorInvalidHandle);
    if (fstat(m_fd, &st) != 0) return Fail(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

long FileReader::Read(void* buffer, size_t count) {
    if (m_fd < 0) {
        FailWith(kErrorInvalidHandle);
        return -1;
    }
    for (;;) {
        ssize_t got = read(m_fd, buffer, count);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) {
            Fail(errno);
            return -1;
        }
    }
}

void FileReader::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

FileWriter::~FileWriter() {
    if (m_fd >= 0) close(m_fd);
}

bool FileWriter::Create(const char* path) {
    Close();
    if (!path) return FailWith(kErrorInvalidParameter);
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return Fail(errno);
    // A name planted as a second link to some other file (or a pipe or device) must not get
    // that file emptied and rewritten: only a plain file with this one name is taken, and it
    // is emptied only once that is known.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || fchmod(fd, 0600) != 0 ||
        ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return FailWith(kErrorAccessDenied);
    }
    m_fd = fd;
    return true;
}

bool FileWriter::Write(const void* data, size_t count) {
    if (m_fd < 0) return FailWith(kErrorInvalidHandle);
    errno = 0;
    if (!WriteAll(m_fd, static_cast<const char*>(data), count))
        return Fail(errno != 0 ? errno : EIO);
    return true;
}

bool FileWriter::Close() {
    if (m_fd < 0) return true;
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) return Fail(errno);
    return true;
}

bool FolderMakePrivate(const char* path) {
    struct stat st {};
    if (!path) return FailWith(kErrorInvalidParameter);
    if (lstat(path, &st) != 0) return Fail(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return FailWith(kErrorAccessDenied);
    if ((st.st_mode & 07777) != 0700 && chmod(path, 0700) != 0) return Fail(errno);
    return true;
}

bool RegularFileSize(const char* path, uint64_t* size) {
    struct stat st {};
    if (!path || !size) return FailWith(kErrorInvalidParameter);
    if (lstat(path, &st) != 0) return Fail(errno);
    if (!S_ISREG(st.st_mode)) return FailWith(kErrorAccessDenied);
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool FolderList(const char* pattern, std::vector<FolderEntry>* entries) {
    if (!pattern || !*pattern) return FailWith(kErrorInvalidParameter);
    std::string text = pattern;
    size_t slash = text.rfind('/');
    // A root slash keeps itself; no slash means the current folder.
    std::string folder = slash == std::string::npos ? std::string(1, '.')
                         : slash == 0               ? std::string(1, '/')
                                                    : text.substr(0, slash);
    std::string wildcard = slash == std::string::npos ? text : text.substr(slash + 1);
    if (wildcard == "*.*") wildcard = "*";
    if (wildcard.empty()) return FailWith(kErrorFileNotFound);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return errno == ENOENT ? FailWith(kErrorPathNotFound) : Fail(errno);
    size_t before = entries->size();
    for (;;) {
        errno = 0;
        dirent* d = readdir(dir);
        if (!d) break;
        if (fnmatch(wildcard.c_str(), d->d_name, FNM_NOESCAPE | FNM_CASEFOLD) != 0) continue;
        bool isFolder = d->d_type == DT_DIR;
        if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
            struct stat st {};
            isFolder = fstatat(dirfd(dir), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        entries->push_back(FolderEntry{d->d_name, isFolder});
    }
    int e = errno;
    closedir(dir);
    if (e != 0) {
        entries->resize(before);
        return Fail(e);
    }
    return entries->size() > before ? true : FailWith(kErrorFileNotFound);
}

bool DiskSpace(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    struct statvfs vfs {};
    if (!path || statvfs(path, &vfs) != 0)
        return path ? Fail(errno) : FailWith(kErrorInvalidParameter);
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (freeToCaller) *freeToCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
    if (total) *total = static_cast<uint64_t>(vfs.f_blocks) * unit;
    if (totalFree) *totalFree = static_cast<uint64_t>(vfs.f_bfree) * unit;
    return true;
}

std::string HomeFolderPath() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return TrimmedFolder(home);
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
        return TrimmedFolder(found->pw_dir);
    }
    return "/";
}

std::string LocalAppDataFolder() {
    // XDG: a relative $XDG_DATA_HOME is invalid and ignored.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return TrimmedFolder(data);
    std::string home = HomeFolderPath();
    return (home == "/" ? "" : home) + "/.local/share";
}

} // namespace platform
