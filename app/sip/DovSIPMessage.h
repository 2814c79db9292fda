// CDovSIPMessage: one SIP request or response with its start line, the headers the phone
// uses and its body; the parser of received datagrams and the writer of outgoing text.
#pragma once
#include "DovContact.h"
#include "DovSIPURL.h"
#include "KoList.h"
#include "KoString.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum ESIPMethod : uint32_t {
    eSIPMethodUnknown = 0, // the method text is kept beside it
    eSIPMethodRegister = 1,
    eSIPMethodInvite = 2,
    eSIPMethodAck = 3,
    eSIPMethodOptions = 4,
    eSIPMethodCancel = 5,
    eSIPMethodBye = 6,
    eSIPMethodRefer = 7,
    eSIPMethodSubscribe = 8,
    eSIPMethodNotify = 9,
    eSIPMethodPing = 10,
    eSIPMethodPresence = 11,
    eSIPMethodInCall = 12,
};

// "REGISTER" ... "INCALL" for 0 to 12 ("UNKNOWN" for 0); empty for any other number.
CKoString DovSIPMethodName(uint32_t method);
// The method number of a name; 0 when it is none of 1 to 12. Methods are case-sensitive
// (RFC 3261 section 7.1): "invite" is an unknown method, not INVITE.
uint32_t DovSIPMethodFromName(const CKoString& name);
// The phone's reason phrase of a status code; empty for a code it does not know.
CKoString DovSIPReasonPhrase(uint32_t status);
// A known code maps to itself, any other code from 100 to 699 to its class default
// (199, 299 ... 699), anything else to 0.
uint32_t DovNormalizeSIPStatus(uint32_t status);

// The body of a message as bytes: a multipart or S/MIME body carries NUL bytes, and
// Content-Length counts every one. Reads as text (up to the first NUL) where a caller wants
// text, such as an SDP or sipfrag body; text assigned to it is stored whole.
class CDovSIPBody {
public:
    CDovSIPBody() = default;
    CDovSIPBody(const char* text) { *this = text; }      // NOLINT(google-explicit-constructor)
    CDovSIPBody(const CKoString& text) { *this = text; } // NOLINT(google-explicit-constructor)
    CDovSIPBody& operator=(const char* text);
    CDovSIPBody& operator=(const CKoString& text);
    void Assign(const char* bytes, size_t length);

    const char* GetString() const { return m_Bytes.c_str(); } // NUL after the last byte
    int GetLength() const { return static_cast<int>(m_Bytes.size()); }
    bool IsEmpty() const { return m_Bytes.empty(); }
    void Empty() { m_Bytes.clear(); }
    operator CKoString() const; // NOLINT(google-explicit-constructor): the text up to a NUL

private:
    std::string m_Bytes; // at most 2^31 - 1 bytes
};

// Why a received message was refused (CDovSIPMessage::GetRefusal). A refused message is
// invalid; past the start line it keeps what was read, so that a request can be answered
// with GetRefusalStatus.
enum ESIPRefusal : uint32_t {
    eSIPRefusalNone = 0,
    eSIPRefusalStartLine = 1,     // no request or status line: nothing else was read
    eSIPRefusalVersion = 2,       // a version other than SIP/2.0 (RFC 3261 section 21.5.7)
    eSIPRefusalVia = 3,           // a request without a readable top Via: no hop to answer
    eSIPRefusalContentLength = 4, // not a decimal number, or beyond 32 bits
    eSIPRefusalCSeq = 5,          // a number that is not below 2^31, or no method token
    eSIPRefusalDuplicate = 6,     // a second Call-ID, From, To, CSeq, Max-Forwards or
                                  // Content-Length
    eSIPRefusalMissing = 7,       // no readable Call-ID, From, To, CSeq or top Via (RFC 3261
                                  // section 8.1.1)
    eSIPRefusalCSeqMethod = 8,    // a request whose CSeq method is not its own
    eSIPRefusalBodyLength = 9,    // a Content-Length beyond the bytes present (section 18.3)
};

struct TDigestCredentials {
    bool m_bPresent = false;
    CKoString m_cUsername, m_cRealm, m_cNonce, m_cURI, m_cResponse, m_cDigest, m_cAlgorithm,
        m_cOpaque, m_cQop, m_cCNonce, m_cNC;
};

