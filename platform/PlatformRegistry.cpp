// The registry store. Hive file format (UTF-8 text, one item per line, "\n" line ends):
//   ; softdial registry 1                 first line, always
//   [Software\Maker\Product]              a key: full path from the hive's root, '\' between
//                                         segments; bytes < 0x20, 0x7F and '%' written as %hh
//   "Name"=sz:"text"                      a value of the key above: quoted name '=' type ':' data
// Types: sz and expand_sz hold a quoted text, dword 8 hex digits, binary, multi_sz and
// type<N> (any other type number N) lower-case hex bytes. In quoted texts '"' and '\' are
// escaped with '\', bytes < 0x20 and 0x7F written as \xhh. Keys (every parent listed before its
// children) and values appear in creation order; lines starting with ';' and blank lines are
// ignored. Each change writes the whole file to "<file>.tmp", flushes it and renames it over
// the file while holding an flock on "<file>.lock", so a reader sees the old or new contents.
#include "PlatformRegistry.h"
#include "PlatformFiles.h"
#include "PlatformProcess.h"
#include "PlatformRegistryHive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr size_t kMaxHiveBytes = 64u << 20; // a hive larger than this is not ours

// How long a read trusts the cache before it looks at the file again: a change made by
// another process (or an editor) is seen within this time. Settings are read many times a
// second on the call paths, and a look at the file is a system call each time.
constexpr uint64_t kRecheckNs = 100'000'000;

uint64_t CoarseNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// What tells one version of a hive file from another without reading it: every write
// renames a new file into place, which changes at least the change time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(const std::string& file, FileIdentity* identity) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return false;
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    identity->size = st.st_size;
    identity->modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    identity->changedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

struct HiveState {
    std::mutex mutex; // one writer per process at a time; the flock orders processes
    // The file's name, made again only when the environment it comes from changes.
    std::string fileInputs;
    std::string file;
    // [ns, monotonic] when the cache was last found to match the file; reads within
    // kRecheckNs of it are served from memory without looking at the file.
    uint64_t checkedNs = 0;
    bool checked = false;
    std::string cachedFile;
    std::string cachedBytes;
    FileIdentity cachedIdentity;
    bool identityKnown = false;
    reg::Hive cached;
    bool cacheValid = false;
    // The cache holds changes the file could not take: kept for this run while the file
    // stays as it was.
    bool unsaved = false;
    // Why saving failed, each told once until a save succeeds again.
    std::vector<std::string> saveFailures;
    // The last version of a file that could not be used, so it is reported and read once.
    std::string failedFile;
    FileIdentity failedIdentity;
    bool failed = false;
};

HiveState& State(RegHive hive) {
    static HiveState user;
    static HiveState machine;
    return hive == RegHive::CurrentUser ? user : machine;
}

mode_t FileMode(RegHive hive) {
    return hive == RegHive::CurrentUser ? 0600 : 0644;
}

std::string ParentFolder(const std::string& file) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : file.substr(0, slash);
}

