// Paths, files and folders: the path canonicaliser every caller runs its paths through,
// splitting and joining paths, and the file operations of the library. Paths are UTF-8 with
// '/' as the separator.
#pragma once
#include "KoString.h"
#include "KoTypes.h"

#include "KoList.h"

// The canonical form: root ("X:" drive or "//server"; none for ordinary paths), then the rest
// with single '/' separators, no ".", ".." only leading a relative path, no segment ending in
// blanks or dots, no ':' and no trailing '/' (except a lone '/'). slashes: '\' separates too
// (turned into '/' first). Blank or empty input gives "".
CKoString KoNormalizePath(const char* path, bool lowerCase, bool slashes);
// Takes the root off *path and returns it ("" and *path unchanged when there is none).
CKoString KoSplitPathRoot(CKoString* path, bool lowerCase);
// The parts of a path as it stands (not canonicalised): root, folder (a lone "/" for a file
// right under the top), name up to the last '.', suffix after it. Outs may be null.
void KoSplitPath(const char* path, CKoString* root, CKoString* folder, CKoString* name,
                 CKoString* suffix);
// Joins parts into a canonical path (a one-letter root gets ':').
CKoString KoMakePath(const char* root, const char* folder, const char* name, const char* suffix);
// The root and folder of a path, canonical.
CKoString KoGetPathDirectory(const char* path);

// These three push a failure onto the thread's error stack (code 0x80070000 | Windows error
// number, level 5 for a missing file or path, else 6) and return false.
bool KoDeleteFile(const char* path);      // "" counts as deleted
bool KoCreateDirectory(const char* path); // creates missing parents; an existing entry is success
bool KoMoveFile(const char* from, const char* to); // never replaces an existing target

// A path that names an existing entry that is not a folder. Without allowRelative, only
// absolute paths are looked at.
bool KoFileExists(const char* path, bool allowRelative);
// Shell folder ids (CSIDL numbers); only the user's local application data is known here.
constexpr int KO_CSIDL_LOCAL_APPDATA = 0x1C;
// The canonical path of the folder; "" for an unknown id.
CKoString KoGetSpecialFolderPath(int folderId);
// The whole file (at most limit bytes unless limit is 0) in a new KoAlloc block of size + 1
// bytes ending in 0, which the caller frees. size may be null. On failure *data is null.
bool KoReadFile(const char* path, BYTE** data, DWORD* size, DWORD limit);
// Byte counts of the file system holding path; all 0 on failure.
bool KoGetDiskFreeSpace(const char* path, uint64_t* freeToCaller, uint64_t* total,
                        uint64_t* totalFree);
// The names matching a pattern ("<folder>/<wildcards>"): folders as "name/" when folders is
// set (never "." and ".."), other entries when files is set, in the system's order. The list
// is emptied first; false (and empty) when nothing matches or the folder cannot be read.
bool KoEnumDirectory(const char* pattern, CKoList<CKoString>* names, bool folders, bool files);
