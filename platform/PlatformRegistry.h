// The registry store: two hives of typed values under case-blind key paths, each kept in one
// text file that is replaced atomically on every change, so no crash or second process loses a
// write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegHive {
    CurrentUser, // the user's settings, stored passwords and cookies: file mode 0600
    LocalMachine // settings of every user of the machine: readable by all
};

// Value types, with the numbers the registry the system was designed for gives them.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2; // stored and returned as written, never expanded
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

// Environment variable naming the folder that holds both hive files instead of the defaults
// ($XDG_CONFIG_HOME/softdial for the user hive, /etc/softdial for the machine hive).
inline constexpr const char* kRegistryFolderVariable = "SOFTDIAL_REGISTRY_DIR";

// The file that holds a hive (read from the environment on every call).
std::string RegHiveFile(RegHive hive);

struct RegValueInfo {
    std::string name;
    uint32_t type = kRegNone;
};

// Key paths are segments separated by '\' (empty segments are ignored, "" is the hive's root);
// key paths and value names compare ASCII case-blind and keep the case they were created with.
// Value data: texts (kRegSz, kRegExpandSz) are UTF-8 bytes without a terminator, a kRegDword
// is 4 bytes in host order, every other type is kept as the bytes given.
// Reads are served from memory: the hive file is looked at (its identity, and read again
// only when that changed) at most once a tick of 100 ms, so a change by another process
// or an editor is seen within a tick. Every change looks at the file first under the file
// lock, so it never overwrites what another process wrote.
// A hive file that cannot be used (does not parse, cannot be opened, for instance when it
// belongs to another user, or is too large) is reported in one line on standard error, renamed
// beside itself to "<file>.bad-<local time>" (never deleted) and replaced by an empty hive,
// so the settings of this run are kept. When it cannot be moved, reads and writes on that
// hive fail (the failure is remembered until the file changes). Anything but a regular file
// at the hive's path (a FIFO, a device) is refused at once and left in place. A hive file
// that is a symbolic link is read and replaced through the link, which stays.

// False when the key or value is missing or the hive cannot be read; the outs are then untouched.
bool RegGetValue(RegHive hive, std::string_view key, std::string_view name, uint32_t* type,
                 std::string* data);
// Creates the key and its missing parents; a kRegDword must be 4 bytes. A value that exists
// keeps its place in the enumeration order.
bool RegSetValue(RegHive hive, std::string_view key, std::string_view name, uint32_t type,
                 const void* data, size_t size);
// Removes the value (if any) and writes it anew at the end of the key's values, in one
// replacement of the file: a crash leaves the old value or the new one, never neither.
bool RegReplaceValue(RegHive hive, std::string_view key, std::string_view name, uint32_t type,
                     const void* data, size_t size);
// False when the key or the value does not exist.
bool RegDeleteValue(RegHive hive, std::string_view key, std::string_view name);
// Creates the key and its missing parents; true also when it existed. Keys deeper than
// reg::kMaxKeyDepth segments are refused by every call that would create one.
bool RegCreateKey(RegHive hive, std::string_view key);
bool RegKeyExists(RegHive hive, std::string_view key);
// Appends the names of the key's direct sub-keys (or its values) in creation order. False,
// with nothing appended, when the key does not exist.
bool RegEnumSubKeys(RegHive hive, std::string_view key, std::vector<std::string>* names);
bool RegEnumValues(RegHive hive, std::string_view key, std::vector<RegValueInfo>* values);

// A change that cannot be saved (the folder is not writable, the lock file is not ours, the
// disk is full) fails, but the run keeps it: reads see it while the file stays unchanged, and
// the next change that saves writes it too. Each cause is told once, until a save succeeds
// again: a line on standard error, and the same text ("settings file <file> cannot be saved
// (<cause>): ...") for the status line, taken here (any thread; the list is then empty).
std::vector<std::string> TakeRegSaveFailures();

} // namespace platform
