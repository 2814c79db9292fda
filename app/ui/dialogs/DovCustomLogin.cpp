// The custom login's storage rules: the fields asked and remembered, their rows in the dialog
// and how the values entered are written to the remembered keys and the account keys.
#include "DovCustomLogin.h"

#include "DovPasswords.h"
#include "DovSettings.h"

namespace {

// Names and display names are a few dozen bytes in practice; the password may use what its
// stored form holds (a longer one would be cut when written).
constexpr size_t kNameMaxBytes = 256;

// Indexed by EDovLoginField, so the rows must stay in that enum's order. The control ids do not
// follow the field order (the display name has 1047 to 1049, the user name 1038 to 1040), so they
// have to be looked up here and cannot be computed from the index.
const STDovLoginFieldInfo kFields[kDovLoginFields] = {
    {"DisplayName", "custom_login_dialog:order_login_display_name", 1, "display_name",
     "remember_display_name", 1047, 1048, 1049, kNameMaxBytes},
    {"Username", "custom_login_dialog:order_login_user_name", 2, "login_user_name",
     "remember_login_user_name", 1038, 1039, 1040, kNameMaxBytes},
    {"AuthorizationUsername", "custom_login_dialog:order_authorization_user", 3,
     "authorization_user", "remember_authorization_user", 1041, 1042, 1043, kNameMaxBytes},
    {"Password", "custom_login_dialog:order_login_password", 4, "login_password",
     "remember_login_password", 1044, 1045, 1046, kDovPasswordMaxBytes},
};

// The password has its own pair of setting functions, so every read and write of a field value
// goes through here or WriteValue. A key without a value gives an empty string, which the callers
// take as nothing stored.
CKoString ReadValue(int field, const CKoString& key) {
    return field == eDovLoginPassword ? DovGetPasswordSetting(key, CKoString())
                                      : DovGetSetting(key, CKoString());
}

void WriteValue(int field, const CKoString& key, const CKoString& value, bool memoryOnly) {
    if (field == eDovLoginPassword)
        DovSetPasswordSetting(key, value, memoryOnly);
    else
        DovSetSetting(key, value, memoryOnly);
}

// Taking the array by reference keeps its length in the type, so only an array of exactly
// kDovLoginFields flags compiles.
unsigned CountAsked(const bool (&ask)[kDovLoginFields]) {
    unsigned count = 0;
    for (bool asked : ask)
        count += asked ? 1 : 0;
    return count;
}

} // namespace

// The index is not checked: field must be 0 to kDovLoginFields - 1.
const STDovLoginFieldInfo& DovLoginFieldInfo(int field) {
    return kFields[field];
}

// Works on a copy and touches the ends only: "\t Ann Lee \r\n" gives "Ann Lee", with the inner
// blank kept.
CKoString DovTrimLoginText(const CKoString& text) {
    CKoString trimmed = text;
    trimmed.TrimLeft(" \t\r\n", false);
    trimmed.TrimRight(" \t\r\n", false);
    return trimmed;
}

// Expects text that went through DovTrimLoginText, since blanks alone would otherwise count as Ok.
// The limit itself is allowed: a name of 256 bytes passes, one of 257 is TooLong.
EDovLoginInput DovCheckLoginText(int field, const CKoString& trimmed) {
    if (trimmed.IsEmpty()) return EDovLoginInput::Empty;
    if (static_cast<size_t>(trimmed.GetLength()) > kFields[field].maxBytes)
        return EDovLoginInput::TooLong;
    return EDovLoginInput::Ok;
}

// Resets the whole object first, so values, the pending flag and the closed tick are lost as well.
// The remember flags come last because they depend on the final ask flags.
void CDovCustomLogin::LoadOptions() {
    *this = CDovCustomLogin();
    m_bAskFor[eDovLoginDisplayName] = DovGetSettingInt("custom_login:AskForDisplayName", 0) != 0;
    m_bAskFor[eDovLoginUsername] = DovGetSettingInt("custom_login:AskForUsername", 0) != 0;
    m_bAskFor[eDovLoginAuthorizationUsername] =
        DovGetSettingInt("custom_login:AskForAuthorizationUsername", 0) != 0;
    m_bAskFor[eDovLoginPassword] = DovGetSettingInt("custom_login:AskForPassword", 0) != 0;
    // A login needs at least two values: the password, then the user name, are asked too.
    m_nCustomLoginFields = CountAsked(m_bAskFor);
    // The count is taken again after each step because the password may already have been asked.
    // With only the display name configured, adding the password gives 2 and the user name stays
    // off. With only the password configured, this line changes nothing, the count stays 1 and the
    // user name is added.
    if (m_nCustomLoginFields < 2) m_bAskFor[eDovLoginPassword] = true;
    m_nCustomLoginFields = CountAsked(m_bAskFor);
    if (m_nCustomLoginFields < 2) m_bAskFor[eDovLoginUsername] = true;
    m_nCustomLoginFields = CountAsked(m_bAskFor);
    // No separate remember flag is read: a field counts as remembered when its remember key holds
    // a non-empty value.
    for (int field = 0; field < kDovLoginFields; ++field)
        m_bRemember[field] = m_bAskFor[field] && !ReadValue(field, RememberKey(field)).IsEmpty();
}

