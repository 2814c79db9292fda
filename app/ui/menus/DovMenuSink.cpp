// CDovMenuHost as the menu tree's sink: names of accounts and phone types, the menu commands,
// the checks on typed values, the notices to the rest of the program; and the phone book
// kept in the menu (entries, speed dial, calling an entry).
#include "DovMenuHost.h"

#include "DovProxyInfo.h"
#include "DovSIPURL.h"
#include "KoNumeric.h"

#include "DovDialing.h"

namespace {

// Answers the menu tree's callbacks and turns them into calls on the owner, the window and the
// root menu. Rows are found by their command filter rather than by position, so the code depends
// on the filter names in the menu definition. Account commands find their account by climbing from
// the chosen item, and typed values pass through FilterMenuValue, which may rewrite or refuse
// them. The phone book is kept in the tree itself: its first child is the template that
// AddPhoneBookEntry clones, and the entries follow from index 1.
constexpr DWORD kAutomaticProxy = 0xFFFFFFFF;

// A key of an account's settings: account 0 has the bare key, account n the key and n.
CKoString AccountKey(const char* key, DWORD proxy) {
    // For account 3, "general:ProviderWebURL" becomes "general:ProviderWebURL3".
    return proxy == 0 ? CKoString(key) : CKoString(key) + static_cast<unsigned>(proxy);
}

} // namespace

// ---- names

CKoString CDovMenuHost::GetProxyDisplayText(DWORD proxy) {
    if (proxy == kAutomaticProxy) return DovGetSetting("ui_messages:MenuProxyAutoProxy", "");
    CDovProxyInfo record;
    // Only numbers 0 to 9 are looked up as accounts. The domain comes first, "Direct Dial IP"
    // stands in for an empty one, and whatever still has no name gets a numbered text, so 12 shows
    // as "Proxy 12".
    if (proxy < 10 && DovLoadDialAccount(static_cast<int>(proxy), record)) {
        CKoString text = record.GetDomain();
        if (text.IsEmpty() && record.IsDirectDialIP()) text = "Direct Dial IP";
        if (!text.IsEmpty()) return text;
    }
    return proxy == 0 ? CKoString("Default Proxy")
                      : CKoString("Proxy ") + static_cast<unsigned>(proxy);
}

CKoString CDovMenuHost::GetPhoneTypeDisplayText(DWORD type) {
    static const char* const kTypes[] = {"Work", "Home", "Mobile", "Main", "Fax", "Pager"};
    // The bound is the length of the table; a type of 6 or more gives an empty text.
    return type < 6 ? CKoString(kTypes[type]) : CKoString();
}

// ---- commands

DWORD CDovMenuHost::ProxyNumberOf(CDovMenu2* item) {
    // Climbs from the item itself to the nearest label that starts with "Proxy ", in any case.
    // "Proxy 3" gives 3; a label whose rest is no number gives 0 and ends the climb. With no such
    // label the answer is also 0, the account whose keys carry no number.
    for (; item != nullptr; item = item->m_pParent) {
        if (item->m_cLabel.GetLength() >= 6 &&
            KoStrNICmp(item->m_cLabel.GetString(), "Proxy ", 6) == 0) {
            uint32_t number = 0;
            if (!CKoNumeric(item->m_cLabel.Mid(6)).GetUInt32(&number)) number = 0;
            return number;
        }
    }
    return 0;
}

