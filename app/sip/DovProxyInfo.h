// CDovProxyInfo: one SIP account (who the user is, where its servers are, its policies) with
// the cleaning rules of its setters, the resolution of its servers and its own contact.
#pragma once
#include "DovContact.h"
#include "DovSIPURL.h"
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoString.h"

#include <cstdint>

constexpr int kDovMaxAccounts = 10; // accounts 0 to 9

// A record is used by one thread at a time (the SIP thread or the UI thread keep their own).
// Every setter marks the record changed when it stores a different value, so a reload can
// tell whether the account moved. Resolution blocks the calling thread on DNS.
class CDovProxyInfo {
public:
    CDovProxyInfo() { Reset(); }
    CDovProxyInfo(const CDovProxyInfo& other) { *this = other; }
    virtual ~CDovProxyInfo() { Reset(); }
    CDovProxyInfo& operator=(const CDovProxyInfo& other); // every member, changed flag included
    // Reset, then the copy.
    void CopyFrom(const CDovProxyInfo& other);

    // Empties who and where (both caches and URIs included) and the dial prefixes; enabled and
    // use voice mail 1, the tri-states -1 (automatic), direct dial and changed 0. The account
    // id, the two URLs and the further user names stay.
    void Reset();

    // Setters: true when the value was accepted; a refused value leaves the member as it was.
    bool SetServerAssignedGloballyUniqueAccountID(const CKoString& text);
    bool SetUpdateUserSettingsURL(const CKoString& text);
    bool SetProviderWebURL(const CKoString& text);
    bool SetUsername(const CKoString& text); // "first,further,..."
    bool SetAuthorizationUsername(const CKoString& text);
    bool SetDisplayName(const CKoString& text);
    bool SetPassword(const CKoString& text);
    bool SetDomain(const CKoString& text);           // a change empties both caches
    bool SetProxyServer(const CKoString& text);      // host[:port]; a change empties its cache
    bool SetOutboundSIPProxy(const CKoString& text); // host[:port]; likewise
    bool SetVoiceMailServer(const CKoString& text);
    bool SetForwardTo(const CKoString& text);
    bool SetDialPrefixes(const CKoString& text); // "prefix,field,field;..."
    void SetUseVoiceMail(bool value);
    void SetSendInternalIP(int32_t value);
    void SetShouldUseOutboundSIPProxy(int32_t value);
    void SetEnabled(bool value);
    void SetShouldRegisterValue(int32_t value);
    void SetDirectDialIP(bool value);

    CKoString GetServerAssignedGloballyUniqueAccountID() const { return m_cAccountID; }
    CKoString GetUpdateUserSettingsURL() const { return m_cUpdateUserSettingsURL; }
    CKoString GetProviderWebURL() const { return m_cProviderWebURL; }
    CKoString GetUsername() const { return m_cUsername; }
    CKoString GetUsernames() const;             // the user name and the further ones, joined by ","
    CKoString GetAuthorizationUsername() const; // the user name when none is set
    CKoString GetDisplayName() const { return m_cDisplayName; }
    CKoString GetPassword() const { return m_cPassword; }
    CKoString GetDomain() const { return m_cDomain; }
    CKoString GetProxyServer() const { return m_cProxyServer; }
    CKoString GetOutboundSIPProxy() const { return m_cOutboundSIPProxy; }
    CDovSIPURL GetVoiceMailServer() const { return m_VoiceMailServer; }
    CDovSIPURL GetForwardTo() const { return m_ForwardTo; }
    bool GetUseVoiceMail() const { return m_bUseVoiceMail; }
    bool IsEnabled() const { return m_bEnabled; }
    bool IsDirectDialIP() const { return m_bDirectDialIP; }
    int32_t GetSendInternalIP() const { return m_nSendInternalIP; }
    int32_t GetShouldRegisterValue() const { return m_nShouldRegister; }
    int32_t GetShouldUseOutboundSIPProxy() const { return m_nShouldUseOutboundSIPProxy; }
    // Groups of three texts per entry: the prefix and two further fields.
    const CKoList<CKoString>& GetDialPrefixes() const { return m_DialPrefixes; }
    CKoString GetDialPrefixesText() const; // "a,b,c;d,,"
    bool IsChanged() const { return m_bChanged; }
    void SetChanged(bool changed) { m_bChanged = changed; }

