// Settings changed behind the phone's back (a dialog, the menus, a provisioning answer): each
// kind names the part of the phone that reads its settings again.
#include "DovSIPUI.h"

#include "DovProxyInfo.h"
#include "DovSoftdialModule.h"

#include <QGuiApplication>

namespace {
// The wait cursor while the network and the components re-read their settings; without a
// Qt application there is no cursor to change.
class CDovHourglassSection {
public:
    CDovHourglassSection() : m_bSet(QGuiApplication::instance() != nullptr) {
        if (m_bSet) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~CDovHourglassSection() {
        if (m_bSet) QGuiApplication::restoreOverrideCursor();
    }
    CDovHourglassSection(const CDovHourglassSection&) = delete;
    CDovHourglassSection& operator=(const CDovHourglassSection&) = delete;

private:
    bool m_bSet;
};
} // namespace

HRESULT CDovSIPUI::NotifyReloadSettingsByType(DWORD dwKind) {
    // Half a phone reloading would leave the others on the old settings.
    if (m_pAudioManager == nullptr || m_pRTPManager == nullptr || m_pSIPProtocol == nullptr ||
        m_pBurrow == nullptr || m_pMurmur == nullptr)
        return S_OK;
    switch (dwKind) {
    case 0: { // the network, the window, the menus' look and the media and SIP components
        CDovHourglassSection hourglass;
        if (CDovSoftdialModule* module = DovGetModule()) module->ConfigureNetwork();
        LoadUISettings();
        if (m_pMenus) m_pMenus->ApplyMenuStyle();
        m_pAudioManager->NotifyReloadSettings();
        m_pRTPManager->NotifyReloadSettings();
        m_pSIPProtocol->NotifyReloadSettings();
        break;
    }
    case 1: // the accounts: registrations start over
        m_registeredAccounts.clear();
        LoadAccounts();
        m_pSIPProtocol->NotifySettingsChanged();
        break;
    case 2: // the tunnel and the firewall mode
        m_pBurrow->NotifyReloadSettings();
        m_pSIPProtocol->NotifySettingsChanged();
        break;
    case 3: // the menus' bound settings and the launch-at-logon item
        if (m_pMenus) {
            m_pMenus->ReloadMenuSettings();
            m_pMenus->UpdateLaunchItem();
        }
        break;
    case 4: // the audio-message service
        m_pMurmur->NotifyReloadSettings();
        break;
    default:
        break;
    }
    return S_OK;
}

void CDovSIPUI::LoadAccounts() {
    // The number shown while nothing is dialled: the first usable account's user name.
    m_sRegisteredNumber = CKoString();
    for (int index = 0; index < 10 && m_sRegisteredNumber.IsEmpty(); ++index) {
        CDovProxyInfo account;
        if (DovLoadProxyInfo(index, account, true, nullptr) && account.IsValid() &&
            account.IsEnabled())
            m_sRegisteredNumber = account.GetUsername();
    }
}
