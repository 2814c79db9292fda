// CDovHTTPCalls: the lifetime phases and the web-service calls, each one HTTP exchange
// through the shell's request helper with its URL expanded from the configured template.
#include "DovHTTPCalls.h"

#include "DovHTTPRequest.h"
#include "DovINIText.h"
#include "DovJPEGDecoder.h"
#include "DovOpenURL.h"
#include "DovSettings.h"
#include "DovURLTemplate.h"
#include "DovWebForms.h"
#include "KoAlloc.h"
#include "KoProxyRegistrar.h"
#include "PlatformThread.h"

namespace {

// Takes a reference on the proxy it returns, which the caller must give back through LetGo. A
// failed lookup comes back as null and is not reported any other way.
template <class I> I* LookUpPeer(const char* key) {
    auto* peer = static_cast<I*>(KoGetProxyRegistrar()->LookupProxy(key));
    if (peer != nullptr) peer->Reference();
    return peer;
}

// Clearing the caller's pointer makes a second call harmless, which matters because both Done and
// the destructor release the same two members.
template <class I> void LetGo(I** peer) {
    if (*peer != nullptr) (*peer)->Unreference();
    *peer = nullptr;
}

// The interface methods take raw string pointers that may be null; this turns null into an empty
// string before any escaping, expansion or splitting.
CKoString Text(const char* text) {
    return CKoString(text != nullptr ? text : "");
}

} // namespace

CDovHTTPCalls::CDovHTTPCalls()
    : m_fnPause([](DWORD ms) { platform::SleepMs(ms); }),
      m_fnOpen([](const CKoString& url) { DovOpenURL(url); }) {}

// Has work left only when phase 5 did not run; after it both pointers are already null.
CDovHTTPCalls::~CDovHTTPCalls() {
    LetGo(&m_pSIPProtocol);
    LetGo(&m_pUI);
}

HRESULT CDovHTTPCalls::Init(int phase) {
    // The pointers are overwritten without releasing earlier ones, so phase 1 must not run twice
    // without a phase 5 between. A failed lookup does not fail Init.
    if (phase == 1) {
        m_pSIPProtocol = LookUpPeer<IDovSIPProtocol>(KEYTEXT_IDovSIPProtocol);
        m_pUI = LookUpPeer<IDovSIPUI>(KEYTEXT_IDovSIPUI);
    }
    return CKoLifeTime::Init(phase);
}

HRESULT CDovHTTPCalls::Done(int phase) {
    if (phase == 5) {
        // Calls still queued run afterwards; with no UI their answers are dropped.
        m_bClosing = true;
        // LetGo nulls the members, and the m_pUI tests in the calls depend on that. Only
        // CheckForMessages looks at m_bClosing; the other calls still run their exchange.
        LetGo(&m_pSIPProtocol);
        LetGo(&m_pUI);
    }
    return CKoLifeTime::Done(phase);
}

// ---- common steps

CKoString CDovHTTPCalls::ExpandURL(const CKoString& url) const {
    // The cookie step's output is the template step's input, so the order decides what the second
    // pass gets to see.
    return DovExpandURLTemplate(DovExpandCookies(url), m_dwNATMode);
}

// A null body passes no data to the helper. The answer is emptied first, so after any failure the
// caller holds an empty string and not an older reply. A successful exchange with an empty reply
// also returns false.
bool CDovHTTPCalls::Request(const CKoString& url, const CKoString* body, DWORD timeoutMs,
                            CKoString* answer) {
    answer->Empty();
    if (!DovIsWebURL(url)) return false;
    BYTE* response = nullptr;
    DWORD length = 0;
    const char* data = body != nullptr ? body->GetString() : nullptr;
    const DWORD dataLength = body != nullptr ? static_cast<DWORD>(body->GetLength()) : 0;
    // The two flags ask for a fetch that bypasses the cache and stores nothing in it, so repeating
    // a call with the same URL gets a current answer.
    bool ok = DovHTTPRequest(url, data, dataLength, &response, &length, timeoutMs, true, nullptr,
                             nullptr, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE);
    // The response is a counted block, so its length goes along instead of relying on a
    // terminating zero.
    if (ok && response != nullptr && length > 0)
        *answer = CKoString(reinterpret_cast<const char*>(response), static_cast<int>(length));
    KoFree(&response);
    return ok && !answer->IsEmpty();
}

void CDovHTTPCalls::OpenURL(const CKoString& url) {
    if (url.IsEmpty()) return;
    const CKoString expanded = ExpandURL(url);
    // The scheme is tested on the expanded text because that is the string handed to the browser;
    // placeholders may have changed it.
    if (DovIsWebURL(expanded) && m_fnOpen) m_fnOpen(expanded);
}

void CDovHTTPCalls::Pause(DWORD ms) {
    if (m_fnPause) m_fnPause(ms);
}

// ---- calls

HRESULT CDovHTTPCalls::CheckForMessages() {
    if (m_bClosing || m_pUI == nullptr) return S_OK;
    const CKoString url =
        ExpandURL(DovGetSetting("message_window_settings:CheckForMessagesURL", ""));
    if (url.IsEmpty()) return S_OK;
    CKoString answer;
    if (Request(url, nullptr, 0, &answer)) m_pUI->NotifyMessagesAvailable(answer.GetString(), 0);
    return S_OK;
}