void CDovMenuHost::NotifyMenuCommand(CDovMenu2* item, const CKoString& command) {
    if (item == nullptr || !m_pRootMenu) return;
    // A command row sits in a menu of its own, so going back to where that menu was opened means
    // two levels up. Near the top there may be no such level, and then the view stays.
    CDovMenu2* grandparent = item->m_pParent ? item->m_pParent->m_pParent : nullptr;
    if (command.Compare("reset", true) == 0) {
        ResetProxySection(item);
    } else if (command.Compare("abortreset", true) == 0 ||
               command.Compare("updateproxysettingsno", true) == 0) {
        if (grandparent != nullptr) m_pRootMenu->ShowMenu(grandparent);
    } else if (command.Compare("launchonwinstartyes", true) == 0 ||
               command.Compare("launchonwinstartno", true) == 0) {
        // Both launch commands share this branch; the second comparison turns the command into the
        // yes or no. The launch item is updated even without an owner.
        if (m_pOwner)
            m_pOwner->MenuSetLaunchAtLogon(command.Compare("launchonwinstartyes", true) == 0);
        UpdateLaunchItem();
    } else if (command.Compare("providerweburl", true) == 0) {
        if (m_pOwner)
            m_pOwner->MenuOpenURL(
                DovGetSetting(AccountKey("general:ProviderWebURL", ProxyNumberOf(item)), ""));
    } else if (command.Compare("updateproxysettingsyes", true) == 0) {
        UpdateProxySettings(item);
    } else if (command.Compare("import", true) == 0) {
        if (m_pOwner) m_pOwner->MenuImportAddressBook(item->m_dwValue);
    } else if (command.Compare("export", true) == 0) {
        if (m_pOwner) m_pOwner->MenuExportAddressBook();
    } else if (command.Compare("showdiagnostic", true) == 0) {
        if (m_pOwner) m_pOwner->MenuShowDiagnostics();
        if (m_pWindow && !m_bHeadless) m_pWindow->activateWindow();
    }
}

void CDovMenuHost::ResetProxySection(CDovMenu2* item) {
    // Climbs to the account's section, so that only rows below it are reset and other accounts
    // stay as they are. m_pRootMenu is used below without a test, which NotifyMenuCommand has
    // already made.
    CDovMenu2* section = item->FindUpByCommandFilter("proxy");
    if (section == nullptr) return;
    // The values are texts because SetValue takes text for numeric rows too; "4294967295" is
    // 0xFFFFFFFF in decimal.
    const struct {
        const char* filter;
        const char* value;
    } rows[] = {{"proxy_enabled", "0"},
                {"proxy_display_name", ""},
                {"proxy_username", ""},
                {"proxy_authorization_username", ""},
                {"proxy_password", ""},
                {"proxy_domain", ""},
                {"proxy_server", ""},
                {"proxy_outbound_sip_proxy", ""},
                {"proxy_use_outbound_sip_proxy", "4294967295"},
                {"proxy_send_internal_IP", "4294967295"},
                {"proxy_should_register", "4294967295"},
                {"proxy_voicemailserver", ""},
                {"proxy_forwardto", ""},
                {"proxy_use_voicemail", "1"},
                {"proxy_direct_dial_ip", "0"}};
    // A row that the definition lacks or that cannot be edited is passed over, and the others are
    // still reset.
    for (const auto& row : rows) {
        CDovMenu2* target = section->FindByCommandFilter(row.filter);
        if (target != nullptr && target->IsEditable()) target->SetValue(row.value);
    }
    CDovMenu2* prefixes = section->FindByCommandFilter("proxy_dialprefixes");
    // The dial prefixes have no fixed reset value. Their override is removed first, so that the
    // setting read next is the one that applies without it; in the other order the row would get
    // its old value back.
    if (prefixes != nullptr && prefixes->IsEditable() && !prefixes->m_cIniSetting.IsEmpty()) {
        DovRemoveSettingOverride(prefixes->m_cIniSetting);
        prefixes->SetValue(DovGetSetting(prefixes->m_cIniSetting, ""));
    }
    m_pRootMenu->ShowMenu(section);
    section->Repaint();
}

