// The message tables of the library modules and the functions that find a message text: in a
// module's table, or the system's text for a Windows error number.
#pragma once
#include "KoString.h"
#include "KoTypes.h"

class CKoModuleBase;
using HINSTANCE = struct HINSTANCE__*;

// A module's error-code map: {code, message id} pairs ended by a pair whose code is 0.
struct STKoErrorCodeMapEntry {
    HRESULT m_hrCode = 0;
    DWORD m_dwMessageId = 0;
};
// A module's error-message table: {message id, text} pairs ended by {0, null}.
struct STKoErrorMessageEntry {
    DWORD m_dwMessageId = 0;
    const char* m_pszText = nullptr;
};

// The utility library's two tables (read-only, process lifetime).
const STKoErrorCodeMapEntry* KoUtilsGetErrorCodeMap();
const STKoErrorMessageEntry* KoUtilsGetErrorMessageTable();

// Message ids of the utility library's file functions.
constexpr DWORD KO_MSG_DELETE_FILE = 70;       // "Unable to delete file "%s"."
constexpr DWORD KO_MSG_CREATE_DIRECTORY = 150; // "Unable to create directory "%s"."
constexpr DWORD KO_MSG_MOVE_FILE = 200;        // "Unable to move file from "%s" to "%s"."

// The text of message id for a module (its table; this platform has no string resources);
// instance is only used when module is null, and then finds nothing. found (optional) is set
// false first and true when a text was found; "" otherwise.
CKoString KoLoadResourceString(CKoModuleBase* module, HINSTANCE instance, DWORD id, bool* found);
// The text of id in the module's message table; "" when absent.
CKoString KoGetModuleMessage(CKoModuleBase* module, DWORD id, bool* found);
// The raw lookup: the table's text, or null (also for a null module or table).
const char* KoFindMessageText(CKoModuleBase* module, DWORD id);
// The system's text for a Windows error number; "" when the system has none.
CKoString KoGetSystemMessage(DWORD code);