// mkdir -p; the folders it creates get the mode (the umask may narrow it).
bool MakeFolders(const std::string& folder, mode_t mode) {
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i != folder.size() && folder[i] != '/') continue;
        std::string prefix = folder.substr(0, i);
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file a change replaces: the target of a symbolic link (kept by dotfile managers, which
// link the hive into a folder of their own), else the path itself.
std::string WriteTarget(const std::string& file) {
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
    if (char* real = realpath(file.c_str(), nullptr)) {
        std::string target(real);
        std::free(real);
        return target;
    }
    // A link to a file not made yet: the link's text, beside the link when relative.
    std::string link(4096, '\0');
    ssize_t n = readlink(file.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return file;
    link.resize(static_cast<size_t>(n));
    return link[0] == '/' ? link : ParentFolder(file) + "/" + link;
}

// Why a hive file cannot be used, and whether moving it aside would help.
struct Problem {
    std::string reason;
    bool movable = true; // false for what is not a regular file: it is left where it is
};

// Reads the whole file; a missing file reads as empty. Never blocks on a FIFO or a device.
bool ReadWhole(const std::string& file, std::string* bytes, Problem* problem) {
    bytes->clear();
    // Looked at before it is opened: opening some devices already does something.
    struct stat named {};
    if (stat(file.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        problem->reason = "not a regular file";
        problem->movable = false;
        return false;
    }
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        problem->reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        problem->reason = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem->reason = "not a regular file";
        problem->movable = false;
        ok = false;
    }
    char buffer[16384];
    while (ok) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problem->reason = std::strerror(errno);
            ok = false;
        } else if (bytes->size() + static_cast<size_t>(got) > kMaxHiveBytes) {
            problem->reason = "larger than " + std::to_string(kMaxHiveBytes >> 20) + " MB";
            ok = false;
        } else if (got == 0) {
            break;
        } else {
            bytes->append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return ok;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Replaces the file with bytes so that a crash at any moment leaves the old or the new file.
// On failure, why (when given) names the step and the system's reason.
bool ReplaceFile(const std::string& link, const std::string& bytes, mode_t mode,
                 std::string* why = nullptr) {
    const std::string file = WriteTarget(link);
    std::string temp = file + ".tmp";
    unlink(temp.c_str()); // left by a writer that died; we hold the lock, so it is no one's
    auto fail = [&](const char* step) {
        if (why) *why = temp + " cannot be " + step + ": " + std::strerror(errno);
        return false;
    };
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail("created");
    errno = EIO; // a write that stops short without an error is a full disk or a quota
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    const int writeError = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        errno = writeError;
        fail("written");
    } else if (rename(temp.c_str(), file.c_str()) != 0) {
        ok = fail("renamed");
    }
    if (!ok) {
        const int error = errno;
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    // The rename itself must reach the disk before the change counts as made.
    int dir = open(ParentFolder(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

class FileLock {
public:
    explicit FileLock(const std::string& path, mode_t mode) {
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
        if (m_fd < 0) {
            m_problem = path + " cannot be opened: " + std::strerror(errno);
            return;
        }
        int r = 0;
        while ((r = flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        m_locked = r == 0;
        if (!m_locked) m_problem = path + " cannot be locked: " + std::strerror(errno);
    }
    ~FileLock() {
        if (m_fd >= 0) close(m_fd); // also releases the flock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return m_locked; }
    const std::string& Problem() const { return m_problem; }

private:
    int m_fd = -1;
    bool m_locked = false;
    std::string m_problem;
};

// "<file>.bad-YYYYMMDD-HHMMSS" in local time, with "-N" added when that name is taken.
bool MoveAside(const std::string& file, std::string* aside) {
    time_t now = time(nullptr);
    tm parts{};
    char stamp[32] = "unknown-time";
    if (localtime_r(&now, &parts)) strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    for (int n = 0; n < 100; ++n) {
        *aside = file + ".bad-" + stamp;
        if (n != 0) aside->append(1, '-').append(std::to_string(n));
        if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside->c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// The cache takes hive as what file holds (identity: the file's as it was read or written),
// or, when unsaved, as changes the file could not take.
void CacheHive(HiveState& state, const std::string& file, reg::Hive hive, std::string bytes,
               const FileIdentity& identity, bool identified, bool unsaved) {
    state.cached = std::move(hive);
    state.cachedBytes = std::move(bytes);
    state.cachedFile = file;
    state.cachedIdentity = identity;
    state.identityKnown = identified;
    state.cacheValid = true;
    state.unsaved = unsaved;
    if (!unsaved) state.failed = false;
}

void UseHive(HiveState& state, const std::string& file, reg::Hive hive, std::string bytes) {
    FileIdentity identity;
    const bool identified = IdentityOf(file, &identity);
    CacheHive(state, file, std::move(hive), std::move(bytes), identity, identified, false);
}

// A hive file that cannot be used: one line on standard error, then (when it is still the
// same file, under the file lock) it is moved aside and an empty hive takes its place. True
// when the empty hive is now in the cache.
bool Recover(HiveState& state, const std::string& file, RegHive hive, const Problem& problem,
             const FileIdentity& identity, bool lockHeld) {
    std::string line =
        "softdial: settings file " + file + " cannot be read (" + problem.reason + ")";
    bool recovered = false;
    if (problem.movable) {
        std::unique_ptr<FileLock> lock;
        if (!lockHeld) lock = std::make_unique<FileLock>(file + ".lock", FileMode(hive));
        FileIdentity now;
        std::string target = WriteTarget(file);
        std::string aside;
        if (lock && !lock->Locked()) {
            line += "; it could not be locked, so changes are not saved";
        } else if (!IdentityOf(file, &now) || !(now == identity)) {
            return false; // replaced meanwhile by another process: the caller reads it again
        } else if (!MoveAside(target, &aside)) {
            line += std::string("; it could not be moved aside (") + std::strerror(errno) +
                    "), so changes are not saved";
        } else {
            reg::Hive empty;
            std::string bytes = empty.Serialize();
            line += "; kept as " + aside + ", starting with empty settings";
            if (!ReplaceFile(file, bytes, FileMode(hive))) line += " (not yet saved)";
            UseHive(state, file, std::move(empty), std::move(bytes));
            recovered = true;
        }
    }
    DebugOutput(line.c_str());
    return recovered;
}

bool RefreshFromFile(HiveState& state, const std::string& file, RegHive hive, bool lockHeld);

// Brings the cache up to date with the file; false when the file cannot be used. Marks the
// time it did, so that reads in the next kRecheckNs need not look.
bool Refresh(HiveState& state, const std::string& file, RegHive hive, bool lockHeld) {
    const uint64_t now = CoarseNowNs();
    const bool ok = RefreshFromFile(state, file, hive, lockHeld);
    state.checked = ok;
    state.checkedNs = now;
    return ok;
}

bool RefreshFromFile(HiveState& state, const std::string& file, RegHive hive, bool lockHeld) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Taken before the read: a change during the read shows as a new identity next time.
        FileIdentity identity;
        const bool identified = IdentityOf(file, &identity);
        const bool sameFile = identified && state.cachedFile == file;
        if (sameFile && state.cacheValid && state.identityKnown && state.cachedIdentity == identity)
            return true;
        // Unsaved changes to a file that still does not exist stay in force.
        if (!identified && state.unsaved && state.cacheValid && !state.identityKnown &&
            state.cachedFile == file)
            return true;
        if (identified && state.failed && state.failedFile == file &&
            state.failedIdentity == identity)
            return false;
        std::string bytes;
        Problem problem;
        size_t badLine = 0;
        reg::Hive parsed;
        bool read = ReadWhole(file, &bytes, &problem);
        if (read && state.cacheValid && state.cachedFile == file && state.cachedBytes == bytes) {
            state.cachedIdentity = identity;
            state.identityKnown = identified;
            return true;
        }
        if (read && parsed.Parse(bytes, &badLine)) {
            CacheHive(state, file, std::move(parsed), std::move(bytes), identity, identified,
                      false);
            return true;
        }
        if (read) problem.reason = "line " + std::to_string(badLine) + " is not understood";
        state.cacheValid = false;
        if (!identified) return false;
        if (Recover(state, file, hive, problem, identity, lockHeld)) return true;
        if (IdentityOf(file, &state.failedIdentity) && state.failedIdentity == identity) {
            state.failedFile = file;
            state.failed = true;
            return false;
        }
    }
    return false;
}

// The hive's file name, made again only when one of the variables it comes from changed
// (tests and the -r option move it while the program runs). Under state.mutex.
const std::string& HiveFile(HiveState& state, RegHive hive) {
    std::string& inputs = state.fileInputs;
    size_t at = 0;
    bool same = !state.file.empty();
    // The variables' texts, each ended by a 0 byte (an unset one by "\x01\0").
    auto take = [&](const char* name) {
        const char* value = std::getenv(name);
        const char* text = value ? value : "\x01";
        const size_t n = std::strlen(text) + 1;
        if (same && (inputs.size() < at + n || inputs.compare(at, n, text, n) != 0)) same = false;
        if (!same) {
            inputs.resize(at);
            inputs.append(text, n);
        }
        at += n;
    };
    for (const char* name : {kRegistryFolderVariable, "XDG_CONFIG_HOME", "HOME"})
        take(name);
    if (same && inputs.size() == at) return state.file;
    inputs.resize(at);
    std::string file = RegHiveFile(hive);
    if (file != state.file) state.checked = false;
    state.file = std::move(file);
    return state.file;
}

template <class F> bool Read(RegHive hive, F&& reader) {
    HiveState& state = State(hive);
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::string& file = HiveFile(state, hive);
    const bool fresh = state.checked && state.cacheValid && state.cachedFile == file &&
                       CoarseNowNs() - state.checkedNs < kRecheckNs;
    if (!fresh && !Refresh(state, file, hive, false)) return false;
    return reader(static_cast<const reg::Hive&>(state.cached));
}

enum class Change { Failed, Unchanged, Changed };

// A change the file could not take stays in the cache, so this run keeps the value. The
// reason is told once (until a save succeeds): the returned line, empty when told before.
std::string KeepUnsaved(HiveState& state, const std::string& file, reg::Hive next,
                        std::string bytes, const std::string& why) {
    FileIdentity identity;
    const bool identified = IdentityOf(file, &identity);
    CacheHive(state, file, std::move(next), std::move(bytes), identity, identified, true);
    for (const std::string& told : state.saveFailures)
        if (told == why) return std::string();
    state.saveFailures.push_back(why);
    return "settings file " + file + " cannot be saved (" + why +
           "): changes are kept for this run only";
}

constexpr size_t kMaxSaveReports = 16;
std::mutex g_saveReportsMutex;
std::vector<std::string> g_saveReports; // lines not yet taken for the status line

// Read-modify-write of the hive under both locks. A change that cannot be saved is kept in
// memory and reported on standard error and to TakeRegSaveFailures.
template <class F> bool Modify(RegHive hive, F&& change) {
    HiveState& state = State(hive);
    std::string report;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const std::string file = HiveFile(state, hive);
        mode_t mode = FileMode(hive);
        mode_t folderMode = (mode & 0644) == 0644 ? 0755 : 0700;
        std::string why;
        if (!MakeFolders(ParentFolder(file), folderMode))
            why = ParentFolder(file) + " cannot be made: " + std::strerror(errno);
        std::unique_ptr<FileLock> fileLock;
        if (why.empty()) {
            fileLock = std::make_unique<FileLock>(file + ".lock", mode);
            why = fileLock->Problem();
        }
        // A write always starts from what is on disk, never from a cache that may be a
        // tick old.
        if (!Refresh(state, file, hive, why.empty())) return false;
        // The change is made in the cache itself: a change that fails has touched nothing,
        // and one that cannot be saved is kept in the cache anyway. Copying the hive for
        // every write cost a pass over the whole of it.
        Change result = change(state.cached);
        if (result == Change::Failed) return false;
        if (result == Change::Unchanged) return true;
        std::string bytes = state.cached.Serialize();
        if (bytes == state.cachedBytes) return true;
        if (why.empty() && ReplaceFile(file, bytes, mode, &why)) {
            UseHive(state, file, std::move(state.cached), std::move(bytes));
            state.saveFailures.clear();
            state.checked = true;
            state.checkedNs = CoarseNowNs();
            return true;
        }
        report = KeepUnsaved(state, file, std::move(state.cached), std::move(bytes), why);
    }
    if (!report.empty()) {
        DebugOutput(("softdial: " + report).c_str());
        std::lock_guard<std::mutex> guard(g_saveReportsMutex);
        // Without a status line to take them, the oldest go: standard error has them.
        if (g_saveReports.size() >= kMaxSaveReports) g_saveReports.erase(g_saveReports.begin());
        g_saveReports.push_back(report);
    }
    return false;
}

} // namespace

std::string RegHiveFile(RegHive hive) {
    const char* name = hive == RegHive::CurrentUser ? "user.reg" : "machine.reg";
    const char* moved = std::getenv(kRegistryFolderVariable);
    if (moved && moved[0] != '\0') return std::string(moved) + "/" + name;
    if (hive == RegHive::LocalMachine) return std::string("/etc/softdial/") + name;
    // XDG: a relative $XDG_CONFIG_HOME is invalid and ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder = config && config[0] == '/' ? config : HomeFolderPath() + "/.config";
    return folder + "/softdial/" + name;
}

bool RegGetValue(RegHive hive, std::string_view key, std::string_view name, uint32_t* type,
                 std::string* data) {
    std::string path = reg::CanonicalKeyPath(key);
    return Read(hive, [&](const reg::Hive& h) {
        const reg::Key* k = h.FindKey(path);
        const reg::Value* v = k ? reg::Hive::FindValue(*k, name) : nullptr;
        if (!v) return false;
        if (type) *type = v->type;
        if (data) *data = v->data;
        return true;
    });
}

namespace {

enum class Placing { KeepPlace, AtEnd };

bool PutValue(RegHive hive, std::string_view key, std::string_view name, uint32_t type,
              const void* data, size_t size, Placing placing) {
    if (type == kRegDword && size != 4) return false;
    if (size > 0 && !data) return false;
    std::string path = reg::CanonicalKeyPath(key);
    if (!reg::KeyPathFits(path)) return false;
    std::string bytes(static_cast<const char*>(data), size);
    return Modify(hive, [&](reg::Hive& h) {
        reg::Key& k = h.CreateKey(path);
        reg::Value* v = reg::Hive::FindValue(k, name);
        // Writing a value as it stands changes nothing: the file is left alone.
        if (v && placing == Placing::KeepPlace && v->type == type && v->data == bytes)
            return Change::Unchanged;
        if (v && placing == Placing::AtEnd) {
            k.values.erase(k.values.begin() + (v - k.values.data()));
            v = nullptr;
        }
        if (v) {
            v->type = type;
            v->data = std::move(bytes);
        } else {
            k.values.push_back(reg::Value{std::string(name), type, std::move(bytes)});
        }
        return Change::Changed;
    });
}

} // namespace

bool RegSetValue(RegHive hive, std::string_view key, std::string_view name, uint32_t type,
                 const void* data, size_t size) {
    return PutValue(hive, key, name, type, data, size, Placing::KeepPlace);
}

bool RegReplaceValue(RegHive hive, std::string_view key, std::string_view name, uint32_t type,
                     const void* data, size_t size) {
    return PutValue(hive, key, name, type, data, size, Placing::AtEnd);
}

bool RegDeleteValue(RegHive hive, std::string_view key, std::string_view name) {
    std::string path = reg::CanonicalKeyPath(key);
    return Modify(hive, [&](reg::Hive& h) {
        reg::Key* k = h.FindKey(path);
        reg::Value* v = k ? reg::Hive::FindValue(*k, name) : nullptr;
        if (!v) return Change::Failed;
        k->values.erase(k->values.begin() + (v - k->values.data()));
        return Change::Changed;
    });
}

bool RegCreateKey(RegHive hive, std::string_view key) {
    std::string path = reg::CanonicalKeyPath(key);
    if (!reg::KeyPathFits(path)) return false;
    if (RegKeyExists(hive, path)) return true;
    return Modify(hive, [&](reg::Hive& h) {
        h.CreateKey(path);
        return Change::Changed;
    });
}

bool RegKeyExists(RegHive hive, std::string_view key) {
    std::string path = reg::CanonicalKeyPath(key);
    return Read(hive, [&](const reg::Hive& h) { return h.FindKey(path) != nullptr; });
}

bool RegEnumSubKeys(RegHive hive, std::string_view key, std::vector<std::string>* names) {
    std::string path = reg::CanonicalKeyPath(key);
    return Read(hive, [&](const reg::Hive& h) {
        if (!h.FindKey(path)) return false;
        for (auto& n : h.SubKeyNames(path))
            names->push_back(std::move(n));
        return true;
    });
}

bool RegEnumValues(RegHive hive, std::string_view key, std::vector<RegValueInfo>* values) {
    std::string path = reg::CanonicalKeyPath(key);
    return Read(hive, [&](const reg::Hive& h) {
        const reg::Key* k = h.FindKey(path);
        if (!k) return false;
        for (const auto& v : k->values)
            values->push_back(RegValueInfo{v.name, v.type});
        return true;
    });
}

std::vector<std::string> TakeRegSaveFailures() {
    std::lock_guard<std::mutex> guard(g_saveReportsMutex);
    return std::exchange(g_saveReports, {});
}

} // namespace platform
