// CDovMenuHost: creating the menus with their look, filling the menus made at run time once
// the tree is loaded, the recent-call lists, and saving the lists and the phone book.
#include "DovMenuHost.h"

#include "DovBuffers.h"
#include "DovSkin.h"
#include "KoAlloc.h"
#include "KoNumeric.h"
#include "KoRegistry.h"
#include "PlatformAudio.h"

#include <ctime>

namespace {

// Builds the menu window and its root menu, fills the lists that depend on the machine and the
// saved settings, and stores the changeable lists again when the menus are destroyed.
// CreateRootMenu comes first and loads the menu definition; FillDynamicMenus then needs the
// finished tree and sets m_bMenuLoaded, which recording calls, adding ring tones and saving all
// wait for. A recent call is a menu entry with five child rows, found again by the key kept in its
// number row's tag, while the entry's own tag holds the time its duration is counted from. Saved
// lists are numbered settings from 1, ended by the first number without a ProxyID.
constexpr uint16_t kMenuDefinitionId = 100;
constexpr const char* kUSBPhonesKey = "SOFTWARE\\Norvane\\Calderix\\USBPhones";

// The rect member is the name of the settings section that holds the button's rectangle, not the
// rectangle itself.
struct STButtonRecord {
    DWORD code;
    int image, mask;
    const char* rect;
};
const STButtonRecord kButtons[] = {
    {eMenuActionSelect, 312, 313, "menu_display_command_select"},
    {eMenuActionBack, 306, 307, "menu_display_command_back"},
    {eMenuActionDelete, 320, 321, "menu_display_command_delete"},
    {eMenuActionAdd, 319, 318, "menu_display_command_add"},
    {eMenuActionCall, 0, 0, "menu_display_command_call"},
    {eMenuActionUp, 314, 315, "menu_display_command_up"},
    {eMenuActionDown, 308, 309, "menu_display_command_down"},
    {eMenuActionHome, 0, 0, "menu_display_command_home"},
    {eMenuActionEnd, 0, 0, "menu_display_command_end"},
    {eMenuActionTabBackward, 0, 0, "menu_display_command_tab_backward"},
    {eMenuActionTabForward, 0, 0, "menu_display_command_tab_forward"},
};

// Icon number -> the normal and the selected icon.
const int kIcons[][3] = {{1, 287, 288}, {2, 300, 301},  {3, 282, 283},  {4, 322, 323},
                         {5, 302, 303}, {6, 285, 286},  {7, 304, 305},  {8, 289, 290},
                         {9, 291, 292}, {10, 289, 290}, {11, 304, 305}, {12, 291, 292}};

// Key("address_book", "ProxyID", 3) gives "address_book:ProxyID3". Loading and saving both build
// their names here, so a change to the format loses the lists already stored.
CKoString Key(const char* section, const char* field, uint32_t n) {
    CKoString key;
    key.Format("%s:%s%u", section, field, n);
    return key;
}

// Month first, with a 24-hour clock. tm_mon counts from 0 and tm_year from 1900, hence the two
// additions.
CKoString LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    CKoString text;
    text.Format("%02d-%02d-%04d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The row has no parent yet; the caller has to add it to an entry, which it becomes part of.
CDovMenu2* NewRow(const char* filter, const char* labelKey, const char* label, DWORD flags) {
    auto* row = new CDovMenu2;
    row->m_cCommandFilter = filter;
    row->m_cLabel = DovGetSetting(labelKey, label);
    row->m_dwFlags = flags;
    return row;
}

} // namespace

CDovMenuHost::CDovMenuHost(IDovMenuHostOwner* owner, IDovUIElementSink* elements, bool headless)
    : m_pOwner(owner), m_pElements(elements), m_bHeadless(headless) {}

// Destroying the host also saves the lists, unless DestroyRootMenu has already run; a second run
// finds nothing loaded and saves nothing.
CDovMenuHost::~CDovMenuHost() {
    DestroyRootMenu();
}

// Milliseconds, from the clock function if one is set. Call tags and durations both use it, so the
// two ends of a duration come from the same clock.
uint64_t CDovMenuHost::Now() const {
    return m_pfnClock ? m_pfnClock() : KoGetTickCount64();
}

// ---- creation

void CDovMenuHost::CreateRootMenu(IDovSIPUI* ui, const RECT& desktop) {
    // The window is made before the root menu, which is given a pointer to it in Init.
    m_pWindow = std::make_unique<CDovMenuWindow>(m_pElements, m_bHeadless);
    m_pWindow->SetUseAlternativeColour(DovGetSettingInt("settings:UseAlternativeColour", 0) != 0);
    m_pWindow->SetInactiveGreyness(
        static_cast<DWORD>(DovGetSettingInt("settings:InactiveGreyness", 0)));
    m_pWindow->LoadSkin(desktop);
    m_pRootMenu = std::make_unique<CDovRootMenu2>(this);
    m_pRootMenu->Init(m_pWindow.get(), DovCreateFontFromSettings("menu_display_caption"),
                      DovCreateFontFromSettings("menu_display_entry"),
                      DovCreateFontFromSettings("menu_display_centre_message"),
                      DovGetSettingInt("menu_display_entry:PixelsBetweenRows", 1),
                      DovGetSettingInt("menu_display_entry:MinimalEditWindowWidth", 1));
    ApplyMenuStyle();
    // The added size is read only after LoadSkin. Buttons move down by the added height so that
    // they stay below the enlarged menu area; their horizontal place does not change.
    const int32_t extraHeight = m_pWindow->GetAddedSize().m_height;
    for (const STButtonRecord& button : kButtons) {
        CDovRectangle rect = DovGetSettingRect(button.rect);
        rect.Offset(0, extraHeight);
        m_pRootMenu->AddButton(button.code, DovLoadSkinImage(button.image),
                               DovLoadSkinImage(button.mask), rect);
    }
    for (const auto& icon : kIcons)
        m_pRootMenu->AddIcon(static_cast<DWORD>(icon[0]), DovLoadSkinImage(icon[1]),
                             DovLoadSkinImage(icon[2]));
    m_pRootMenu->SetScrollBitmaps(DovLoadSkinImage(328), DovLoadSkinImage(330),
                                  DovLoadSkinImage(332), DovLoadSkinImage(328),
                                  DovLoadSkinImage(330), DovLoadSkinImage(332));
    m_pWindow->SetView(m_pRootMenu.get());
    DWORD size = 0;
    // Without the definition the root menu stays without its tree, and the lists looked up by
    // command filter will not be found.
    BYTE* text = DovLoadINIResource(kMenuDefinitionId, &size);
    if (text != nullptr) m_pRootMenu->Load(ui, text, size);
}

void CDovMenuHost::ApplyMenuStyle() {
    if (!m_pRootMenu || !m_pWindow) return;
    const bool alternative = DovGetSettingInt("settings:UseAlternativeColour", 0) != 0;
    // With the alternative look, "menu_display_caption" is read from
    // "menu_display_caption_alternative" instead. Only colours have this second set; the
    // rectangles are shared.
    auto colour = [alternative](const char* section) {
        return DovGetSettingColour(
            alternative ? CKoString(section) + "_alternative" : CKoString(section), 0);
    };
    const int32_t dx = m_pWindow->GetAddedSize().m_width;
    const int32_t dy = m_pWindow->GetAddedSize().m_height;
    // The rectangles are read afresh from the settings on each call, so applying the style again
    // does not add the extra size twice.
    CDovRectangle caption = DovGetSettingRect("menu_display_caption");
    CDovRectangle area = DovGetSettingRect("menu_display_area");
    CDovRectangle rightIcon = DovGetSettingRect("menu_display_right_icon");
    CDovRectangle scroll = DovGetSettingRect("menu_display_scroll_arrow");
    // The extra width goes to the caption and the menu area, the extra height to the area and the
    // scroll arrows. The right icon only moves along with the edge, and the left icon stays where
    // it is.
    caption.Grow(dx, 0);
    area.Grow(dx, dy);
    scroll.Grow(0, dy);
    rightIcon.Offset(dx, 0);
    m_pRootMenu->SetLayout(caption, area, DovGetSettingRect("menu_display_left_icon"), rightIcon,
                           scroll, colour("menu_display_entry_bar"), colour("menu_display_caption"),
                           colour("menu_display_entry"), colour("menu_display_entry_reversed"),
                           colour("menu_display_entry_edit_box_background"));
}

void CDovMenuHost::ReloadMenuSettings() {
    if (m_bMenuLoaded && m_pRootMenu) m_pRootMenu->ReloadSettings();
}

void CDovMenuHost::ApplyMenuCommand(const CKoString& command) {
    if (m_pRootMenu) m_pRootMenu->QueueCommand(command);
}

void CDovMenuHost::Tick(uint64_t now) {
    if (m_pRootMenu) m_pRootMenu->Tick(now);
    if (m_pWindow) m_pWindow->TickMenuDisplay();
}

// ---- filling the menus made at run time

void CDovMenuHost::FillDynamicMenus() {
    if (!m_pRootMenu) return;
    // Set before the lists are filled because AddPendingRingTones returns early without it. From
    // here on, DestroyRootMenu will also save the lists.
    m_bMenuLoaded = true;
    LoadRecentCalls("menu_received_calls", "received_calls");
    LoadRecentCalls("menu_dialed_calls", "dialed_calls");
    FillDeviceMenus();
    FillUSBMenu();
    for (uint32_t n = 1;; ++n) {
        // -2 stands for a number with no entry and ends the list. Any other value, including -1,
        // is taken as a proxy and cast to DWORD. With entries 1 to 3 stored, number 4 gives the
        // default -2 and the loop stops.
        const int32_t proxy = DovGetSettingInt(Key("address_book", "ProxyID", n), -2);
        if (proxy == -2) break;
        STDovPhoneBookEntry entry;
        entry.dwProxy = static_cast<DWORD>(proxy);
        entry.sName = DovGetSetting(Key("address_book", "CallerIDName", n), "");
        entry.sURI = DovGetSetting(Key("address_book", "CallerIDSIPURL", n), "");
        entry.dwType = static_cast<DWORD>(DovGetSettingInt(Key("address_book", "Type", n), 0));
        entry.sSpeedDial = DovGetSetting(Key("address_book", "SpeedDial", n), "");
        AddPhoneBookEntry(entry);
    }
    // Ring tones reported before the menu was loaded have been waiting for this call.
    AddPendingRingTones();
    m_pRootMenu->SetReady();
    UpdateLaunchItem();
}

// Calls are appended in the order of their numbers, which keeps the order they were saved in. They
// get an empty key, so FindRecentCall does not match them to a call in progress.
void CDovMenuHost::LoadRecentCalls(const char* section, const char* list) {
    for (uint32_t n = 1;; ++n) {
        const int32_t proxy = DovGetSettingInt(Key(section, "ProxyID", n), -2);
        if (proxy == -2) return;
        STDovRecentCall call;
        call.dwProxy = static_cast<DWORD>(proxy);
        call.sName = DovGetSetting(Key(section, "CallerIDName", n), "");
        call.sURI = DovGetSetting(Key(section, "CallerIDSIPURL", n), "");
        call.sStart = DovGetSetting(Key(section, "CallStartTime", n), "");
        call.sDuration = DovGetSetting(Key(section, "CallDuration", n), "");
        call.bConnected = DovGetSettingInt(Key(section, "Connected", n), 0) != 0;
        AddRecentCallEntry(list, call, CKoString(), false);
    }
}

void CDovMenuHost::FillDeviceMenus() {
    // Looks the list up each time and does nothing if the menu definition has no such list, so a
    // menu may leave out one of the device lists.
    auto add = [this](const char* filter, const CKoString& label, const CKoString& match) {
        CDovMenu2* list = m_pRootMenu->FindByCommandFilter(filter);
        if (list == nullptr) return;
        auto* item = new CDovMenu2;
        item->m_cLabel = label;
        item->m_cMatch = match;
        item->m_dwFlags = MENU_PARENTMATCH;
        list->AddTail(item);
    };
    // These are -2 and -1 written as unsigned 32-bit numbers. DovListAudioDevices numbers devices
    // from 0 upwards, so its numbers stay well clear of them.
    const CKoString none("4294967294"), standard("4294967295");
    add("speaker_audio_device", "(default)", standard);
    add("microphone_audio_device", "(default)", standard);
    add("ring_audio_device", "(none)", none);
    add("ring_audio_device", "(default)", standard);
    // The fixed choices are already in place by now, so the lists are usable even without an owner
    // to name the devices.
    if (m_pOwner == nullptr) return;
    // A device's number, not its place in the list, is its match: the setting holds numbers.
    for (const STDovAudioDevice& device : m_pOwner->MenuAudioDevices(true)) {
        // An output device is offered twice under the same number, once for the speaker and once
        // for the ring tone.
        const CKoString number(static_cast<unsigned>(device.dwDevice));
        add("speaker_audio_device", device.sName, number);
        add("ring_audio_device", device.sName, number);
    }
    for (const STDovAudioDevice& device : m_pOwner->MenuAudioDevices(false))
        add("microphone_audio_device", device.sName,
            CKoString(static_cast<unsigned>(device.dwDevice)));
}

std::vector<STDovAudioDevice> DovListAudioDevices(platform::AudioBackend& backend, bool output) {
    const platform::AudioDirection direction =
        output ? platform::AudioDirection::kOutput : platform::AudioDirection::kInput;
    std::vector<STDovAudioDevice> devices;
    const uint32_t count = backend.DeviceCount(direction);
    for (uint32_t n = 0; n < count; ++n) {
        const std::string name = backend.DeviceName(direction, n);
        // A device without a name is left out but still uses up its number: the names "A", "" and
        // "B" give devices 0 and 2.
        if (!name.empty()) devices.push_back({n, CKoString(name.c_str())});
    }
    return devices;
}

void CDovMenuHost::FillUSBMenu() {
    CDovMenu2* list = m_pRootMenu->FindByCommandFilter("usb_devices");
    if (list == nullptr) return;
    auto add = [list](const CKoString& label, const CKoString& match) {
        auto* item = new CDovMenu2;
        item->m_cLabel = label;
        item->m_cMatch = match;
        item->m_dwFlags = MENU_PARENTMATCH;
        list->AddTail(item);
    };
    // The empty match belongs to the default choice, and "none" below to using no USB phone. For
    // the phones in between, the registry value's name serves as both label and match.
    add("(default)", "");
    CKoList<CKoString> names;
    // If the registry key cannot be read, the menu simply has the two fixed choices.
    if (KoRegEnumValueNamesOfType(HKEY_LOCAL_MACHINE, kUSBPhonesKey, REG_SZ, &names))
        for (const CKoString& name : names)
            add(name, name);
    add(DovGetSetting("ui_messages:DoNotUseUSBDevice", "(do not use a USB phone)"), "none");
}

void CDovMenuHost::UpdateLaunchItem() {
    if (!m_pRootMenu) return;
    CDovMenu2* item = m_pRootMenu->FindByCommandFilter("launchonwinstart");
    // Shows the state the owner reports at this moment; after a change from elsewhere the item is
    // stale until this runs again.
    if (item != nullptr && m_pOwner != nullptr)
        item->SetValue(m_pOwner->MenuIsLaunchAtLogon() ? "1" : "0");
}

// ---- ring tones

void CDovMenuHost::NotifyRingTone(const GUID& guid, const CKoString& text) {
    // A tone already reported is ignored, even with a different text, so that it is not listed
    // twice.
    if (m_mapRingTonesSeen.Contains(guid)) return;
    m_mapRingTonesSeen.InsertAt(guid, text);
    m_mapRingTonesPending.Remove(guid);
    m_mapRingTonesPending.InsertAt(guid, text);
    // Adds the tone at once if the menu is loaded; otherwise it stays pending until
    // FillDynamicMenus.
    AddPendingRingTones();
}

void CDovMenuHost::AddPendingRingTones() {
    // Returning here keeps the pending tones for a later call.
    if (!m_bMenuLoaded || !m_pRootMenu) return;
    CDovMenu2* list = m_pRootMenu->FindByCommandFilter("ringtones");
    for (const auto& tone : m_mapRingTonesPending) {
        if (list == nullptr) break;
        auto* item = new CDovMenu2;
        item->m_cLabel = tone.value;
        item->m_cMatch = CKoString(tone.key);
        item->m_dwFlags = MENU_PARENTMATCH;
        list->InsertSorted(item);
    }
    // Tones that have been added must leave the pending map, or the next call would insert them
    // again.
    m_mapRingTonesPending.RemoveAll();
}

// ---- recent calls

void CDovMenuHost::AddRecentCallEntry(const char* list, const STDovRecentCall& call,
                                      const CKoString& key, bool newCall) {
    // Builds the whole entry before attaching it to the list. Without that list in the menu, the
    // call is not recorded.
    CDovMenu2* parent = m_pRootMenu ? m_pRootMenu->FindByCommandFilter(list) : nullptr;
    if (parent == nullptr) return;
    auto* entry = new CDovMenu2;
    entry->m_cValue = call.sName;
    entry->m_dwFlags = MENU_STRING | MENU_ADD | MENU_DELETE | MENU_COMMAND | MENU_DISPLAYNUMBERED |
                       (call.bConnected ? MENU_CHECKED : 0);
    entry->m_cCommandFilter = "call";
    // Only a call without a start time, that is a new one, gets a clock reading in its tag. A call
    // loaded with its start time keeps an empty tag and its saved duration.
    if (call.sStart.IsEmpty()) entry->m_cTag = CKoString(static_cast<unsigned long long>(Now()));
    CDovMenu2* name = NewRow("caller_id_name", "ui_messages:MenuCallerIDNameLabel", "Name",
                             MENU_STRING | MENU_FILTER | MENU_PUSHVALUE);
    name->m_cValue = call.sName;
    CDovMenu2* uri =
        NewRow("caller_id_sip_url", "ui_messages:MenuCallerIDSIPURLLabel", "Number", MENU_STRING);
    uri->m_cValue = NormaliseURI(call.sURI, call.dwProxy);
    // The key sits on the number row because the entry's own tag is used for the time.
    // FindRecentCall searches this row.
    uri->m_cTag = key;
    CDovMenu2* proxy = NewRow("proxy_id", "ui_messages:MenuCallerIDProxyIDLabel", "Account",
                              MENU_DWORD | MENU_DISPLAYPROXY);
    proxy->m_dwValue = call.dwProxy;
    CDovMenu2* start =
        NewRow("call_start_time", "ui_messages:MenuCallerIDStartTimeLabel", "Start", MENU_STRING);
    start->m_cValue = call.sStart.IsEmpty() ? LocalTimeText() : call.sStart;
    CDovMenu2* duration =
        NewRow("call_duration", "ui_messages:MenuCallerIDDurationLabel", "Duration", MENU_STRING);
    duration->m_cValue = call.sDuration;
    for (CDovMenu2* row : {name, uri, proxy, start, duration})
        entry->AddTail(row);
    // New calls go to the top of the list; saved ones go to the end, which keeps their order while
    // loading.
    if (newCall)
        parent->AddHead(entry);
    else
        parent->AddTail(entry);
}

CDovMenu2* CDovMenuHost::FindRecentCall(const CKoString& key) {
    // An empty key must not be searched for: loaded and finished calls have empty tags, and the
    // first of them would match.
    if (!m_pRootMenu || key.IsEmpty()) return nullptr;
    // Both lists are searched, so a caller needs only the key and not the direction of the call.
    for (const char* list : {"received_calls", "dialed_calls"}) {
        CDovMenu2* parent = m_pRootMenu->FindByCommandFilter(list);
        if (parent == nullptr) continue;
        for (CDovMenu2* entry : parent->GetChildren()) {
            CDovMenu2* uri = entry->FindByCommandFilter("caller_id_sip_url");
            if (uri != nullptr && uri->m_cTag.Compare(key, true) == 0) return entry;
        }
    }
    return nullptr;
}

void CDovMenuHost::RecordCall(const char* list, DWORD proxy, const CKoString& name,
                              const CKoString& uri, const CKoString& key) {
    if (!m_bMenuLoaded) return;
    // A key that is already listed updates its entry in place. The entry keeps its position, its
    // start time and even its list, whatever list is asked for now.
    if (CDovMenu2* entry = FindRecentCall(key)) {
        if (CDovMenu2* row = entry->FindByCommandFilter("proxy_id"))
            row->SetValue(CKoString(static_cast<unsigned>(proxy)));
        if (CDovMenu2* row = entry->FindByCommandFilter("caller_id_name")) row->SetValue(name);
        if (CDovMenu2* row = entry->FindByCommandFilter("caller_id_sip_url")) row->SetValue(uri);
        entry->Repaint();
        return;
    }
    STDovRecentCall call;
    call.dwProxy = proxy;
    call.sName = name;
    call.sURI = uri;
    AddRecentCallEntry(list, call, key, true);
}

void CDovMenuHost::RecordReceivedCall(DWORD proxy, const CKoString& name, const CKoString& uri,
                                      const CKoString& key) {
    RecordCall("received_calls", proxy, name, uri, key);
}

void CDovMenuHost::RecordDialedCall(DWORD proxy, const CKoString& name, const CKoString& uri,
                                    const CKoString& key) {
    RecordCall("dialed_calls", proxy, name, uri, key);
}

void CDovMenuHost::MarkRecentCallConnected(const CKoString& key) {
    if (!m_bMenuLoaded) return;
    CDovMenu2* entry = FindRecentCall(key);
    if (entry == nullptr) return;
    // The same flag is read back by GetRecentCall as bConnected and so ends up in the saved
    // settings.
    entry->m_dwFlags |= MENU_CHECKED;
    // Replaces the time the entry was made, so the duration counts from the connection and leaves
    // out the ringing. A call never marked as connected is timed from when it was recorded.
    entry->m_cTag = CKoString(static_cast<unsigned long long>(Now()));
    entry->Repaint();
}

void CDovMenuHost::UpdateRecentCallDuration(const CKoString& key) {
    if (!m_bMenuLoaded) return;
    CDovMenu2* entry = FindRecentCall(key);
    if (entry == nullptr) return;
    // Clearing the key detaches the entry from the call: a later update with the same key no
    // longer finds it, and the duration stays fixed. The row needs no null check, since
    // FindRecentCall matched the entry through it.
    entry->FindByCommandFilter("caller_id_sip_url")->m_cTag.Empty();
    uint64_t started = 0;
    // An empty tag or a zero gives no start, and the duration row is then left alone.
    if (CKoNumeric(entry->m_cTag).GetUInt64(&started) && started != 0) {
        // A difference of 3725400 ms gives 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5 seconds,
        // shown as 01:02:05. Hours are not wrapped at 24.
        const uint64_t d = Now() - started;
        if (CDovMenu2* row = entry->FindByCommandFilter("call_duration"))
            row->m_cValue.Format("%02u:%02u:%02u", static_cast<unsigned>(d / 3600000),
                                 static_cast<unsigned>((d / 60000) % 60),
                                 static_cast<unsigned>((d / 1000) % 60));
    }
    entry->Repaint();
}

// Counts from 1, as the saved settings do, while the menu's children count from 0. False means
// there is no such entry, which is how SaveRecentCalls finds the end of a list.
bool CDovMenuHost::GetRecentCall(bool received, uint32_t n, STDovRecentCall& call) {
    if (!m_pRootMenu || n == 0) return false;
    CDovMenu2* list =
        m_pRootMenu->FindByCommandFilter(received ? "received_calls" : "dialed_calls");
    CDovMenu2* entry = list ? list->GetChild(n - 1) : nullptr;
    if (entry == nullptr) return false;
    CDovMenu2* proxy = entry->FindByCommandFilter("proxy_id");
    CDovMenu2* name = entry->FindByCommandFilter("caller_id_name");
    CDovMenu2* uri = entry->FindByCommandFilter("caller_id_sip_url");
    CDovMenu2* start = entry->FindByCommandFilter("call_start_time");
    CDovMenu2* duration = entry->FindByCommandFilter("call_duration");
    // All five rows must be there before anything is copied, so call is left untouched on failure.
    if (!proxy || !name || !uri || !start || !duration) return false;
    call.dwProxy = proxy->m_dwValue;
    call.sName = name->m_cValue;
    call.sURI = uri->m_cValue;
    call.sStart = start->m_cValue;
    call.sDuration = duration->m_cValue;
    call.bConnected = entry->Has(MENU_CHECKED);
    return true;
}

// ---- saving

void CDovMenuHost::SaveRecentCalls(bool received) {
    const char* section = received ? "menu_received_calls" : "menu_dialed_calls";
    // Calls past the maximum are not saved. As new calls are added at the top, the ones left out
    // are those at the end of the list.
    const uint32_t maximum = static_cast<uint32_t>(DovGetSettingInt(
        received ? "menu_display:MaximumReceivedCalls" : "menu_display:MaximumDialedNumbers", 50));
    for (uint32_t n = 1;; ++n) {
        STDovRecentCall call;
        if (n > maximum || !GetRecentCall(received, n, call)) {
            // Removing this one ProxyID marks the end of the list. If five calls were stored
            // before and three are saved now, loading stops at number 4 and does not look at what
            // is left of number 5.
            DovRemoveSettingOverride(Key(section, "ProxyID", n));
            return;
        }
        DovSetSettingInt(Key(section, "ProxyID", n), 10000, false);
        DovSetSettingInt(Key(section, "ProxyID", n), static_cast<int32_t>(call.dwProxy), false);
        DovSetSetting(Key(section, "CallerIDName", n), call.sName, false);
        DovSetSetting(Key(section, "CallerIDSIPURL", n), call.sURI, false);
        DovSetSetting(Key(section, "CallStartTime", n), call.sStart, false);
        DovSetSetting(Key(section, "CallDuration", n), call.sDuration, false);
        DovSetSettingInt(Key(section, "Connected", n), call.bConnected ? 1 : 0, false);
    }
}

void CDovMenuHost::SavePhoneBook() {
    // Entries that are not stored are skipped; the saved numbers stay dense.
    uint32_t saved = 0;
    STDovPhoneBookEntry entry;
    for (uint32_t n = 1; GetPhoneBookEntry(n, entry); ++n) {
        if (entry.bNoStore) continue;
        // With three entries of which the second is not stored, the first and third are saved as 1
        // and 2. A gap would end the list too early when it is loaded.
        const uint32_t k = ++saved;
        DovSetSettingInt(Key("address_book", "ProxyID", k), 10000, false);
        DovSetSettingInt(Key("address_book", "ProxyID", k), static_cast<int32_t>(entry.dwProxy),
                         false);
        DovSetSetting(Key("address_book", "CallerIDName", k), entry.sName, false);
        DovSetSetting(Key("address_book", "CallerIDSIPURL", k), entry.sURI, false);
        DovSetSettingInt(Key("address_book", "Type", k), static_cast<int32_t>(entry.dwType), false);
        DovSetSetting(Key("address_book", "SpeedDial", k), entry.sSpeedDial, false);
    }
    // Ends the list just after the last saved entry; with nothing saved this removes number 1, and
    // the phone book loads as empty.
    DovRemoveSettingOverride(Key("address_book", "ProxyID", saved + 1));
}

void CDovMenuHost::DestroyRootMenu() {
    // Saving is tied to a filled menu: storing a tree that was never filled would end each saved
    // list at number 1 and so lose it.
    if (m_bMenuLoaded && m_pRootMenu) {
        SaveRecentCalls(true);
        SaveRecentCalls(false);
        SavePhoneBook();
    }
    m_bMenuLoaded = false;
    // The window lets go of its view before the root menu is destroyed, so that it is not left
    // with a dangling pointer. The window itself goes last because the root menu was given a
    // pointer to it.
    if (m_pWindow) m_pWindow->SetView(nullptr);
    m_pRootMenu.reset();
    m_pWindow.reset();
}
