// Registry functions: read, write, delete and list typed values under a root key. Each call
// does one thing on the store and keeps nothing open; none reports to the error stack.
#pragma once
#include "KoList.h"
#include "KoString.h"
#include "KoTypes.h"

// The two roots the program uses.
using HKEY = struct HKEY__*;
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Key paths use '\' between segments; key paths and value names compare case-blind.

// A REG_SZ or REG_EXPAND_SZ value (not expanded); *text untouched unless true.
bool KoRegReadString(HKEY root, const CKoString& key, const CKoString& name, CKoString* text);
// A REG_BINARY or REG_MULTI_SZ value in a new KoAlloc block the caller frees, followed by at
// least two zero bytes. *data and *size are set to null and 0 first.
bool KoRegReadBinary(HKEY root, const CKoString& key, const CKoString& name, BYTE** data,
                     DWORD* size);
// A REG_DWORD value; *value untouched unless true.
bool KoRegReadDWORD(HKEY root, const CKoString& key, const CKoString& name, DWORD* value);
// Writers create the key (and its parents) when missing.
bool KoRegWriteString(HKEY root, const CKoString& key, const CKoString& name,
                      const CKoString& text);
bool KoRegWriteBinary(HKEY root, const CKoString& key, const CKoString& name, const BYTE* data,
                      DWORD size);
bool KoRegWriteDWORD(HKEY root, const CKoString& key, const CKoString& name, DWORD value);
// A delete and a write of the value in one change of the store, so a crash leaves the old
// value or the new one, never neither; the value moves to the end of the key's values. The
// data is the stored form of the type: a text's bytes without a terminator, a DWORD's 4 bytes.
bool KoRegReplaceValue(HKEY root, const CKoString& key, const CKoString& name, DWORD type,
                       const void* data, DWORD size);
// False when the key or the value does not exist.
bool KoRegDeleteValue(HKEY root, const char* key, const char* name);
// Appends (never empties) the names of the key's direct sub-keys; true also when it has none.
bool KoRegEnumSubKeys(HKEY root, const CKoString& key, CKoList<CKoString>* names);
// Appends names and types pairwise, in creation order; false (nothing appended) for a missing
// key or one without values.
bool KoRegEnumValues(HKEY root, const CKoString& key, CKoList<CKoString>* names,
                     CKoList<DWORD>* types);
// Appends the names of the values of one type.
bool KoRegEnumValueNamesOfType(HKEY root, const CKoString& key, DWORD type,
                               CKoList<CKoString>* names);
