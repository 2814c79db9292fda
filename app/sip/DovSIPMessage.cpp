// CDovSIPMessage: construction, reset and clear, and the accessors of its owned members.
#include "DovSIPMessage.h"

#include <initializer_list>
#include <new>

CDovSIPBody& CDovSIPBody::operator=(const char* text) {
    if (text == nullptr)
        m_Bytes.clear();
    else
        m_Bytes = text;
    return *this;
}

CDovSIPBody& CDovSIPBody::operator=(const CKoString& text) {
    m_Bytes.assign(text.GetString(), static_cast<size_t>(text.GetLength()));
    return *this;
}

void CDovSIPBody::Assign(const char* bytes, size_t length) {
    if (length > 0x7FFFFFFFu) throw std::bad_alloc(); // never a body cut short
    m_Bytes.assign(bytes, length);
}

CDovSIPBody::operator CKoString() const {
    return CKoString(m_Bytes.c_str());
}

namespace {

// Clear runs before every parse: the records are emptied member by member, with no
// temporaries. Reset sets their flags and numbers.
void ClearTexts(std::initializer_list<CKoString*> texts) {
    for (CKoString* text : texts)
        text->Empty();
}

void ClearCredentials(TDigestCredentials& c) {
    ClearTexts({&c.m_cUsername, &c.m_cRealm, &c.m_cNonce, &c.m_cURI, &c.m_cResponse, &c.m_cDigest,
                &c.m_cAlgorithm, &c.m_cOpaque, &c.m_cQop, &c.m_cCNonce, &c.m_cNC});
}

void ClearChallenge(TDigestChallenge& c) {
    ClearTexts({&c.m_cRealm, &c.m_cDomain, &c.m_cNonce, &c.m_cOpaque, &c.m_cAlgorithm, &c.m_cQop,
                &c.m_cScheme});
}

} // namespace

CDovSIPMessage::CDovSIPMessage() {
    Clear();
}

CDovSIPMessage::CDovSIPMessage(uint32_t method, const CDovSIPURL& requestURI) {
    Reset();
    m_bIsRequest = true;
    m_dwMethod = method;
    m_RequestURI = requestURI;
    m_bInvalid = false;
}

CDovSIPMessage::CDovSIPMessage(uint32_t status) {
    Reset();
    m_bIsRequest = false;
    m_dwStatusCode = status;
    m_cReasonPhrase = DovSIPReasonPhrase(status);
    m_bInvalid = false;
}

CDovSIPMessage::CDovSIPMessage(const char* text) {
    Reset();
    Parse(text);
}

CDovSIPMessage::~CDovSIPMessage() {
    Clear();
}

void CDovSIPMessage::Reset() {
    m_bIsRequest = true;
    m_bCompact = false;
    m_bWriteReasonPhrase = false;
    m_dwMethod = eSIPMethodUnknown;
    m_Authorization.m_bPresent = false;
    m_ProxyAuthorization.m_bPresent = false;
    m_dwStatusCode = 0;
    m_WWWAuthenticate.m_bPresent = false;
    m_WWWAuthenticate.m_bStalePresent = false;
    m_WWWAuthenticate.m_bStale = false;
    m_ProxyAuthenticate.m_bPresent = false;
    m_ProxyAuthenticate.m_bStalePresent = false;
    m_ProxyAuthenticate.m_bStale = false;
    m_bAcceptsSDP = true;
    m_bBodyIsSDP = false;
    m_bBodyIsSipfrag = false;
    m_bHasContentLength = false;
    m_dwContentLength = 0;
    m_dwCSeq = 0xFFFFFFFF;
    m_dwCSeqMethod = eSIPMethodUnknown;
    m_bHasExpires = false;
    m_dwExpires = 0;
    m_bHasMinExpires = false;
    m_dwMinExpires = 0;
    m_bHasMaxForwards = false;
    m_dwMaxForwards = 0;
    m_bHasRetryAfter = false;
    m_dwRetryAfter = 0;
    m_SubscriptionState.m_bPresent = false;
    m_SubscriptionState.m_dwExpires = 0;
    m_SubscriptionState.m_dwRetryAfter = 0;
}