// The stored mode feeds both URL expansion and the NAT form field. For example, (0, 3) stores 3,
// and a following (1, 0) leaves it at 3.
HRESULT CDovHTTPCalls::NotifyNATMode(BYTE bDiscovering, DWORD dwMode) {
    // While discovery runs the last final mode stays in force.
    if (bDiscovering == 0) m_dwNATMode = dwMode;
    return S_OK;
}

// A URL passed in wins over the configured one. The result is S_OK either way; the UI learns of a
// failure from the null it receives.
HRESULT CDovHTTPCalls::GetProvisioningIniData(const char* pszURL) {
    // The configured provisioning URL is used as it stands, without expansion.
    CKoString url = Text(pszURL);
    if (url.IsEmpty()) url = DovGetSetting("provisioning:ProvisioningURL", "");
    CKoString answer;
    if (Request(url, nullptr, 0, &answer)) {
        if (m_pUI != nullptr) m_pUI->NotifyProvisioningIniData(answer.GetString());
        return S_OK;
    }
    if (m_pUI != nullptr) m_pUI->NotifyProvisioningIniData(nullptr);
    // The UI is told first, then this thread blocks, so a retry the UI queues at once still waits
    // out the 2000 ms.
    Pause(kProvisioningRetryPauseMs);
    return S_OK;
}

// Calls the helper directly instead of Request because the answer is binary data for the decoder,
// not text.
HRESULT CDovHTTPCalls::GetProvisioningSecurityJPG(const char* pszURL) {
    const CKoString url = ExpandURL(Text(pszURL));
    BYTE* response = nullptr;
    DWORD length = 0;
    bool delivered = false;
    if (DovIsWebURL(url) &&
        DovHTTPRequest(url, nullptr, 0, &response, &length, 0, true, nullptr, nullptr,
                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE) &&
        length > 0) {
        CDovJPEGDecoder decoder(response, length);
        STDovBitmap* bitmap = decoder.TakeBitmap();
        BYTE* pixels = nullptr;
        DWORD pixelBytes = 0;
        // Bitmap and pixels are both taken out of the decoder, so from here this method must
        // either hand over the pair or free it.
        decoder.TakePixels(&pixels, &pixelBytes);
        if (m_pUI != nullptr && bitmap != nullptr) {
            // The UI owns both from here on.
            m_pUI->NotifyProvisioningSecurityJPG(bitmap, pixels);
            delivered = true;
        } else {
            KoFree(&bitmap);
            KoFree(&pixels);
        }
    }
    // Stands after the decoder's block, so the decoder is gone before the buffer it was given is
    // released.
    KoFree(&response);
    // Reached with false for a refused URL, a failed or empty fetch, an undecodable picture, or no
    // UI; the pause applies in each case.
    if (!delivered) {
        if (m_pUI != nullptr) m_pUI->NotifyProvisioningSecurityJPG(nullptr, nullptr);
        Pause(kPictureRetryPauseMs);
    }
    return S_OK;
}

// Builds one form that goes out either as a POST body or as part of the URL. Values are escaped
// one by one, so an '&' inside a name cannot start a new field.
HRESULT CDovHTTPCalls::CreateProvisioningAccount(const char* pszURL, const char* pszSecurityID,
                                                 const char* pszFullName, const char* pszEmail,
                                                 const char* pszCountryID,
                                                 const char* pszPassword) {
    CKoString firstName;
    CKoString lastName;
    DovSplitFullName(Text(pszFullName), &firstName, &lastName);
    const bool post = DovGetSettingInt("provisioning:ProvisioningPOST", 1) != 0;
    CKoString url = ExpandURL(Text(pszURL));
    CKoString body;
    // Each field brings its own leading '&', so the form can follow an existing query: "page?x=1"
    // becomes "page?x=1&SecurityID=7&FirstName=..." in the GET case.
    body += "&SecurityID=";
    body += DovEscapeURLValue(Text(pszSecurityID));
    body += "&FirstName=";
    body += DovEscapeURLValue(firstName);
    body += "&LastName=";
    body += DovEscapeURLValue(lastName);
    body += "&FirstNameLastName=";
    body += DovEscapeURLValue(Text(pszFullName));
    body += "&Email=";
    body += DovEscapeURLValue(Text(pszEmail));
    body += "&Address=";
    body += "&CountryID=";
    body += DovEscapeURLValue(Text(pszCountryID));
    body += "&Password=";
    body += DovEscapeURLValue(Text(pszPassword));
    body += "&NAT=";
    body += CKoString(static_cast<unsigned>(m_dwNATMode));
    CKoString answer;
    bool ok = false;
    if (post) {
        // Takes both strings by pointer and may change both, so it must come after expansion and
        // before Request.
        DovMoveQueryToBody(&url, &body);
        ok = Request(url, &body, 0, &answer);
    } else {
        // The form rides on the URL as it stands; no '?' is added.
        ok = Request(url + body, nullptr, 0, &answer);
    }
    if (m_pUI != nullptr)
        m_pUI->NotifyProvisioningAccountCreated(ok ? answer.GetString() : nullptr, 1);
    return S_OK;
}

