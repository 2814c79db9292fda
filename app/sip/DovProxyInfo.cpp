// CDovProxyInfo: copying, reset, the plain setters and getters and the account predicates.
#include "DovProxyInfo.h"

namespace {

constexpr const char* kTrimSet = " \n\t";

CKoString Trimmed(const CKoString& text) {
    CKoString out = text;
    out.TrimLeft(kTrimSet, false);
    out.TrimRight(kTrimSet, false);
    return out;
}

} // namespace

CDovProxyInfo& CDovProxyInfo::operator=(const CDovProxyInfo& other) {
    if (this == &other) return *this;
    m_bEnabled = other.m_bEnabled;
    m_cAccountID = other.m_cAccountID;
    m_cUpdateUserSettingsURL = other.m_cUpdateUserSettingsURL;
    m_cProviderWebURL = other.m_cProviderWebURL;
    m_cUsername = other.m_cUsername;
    m_cAuthorizationUsername = other.m_cAuthorizationUsername;
    m_cDisplayName = other.m_cDisplayName;
    m_cPassword = other.m_cPassword;
    m_cDomain = other.m_cDomain;
    m_ProxyAddressCache = other.m_ProxyAddressCache;
    m_cProxyServer = other.m_cProxyServer;
    m_OutboundAddressCache = other.m_OutboundAddressCache;
    m_cOutboundSIPProxy = other.m_cOutboundSIPProxy;
    m_VoiceMailServer = other.m_VoiceMailServer;
    m_ForwardTo = other.m_ForwardTo;
    m_bUseVoiceMail = other.m_bUseVoiceMail;
    m_Usernames = other.m_Usernames;
    m_nSendInternalIP = other.m_nSendInternalIP;
    m_nShouldRegister = other.m_nShouldRegister;
    m_nShouldUseOutboundSIPProxy = other.m_nShouldUseOutboundSIPProxy;
    m_bDirectDialIP = other.m_bDirectDialIP;
    m_DialPrefixes = other.m_DialPrefixes;
    m_bChanged = other.m_bChanged;
    return *this;
}

void CDovProxyInfo::CopyFrom(const CDovProxyInfo& other) {
    Reset();
    *this = other;
}

void CDovProxyInfo::Reset() {
    for (CKoString* text : {&m_cUsername, &m_cAuthorizationUsername, &m_cDisplayName, &m_cPassword,
                            &m_cDomain, &m_cProxyServer, &m_cOutboundSIPProxy})
        text->Empty();
    m_ProxyAddressCache.RemoveAll();
    m_OutboundAddressCache.RemoveAll();
    m_VoiceMailServer.Reset();
    m_ForwardTo.Reset();
    m_DialPrefixes.RemoveAll();
    m_bEnabled = true;
    m_bUseVoiceMail = true;
    m_nSendInternalIP = -1;
    m_nShouldRegister = -1;
    m_nShouldUseOutboundSIPProxy = -1;
    m_bDirectDialIP = false;
    m_bChanged = false;
}

void CDovProxyInfo::Store(CKoString& member, const CKoString& value) {
    if (member.Compare(value) != 0) m_bChanged = true;
    member = value;
}

bool CDovProxyInfo::SetServerAssignedGloballyUniqueAccountID(const CKoString& text) {
    Store(m_cAccountID, text);
    return true;
}

bool CDovProxyInfo::SetUpdateUserSettingsURL(const CKoString& text) {
    Store(m_cUpdateUserSettingsURL, text);
    return true;
}

bool CDovProxyInfo::SetProviderWebURL(const CKoString& text) {
    Store(m_cProviderWebURL, text);
    return true;
}

bool CDovProxyInfo::SetAuthorizationUsername(const CKoString& text) {
    CKoString clean = Trimmed(text);
    CleanCredential(clean);
    Store(m_cAuthorizationUsername, clean);
    return true;
}

bool CDovProxyInfo::SetPassword(const CKoString& text) {
    CKoString clean = Trimmed(text);
    clean.MakeSecret(); // before the edits, so none of them leaves a copy on the heap
    CleanCredential(clean);
    Store(m_cPassword, clean);
    return true;
}

bool CDovProxyInfo::SetDisplayName(const CKoString& text) {
    CKoString clean = text;
    CleanDisplayName(clean);
    if (!text.IsEmpty() && clean.IsEmpty()) return false;
    Store(m_cDisplayName, clean);
    return true;
}

