// One phone book entry as the menus keep it and address book files carry it; apart from the
// menus so that the file format needs nothing of the windows.
#pragma once
#include "KoString.h"
#include "KoTypes.h"

struct STDovPhoneBookEntry {
    DWORD dwProxy = 0xFFFFFFFF; // account number; 0xFFFFFFFF: automatic
    CKoString sName, sURI;
    DWORD dwType = 0; // 0 work, 1 home, 2 mobile, 3 main, 4 fax, 5 pager
    CKoString sSpeedDial;
    bool bNoStore = false; // never saved nor exported
};