void CDovMenuHost::UpdateProxySettings(CDovMenu2* item) {
    // While an answer is still awaited nothing happens at all: no second request goes out and the
    // shown menu stays.
    if (m_pOwner == nullptr || m_pOwner->MenuIsAwaitingAccountAnswer()) return;
    const DWORD proxy = ProxyNumberOf(item);
    CKoString url = DovGetSetting(AccountKey("general:UpdateUserSettingsURL", proxy), "");
    // For account 2 the address comes from "general:UpdateUserSettingsURL2" and each "$proxyid$"
    // in it is to become "2". Without an address no request is made, but the view still goes back
    // two levels.
    if (!url.IsEmpty()) {
        url.Replace("$proxyid$", CKoString(static_cast<unsigned>(proxy)).GetString());
        m_pOwner->MenuRequestAccountSettings(url);
    }
    CDovMenu2* grandparent = item->m_pParent ? item->m_pParent->m_pParent : nullptr;
    if (grandparent != nullptr) m_pRootMenu->ShowMenu(grandparent);
}

// ---- typed values

bool CDovMenuHost::FilterMenuValue(CKoString& value, const CKoString& command) {
    // Returning false refuses the typed value, returning true accepts it as value now stands. A
    // phone book name must not be empty; commands not named here accept everything.
    if (command.Compare("phonebook_name", true) == 0) return !value.IsEmpty();
    const bool host = command.Compare("host", true) == 0;
    if (host || command.Compare("hostport", true) == 0 ||
        command.Compare("proxy_server", true) == 0 ||
        command.Compare("proxy_outbound_sip_proxy", true) == 0) {
        if (value.IsEmpty()) return true;
        // CleanHostName writes its result into value, so the typed text is passed as a separate
        // copy. The last argument is false for "host" alone and true for the other three commands.
        const CKoString typed(value);
        CDovProxyInfo::CleanHostName(value, typed, !host);
        return true;
    }
    if (command.Compare("proxy_voicemailserver", true) == 0 ||
        command.Compare("proxy_forwardto", true) == 0) {
        // An empty value is accepted, which lets the user clear the field. Otherwise "1234"
        // becomes "sip:1234", while "SIP:1234" keeps its prefix as typed. The result is stored
        // only after it parses as a SIP URL, so a refused value stays unchanged.
        if (value.IsEmpty()) return true;
        CKoString uri = DovTrimMenuText(value);
        if (uri.GetLength() < 4 || KoStrNICmp(uri.GetString(), "sip:", 4) != 0) uri = "sip:" + uri;
        if (CDovSIPURL(uri.GetString()).IsEmpty()) return false;
        value = uri;
        return true;
    }
    return true;
}

// ---- notices

void CDovMenuHost::NotifyMenuSettingChanged() {
    if (m_pWindow) {
        m_pWindow->InvalidateMenuDisplay();
        // repaint draws at once instead of waiting for the event loop, so the changed row is on
        // screen before the owner starts reloading settings.
        if (!m_bHeadless && m_pWindow->isVisible()) m_pWindow->repaint();
    }
    if (m_pOwner) m_pOwner->MenuReloadSettingsByType(0);
}

void CDovMenuHost::NotifyMenuBoundaryChanged(CDovMenu2* item) {
    if (m_pOwner == nullptr || item == nullptr) return;
    // The filter of the item decides which group of settings is reloaded; an item with another
    // filter reloads nothing here.
    const CKoString& filter = item->m_cCommandFilter;
    if (filter.Compare("proxy", true) == 0)
        m_pOwner->MenuReloadSettingsByType(1);
    else if (filter.Compare("burrow", true) == 0 ||
             filter.Compare("force_firewall_type", true) == 0)
        m_pOwner->MenuReloadSettingsByType(2);
    else if (filter.Compare("murmur", true) == 0)
        m_pOwner->MenuReloadSettingsByType(4);
}

void CDovMenuHost::NotifyMenuRepaint() {
    // The call buttons depend on the selected row only while the menu is displayed, but the
    // display is invalidated in either case.
    if (IsMenuDisplayShown() && m_pOwner) m_pOwner->MenuUpdateCallButtons();
    if (m_pWindow) m_pWindow->InvalidateMenuDisplay();
}

