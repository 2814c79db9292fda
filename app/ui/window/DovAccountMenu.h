// The right-click menu of the main window: one item per account with its registration state,
// then the audio tuning wizard and the diagnostic log; and the typed text moved over to the
// account the user picks (its dial prefix replacing the one typed).
#pragma once
#include "DovDialing.h"
#include "KoString.h"

#include <functional>
#include <vector>

// One item: a separator, or a text with its command (1 and up) and check mark.
struct STDovMenuItem {
    CKoString text;
    DWORD command = 0;
    bool checked = false;
    bool separator = false;
};

// What the menu shows, and which command is which.
struct STDovAccountMenu {
    std::vector<STDovMenuItem> items;
    DWORD wizardCommand = 0;
    DWORD diagnosticsCommand = 0;
};

// Whether account index registered (the SIP component said so).
using DovAccountRegistered = std::function<bool(int index)>;

// Accounts 0 to 9 that exist, labelled by their domain ("ui_messages:RightMouse..." texts);
// account i has command i + 1, checked when it is usable (valid and enabled).
STDovAccountMenu DovBuildAccountMenu(const DovDialAccountLookup& accounts,
                                     const DovAccountRegistered& registered, bool diagnosticsShown);

// text redirected to account chosen: a dial prefix of any usable account that text begins
// with (the last one found) is removed, then the chosen account's prefix is put in front
// when it has exactly one dial-prefix entry.
CKoString DovRedirectTextToAccount(const CKoString& text, int chosen,
                                   const DovDialAccountLookup& accounts);
