// File operations of the library: delete, create folders, move, test, read, list, disk space
// and the user's special folders. Failures of the first three go onto the error stack.
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoErrorStack.h"
#include "KoErrorTexts.h"
#include "KoFile.h"
#include "KoList.h"
#include "KoModule.h"
#include "PlatformFiles.h"

#include <vector>

namespace {

constexpr DWORD kLevelMissing = 5; // the file or path does not exist
// Used for every failed create or move, even when the cause is a missing path. Only KoDeleteFile
// tells the two levels apart.
constexpr DWORD kLevelFailed = 6;
// Bounds the recursion of CreateDirectoryAt. At this depth a missing path is no longer followed
// upwards but reported as the failure.
constexpr int kMaxFolderDepth = 512; // parents created by one KoCreateDirectory, at most

// Error 5 becomes 0x80070005. Describe recognises this form and can ask the system for the text;
// bits above the low 16 are dropped.
HRESULT FileErrorCode(uint32_t error) {
    return MakeHResult(0x80070000u | (error & 0xFFFFu));
}

// The detail text: the utility module's message with the paths put in. The paths are only
// ever arguments, never part of the format.
CKoString Detail(DWORD messageId, const char* first, const char* second = nullptr) {
    // Without a utility module no format is found, and the record gets an empty detail text.
    CKoModuleBase* utils = KoUtilsGetModule();
    CKoString format = KoLoadResourceString(utils, utils ? utils->GetInstanceHandle() : nullptr,
                                            messageId, nullptr);
    CKoString detail;
    if (format.IsEmpty()) return detail;
    // A null second selects the one-path form, so a message with two placeholders must be given a
    // non-null second path.
    if (second) {
        detail.Format(format, first ? first : "", second);
    } else {
        detail.Format(format, first ? first : "");
    }
    return detail;
}

void PushFileError(bool clearFirst, HRESULT code, DWORD level, const CKoString& detail) {
    CKoErrorStack::Push(clearFirst, code, detail.GetString(), level, KoUtilsGetModule(), nullptr,
                        0);
}

// Works from the leaf upwards. For "/a/b/c" with only "/a" present, the first attempt fails with
// path not found, the call for "/a/b" succeeds at depth 1, and then "c" is tried again.
bool CreateDirectoryAt(const char* path, int depth) {
    if (platform::FolderCreate(path)) return true;
    // Saved at once, because the calls that follow may replace the last error.
    uint32_t error = platform::LastError();
    if (error == platform::kErrorAlreadyExists) return true;
    if (error == platform::kErrorPathNotFound && depth < kMaxFolderDepth) {
        CKoString parent = KoGetPathDirectory(path);
        // A parent equal to the path means there is nothing further up, so the recursion stops and
        // the folder is simply tried once more. When a parent fails, each level on the way back
        // adds its own record with the inherited code and level, so the stack starts with the
        // folder that really failed.
        if (parent.Compare(path, true) != 0 && !CreateDirectoryAt(parent.GetString(), depth + 1)) {
            // The parent's own failure stays below this one.
            PushFileError(false, -1, 0, Detail(KO_MSG_CREATE_DIRECTORY, path));
            return false;
        }
        // The parent exists by now, so the attempt that failed before can succeed.
        if (platform::FolderCreate(path)) return true;
        error = platform::LastError();
        if (error == platform::kErrorAlreadyExists) return true; // made meanwhile by another
    }
    // Clearing is right here because this is the first record of the whole operation, even when
    // reached from a nested call; only earlier failures are removed.
    PushFileError(true, FileErrorCode(error), kLevelFailed, Detail(KO_MSG_CREATE_DIRECTORY, path));
    return false;
}

} // namespace

bool KoDeleteFile(const char* path) {
    try {
        // With no path there is nothing to delete, so null also counts as success.
        if (!path || !*path) return true;
        if (platform::FileDelete(path)) return true;
        // A file's own permissions never stop its deletion here (only its folder's do), so
        // there is no read-only attribute to clear and retry with.
        uint32_t error = platform::LastError();
        // Only the level depends on this. A missing file is still pushed as an error and still
        // returns false.
        bool missing =
            error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
        PushFileError(true, FileErrorCode(error), missing ? kLevelMissing : kLevelFailed,
                      Detail(KO_MSG_DELETE_FILE, path));
    } catch (...) {
        KO_LOG_FATAL();
    }
    return false;
}