void CDovMenuHost::NotifyMenuCall(CDovMenu2* item) {
    CDovMenu2* proxy = item ? item->FindByCommandFilter("proxy_id") : nullptr;
    CDovMenu2* uri = item ? item->FindByCommandFilter("caller_id_sip_url") : nullptr;
    // The account and the URI are read from rows below the item. If either row is missing or the
    // URI is empty, no call is made.
    if (proxy && uri && !uri->m_cValue.IsEmpty() && m_pOwner)
        m_pOwner->MenuCallNumber(proxy->m_dwValue, uri->m_cValue);
}

void CDovMenuHost::NotifyMenuAdd(CDovMenu2* item) {
    CDovMenu2* proxy = item ? item->FindByCommandFilter("proxy_id") : nullptr;
    // The source item names its caller in "caller_id_name", whereas a phone book entry uses
    // "phonebook_name", so the values go through an STDovPhoneBookEntry. Type, speed dial and the
    // no-store mark keep that struct's initial values.
    CDovMenu2* name = item ? item->FindByCommandFilter("caller_id_name") : nullptr;
    CDovMenu2* uri = item ? item->FindByCommandFilter("caller_id_sip_url") : nullptr;
    if (!proxy || !name || !uri) return;
    STDovPhoneBookEntry entry;
    entry.dwProxy = proxy->m_dwValue;
    entry.sName = name->m_cValue;
    entry.sURI = uri->m_cValue;
    AddPhoneBookEntry(entry);
}

void CDovMenuHost::NotifyMenuValueChanged(CDovMenu2* item) {
    if (item == nullptr || item->m_cCommandFilter.Compare("ringtones", true) != 0) return;
    // The name is stored before the ring tone is played, so the setting already matches the new
    // choice by then.
    DovSetSetting("murmur:RingToneFriendlyName", item->GetDisplayValue(false), false);
    if (m_pOwner) m_pOwner->MenuPlayRingTone();
}

// ---- the phone book

CDovMenu2* CDovMenuHost::PhoneBook() {
    // Null until the menu is loaded; the phone book methods below rely on this instead of testing
    // the load state themselves.
    return (m_bMenuLoaded && m_pRootMenu) ? m_pRootMenu->FindByCommandFilter("phonebook") : nullptr;
}

// Shortens a URI to its user part when its host is the account's own domain: with domain "a",
// "sip:100@a" becomes "100", while "sip:100@b" comes back as "sip:100@b". Text without "@" never
// gets the prefix. An automatic account has no domain to compare with, so the host stays.
CKoString CDovMenuHost::NormaliseURI(const CKoString& uri, DWORD proxy) {
    CKoString text(uri);
    if (text.GetLength() >= 4 && KoStrNICmp(text.GetString(), "sip:", 4) == 0) text = text.Mid(4);
    const int at = text.Find(0, '@');
    if (at >= 0 && proxy != kAutomaticProxy) {
        CDovProxyInfo record;
        // A number outside 0 to 9 is compared with the domain of account 0.
        const int account = proxy < 10 ? static_cast<int>(proxy) : 0;
        if (DovLoadDialAccount(account, record) &&
            text.Mid(at + 1).Compare(record.GetDomain(), true) == 0)
            text = text.Left(at);
    }
    if (text.Find(0, '@') >= 0) text = "sip:" + text;
    return text;
}

void CDovMenuHost::AddPhoneBookEntry(const STDovPhoneBookEntry& entry) {
    CDovMenu2* book = PhoneBook();
    // The first child serves as the template for every entry; without it nothing can be added.
    CDovMenu2* templ = book ? book->GetFirstChild() : nullptr;
    if (templ == nullptr) return;
    CDovMenu2* copy = templ->CloneIntoParent();
    if (copy == nullptr) return;
    // The name is kept twice, as the value of the entry and in its "phonebook_name" row, so a
    // change to one has to reach the other.
    copy->m_cValue = entry.sName;
    // A missing row stops the filling there.
    CDovMenu2* row = copy->FindByCommandFilter("proxy_id");
    if (row == nullptr) return;
    row->m_dwValue = entry.dwProxy;
    if ((row = copy->FindByCommandFilter("phonebook_name")) == nullptr) return;
    row->m_cValue = entry.sName;
    row->m_dwFlags &= ~MENU_EDITSELECT;
    if ((row = copy->FindByCommandFilter("caller_id_sip_url")) == nullptr) return;
    row->m_cValue = NormaliseURI(entry.sURI, entry.dwProxy);
    if ((row = copy->FindByCommandFilter("phonebook_type")) == nullptr) return;
    row->SetValue(CKoString(static_cast<unsigned>(entry.dwType)));
    if ((row = copy->FindByCommandFilter("phonebook_speed_dial")) == nullptr) return;
    row->m_cValue = entry.sSpeedDial;
    if (entry.bNoStore) copy->m_dwFlags |= MENU_NOSTORE;
    copy->Repaint();
}

