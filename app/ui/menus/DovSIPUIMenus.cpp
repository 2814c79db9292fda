// CDovSIPUI's side of the menus: creating and saving them with the component's lifetime, the
// menu and address buttons that show the menu display, and what the menus ask of the UI.
#include "DovSIPUI.h"

#include "DovAudioManager.h"
#include "DovHeadless.h"
#include "DovProxyInfo.h"
#include "KoRegistry.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

// What the menus ask of the UI, answered with the component's peers and settings.
class CDovSIPUI::CMenuOwner final : public IDovMenuHostOwner {
public:
    explicit CMenuOwner(CDovSIPUI* ui) : m_pUI(ui) {}

    void MenuReloadSettingsByType(DWORD kind) override { m_pUI->NotifyReloadSettingsByType(kind); }
    void MenuCallNumber(DWORD proxy, const CKoString& uri) override {
        m_pUI->CallPhoneBookEntry(proxy, uri);
    }
    void MenuShowDiagnostics() override { m_pUI->ToggleDiagnostics(); }
    void MenuOpenURL(const CKoString& url) override { m_pUI->OpenURL(url); }
    // The download's answer is an account answer: it shares the wait of the account dialogs.
    bool MenuIsAwaitingAccountAnswer() override { return m_pUI->m_bAwaitingAccountAnswer; }
    void MenuRequestAccountSettings(const CKoString& url) override {
        // Without the HTTP component the request is dropped before the flag is set, so nothing
        // waits for an answer that cannot come.
        if (m_pUI->m_pHTTPCalls == nullptr) return;
        // Set before the request goes out, so that an answer arriving during the call already
        // finds the UI waiting.
        m_pUI->m_bAwaitingAccountAnswer = true;
        m_pUI->m_pHTTPCalls->CreateProvisioningAccountFromURL(url.GetString());
        m_pUI->UpdateProvisioningControls();
    }
    void MenuImportAddressBook(DWORD proxy) override { m_pUI->ImportAddressBook(proxy); }
    void MenuExportAddressBook() override { m_pUI->ExportAddressBook(); }
    bool MenuIsLaunchAtLogon() override { return CDovSIPUI::IsRunAtLogon(); }
    void MenuSetLaunchAtLogon(bool on) override { CDovSIPUI::SetRunAtLogon(on); }
    void MenuPlayRingTone() override {
        if (m_pUI->m_pAudioManager != nullptr) m_pUI->m_pAudioManager->RequestAudioTest(6);
    }
    void MenuUpdateCallButtons() override { m_pUI->UpdateCallButtons(); }
    std::vector<STDovAudioDevice> MenuAudioDevices(bool output) override {
        // The component's own backend comes before the configured one; with neither, the menus get
        // an empty list.
        platform::AudioBackend* backend = m_pUI->m_pAudioBackend != nullptr
                                              ? m_pUI->m_pAudioBackend
                                              : DovGetConfiguredAudioBackend();
        return backend != nullptr ? DovListAudioDevices(*backend, output)
                                  : std::vector<STDovAudioDevice>{};
    }

private:
    // Not owned: the UI component owns this object and drops it in DestroyMenus.
    CDovSIPUI* m_pUI;
};

// The delete stands here because the body of CMenuOwner is in this file, and deleting needs the
// complete type.
void CDovSIPUI::CMenuOwnerDeleter::operator()(CMenuOwner* owner) const {
    delete owner;
}

// Makes the owner first, then the host that keeps a pointer to it, then the root menu. Off the Qt
// thread, or without an application, it returns before making anything, so the methods below test
// m_pMenus.
void CDovSIPUI::CreateMenus(IDovSIPUI* notified) {
    // Widgets live on the Qt application's thread only.
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) return;
    m_pMenuOwner.reset(new CMenuOwner(this));
    m_pMenus = std::make_unique<CDovMenuHost>(m_pMenuOwner.get(), this, DovIsHeadless());
    // Used when Qt knows no primary screen.
    RECT desktop{0, 0, 1920, 1080};
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // QRect's right() and bottom() name the last pixel inside, while a RECT ends one past it:
        // an area 1920 wide from 0 has right() 1919 and becomes 1920.
        desktop = RECT{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    }
    m_pMenus->CreateRootMenu(notified != nullptr ? notified : &m_proxyIDovSIPUI, desktop);
}

// Takes things down in the reverse order of CreateMenus: the host holds a plain pointer to the
// owner and must go first. Without menus it does nothing harmful.
void CDovSIPUI::DestroyMenus() {
    if (m_pMenus) m_pMenus->DestroyRootMenu();
    m_pMenus.reset();
    m_pMenuOwner.reset();
}

HRESULT CDovSIPUI::NotifyMenuLoaded() {
    if (m_pMenus && !m_bShuttingDown) m_pMenus->FillDynamicMenus();
    return S_OK;
}

HRESULT CDovSIPUI::NotifyRingTone(GUID guidClip, const char* pszText) {
    if (m_pMenus) m_pMenus->NotifyRingTone(guidClip, pszText != nullptr ? pszText : "");
    return S_OK;
}

// The answer says whether the element belongs to the menus, not whether anything happened: a
// release of the close button still returns true. Without menus every element is left to the
// caller.
bool CDovSIPUI::OnMenuElementState(DWORD elementId, DWORD value) {
    if (!m_pMenus) return false;
    CDovMenuWindow* window = m_pMenus->GetWindow();
    switch (elementId) {
    case kDovMenuDisplayHelp:
        return true;
    case kDovMenuDisplayMinimize:
        // Minimized, the display stays shown with its buttons down; hidden, they come up.
        if (value != 1 || window == nullptr || m_bExiting) return true;
        if (!m_bMinimizeHides && !DovIsHeadless()) {
            window->showMinimized();
            return true;
        }
        window->ShowMenuDisplay(false);
        // IsMenuDisplayShown judges by the buttons, so one left down would make a hidden display
        // count as shown.
        ReleaseMenuButtons();
        return true;
    case kDovMenuDisplayClose:
        if (value != 1 || window == nullptr || m_bExiting) return true;
        window->ShowMenuDisplay(false);
        ReleaseMenuButtons();
        return true;
    case eDovButtonAddress:
    case eDovButtonMenu: {
        const bool address = elementId == eDovButtonAddress;
        // The page is chosen before the window is shown, so it comes up with the right content.
        if (CDovRootMenu2* root = m_pMenus->GetRoot()) {
            if (value == 1 && address)
                root->ShowPhoneBook();
            else if (value == 1)
                root->ShowRoot();
            else if (!address)
                root->CommitEdit(); // what was typed into an entry is kept
        }
        if (window != nullptr) {
            // The menu and address buttons act as switches here: 1 shows the display and 0 hides
            // it.
            window->ShowMenuDisplay(value == 1);
            if (value == 1 && !DovIsHeadless()) window->raise();
        }
        return true;
    }
    default:
        return false;
    }
}

// Asks the two buttons rather than the window, so a display that is minimized with its button down
// still counts as shown.
bool CDovSIPUI::IsMenuDisplayShown() const {
    for (DWORD id : {static_cast<DWORD>(eDovButtonAddress), static_cast<DWORD>(eDovButtonMenu)})
        if (const CDovButton* button = m_view.m_skin.Button(id); button && button->IsDown())
            return true;
    return false;
}

void CDovSIPUI::ReleaseMenuButtons() {
    for (DWORD id :
         {static_cast<DWORD>(eDovButtonAddress), static_cast<DWORD>(eDovButtonAddress + 1)})
        if (CDovButton* button = m_view.m_skin.Button(id)) button->SetDown(false, false);
}
