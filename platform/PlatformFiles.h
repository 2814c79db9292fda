// Files and folders through POSIX calls, with failures reported as the Windows error numbers
// that the library's error codes carry (0x80070000 | number).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Windows error numbers the file calls report.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorWriteProtect = 19;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorIoDevice = 1117;
constexpr uint32_t kErrorDiskQuotaExceeded = 1295;

// The Windows number for an errno value; unknown values give kErrorGenFailure.
uint32_t ErrorFromErrno(int err);
// The failure of the last call below that failed on this thread (they set it only on failure).
uint32_t LastError();
void SetLastError(uint32_t error);
// The system's text for a Windows error number (the text of the errno it stands for, from
// strerror_r); "" for numbers that have none.
std::string SystemErrorText(uint32_t error);

// Paths are UTF-8 and taken as they are ('/' separates).
bool FileDelete(const char* path);   // a folder is refused (kErrorAccessDenied)
bool FolderCreate(const char* path); // a missing parent gives kErrorPathNotFound
// Never replaces an existing target (kErrorAlreadyExists). A file moved across file systems is
// copied and then deleted; a folder cannot be (kErrorNotSameDevice).
bool FileMove(const char* from, const char* to);

enum class PathKind { Missing, File, Folder };
PathKind GetPathKind(const char* path); // follows symbolic links

// A file open for reading; closed by the destructor.
class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool Open(const char* path); // a folder is refused (kErrorAccessDenied)
    bool Size(uint64_t* size) const;
    // Bytes read (0 at the end of the file), or -1.
    long Read(void* buffer, size_t count);
    void Close();

private:
    int m_fd = -1;
};

// A file written anew: created (or emptied) with mode 0600; never through a symbolic link, and
// never a file that has a second name or is not a plain file (those are refused untouched).
// Closed (unwritten data lost) by the destructor.
class FileWriter {
public:
    FileWriter() = default;
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool Create(const char* path);
    bool IsOpen() const { return m_fd >= 0; }
    // All count bytes, or false.
    bool Write(const void* data, size_t count);
    // False when the data may not all have reached the file.
    bool Close();

private:
    int m_fd = -1;
};

// Makes an existing folder of the user's (not a symbolic link) private to the user (0700).
bool FolderMakePrivate(const char* path);
// The size of a regular file (a symbolic link is not followed and fails).
bool RegularFileSize(const char* path, uint64_t* size);

struct FolderEntry {
    std::string name;
    bool folder = false;
};
// The entries of a folder that match a pattern: "<folder>/<wildcards>" ('*', '?', compared
// case-blind; "*.*" matches every name), or a pattern without '/' for the current folder.
// Entries come in the system's order, "." and ".." included. False (kErrorFileNotFound) when
// nothing matches.
bool FolderList(const char* pattern, std::vector<FolderEntry>* entries);

// Bytes the caller may use, total bytes and free bytes of the file system holding path.
bool DiskSpace(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree);

// The user's local application data folder: $XDG_DATA_HOME, else ~/.local/share.
std::string LocalAppDataFolder();
// The user's home folder ($HOME, else the password database).
std::string HomeFolderPath();

} // namespace platform
