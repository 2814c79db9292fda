// CDovHTTPCalls, the web-calls component: fetches server messages, provisioning data and its
// security picture, creates provisioning accounts, logs in through the custom login service,
// fetches the balance and opens pages that need a session key. Answers go to the UI.
#pragma once
#include "DovIfaceIDovHTTPCalls.h"
#include "DovIfaceIDovSIPProtocol.h"
#include "DovIfaceIDovSIPUI.h"
#include "DovInterfaceMap.h"
#include "KoLifeTime.h"
#include "KoString.h"
#include "KoTimer.h"

#include <functional>

// Constructed on the main thread before any component thread exists, with no arguments and
// without calling another component; its proxy declarations then bind it to its thread,
// where every call and lifetime phase runs. Released with Unreference.
//
// Each call runs its HTTP exchange to the end on the component's thread, blocking it, and
// answers (where it answers) through the UI's proxy. URLs may carry passwords, cookies and
// session keys: they are never logged, and only http and https URLs are fetched or opened.
class CDovHTTPCalls : public CKoLifeTime, public CKoNothingIKoTimerSink, public IDovHTTPCalls {
public:
    CDovHTTPCalls();

    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CDovHTTPCalls)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
    KO_INTERFACE_MAP_ENTRY(IDovHTTPCalls)

    // Phase 1 looks up the SIP protocol's and the UI's proxies; phase 5 lets them go.
    HRESULT Init(int phase) override;
    HRESULT Done(int phase) override;

    HRESULT CheckForMessages() override;
    HRESULT NotifyNATMode(BYTE bDiscovering, DWORD dwMode) override;
    HRESULT GetProvisioningIniData(const char* pszURL) override;
    HRESULT GetProvisioningSecurityJPG(const char* pszURL) override;
    HRESULT CreateProvisioningAccount(const char* pszURL, const char* pszSecurityID,
                                      const char* pszFullName, const char* pszEmail,
                                      const char* pszCountryID, const char* pszPassword) override;
    HRESULT CreateProvisioningAccountFromURL(const char* pszURL) override;
    HRESULT LoadCustomLoginSettings(DWORD dwServer, const char* pszDisplayName,
                                    const char* pszUserName, const char* pszAuthUserName,
                                    const char* pszPassword) override;
    HRESULT UpdateBalance(const char* pszUserName, const char* pszPassword) override;
    HRESULT OpenURLWithSessionKey(const char* pszUserName, const char* pszPassword,
                                  const char* pszURLTemplate) override;

    // Stand-ins for tests, set before the component is bound to its thread: how the thread
    // pauses after a failed fetch [ms], and how a page is opened in the user's browser.
    void SetPauseFunction(std::function<void(DWORD)> pause) { m_fnPause = std::move(pause); }
    void SetURLOpener(std::function<void(const CKoString&)> open) { m_fnOpen = std::move(open); }

    // The pauses after failed fetches [ms].
    static constexpr DWORD kProvisioningRetryPauseMs = 2000;
    static constexpr DWORD kPictureRetryPauseMs = 500;

protected:
    ~CDovHTTPCalls() override;

private:
    CKoString ExpandURL(const CKoString& url) const;
    // One exchange: a POST of body when post, else a GET; true with a non-empty answer.
    bool Request(const CKoString& url, const CKoString* body, DWORD timeoutMs, CKoString* answer);
    void OpenURL(const CKoString& url);
    void Pause(DWORD ms);

    IDovSIPProtocol* m_pSIPProtocol = nullptr; // held, not called
    IDovSIPUI* m_pUI = nullptr;                // receives every answer; none when null
    DWORD m_dwNATMode = 0;                     // last final NAT mode, 0 until the first
    bool m_bClosing = false;                   // from phase 5 on
    std::function<void(DWORD)> m_fnPause;
    std::function<void(const CKoString&)> m_fnOpen;
};