bool CDovMenuHost::GetPhoneBookEntry(uint32_t n, STDovPhoneBookEntry& entry) {
    CDovMenu2* book = PhoneBook();
    // Index 0 is the template and is refused; entries count from 1.
    CDovMenu2* item = (book && n != 0) ? book->GetChild(n) : nullptr;
    if (item == nullptr) return false;
    CDovMenu2* proxy = item->FindByCommandFilter("proxy_id");
    CDovMenu2* name = item->FindByCommandFilter("phonebook_name");
    CDovMenu2* uri = item->FindByCommandFilter("caller_id_sip_url");
    CDovMenu2* type = item->FindByCommandFilter("phonebook_type");
    CDovMenu2* speed = item->FindByCommandFilter("phonebook_speed_dial");
    // All five rows are required before anything is copied, so entry is untouched when the result
    // is false.
    if (!proxy || !name || !uri || !type || !speed) return false;
    entry.dwProxy = proxy->m_dwValue;
    entry.sName = name->m_cValue;
    entry.sURI = uri->m_cValue;
    entry.dwType = type->m_dwValue;
    entry.sSpeedDial = speed->m_cValue;
    entry.bNoStore = item->Has(MENU_NOSTORE);
    return true;
}

bool CDovMenuHost::FindSpeedDial(const CKoString& text, DWORD& proxy, CKoString& uri) {
    CDovMenu2* book = PhoneBook();
    // Entries without a speed dial hold an empty value, so an empty text would match the first of
    // them.
    if (book == nullptr || text.IsEmpty()) return false;
    for (uint32_t n = 1; n < book->GetChildCount(); ++n) {
        CDovMenu2* item = book->GetChild(n);
        CDovMenu2* speed = item->FindByCommandFilter("phonebook_speed_dial");
        if (speed == nullptr) return false;
        if (speed->m_cValue.Compare(text, true) != 0) continue;
        CDovMenu2* proxyRow = item->FindByCommandFilter("proxy_id");
        CDovMenu2* uriRow = item->FindByCommandFilter("caller_id_sip_url");
        if (proxyRow == nullptr || uriRow == nullptr) return false;
        // The first matching entry wins, and the comparison ignores case. proxy and uri are
        // written only when the result is true.
        proxy = proxyRow->m_dwValue;
        uri = uriRow->m_cValue;
        return true;
    }
    return false;
}

void CDovMenuHost::ForwardKey(bool down, DWORD key, DWORD modifiers) {
    if (!m_bMenuLoaded || !m_pRootMenu) return;
    if (down)
        m_pRootMenu->OnKeyDown(key, modifiers);
    else
        m_pRootMenu->OnKeyUp(key, modifiers);
}

bool CDovMenuHost::CanCallSelectedEntry() {
    // m_pRootMenu has no test of its own here, so m_bMenuLoaded may be true only while a root menu
    // exists. The order matters: CanCall is reached only after both other conditions hold.
    return m_bMenuLoaded && IsMenuDisplayShown() && m_pRootMenu->CanCall();
}

bool CDovMenuHost::CallSelectedEntry() {
    // Tested again at the moment of the call, since the selection may have changed since a button
    // was enabled. True means that the call was handed to the menu, not that it was connected.
    if (!CanCallSelectedEntry()) return false;
    m_pRootMenu->Call();
    return true;
}