    bool IsValid() const;
    bool ShouldRegister() const;
    bool HasProxyAddress();
    bool HasVoiceMail() const { return m_bUseVoiceMail && !m_VoiceMailServer.IsEmpty(); }
    bool HasForwardTo() const { return !m_bUseVoiceMail && !m_ForwardTo.IsEmpty(); }
    bool ShouldSendInternalIP(uint32_t natMode, const CKoIPAddress& server);
    bool ShouldUseOutboundProxy(uint32_t natMode);

    // The proxy's (outbound proxy's) addresses in the order to try them; empty when none
    // resolves. With useCache a filled cache answers without DNS.
    void ResolveBySRV(CKoList<CKoIPAddress>& out, bool useCache);
    void ResolveOutboundBySRV(CKoList<CKoIPAddress>& out, bool useCache);
    void ClearOutboundAddressCache() { m_OutboundAddressCache.RemoveAll(); }
    // The address (its IPv4 part) is one of the proxy's or the outbound proxy's.
    bool IsServerAddress(const CKoIPAddress& address);

    // The account's address of record: user @ domain, or, when there is no domain, @ the
    // address and port of the phone.
    CDovContact BuildAccountContact(uint32_t natMode, const CKoIPAddress& burrowSIP,
                                    const CKoIPAddress& local) const;
    // The user agent's own URI for a request to server (Via, Contact).
    CDovSIPURL BuildLocalURL(uint32_t natMode, const CKoIPAddress& burrowSIP,
                             const CKoIPAddress& publicAddress, const CKoIPAddress& local,
                             bool rport, const CKoIPAddress& server, uint16_t mappedPort);

    // Text cleaners, also used by the account dialogs; they change text in place.
    static void CleanCredential(CKoString& text);
    static void CleanUsername(CKoString& text, const CKoString& fallback);
    static void CleanDisplayName(CKoString& text);
    static void CleanHostName(CKoString& text, const CKoString& fallback, bool keepPort);

private:
    bool SetHost(CKoString& member, const CKoString& text, bool keepPort);
    bool SetURL(CDovSIPURL& member, const CKoString& text);
    void Store(CKoString& member, const CKoString& value);
    template <class T> void StoreValue(T& member, T value) {
        if (member != value) m_bChanged = true;
        member = value;
    }

    bool m_bEnabled = true;
    CKoString m_cAccountID;
    CKoString m_cUpdateUserSettingsURL;
    CKoString m_cProviderWebURL;
    CKoString m_cUsername;
    CKoString m_cAuthorizationUsername;
    CKoString m_cDisplayName;
    CKoString m_cPassword;
    CKoString m_cDomain;
    CKoList<CKoIPAddress> m_ProxyAddressCache{10};
    CKoString m_cProxyServer;
    CKoList<CKoIPAddress> m_OutboundAddressCache{10};
    CKoString m_cOutboundSIPProxy;
    CDovSIPURL m_VoiceMailServer;
    CDovSIPURL m_ForwardTo;
    bool m_bUseVoiceMail = true;
    CKoList<CKoString> m_Usernames{10};
    int32_t m_nSendInternalIP = -1;
    int32_t m_nShouldRegister = -1;
    int32_t m_nShouldUseOutboundSIPProxy = -1;
    bool m_bDirectDialIP = false;
    CKoList<CKoString> m_DialPrefixes{10};
    bool m_bChanged = false;
};

// One field of a dial-prefix list (see SetDialPrefixes): text loses the field and a ","
// after it; a separator stays in front for the next call. With skip one leading separator
// is stepped over first.
CKoString DovTakeDialPrefixField(CKoString& text, const char* separator, bool skip);

// Fills record from the "general:" settings of account index (0 to 9; 1 to 9 append the
// number to each key) under the settings lock. Strict (lenient false): a refused value or an
// invalid account Resets the record and gives false. changed receives whether this load
// changed the record. Any thread.
bool DovLoadProxyInfo(int index, CDovProxyInfo& record, bool lenient, bool* changed);