struct TDigestChallenge {
    bool m_bPresent = false;
    CKoString m_cRealm, m_cDomain, m_cNonce, m_cOpaque;
    bool m_bStalePresent = false;
    bool m_bStale = false;
    CKoString m_cAlgorithm, m_cQop;
    CKoString m_cScheme; // the auth scheme as received ("Digest")
};

struct TSubscriptionState {
    bool m_bPresent = false;
    CKoString m_cState;
    uint32_t m_dwExpires = 0;
    CKoString m_cExpires;
    CKoString m_cReason;
    uint32_t m_dwRetryAfter = 0;
    CKoString m_cRetryAfter;
};

// The message owns its contacts, lists and URIs. Used on the SIP thread only; no locks.
class CDovSIPMessage {
public:
    using TContactList = CKoList<CDovContact*>;
    using TURLList = CKoList<CDovSIPURL>;

    CDovSIPMessage();                                              // empty and invalid
    CDovSIPMessage(uint32_t method, const CDovSIPURL& requestURI); // a request
    explicit CDovSIPMessage(uint32_t status);                      // a response
    explicit CDovSIPMessage(const char* text);                     // Parse(text)
    CDovSIPMessage(const CDovSIPMessage&) = delete;
    CDovSIPMessage& operator=(const CDovSIPMessage&) = delete;
    virtual ~CDovSIPMessage();

    // Scalar defaults only (is request 1, accepts SDP 1, CSeq number 0xFFFFFFFF, ...).
    void Reset();
    // Empties lists, texts and URIs, deletes the owned contacts, marks the message invalid,
    // then Reset.
    void Clear();

    // Reads one datagram of length bytes; afterwards IsValid tells whether it may be used,
    // and GetRefusal why not. Without a Content-Length the rest of the datagram is the body
    // (RFC 3261 section 18.3); a larger Content-Length refuses the message. The body is
    // bytes: NUL bytes in it are kept. A message without a readable Call-ID, From, To, CSeq
    // or top Via, or a request whose CSeq method is not its own, is refused.
    void Parse(const char* data, size_t length);
    void Parse(const char* text); // up to the NUL
    // A message/sipfrag body (RFC 3420): a start line and any headers, none of them required,
    // and the body as it stands.
    void ParseFragment(const char* data, size_t length);
    bool IsValid() const { return !m_bInvalid; }
    ESIPRefusal GetRefusal() const { return m_eRefusal; }
    // The status to answer a refused request with: 505 for the version, 400 for any other
    // fault; 0 for a response, for a request that was not refused, and for one that cannot be
    // answered (no start line, no top Via whose sent-by can be read).
    uint32_t GetRefusalStatus() const;
    // A reason phrase for that answer ("Bad CSeq", "Duplicate To" ...); empty when none.
    CKoString GetRefusalReason() const { return m_cRefusalReason; }

    // The SIP text in a new KoAlloc buffer followed by a NUL that *length does not count;
    // the caller frees it with KoFree. False (and no buffer) when it cannot be had.
    bool Write(char** buffer, uint32_t* length) const;
    // The same text as a CKoString, which ends at a NUL byte a body may hold.
    CKoString ToString() const;

    CKoString GetCallID() const { return m_cCallID; }
    void GetContactURL(CDovSIPURL& url) const;
    // The lowest non-zero expires parameter among the Contact entries; false (0) if none.
    bool GetContactExpires(uint32_t& expires) const;
    void GetRoutes(CKoList<CDovContact>& routes) const { CopyOut(m_Routes, routes); }
    void GetRecordRoutes(CKoList<CDovContact>& routes) const { CopyOut(m_RecordRoutes, routes); }
    void AddRoutes(const CKoList<CDovContact>& routes) { CopyIn(routes, m_Routes); }
    void AddRecordRoutes(const CKoList<CDovContact>& routes) { CopyIn(routes, m_RecordRoutes); }
    // Append at the end, without regard to q.
    void AddContactURL(const CDovSIPURL& url);
    void AddContact(const CDovContact& contact);