bool KoCreateDirectory(const char* path) {
    try {
        // A null path is tried as "", so it takes the same route as any other path the platform
        // refuses.
        return CreateDirectoryAt(path ? path : "", 0);
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoMoveFile(const char* from, const char* to) {
    try {
        if (platform::FileMove(from ? from : "", to ? to : "")) return true;
        // A null target is passed as "" because message 200 has two placeholders, and a null
        // second would select the one-path form.
        PushFileError(true, FileErrorCode(platform::LastError()), kLevelFailed,
                      Detail(KO_MSG_MOVE_FILE, from, to ? to : ""));
    } catch (...) {
        KO_LOG_FATAL();
    }
    return false;
}

bool KoFileExists(const char* path, bool allowRelative) {
    try {
        if (!path || !*path) return false;
        // Only a leading '/' counts as absolute: "//server/x" passes, while "X:/x" is refused.
        if (!allowRelative && path[0] != '/') return false;
        return platform::GetPathKind(path) == platform::PathKind::File;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

CKoString KoGetSpecialFolderPath(int folderId) {
    try {
        if (folderId == KO_CSIDL_LOCAL_APPDATA) {
            return KoNormalizePath(platform::LocalAppDataFolder().c_str(), false, true);
        }
    } catch (...) {
        KO_LOG_FATAL();
    }
    return CKoString();
}

bool KoReadFile(const char* path, BYTE** data, DWORD* size, DWORD limit) {
    // Cleared before any check, so every failure leaves the size at 0.
    if (size) *size = 0;
    if (!data) return false;
    *data = nullptr;
    try {
        if (!path) return false;
        platform::FileReader file;
        uint64_t length = 0;
        if (!file.Open(path) || !file.Size(&length)) return false;
        // A limit shortens the read and is no error: a 10-byte file with limit 4 gives its first 4
        // bytes and true.
        if (limit != 0 && length > limit) length = limit;
        // The size is a DWORD and the block holds one byte more.
        if (length >= 0xFFFFFFFFu) return false;
        auto* block = static_cast<BYTE*>(KoAlloc(static_cast<size_t>(length) + 1));
        if (!block) return false;
        uint64_t done = 0;
        // One Read may return less than asked for, so the loop goes on at block + done until all
        // of length has arrived.
        while (done < length) {
            long got = file.Read(block + done, static_cast<size_t>(length - done));
            if (got < 0) {
                // *data is set only after the loop, so it is still null when the partly filled
                // block is freed here.
                KoFree(&block);
                return false;
            }
            if (got == 0) break; // the file shrank meanwhile
            done += static_cast<uint64_t>(got);
        }
        *data = block;
        // Reports the bytes actually read, which is less than length if the file shrank.
        if (size) *size = static_cast<DWORD>(done);
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoGetDiskFreeSpace(const char* path, uint64_t* freeToCaller, uint64_t* total,
                        uint64_t* totalFree) {
    uint64_t* outs[3] = {freeToCaller, total, totalFree};
    for (uint64_t* out : outs) {
        if (out) *out = 0;
    }
    try {
        // Read into locals first, so a failed query leaves the outputs at 0 and any of the three
        // may be null.
        uint64_t values[3] = {};
        if (!path || !platform::DiskSpace(path, &values[0], &values[1], &values[2])) return false;
        for (int i = 0; i < 3; ++i) {
            if (outs[i]) *outs[i] = values[i];
        }
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoEnumDirectory(const char* pattern, CKoList<CKoString>* names, bool folders, bool files) {
    if (!names) return false;
    // Emptied before the pattern is checked, so a refused pattern leaves no old names behind.
    names->RemoveAll();
    try {
        if (!pattern || !*pattern) return false;
        std::vector<platform::FolderEntry> entries;
        if (!platform::FolderList(pattern, &entries)) return false;
        for (const auto& entry : entries) {
            if (entry.folder) {
                // A folder "sub" is listed as "sub/", which lets the caller tell it from a file of
                // that name.
                if (folders && entry.name != "." && entry.name != "..") {
                    names->AddTail(CKoString((entry.name + "/").c_str()));
                }
            } else if (files) {
                names->AddTail(CKoString(entry.name.c_str()));
            }
        }
        // True means the folder was listed. The list can still be empty when the two flags
        // filtered out every match.
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        // An exception may come after some names were added; they are removed so that false always
        // goes with an empty list.
        names->RemoveAll();
        return false;
    }
}