void CDovSIPMessage::Clear() {
    DeleteAll(m_Routes);
    DeleteAll(m_RecordRoutes);
    DeleteAll(m_Contacts);
    m_Vias.RemoveAll();
    m_bInvalid = true;
    m_cMethod.Empty();
    m_RequestURI.Clear();
    ClearCredentials(m_Authorization);
    ClearCredentials(m_ProxyAuthorization);
    m_cReasonPhrase.Empty();
    ClearChallenge(m_WWWAuthenticate);
    ClearChallenge(m_ProxyAuthenticate);
    m_cCallID.Empty();
    m_cCSeqMethod.Empty();
    m_cExpires.Empty();
    m_cOrganization.Empty();
    m_cRetryAfter.Empty();
    m_cSubject.Empty();
    m_cAlso.Empty();
    m_cEvent.Empty();
    m_cAllow.Empty();
    m_Replaces.Clear();
    m_cReplacesText.Empty();
    ClearTexts({&m_SubscriptionState.m_cState, &m_SubscriptionState.m_cExpires,
                &m_SubscriptionState.m_cReason, &m_SubscriptionState.m_cRetryAfter});
    m_cBody.Empty();
    m_eRefusal = eSIPRefusalNone;
    m_cRefusalReason.Empty();
    m_dwSeenHeaders = 0;
    m_dwUnreadable = 0;
    for (CDovContact** owned : {&m_pFrom, &m_pTo, &m_pReferTo, &m_pReferredBy}) {
        delete *owned;
        *owned = nullptr;
    }
    Reset();
}

void CDovSIPMessage::DeleteAll(TContactList& list) {
    for (CDovContact* contact : list)
        delete contact;
    list.RemoveAll();
}

void CDovSIPMessage::CopyOut(const TContactList& from, CKoList<CDovContact>& to) {
    to.RemoveAll();
    for (const CDovContact* contact : from)
        to.AddTail(*contact);
}

void CDovSIPMessage::CopyIn(const CKoList<CDovContact>& from, TContactList& to) {
    for (const CDovContact& contact : from)
        to.AddTail(new CDovContact(contact));
}

void CDovSIPMessage::GetOwned(const CDovContact* owned, CDovContact& contact) {
    if (owned != nullptr)
        contact = *owned;
    else
        contact.Clear();
}

void CDovSIPMessage::SetOwned(CDovContact*& owned, const CDovContact& contact) {
    CDovContact* copy = new CDovContact(contact);
    delete owned;
    owned = copy;
}

void CDovSIPMessage::GetContactURL(CDovSIPURL& url) const {
    if (m_Contacts.IsEmpty())
        url.Clear();
    else
        url = m_Contacts.GetHead()->m_URL; // empty for an entry that could not be read
}

bool CDovSIPMessage::GetContactExpires(uint32_t& expires) const {
    expires = 0;
    for (const CDovContact* contact : m_Contacts) {
        if (contact->m_bHasExpires && contact->m_dwExpires != 0 &&
            (expires == 0 || contact->m_dwExpires < expires))
            expires = contact->m_dwExpires;
    }
    return expires != 0;
}

void CDovSIPMessage::AddContactURL(const CDovSIPURL& url) {
    CDovContact contact;
    contact.m_URL = url;
    AddContact(contact);
}

void CDovSIPMessage::AddContact(const CDovContact& contact) {
    m_Contacts.AddTail(new CDovContact(contact));
}

bool CDovSIPMessage::IsTopViaUnreadable() const {
    return !m_Vias.IsEmpty() && m_Vias.GetAt(m_Vias.GetHeadPosition()).GetViaOrigin().m_bUnreadable;
}

bool CDovSIPMessage::HasUnreadableVia() const {
    for (const CDovSIPURL& via : m_Vias)
        if (via.GetViaOrigin().m_bUnreadable) return true;
    return false;
}

void CDovSIPMessage::GetTopVia(CDovSIPURL& via) const {
    if (m_Vias.IsEmpty())
        via.Clear();
    else
        via = m_Vias.GetAt(m_Vias.GetHeadPosition());
}