    void GetTopVia(CDovSIPURL& via) const;
    void GetVias(TURLList& vias) const { vias = m_Vias; }
    void SetVias(const TURLList& vias) { m_Vias = vias; }
    bool HasVia() const { return !m_Vias.IsEmpty(); }
    // A Via entry that could not be read is kept in its place with its raw text (written
    // back byte-equal) and marked in its origin (CDovSIPURL::TViaOrigin::m_bUnreadable).
    bool IsTopViaUnreadable() const;
    bool HasUnreadableVia() const;
    // Likewise an entry of Route, Record-Route or Contact that could not be read is kept in
    // its place (CDovContact::m_bUnreadable): a route set or a binding list is never
    // shortened. A dialog cannot be formed over such a route set or remote target.
    bool HasUnreadableRoute() const { return (m_dwUnreadable & eUnreadableRoute) != 0; }
    bool HasUnreadableRecordRoute() const { return (m_dwUnreadable & eUnreadableRecordRoute) != 0; }
    bool HasUnreadableContact() const { return (m_dwUnreadable & eUnreadableContact) != 0; }
    void AddVia(const CDovSIPURL& via) { m_Vias.AddTail(via); }

    // Copies, or a cleared contact when absent.
    void GetFrom(CDovContact& contact) const { GetOwned(m_pFrom, contact); }
    void GetTo(CDovContact& contact) const { GetOwned(m_pTo, contact); }
    void GetReferTo(CDovContact& contact) const { GetOwned(m_pReferTo, contact); }
    void GetReferredBy(CDovContact& contact) const { GetOwned(m_pReferredBy, contact); }
    void SetFrom(const CDovContact& contact) { SetOwned(m_pFrom, contact); }
    void SetTo(const CDovContact& contact) { SetOwned(m_pTo, contact); }
    void SetReferTo(const CDovContact& contact) { SetOwned(m_pReferTo, contact); }
    void SetReferredBy(const CDovContact& contact) { SetOwned(m_pReferredBy, contact); }
    bool HasFrom() const { return m_pFrom != nullptr; }
    bool HasTo() const { return m_pTo != nullptr; }

    // False, and nothing copied, when the challenge is absent.
    bool GetWWWAuthenticate(CKoString& realm, CKoString& domain, CKoString& nonce,
                            CKoString& opaque, bool& stalePresent, bool& stale,
                            CKoString& algorithm, CKoString& qop) const;
    bool GetProxyAuthenticate(CKoString& realm, CKoString& domain, CKoString& nonce,
                              CKoString& opaque, bool& stalePresent, bool& stale,
                              CKoString& algorithm, CKoString& qop) const;
    // Fill the credentials and mark them present; the digest field is not changed.
    void SetAuthorization(const CKoString& username, const CKoString& realm, const CKoString& nonce,
                          const CKoString& response, const CKoString& uri, const CKoString& opaque,
                          const CKoString& algorithm, const CKoString& qop, const CKoString& cnonce,
                          const CKoString& nc);
    void SetProxyAuthorization(const CKoString& username, const CKoString& realm,
                               const CKoString& nonce, const CKoString& response,
                               const CKoString& uri, const CKoString& opaque,
                               const CKoString& algorithm, const CKoString& qop,
                               const CKoString& cnonce, const CKoString& nc);
    void GetSubscriptionState(bool& present, CKoString& state, uint32_t& expires,
                              CKoString& expiresText, CKoString& reason, uint32_t& retryAfter,
                              CKoString& retryAfterText) const;
    void SetSubscriptionState(bool present, const CKoString& state, uint32_t expires,
                              const CKoString& expiresText, const CKoString& reason,
                              uint32_t retryAfter, const CKoString& retryAfterText);

    uint32_t GetNormalizedStatus() const { return DovNormalizeSIPStatus(m_dwStatusCode); }

