// The right-click menu's items and the redirection of typed text to the chosen account.
#include "DovAccountMenu.h"

#include "DovSettings.h"

namespace {

// Both functions below ask the lookup for each index from 0 to 9, so the indexes in use may have
// gaps.
constexpr int kAccounts = 10;

CKoString Text(const char* key) {
    return DovGetSetting(CKoString("ui_messages:") + key, "");
}

// The suffix that tells a usable account's registration.
CKoString RegistrationSuffix(CDovProxyInfo& record, bool registered) {
    // The order matters: the caller passes registered as true for direct-dial accounts and for
    // those that need not register, so both are picked out before the plain registered text.
    if (registered && record.IsDirectDialIP()) return Text("RightMouseDirectDialIPRegistered");
    if (registered && !record.ShouldRegister()) return Text("RightMouseNARegistered");
    if (registered) return Text("RightMouseRegistered");
    // Only an account that should register and has not yet done so gets this far.
    if (record.HasProxyAddress()) return Text("RightMouseRegistering");
    return Text("RightMouseIncompleteSettings");
}

// The prefixes (first field of each entry of three) of an account's dial-prefix list.
std::vector<CKoString> PrefixesOf(const CDovProxyInfo& record) {
    std::vector<CKoString> prefixes;
    const CKoList<CKoString>& fields = record.GetDialPrefixes();
    int field = 0;
    for (auto* node = fields.GetHeadPosition(); node != nullptr; ++field) {
        const CKoString& value = fields.GetNext(node);
        // Fields 0, 3, 6 and so on are prefixes, so a list of six fields yields two. Empty
        // prefixes are kept and count towards the size.
        if (field % 3 == 0) prefixes.push_back(value);
    }
    return prefixes;
}

bool BeginsWithNoCase(const CKoString& text, const CKoString& prefix) {
    // An empty prefix has to be refused here, because the empty start of any text would equal it.
    return !prefix.IsEmpty() && text.GetLength() >= prefix.GetLength() &&
           text.Left(prefix.GetLength()).Compare(prefix, true) == 0;
}

} // namespace

STDovAccountMenu DovBuildAccountMenu(const DovDialAccountLookup& accounts,
                                     const DovAccountRegistered& registered,
                                     bool diagnosticsShown) {
    STDovAccountMenu menu;
    DWORD lastCommand = 0;
    for (int i = 0; i < kAccounts; ++i) {
        CDovProxyInfo record;
        if (!accounts(i, record)) continue;
        const bool isRegistered =
            registered(i) || record.IsDirectDialIP() || !record.ShouldRegister();
        const bool usable = record.IsValid() && record.IsEnabled();
        CKoString label = record.GetDomain();
        if (label.IsEmpty() && record.IsDirectDialIP()) label = Text("RightMouseDirectDialIP");
        // An account with neither a domain nor direct dialling gets no item, yet its command
        // number stays reserved.
        if (label.IsEmpty()) continue;
        STDovMenuItem item;
        item.text = Text("RightMouseProxy");
        if (i == 0) {
            item.text += Text("RightMouseDefault");
        } else {
            CKoString number;
            number.Format("%d", i);
            item.text += number;
        }
        item.text += " - ";
        item.text += label;
        if (usable) item.text += RegistrationSuffix(record, isRegistered);
        // The command follows the account index and not the position in the menu: with only
        // accounts 0 and 3 listed, the commands are 1 and 4.
        item.command = static_cast<DWORD>(i) + 1;
        item.checked = usable;
        lastCommand = item.command;
        menu.items.push_back(item);
    }
    if (!menu.items.empty()) {
        STDovMenuItem separator;
        separator.separator = true;
        menu.items.push_back(separator);
    }
    // These two numbers move with the last listed account: after account 3 (command 4) they are 5
    // and 6, and with no accounts they are 1 and 2. Compare a chosen command with these fields,
    // not with constants.
    menu.wizardCommand = lastCommand + 1;
    menu.diagnosticsCommand = lastCommand + 2;
    menu.items.push_back({Text("RightMouseAudioTuningWizard"), menu.wizardCommand, false, false});
    menu.items.push_back(
        {Text("RightMouseDiagnosticLog"), menu.diagnosticsCommand, diagnosticsShown, false});
    return menu;
}

CKoString DovRedirectTextToAccount(const CKoString& text, int chosen,
                                   const DovDialAccountLookup& accounts) {
    CKoString found;
    for (int i = 0; i < kAccounts; ++i) {
        CDovProxyInfo record;
        if (!accounts(i, record) || !record.IsValid() || !record.IsEnabled()) continue;
        for (const CKoString& prefix : PrefixesOf(record))
            if (BeginsWithNoCase(text, prefix)) found = prefix;
    }
    CKoString result = text;
    // When nothing matched, found is still empty and the text stays whole.
    if (BeginsWithNoCase(result, found)) result = result.Mid(found.GetLength());
    CDovProxyInfo target;
    if (accounts(chosen, target)) {
        const std::vector<CKoString> prefixes = PrefixesOf(target);
        // With no prefix or several there is no single one to add. For example, "9123" typed with
        // prefix "9" and moved to an account whose only prefix is "8" becomes "8123".
        if (prefixes.size() == 1) result = prefixes.front() + result;
    }
    return result;
}
