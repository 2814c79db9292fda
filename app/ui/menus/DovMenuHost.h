// CDovMenuHost: the user interface's half of the menus. It owns the menu tree and view and
// the menu display window, fills the menus made at run time (recent calls, phone book, audio
// devices, USB phones, ring tones), keeps and saves the recent calls and the phone book, and
// answers the tree as its sink (names, commands, value filters, notices, calls).
#pragma once
#include "DovIfaceIDovSIPUI.h"
#include "DovMenuRoot.h"
#include "DovMenuWindow.h"
#include "DovPhoneBookEntry.h"

#include "KoListMap.h"

#include <memory>
#include <vector>

namespace platform {
class AudioBackend;
}

// One sound device as the device menus list it: its number within its direction (what the
// device settings hold) and its name.
struct STDovAudioDevice {
    DWORD dwDevice = 0;
    CKoString sName;
};

// The devices of one direction of backend in number order; a device whose name cannot be read
// is left out (the others keep their numbers).
std::vector<STDovAudioDevice> DovListAudioDevices(platform::AudioBackend& backend, bool output);

// What the menus need of the rest of the user interface. Implemented by the UI component;
// called on the UI thread.
class IDovMenuHostOwner {
public:
    // Settings of a kind changed: 0 any, 1 accounts, 2 tunnel and firewall, 4 audio messages.
    virtual void MenuReloadSettingsByType(DWORD kind) = 0;
    // Places a call to uri through account proxy (4294967295: automatic) on a free line.
    virtual void MenuCallNumber(DWORD proxy, const CKoString& uri) = 0;
    virtual void MenuShowDiagnostics() = 0;
    virtual void MenuOpenURL(const CKoString& url) = 0;
    // An account download is under way (its answer not yet in).
    virtual bool MenuIsAwaitingAccountAnswer() = 0;
    // Downloads updated account settings from url.
    virtual void MenuRequestAccountSettings(const CKoString& url) = 0;
    virtual void MenuImportAddressBook(DWORD proxy) = 0;
    virtual void MenuExportAddressBook() = 0;
    virtual bool MenuIsLaunchAtLogon() = 0;
    virtual void MenuSetLaunchAtLogon(bool on) = 0;
    // Plays the chosen ring tone once.
    virtual void MenuPlayRingTone() = 0;
    // The dial and hang-up buttons follow what the menu offers.
    virtual void MenuUpdateCallButtons() = 0;
    // The sound devices of the backend the audio manager opens, outputs or inputs.
    virtual std::vector<STDovAudioDevice> MenuAudioDevices(bool output) = 0;

protected:
    ~IDovMenuHostOwner() = default;
};

// One recent call as the lists keep it.
struct STDovRecentCall {
    DWORD dwProxy = 0;
    CKoString sName, sURI, sStart, sDuration;
    bool bConnected = false;
};

// UI thread only. Every menu operation does nothing until the tree is loaded.
class CDovMenuHost final : public IDovMenu2Sink {
public:
    CDovMenuHost(IDovMenuHostOwner* owner, IDovUIElementSink* elements, bool headless);
    ~CDovMenuHost();

    // Creates the window (skinned, hidden), the root with its look, and starts loading the
    // built-in definition; ui is the UI's own proxy, which gets NotifyMenuLoaded.
    void CreateRootMenu(IDovSIPUI* ui, const RECT& desktop);
    // NotifyMenuLoaded: fills the run-time menus and makes the menu ready.
    void FillDynamicMenus();
    // Saves the recent calls and the phone book, then drops the root and the window.
    void DestroyRootMenu();
    // Re-reads colours and rectangles.
    void ApplyMenuStyle();
    void ReloadMenuSettings();
    void ApplyMenuCommand(const CKoString& command);
    void Tick(uint64_t now);
    // A key for the menu view from outside its window (a handset's menu keys).
    void ForwardKey(bool down, DWORD key, DWORD modifiers);
    void NotifyRingTone(const GUID& guid, const CKoString& text);

    // Recent calls (the call key names a call while it lasts).
    void RecordReceivedCall(DWORD proxy, const CKoString& name, const CKoString& uri,
                            const CKoString& key);
    void RecordDialedCall(DWORD proxy, const CKoString& name, const CKoString& uri,
                          const CKoString& key);
    void MarkRecentCallConnected(const CKoString& key);
    void UpdateRecentCallDuration(const CKoString& key);
    bool GetRecentCall(bool received, uint32_t n, STDovRecentCall& call);

    // Phone book (entry n from 1; the template is entry 0 and never counts).
    void AddPhoneBookEntry(const STDovPhoneBookEntry& entry);
    bool GetPhoneBookEntry(uint32_t n, STDovPhoneBookEntry& entry);
    bool FindSpeedDial(const CKoString& text, DWORD& proxy, CKoString& uri);
    bool CanCallSelectedEntry();
    bool CallSelectedEntry();
    // The URI as the lists keep it: without "sip:", without the account's own domain.
    CKoString NormaliseURI(const CKoString& uri, DWORD proxy);

    // The launch-at-logon item shows whether the program starts at logon.
    void UpdateLaunchItem();

    bool IsMenuLoaded() const { return m_bMenuLoaded; }
    CDovRootMenu2* GetRoot() const { return m_pRootMenu.get(); }
    CDovMenuWindow* GetWindow() const { return m_pWindow.get(); }
    bool IsMenuDisplayShown() const { return m_pWindow && m_pWindow->isVisible(); }
    // The clock of recent-call times [ms].
    void SetClock(uint64_t (*clock)()) { m_pfnClock = clock; }

    // ---- IDovMenu2Sink
    CKoString GetProxyDisplayText(DWORD proxy) override;
    CKoString GetPhoneTypeDisplayText(DWORD type) override;
    void NotifyMenuCommand(CDovMenu2* item, const CKoString& command) override;
    bool FilterMenuValue(CKoString& value, const CKoString& command) override;
    void NotifyMenuSettingChanged() override;
    void NotifyMenuBoundaryChanged(CDovMenu2* item) override;
    void NotifyMenuRepaint() override;
    void NotifyMenuCall(CDovMenu2* item) override;
    void NotifyMenuAdd(CDovMenu2* item) override;
    void NotifyMenuValueChanged(CDovMenu2* item) override;

private:
    void LoadRecentCalls(const char* section, const char* list);
    void SaveRecentCalls(bool received);
    void SavePhoneBook();
    void FillDeviceMenus();
    void FillUSBMenu();
    void AddPendingRingTones();
    void AddRecentCallEntry(const char* list, const STDovRecentCall& call, const CKoString& key,
                            bool newCall);
    void RecordCall(const char* list, DWORD proxy, const CKoString& name, const CKoString& uri,
                    const CKoString& key);
    CDovMenu2* FindRecentCall(const CKoString& key);
    CDovMenu2* PhoneBook();
    void ResetProxySection(CDovMenu2* item);
    void UpdateProxySettings(CDovMenu2* item);
    static DWORD ProxyNumberOf(CDovMenu2* item);
    uint64_t Now() const;

    IDovMenuHostOwner* m_pOwner;
    IDovUIElementSink* m_pElements;
    bool m_bHeadless;
    std::unique_ptr<CDovMenuWindow> m_pWindow;
    std::unique_ptr<CDovRootMenu2> m_pRootMenu;
    bool m_bMenuLoaded = false;
    CKoListMap<GUID, CKoString> m_mapRingTonesSeen;
    CKoListMap<GUID, CKoString> m_mapRingTonesPending;
    uint64_t (*m_pfnClock)() = nullptr;
};