HRESULT CDovHTTPCalls::CreateProvisioningAccountFromURL(const char* pszURL) {
    CKoString answer;
    const bool ok = Request(ExpandURL(Text(pszURL)), nullptr, 0, &answer);
    if (m_pUI != nullptr)
        m_pUI->NotifyProvisioningAccountCreated(ok ? answer.GetString() : nullptr, 1);
    return S_OK;
}

HRESULT CDovHTTPCalls::LoadCustomLoginSettings(DWORD dwServer, const char* pszDisplayName,
                                               const char* pszUserName, const char* pszAuthUserName,
                                               const char* pszPassword) {
    CKoString key("custom_login:Server");
    // Server 1 uses the bare key "custom_login:Server"; any other number is appended, so 2 reads
    // "custom_login:Server2".
    if (dwServer != 1) key += CKoString(static_cast<unsigned>(dwServer));
    CKoString url = ExpandURL(DovGetSetting(key, ""));
    if (url.IsEmpty()) {
        if (m_pUI != nullptr) m_pUI->NotifyCustomLoginFailed(dwServer);
        return S_OK;
    }
    const DWORD timeoutMs =
        static_cast<DWORD>(DovGetSettingInt("custom_login:ConnectionTimeoutMilliseconds", 0));
    CKoString body("&");
    body += "DisplayName=" + DovEscapeURLValue(Text(pszDisplayName)) + "&";
    body += "Username=" + DovEscapeURLValue(Text(pszUserName)) + "&";
    body += "AuthorizationUser=" + DovEscapeURLValue(Text(pszAuthUserName)) + "&";
    body += "Password=" + DovEscapeURLValue(Text(pszPassword)) + "&";
    body += "NAT=" + CKoString(static_cast<unsigned>(m_dwNATMode));
    DovMoveQueryToBody(&url, &body);
    CKoString answer;
    if (Request(url, &body, timeoutMs, &answer)) {
        // A successful login answer reaches the UI through the same notification as a created
        // account; failures carry dwServer, so the UI knows which server failed.
        if (m_pUI != nullptr) m_pUI->NotifyProvisioningAccountCreated(answer.GetString(), 1);
    } else if (m_pUI != nullptr) {
        m_pUI->NotifyCustomLoginFailed(dwServer);
    }
    return S_OK;
}

// A missing URL, a failed exchange or an empty answer passes silently, with no notification to the
// UI.
HRESULT CDovHTTPCalls::UpdateBalance(const char* pszUserName, const char* pszPassword) {
    CKoString url = DovGetSetting("balance_text:href", "");
    if (url.IsEmpty()) return S_OK;
    url = ExpandURL(url);
    CKoString body = "&Username=" + DovEscapeURLValue(Text(pszUserName)) +
                     "&Password=" + DovEscapeURLValue(Text(pszPassword));
    DovMoveQueryToBody(&url, &body);
    CKoString answer;
    if (Request(url, &body, 0, &answer) && m_pUI != nullptr)
        m_pUI->NotifyBalanceUpdated(answer.GetString());
    return S_OK;
}

// Works in two steps: fetch a session ID with the credentials in the body, then open the page with
// that ID filled in. If the first step fails, the page is still opened from the bare template.
HRESULT CDovHTTPCalls::OpenURLWithSessionKey(const char* pszUserName, const char* pszPassword,
                                             const char* pszURLTemplate) {
    const CKoString urlTemplate = Text(pszURLTemplate);
    CKoString url = DovGetSetting("custom_login:ObtainSessionIDURL", "");
    if (!url.IsEmpty()) {
        url = ExpandURL(url);
        CKoString body = "&Username=" + DovEscapeURLValue(Text(pszUserName)) +
                         "&Password=" + DovEscapeURLValue(Text(pszPassword));
        DovMoveQueryToBody(&url, &body);
        CKoString answer;
        if (Request(url, &body, 0, &answer)) {
            CDovSettingsMap map(true, 17, 10);
            DovParseINIText(answer.GetString(), static_cast<size_t>(answer.GetLength()), &map, true,
                            true);
            CKoString sessionID;
            map.Lookup(CKoString(kDovNoSection) + ":SessionID", sessionID);
            // The page's URL is expanded once more when it is opened: a '$' from the server
            // must not form a placeholder that pulls a stored password into it.
            sessionID.Replace("$", "%24");
            CKoString page = urlTemplate;
            // Must follow the '$' escaping and precede OpenURL, which expands the text again. An
            // ID of "ab$c" lands in the page URL as "ab%24c". The two spellings are replaced
            // separately.
            page.Replace("$sessionID$", sessionID.GetString());
            page.Replace("$sessionid$", sessionID.GetString());
            if (!page.IsEmpty()) {
                OpenURL(page);
                return S_OK;
            }
        }
    }
    // Reached when no session URL is configured, the exchange failed, or the template is empty; in
    // the last case OpenURL returns without doing anything.
    OpenURL(urlTemplate);
    return S_OK;
}