// Host setters: the old value is the fallback, so an invalid host keeps it.
bool CDovProxyInfo::SetHost(CKoString& member, const CKoString& text, bool keepPort) {
    CKoString clean = Trimmed(text);
    if (clean.IsEmpty()) {
        Store(member, clean);
        return true;
    }
    CleanHostName(clean, member, keepPort);
    if (clean.IsEmpty()) return false;
    Store(member, clean);
    return true;
}

bool CDovProxyInfo::SetDomain(const CKoString& text) {
    CKoString old = m_cDomain;
    bool accepted = SetHost(m_cDomain, text, false);
    if (m_cDomain.Compare(old) != 0) {
        m_ProxyAddressCache.RemoveAll();
        m_OutboundAddressCache.RemoveAll();
    }
    return accepted;
}

bool CDovProxyInfo::SetProxyServer(const CKoString& text) {
    CKoString old = m_cProxyServer;
    bool accepted = SetHost(m_cProxyServer, text, true);
    if (m_cProxyServer.Compare(old) != 0) m_ProxyAddressCache.RemoveAll();
    return accepted;
}

bool CDovProxyInfo::SetOutboundSIPProxy(const CKoString& text) {
    CKoString old = m_cOutboundSIPProxy;
    bool accepted = SetHost(m_cOutboundSIPProxy, text, true);
    if (m_cOutboundSIPProxy.Compare(old) != 0) m_OutboundAddressCache.RemoveAll();
    return accepted;
}

// The scheme is compared ignoring case for the prefix test only: "SIP:..." gets no prefix
// and then does not parse, as the URI grammar of the phone wants a lower-case scheme.
bool CDovProxyInfo::SetURL(CDovSIPURL& member, const CKoString& text) {
    CKoString clean = Trimmed(text);
    CKoString before = member.ToString();
    if (clean.IsEmpty()) {
        member.Reset();
    } else {
        if (clean.Left(4).Compare("sip:", true) != 0) clean = CKoString("sip:") + clean;
        CDovSIPURL parsed(clean.GetString());
        if (parsed.IsEmpty()) return false;
        member = parsed;
    }
    if (member.ToString().Compare(before) != 0) m_bChanged = true;
    return true;
}

bool CDovProxyInfo::SetVoiceMailServer(const CKoString& text) {
    return SetURL(m_VoiceMailServer, text);
}

bool CDovProxyInfo::SetForwardTo(const CKoString& text) {
    return SetURL(m_ForwardTo, text);
}

void CDovProxyInfo::SetUseVoiceMail(bool value) {
    StoreValue(m_bUseVoiceMail, value);
}
void CDovProxyInfo::SetSendInternalIP(int32_t value) {
    StoreValue(m_nSendInternalIP, value);
}
void CDovProxyInfo::SetShouldUseOutboundSIPProxy(int32_t value) {
    StoreValue(m_nShouldUseOutboundSIPProxy, value);
}
void CDovProxyInfo::SetEnabled(bool value) {
    StoreValue(m_bEnabled, value);
}
void CDovProxyInfo::SetShouldRegisterValue(int32_t value) {
    StoreValue(m_nShouldRegister, value);
}
void CDovProxyInfo::SetDirectDialIP(bool value) {
    StoreValue(m_bDirectDialIP, value);
}

CKoString CDovProxyInfo::GetUsernames() const {
    CKoString out = m_cUsername;
    for (const CKoString& name : m_Usernames) {
        if (!out.IsEmpty()) out += ",";
        out += name;
    }
    return out;
}

CKoString CDovProxyInfo::GetAuthorizationUsername() const {
    return m_cAuthorizationUsername.IsEmpty() ? m_cUsername : m_cAuthorizationUsername;
}

bool CDovProxyInfo::IsValid() const {
    if (m_cDisplayName.IsEmpty()) return false;
    return m_bDirectDialIP || (!m_cDomain.IsEmpty() && !m_cUsername.IsEmpty());
}

bool CDovProxyInfo::ShouldRegister() const {
    return !m_bDirectDialIP && m_nShouldRegister != 0;
}

bool CDovProxyInfo::HasProxyAddress() {
    if (!IsValid() || !m_bEnabled || m_bDirectDialIP) return false;
    CKoList<CKoIPAddress> addresses(10);
    ResolveBySRV(addresses, true);
    return !addresses.IsEmpty();
}
