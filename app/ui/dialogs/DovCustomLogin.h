// The custom login's account values and their storage rules: which fields are asked, which are
// remembered, where "custom_login:Server" sends them (kept here, or posted to a login service)
// and how each one is written to the settings. The dialog itself is DovCustomLoginDialog.h.
#pragma once
#include "KoString.h"
#include "KoTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The four fields in their natural order.
enum EDovLoginField : int {
    eDovLoginDisplayName = 0,
    eDovLoginUsername = 1,
    eDovLoginAuthorizationUsername = 2,
    eDovLoginPassword = 3,
};
inline constexpr int kDovLoginFields = 4;

// One field: the name in its setting keys, the dialog's order key and default row, the
// control names of its label and Remember box, the ids of its label, edit and Remember box,
// and the most UTF-8 bytes it takes.
struct STDovLoginFieldInfo {
    const char* keyName;
    const char* orderKey;
    int defaultOrder;
    const char* labelName;
    const char* rememberName;
    int labelId;
    int editId;
    int rememberId;
    size_t maxBytes;
};
const STDovLoginFieldInfo& DovLoginFieldInfo(int field);

// Control ids of the dialog that are not a field's.
inline constexpr int kDovLoginIdLogin = 1;
inline constexpr int kDovLoginIdCancel = 2;
inline constexpr int kDovLoginIdForgotPassword = 1036;
inline constexpr int kDovLoginIdDoNotAskAgain = 1058;
inline constexpr int kDovLoginIdCreateNewAccount = 1089;
inline constexpr int kDovLoginIdHelp = 1090;
// How the dialog ends: accepted, cancelled.
inline constexpr int kDovLoginResultLogin = 1;
inline constexpr int kDovLoginResultCancel = 2;
// A new request is refused this long after the custom login or provisioning dialog closed.
inline constexpr uint64_t kDovLoginReopenDelayMs = 5000;

// Why a field's text is not accepted.
enum class EDovLoginInput { Ok, Empty, TooLong };
// text as the dialog reads it: leading and trailing blanks, tabs and line breaks removed.
CKoString DovTrimLoginText(const CKoString& text);
EDovLoginInput DovCheckLoginText(int field, const CKoString& trimmed);

// The state of the custom login, owned by the UI component and used on its thread only.
class CDovCustomLogin {
public:
    // Clears the state and reads which fields are asked and remembered (at construction).
    void LoadOptions();

    // "custom_login:Server" is "MEMORY" or "REGISTRY" (case-blind): the values are kept
    // here instead of going to a login service.
    static bool IsStoredLocally();
    static bool IsMemoryOnlyServer();
    // "custom_login:<Name>" and the field's account key ("general:<Name>" with the account
    // index of "custom_login:SaveToProxy" appended when it is above 0).
    static CKoString RememberKey(int field);
    static CKoString AccountKey(int field);
    // The dialog offers the do-not-ask-again box.
    static bool OffersDoNotAskAgain();
    // Rows of the dialog: 4, 3 or 2, and 2 whenever the do-not-ask-again box is offered.
    int RowCount() const;

    // The values the dialog starts with: remembered ones, else (kept here) the account's.
    void LoadInitialValues();
    // The row (1 and up) of each field; 0 for a field not asked. Order keys that do not give
    // each of the rows 1 to the asked count exactly one field fall back to the natural order.
    std::array<int, kDovLoginFields> Positions() const;

    // Stores every asked field after a login; doNotAskOffered: the dialog had the box. Writes
    // "custom_login:Server" first when the box was offered.
    void StoreAll(bool doNotAskOffered) const;
    void StoreField(int field, bool doNotAskOffered) const;

    bool m_bAskFor[kDovLoginFields] = {};
    bool m_bRemember[kDovLoginFields] = {};
    bool m_bSaveToRegistry = false;
    bool m_bLinkOpened = false;
    bool m_bCustomLoginPending = false;
    unsigned m_nCustomLoginFields = 0;
    uint64_t m_qwCustomLoginClosedTick = 0; // [ms]; 0 never
    // The four values, in field order. The password is never logged or shown in clear.
    CKoString m_cValues[kDovLoginFields];
};
