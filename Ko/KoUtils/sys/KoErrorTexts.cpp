// The utility library's error-code map and message texts, and the lookups of message texts.
#include "KoErrorTexts.h"
#include "KoErrorSink.h"
#include "KoModule.h"
#include "PlatformFiles.h"

namespace {

// LookupMessageId walks this to the {0, 0} pair, which must stay last. For example, 0x80070057
// gives id 20, whose text below starts with E_INVALIDARG. The mapped texts are used as
// descriptions without formatting, so the ids listed here all belong to texts without a %s.
const STKoErrorCodeMapEntry kErrorCodeMap[] = {
    {MakeHResult(0x80070057), 20},  {MakeHResult(0x80004005), 10},  {MakeHResult(0x83980001), 40},
    {MakeHResult(0x83980002), 50},  {MakeHResult(0x83980003), 60},  {MakeHResult(0x830A0001), 35},
    {MakeHResult(0x830A0003), 290}, {MakeHResult(0x830A0004), 350}, {0, 0},
};

// Searched from the top by id, so the order is free (20 stands before 10), but the {0, nullptr}
// entry must stay last. Texts with %s serve as formats, and their placeholders must agree in
// number and order with the arguments passed: 70 and 150 take one path, 200 takes source and
// target.
const STKoErrorMessageEntry kErrorMessages[] = {
    {20, "E_INVALIDARG. Detected internal failure. An invalid argument was detected as being "
         "passed to a function."},
    {10, "E_FAIL. An unspecified failure has occured."},
    {40, "E_KO_INVALID_OBJECT_STATE. Detected internal failure. An object was detected as being in "
         "an invalid state. Standard recovery attempted."},
    {50, "E_KO_OBJECT_NOT_READY. Detected internal failure. An attempt to call a method on an "
         "object was made using a method that was not available yet. Standard recovery attempted."},
    {60, "E_KO_OBJECT_DEJA_VU. Detected internal failure. An attempt was made to call a object "
         "method (or a related method) that was already called."},
    {30, "Unable to expand \"%s\", which might contain environment variables."},
    {35, "E_KO_UNABLE_TO_DELETE_FILE. Unable to expand environment variables."},
    {70, "Unable to delete file \"%s\"."},
    {80, "Unable to delete directory \"%s\" because search path \"%s\" was not found."},
    {90, "Unable to delete sub directory \"%s\" from directory \"%s\"."},
    {100, "Unable to delete file \"%s\" from directory \"%s\"."},
    {110, "Unable to delete directory \"%s\" because search path \"%s\" is not readable."},
    {120, "Unable to delete directory \"%s\" because of a sharing violation."},
    {130,
     "Unable to delete directory \"%s\" because current directory was not allowed to be changed."},
    {140, "Unable to delete directory \"%s\" and the reason is unknown."},
    {150, "Unable to create directory \"%s\"."},
    {160, "Unable to copy file from \"%s\" to \"%s\"."},
    {170, "Unable to copy directory from \"%s\" to \"%s\" because search path \"%s\" could not be "
          "read."},
    {180, "Unable to copy directory from \"%s\" to \"%s\" because directory \"%s\" could not be "
          "created."},
    {190, "Unable to copy directory from \"%s\" to \"%s\"."},
    {200, "Unable to move file from \"%s\" to \"%s\"."},
    {210, "Unable to touch file \"%s\"."},
    {220, "Unable to obtain temporary directory."},
    {230, "Unable to create temporary file name."},
    {240, "Unable to obtain current directory."},
    {250, "Unable to set current directory to \"%s\"."},
    {260, "Unable to lookup file \"%s\" because cannot obtain current directory."},
    {270, "Unable to lookup file \"%s\"."},
    {280, "Unable to lookup file \"%s\" because cannot obtain system directory."},
    {290, "Unable to lookup file."},
    {300, "Can not obtain a handle to current process."},
    {310, "Can not obtain the directory location of the running process."},
    {320, "Can not create a backup file of \"%s\" to file named \"%s\"."},
    {330, "Can not obtain system directory."},
    {340, "Can not obtain Windows directory."},
    {350, "Can not obtain file times."},
    {360, "Can not get file times for \"%s\" as file does not exist."},
    {370, "Can not get file times for \"%s\" as file cannot be openned."},
    {380, "Can not get file times for \"%s\"."},
    {390, "Can not compare file times for \"%s\" and \"%s\" because \"%s\" could not be read."},
    {0, nullptr},
};

} // namespace

const STKoErrorCodeMapEntry* KoUtilsGetErrorCodeMap() {
    return kErrorCodeMap;
}
const STKoErrorMessageEntry* KoUtilsGetErrorMessageTable() {
    return kErrorMessages;
}

// The result points into the module's own table, so the caller must not free it. A null module
// gives a null entry, the loop is skipped and null is returned.
const char* KoFindMessageText(CKoModuleBase* module, DWORD id) {
    try {
        const STKoErrorMessageEntry* entry = module ? module->GetErrorMessageTable() : nullptr;
        // Id 0 is the end mark, so asking for id 0 finds nothing. If an id stood twice, the first
        // text would be returned.
        for (; entry && entry->m_dwMessageId != 0; ++entry) {
            if (entry->m_dwMessageId == id) return entry->m_pszText;
        }
    } catch (...) {
        KO_LOG_FATAL();
    }
    return nullptr;
}

// found is only ever raised to true here, never set to false, so a direct caller must initialise
// it. KoLoadResourceString does that for its callers.
CKoString KoGetModuleMessage(CKoModuleBase* module, DWORD id, bool* found) {
    CKoString text;
    try {
        const char* raw = KoFindMessageText(module, id);
        if (raw) {
            // The text is assigned before found is set, so an exception in the assignment does not
            // report a text that is missing. A table text that is itself empty still counts as
            // found.
            text = raw;
            if (found) *found = true;
        }
    } catch (...) {
        KO_LOG_FATAL();
    }
    return text;
}

CKoString KoLoadResourceString(CKoModuleBase* module, HINSTANCE instance, DWORD id, bool* found) {
    (void)instance; // string resources do not exist here: a module's texts are its table
    // Needed because KoGetModuleMessage leaves the flag alone on a miss. Describe reuses one flag
    // for two modules and depends on a clean false each time.
    if (found) *found = false;
    return KoGetModuleMessage(module, id, found);
}

// Takes the bare Windows number, not an HRESULT: for 0x80070005 Describe passes 5.
CKoString KoGetSystemMessage(DWORD code) {
    CKoString text;
    try {
        // If the lookup throws, the failure is logged and the empty text is returned, which
        // Describe treats as no description.
        text = platform::SystemErrorText(code).c_str();
    } catch (...) {
        KO_LOG_FATAL();
    }
    return text;
}