// Read afresh at each call, so a server value written by StoreAll counts at once for the fields
// stored after it. An empty or different value means the login service.
bool CDovCustomLogin::IsStoredLocally() {
    const CKoString server = DovGetSetting("custom_login:Server", "");
    return server.Compare("MEMORY", true) == 0 || server.Compare("REGISTRY", true) == 0;
}

bool CDovCustomLogin::IsMemoryOnlyServer() {
    return DovGetSetting("custom_login:Server", "").Compare("MEMORY", true) == 0;
}

CKoString CDovCustomLogin::RememberKey(int field) {
    return CKoString("custom_login:") + kFields[field].keyName;
}

// For the user name, SaveToProxy 2 gives "general:Username2", while 0 or a negative number gives
// "general:Username".
CKoString CDovCustomLogin::AccountKey(int field) {
    CKoString key = CKoString("general:") + kFields[field].keyName;
    const int32_t account = DovGetSettingInt("custom_login:SaveToProxy", 0);
    if (account > 0) {
        CKoString number;
        number.Format("%d", account);
        key += number;
    }
    return key;
}

bool CDovCustomLogin::OffersDoNotAskAgain() {
    return DovGetSettingInt("custom_login:DoNotAskAgainOption", 0) == 1;
}

// The box is tested first, so it limits the dialog to two rows even when three or four fields are
// asked.
int CDovCustomLogin::RowCount() const {
    if (OffersDoNotAskAgain()) return 2;
    if (m_nCustomLoginFields >= 4) return 4;
    return m_nCustomLoginFields == 3 ? 3 : 2;
}

void CDovCustomLogin::LoadInitialValues() {
    const bool local = IsStoredLocally();
    for (int field = 0; field < kDovLoginFields; ++field) {
        m_cValues[field] = CKoString();
        if (!m_bAskFor[field] || !m_bRemember[field]) continue;
        m_cValues[field] = ReadValue(field, RememberKey(field));
        // The remember flag can be set while the remember key is empty, for example after
        // ReadControls copied a ticked box. Only then, and only with local storage, is the
        // account's value used.
        if (m_cValues[field].IsEmpty() && local)
            m_cValues[field] = ReadValue(field, AccountKey(field));
    }
}

std::array<int, kDovLoginFields> CDovCustomLogin::Positions() const {
    std::array<int, kDovLoginFields> positions{};
    // Counts the fields per row and is indexed by the row number itself, hence the extra element
    // for the unused 0.
    int holders[kDovLoginFields + 1] = {};
    bool valid = true;
    for (int field = 0; field < kDovLoginFields; ++field) {
        if (!m_bAskFor[field]) continue;
        positions[field] = DovGetSettingInt(kFields[field].orderKey, kFields[field].defaultOrder);
        const int p = positions[field];
        // The range tests must come before holders[p], which they keep within the array. Distinct
        // rows within 1 to the asked count use each row exactly once. With only the user name and
        // password asked, their default orders 2 and 4 fail because 4 is above 2, and the fallback
        // gives them rows 1 and 2.
        if (p < 1 || p > static_cast<int>(m_nCustomLoginFields) || holders[p]++ != 0) valid = false;
    }
    if (valid) return positions;
    int next = 1;
    for (int field = 0; field < kDovLoginFields; ++field)
        positions[field] = m_bAskFor[field] ? next++ : 0;
    return positions;
}

void CDovCustomLogin::StoreAll(bool doNotAskOffered) const {
    // Must precede the loop, because StoreField reads this setting to decide whether and how the
    // account key is written.
    if (doNotAskOffered)
        DovSetSetting("custom_login:Server", m_bSaveToRegistry ? "REGISTRY" : "MEMORY", false);
    for (int field = 0; field < kDovLoginFields; ++field)
        StoreField(field, doNotAskOffered);
}

void CDovCustomLogin::StoreField(int field, bool doNotAskOffered) const {
    if (!m_bAskFor[field]) return;
    const CKoString rememberKey = RememberKey(field);
    if (m_bRemember[field]) {
        // A password goes only through its stored (enciphered) form, never as plain text.
        if (field == eDovLoginPassword) DovRemoveSettingOverride(rememberKey);
        WriteValue(field, rememberKey, m_cValues[field], false);
    } else {
        DovRemoveSettingOverride(rememberKey);
    }
    // The remember key is handled in every mode; the account key is written only when the values
    // are kept here.
    if (!IsStoredLocally()) return;
    // The later rules override the earlier ones. A field not remembered stays in memory even with
    // "REGISTRY", unless the offered box was ticked, which makes every asked field's account value
    // permanent.
    bool memoryOnly = IsMemoryOnlyServer();
    if (!m_bRemember[field]) memoryOnly = true;
    if (doNotAskOffered && m_bSaveToRegistry) memoryOnly = false;
    const CKoString accountKey = AccountKey(field);
    DovRemoveSettingOverride(accountKey);
    WriteValue(field, accountKey, m_cValues[field], memoryOnly);
}