    // Read and written directly by the SIP code.
    bool m_bIsRequest = true;
    bool m_bCompact = false; // write compact header names
    // Write m_cReasonPhrase rather than the phrase of the status: a refusal names its fault.
    bool m_bWriteReasonPhrase = false;
    bool m_bInvalid = true;
    uint32_t m_dwMethod = eSIPMethodUnknown;
    CKoString m_cMethod; // the method as received when it is 0
    CDovSIPURL m_RequestURI;
    TDigestCredentials m_Authorization;
    TDigestCredentials m_ProxyAuthorization;
    uint32_t m_dwStatusCode = 0;
    CKoString m_cReasonPhrase;
    TDigestChallenge m_WWWAuthenticate;
    TDigestChallenge m_ProxyAuthenticate;
    bool m_bAcceptsSDP = true;
    bool m_bBodyIsSDP = false;
    bool m_bBodyIsSipfrag = false;
    CKoString m_cCallID;
    bool m_bHasContentLength = false;
    uint32_t m_dwContentLength = 0;
    uint32_t m_dwCSeq = 0xFFFFFFFF; // 0xFFFFFFFF: no CSeq
    uint32_t m_dwCSeqMethod = eSIPMethodUnknown;
    CKoString m_cCSeqMethod; // kept when the CSeq method is 0
    bool m_bHasExpires = false;
    uint32_t m_dwExpires = 0;
    CKoString m_cExpires; // the header value as received
    bool m_bHasMinExpires = false;
    uint32_t m_dwMinExpires = 0; // [s]
    CDovContact* m_pFrom = nullptr;
    CDovContact* m_pTo = nullptr;
    bool m_bHasMaxForwards = false;
    uint32_t m_dwMaxForwards = 0;
    CKoString m_cOrganization;
    bool m_bHasRetryAfter = false;
    uint32_t m_dwRetryAfter = 0;
    CKoString m_cRetryAfter;
    CKoString m_cSubject;
    CKoString m_cAlso;
    CKoString m_cEvent;
    TContactList m_Routes{10};
    TContactList m_RecordRoutes{10};
    TContactList m_Contacts{10}; // descending q, equal q in order of arrival
    TURLList m_Vias{3};          // topmost first; a node holds a whole URI, so blocks stay small
    CKoString m_cAllow;
    CDovSIPURL m_Replaces;
    CKoString
        m_cReplacesText; // the Replaces value as it stands (RFC 3891); written before m_Replaces
    TSubscriptionState m_SubscriptionState;
    CDovContact* m_pReferTo = nullptr;
    CDovContact* m_pReferredBy = nullptr;
    CDovSIPBody m_cBody;

private:
    using TPendingContacts = std::vector<std::unique_ptr<CDovContact>>;
    enum EUnreadable : uint32_t {
        eUnreadableRoute = 1,
        eUnreadableRecordRoute = 2,
        eUnreadableContact = 4,
    };

    void ParseMessage(const char* data, size_t length, bool fragment);
    void CheckRequired();

    bool ParseRequestLine(const char*& p, const char* end);
    bool ParseStatusLine(const char*& p, const char* end);
    bool ParseVersion(const char*& p, const char* end);
    void Refuse(ESIPRefusal refusal, const char* reason);
    bool NoteSingleHeader(int header);
    void ParseContentLength(const char* p, const char* end);
    void ParseHeaders(const char*& p, const char* end);
    void ParseHeader(int header, const char* p, const char* end, TPendingContacts& contacts);
    void ParseVia(const char* p, const char* end);
    void ParseViaEntry(const char* p, const char* end);
    void ParseCSeq(const char* p, const char* end);
    void ParseReplaces(const char* p, const char* end);
    void ParseSubscriptionState(const char* p, const char* end);
    static void ParseDigestChallenge(const char* p, const char* end, TDigestChallenge& kept);
    // False when an entry could not be read (it is kept, marked, in its place).
    static bool ParseContacts(const char* p, const char* end, TContactList* list,
                              TPendingContacts* pending);
    static void ParseSingleContact(const char* p, const char* end, CDovContact*& owned);
    void AppendText(std::string& out) const;
    void AppendHeaders(std::string& out) const;
    void AppendAuthHeaders(std::string& out) const;
    void AppendSubscriptionState(std::string& out) const;

    static void CopyOut(const TContactList& from, CKoList<CDovContact>& to);
    static void CopyIn(const CKoList<CDovContact>& from, TContactList& to);
    static void DeleteAll(TContactList& list);
    static void GetOwned(const CDovContact* owned, CDovContact& contact);
    static void SetOwned(CDovContact*& owned, const CDovContact& contact);
    static bool GetChallenge(const TDigestChallenge& from, CKoString& realm, CKoString& domain,
                             CKoString& nonce, CKoString& opaque, bool& stalePresent, bool& stale,
                             CKoString& algorithm, CKoString& qop);

    ESIPRefusal m_eRefusal = eSIPRefusalNone;
    CKoString m_cRefusalReason;
    uint32_t m_dwSeenHeaders = 0; // bit per single-value header met while parsing
    uint32_t m_dwUnreadable = 0;  // EUnreadable: lists holding an entry kept unread
};

// Reads one header line at p into name and value: folds become one SP, runs of blanks
// outside quoted strings one SP, quoted pairs stay as they are. False when p does not stand
// at a header (the empty line, or a line that is no header); p then stays at the byte that
// ended it.
bool DovReadSIPHeaderLine(const char*& p, const char* end, std::string& name, std::string& value);