bool CDovSIPMessage::GetChallenge(const TDigestChallenge& from, CKoString& realm, CKoString& domain,
                                  CKoString& nonce, CKoString& opaque, bool& stalePresent,
                                  bool& stale, CKoString& algorithm, CKoString& qop) {
    if (!from.m_bPresent) return false;
    realm = from.m_cRealm;
    domain = from.m_cDomain;
    nonce = from.m_cNonce;
    opaque = from.m_cOpaque;
    stalePresent = from.m_bStalePresent;
    stale = from.m_bStale;
    algorithm = from.m_cAlgorithm;
    qop = from.m_cQop;
    return true;
}

bool CDovSIPMessage::GetWWWAuthenticate(CKoString& realm, CKoString& domain, CKoString& nonce,
                                        CKoString& opaque, bool& stalePresent, bool& stale,
                                        CKoString& algorithm, CKoString& qop) const {
    return GetChallenge(m_WWWAuthenticate, realm, domain, nonce, opaque, stalePresent, stale,
                        algorithm, qop);
}

bool CDovSIPMessage::GetProxyAuthenticate(CKoString& realm, CKoString& domain, CKoString& nonce,
                                          CKoString& opaque, bool& stalePresent, bool& stale,
                                          CKoString& algorithm, CKoString& qop) const {
    return GetChallenge(m_ProxyAuthenticate, realm, domain, nonce, opaque, stalePresent, stale,
                        algorithm, qop);
}

namespace {

void FillCredentials(TDigestCredentials& to, const CKoString& username, const CKoString& realm,
                     const CKoString& nonce, const CKoString& response, const CKoString& uri,
                     const CKoString& opaque, const CKoString& algorithm, const CKoString& qop,
                     const CKoString& cnonce, const CKoString& nc) {
    to.m_bPresent = true;
    to.m_cUsername = username;
    to.m_cRealm = realm;
    to.m_cNonce = nonce;
    to.m_cResponse = response;
    to.m_cURI = uri;
    to.m_cOpaque = opaque;
    to.m_cAlgorithm = algorithm;
    to.m_cQop = qop;
    to.m_cCNonce = cnonce;
    to.m_cNC = nc;
}

} // namespace

void CDovSIPMessage::SetAuthorization(const CKoString& username, const CKoString& realm,
                                      const CKoString& nonce, const CKoString& response,
                                      const CKoString& uri, const CKoString& opaque,
                                      const CKoString& algorithm, const CKoString& qop,
                                      const CKoString& cnonce, const CKoString& nc) {
    FillCredentials(m_Authorization, username, realm, nonce, response, uri, opaque, algorithm, qop,
                    cnonce, nc);
}

void CDovSIPMessage::SetProxyAuthorization(const CKoString& username, const CKoString& realm,
                                           const CKoString& nonce, const CKoString& response,
                                           const CKoString& uri, const CKoString& opaque,
                                           const CKoString& algorithm, const CKoString& qop,
                                           const CKoString& cnonce, const CKoString& nc) {
    FillCredentials(m_ProxyAuthorization, username, realm, nonce, response, uri, opaque, algorithm,
                    qop, cnonce, nc);
}

void CDovSIPMessage::GetSubscriptionState(bool& present, CKoString& state, uint32_t& expires,
                                          CKoString& expiresText, CKoString& reason,
                                          uint32_t& retryAfter, CKoString& retryAfterText) const {
    present = m_SubscriptionState.m_bPresent;
    state = m_SubscriptionState.m_cState;
    expires = m_SubscriptionState.m_dwExpires;
    expiresText = m_SubscriptionState.m_cExpires;
    reason = m_SubscriptionState.m_cReason;
    retryAfter = m_SubscriptionState.m_dwRetryAfter;
    retryAfterText = m_SubscriptionState.m_cRetryAfter;
}

void CDovSIPMessage::SetSubscriptionState(bool present, const CKoString& state, uint32_t expires,
                                          const CKoString& expiresText, const CKoString& reason,
                                          uint32_t retryAfter, const CKoString& retryAfterText) {
    m_SubscriptionState.m_bPresent = present;
    m_SubscriptionState.m_cState = state;
    m_SubscriptionState.m_dwExpires = expires;
    m_SubscriptionState.m_cExpires = expiresText;
    m_SubscriptionState.m_cReason = reason;
    m_SubscriptionState.m_dwRetryAfter = retryAfter;
    m_SubscriptionState.m_cRetryAfter = retryAfterText;
}
