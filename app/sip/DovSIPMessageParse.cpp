// CDovSIPMessage::Parse: start line, header section and body of a received datagram. The
// parse is lenient where that is sound (compact forms, folding, blanks, case of protocol
// tokens, a missing Content-Length over UDP) and refuses what would bend a field: a bad
// start line or version, a bad Content-Length or CSeq, a doubled single-value header, a
// body shorter than its Content-Length, and a message without a readable Call-ID, From, To,
// CSeq or top Via (or a request whose CSeq method is not its own). Entries of Via, Contact,
// Route and Record-Route that cannot be read are kept, marked, in their place.
#include "DovSIPMessage.h"

#include "DovSIPNumbers.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

enum EHeader : int {
    eHdrNone,
    eHdrAccept,
    eHdrCallID,
    eHdrContact,
    eHdrRecordRoute,
    eHdrRoute,
    eHdrContentLength,
    eHdrContentType,
    eHdrCSeq,
    eHdrExpires,
    eHdrFrom,
    eHdrTo,
    eHdrReferTo,
    eHdrReferredBy,
    eHdrMaxForwards,
    eHdrOrganization,
    eHdrRetryAfter,
    eHdrSubject,
    eHdrVia,
    eHdrAlso,
    eHdrEvent,
    eHdrWWWAuthenticate,
    eHdrProxyAuthenticate,
    eHdrAllow,
    eHdrReplaces,
    eHdrSubscriptionState,
    eHdrMinExpires,
};

struct THeaderName {
    const char* name;
    EHeader header;
};

// Full names and the compact forms of RFC 3261 section 7.3.3 and its extensions (RFC 3515
// r, RFC 3892 b, RFC 3265 o). Compact forms of headers the phone does not read (e, k, u, x,
// y, a, j, d, n) are skipped like their full names.
const THeaderName kHeaderNames[] = {
    {"Via", eHdrVia},
    {"v", eHdrVia},
    {"From", eHdrFrom},
    {"f", eHdrFrom},
    {"To", eHdrTo},
    {"t", eHdrTo},
    {"Call-ID", eHdrCallID},
    {"i", eHdrCallID},
    {"CSeq", eHdrCSeq},
    {"Contact", eHdrContact},
    {"m", eHdrContact},
    {"Content-Length", eHdrContentLength},
    {"l", eHdrContentLength},
    {"Content-Type", eHdrContentType},
    {"c", eHdrContentType},
    {"Record-Route", eHdrRecordRoute},
    {"Route", eHdrRoute},
    {"Expires", eHdrExpires},
    {"Min-Expires", eHdrMinExpires},
    {"Max-Forwards", eHdrMaxForwards},
    {"WWW-Authenticate", eHdrWWWAuthenticate},
    {"Proxy-Authenticate", eHdrProxyAuthenticate},
    {"Accept", eHdrAccept},
    {"Allow", eHdrAllow},
    {"Event", eHdrEvent},
    {"o", eHdrEvent},
    {"Subscription-State", eHdrSubscriptionState},
    {"Refer-To", eHdrReferTo},
    {"r", eHdrReferTo},
    {"Referred-By", eHdrReferredBy},
    {"b", eHdrReferredBy},
    {"Replaces", eHdrReplaces},
    {"Subject", eHdrSubject},
    {"s", eHdrSubject},
    {"Organization", eHdrOrganization},
    {"Retry-After", eHdrRetryAfter},
    {"Also", eHdrAlso},
};

EHeader FindHeader(const std::string& name) {
    for (const THeaderName& entry : kHeaderNames) {
        if (KoAsciiToLower(name[0]) != KoAsciiToLower(entry.name[0])) continue;
        if (std::strlen(entry.name) == name.size() &&
            KoStrNICmp(name.c_str(), entry.name, name.size()) == 0)
            return entry.header;
    }
    return eHdrNone;
}

bool ContainsNoCase(const char* p, const char* end, const char* text) {
    size_t n = std::strlen(text);
    for (; end - p >= static_cast<ptrdiff_t>(n); ++p)
        if (DovSIPStartsWithNoCase(p, end, text)) return true;
    return false;
}

CKoString MakeString(const char* p, const char* end) {
    return DovMakeSIPString(p, static_cast<size_t>(end - p));
}

// The headers that may appear once only (RFC 3261 section 7.3.1): a second one refuses the
// message rather than letting the last one win.
struct TSingleHeader {
    EHeader header;
    const char* name;
};
const TSingleHeader kSingleHeaders[] = {
    {eHdrCallID, "Call-ID"},
    {eHdrFrom, "From"},
    {eHdrTo, "To"},
    {eHdrCSeq, "CSeq"},
    {eHdrMaxForwards, "Max-Forwards"},
    {eHdrContentLength, "Content-Length"},
};

// 1*DIGIT into value; false for no digit or a number beyond 32 bits.
bool ReadDigits(const char*& p, const char* end, uint32_t& value) {
    const char* start = p;
    uint64_t number = 0;
    for (; p < end && DovIsSIPDigit(*p); ++p) {
        number = number * 10 + static_cast<uint64_t>(*p - '0');
        if (number > 0xFFFFFFFFu) return false;
    }
    value = static_cast<uint32_t>(number);
    return p > start;
}

// The end of one entry of a Contact, Route or Record-Route list: the next "," outside a
// quoted string and outside angle brackets (a URI there may hold a "," of its own).
const char* FindListEntryEnd(const char* p, const char* end) {
    bool quoted = false;
    bool angled = false;
    for (; p < end; ++p) {
        if (quoted) {
            if (*p == '\\' && p + 1 < end)
                ++p;
            else if (*p == '"')
                quoted = false;
        } else if (*p == '"') {
            quoted = true;
        } else if (*p == '<') {
            angled = true;
        } else if (*p == '>') {
            angled = false;
        } else if (*p == ',' && !angled) {
            break;
        }
    }
    return p;
}

} // namespace

void CDovSIPMessage::Parse(const char* text) {
    Parse(text, text ? std::strlen(text) : 0);
}

void CDovSIPMessage::Parse(const char* data, size_t length) {
    ParseMessage(data, length, false);
}

void CDovSIPMessage::ParseFragment(const char* data, size_t length) {
    ParseMessage(data, length, true);
}

void CDovSIPMessage::ParseMessage(const char* data, size_t length, bool fragment) {
    Clear();
    if (data == nullptr || length == 0) {
        m_eRefusal = eSIPRefusalStartLine;
        return;
    }
    const char* p = data;
    const char* end = data + length;
    try {
        bool response = end - p >= 4 && KoStrNICmp(p, "SIP/", 4) == 0;
        if (!(response ? ParseStatusLine(p, end) : ParseRequestLine(p, end))) {
            Clear();
            m_eRefusal = eSIPRefusalStartLine;
            return;
        }
        ParseHeaders(p, end);
        if (DovIsSIPLineBreak(p, end)) DovSkipSIPLineBreak(p, end);
        size_t rest = static_cast<size_t>(end - p);
        if (m_bHasContentLength && m_dwContentLength < rest) rest = m_dwContentLength;
        // RFC 3261 section 18.3: a body shorter than its Content-Length was cut on the way.
        if (!fragment && m_bHasContentLength && m_dwContentLength > rest)
            Refuse(eSIPRefusalBodyLength, "Content-Length Beyond Body");
        m_cBody.Assign(p, rest);
        if (!fragment) CheckRequired();
        m_bInvalid = m_eRefusal != eSIPRefusalNone;
    } catch (const std::bad_alloc&) {
        Clear();
        m_eRefusal = eSIPRefusalStartLine;
    }
}

// RFC 3261 section 8.1.1: Call-ID, CSeq, From, To and Via are in every request and every
// response; a transaction or dialog cannot be matched without them. A response goes to the
// top Via's sent-by (section 18.2.1), so a request without one that can be read cannot be
// answered either.
void CDovSIPMessage::CheckRequired() {
    auto check = [this](bool present, int header, const char* name) {
        if (present) return;
        bool seen = (m_dwSeenHeaders & (1u << static_cast<unsigned>(header))) != 0;
        std::string reason = std::string(seen ? "Bad " : "Missing ") + name;
        Refuse(eSIPRefusalMissing, reason.c_str());
    };
    if (m_Vias.IsEmpty())
        Refuse(eSIPRefusalMissing, "Missing Via");
    else if (IsTopViaUnreadable())
        Refuse(eSIPRefusalVia, "Bad Via");
    check(!m_cCallID.IsEmpty(), eHdrCallID, "Call-ID");
    check(m_pFrom != nullptr, eHdrFrom, "From");
    check(m_pTo != nullptr, eHdrTo, "To");
    check(m_dwCSeq != 0xFFFFFFFF, eHdrCSeq, "CSeq");
    // Methods are case-sensitive (RFC 3261 section 7.1): an unknown one matches by its text.
    if (m_bIsRequest && m_dwCSeq != 0xFFFFFFFF &&
        (m_dwCSeqMethod != m_dwMethod ||
         (m_dwMethod == eSIPMethodUnknown && m_cCSeqMethod.Compare(m_cMethod) != 0)))
        Refuse(eSIPRefusalCSeqMethod, "CSeq Method Mismatch");
}

void CDovSIPMessage::Refuse(ESIPRefusal refusal, const char* reason) {
    if (m_eRefusal != eSIPRefusalNone) return; // the first fault is the one answered
    m_eRefusal = refusal;
    m_cRefusalReason = reason;
}

uint32_t CDovSIPMessage::GetRefusalStatus() const {
    // Only a request is answered, and only where its top Via names a hop to answer to: an
    // entry whose parameters could not be read still has its sent-by.
    if (!m_bIsRequest || m_eRefusal == eSIPRefusalNone || m_eRefusal == eSIPRefusalStartLine ||
        m_Vias.IsEmpty() || m_Vias.GetHead().m_cHost.IsEmpty())
        return 0;
    return m_eRefusal == eSIPRefusalVersion ? 505 : 400;
}

// SIP-Version = "SIP" "/" 1*DIGIT "." 1*DIGIT (RFC 3261 section 25.1); a well-formed version
// other than 2.0 refuses the message, which is still read so a request can be answered.
bool CDovSIPMessage::ParseVersion(const char*& p, const char* end) {
    // Compared ignoring case, as every token of the protocol (RFC 3261 section 7.1).
    if (end - p < 4 || KoStrNICmp(p, "SIP/", 4) != 0) return false;
    p += 4;
    const char* major = p;
    uint32_t number = 0;
    if (!ReadDigits(p, end, number) || p >= end || *p != '.') return false;
    const char* minor = ++p;
    if (!ReadDigits(p, end, number)) return false;
    if (minor - major != 2 || p - minor != 1 || *major != '2' || *minor != '0')
        Refuse(eSIPRefusalVersion, "Version Not Supported");
    return true;
}

bool CDovSIPMessage::ParseRequestLine(const char*& p, const char* end) {
    m_bIsRequest = true;
    // RFC 3261 Method = token; the method text is written back, so nothing else may pass.
    const char* method = p;
    while (p < end && DovIsSIPTokenChar(*p))
        ++p;
    if (p == method || p >= end || *p != ' ') return false;
    CKoString name = MakeString(method, p);
    m_dwMethod = DovSIPMethodFromName(name);
    if (m_dwMethod == eSIPMethodUnknown) m_cMethod = name;
    ++p;
    const char* lineEnd = p;
    while (lineEnd < end && !DovIsSIPLineBreak(lineEnd, end))
        ++lineEnd;
    // Any scheme is read, so that the layer above can answer 416 to one it does not serve.
    p = m_RequestURI.ParseURI(p, lineEnd);
    if (m_RequestURI.IsEmpty() || p >= lineEnd || *p != ' ') return false;
    ++p;
    if (!ParseVersion(p, end) || !DovIsSIPLineBreak(p, end)) return false;
    DovSkipSIPLineBreak(p, end);
    return true;
}

bool CDovSIPMessage::ParseStatusLine(const char*& p, const char* end) {
    m_bIsRequest = false;
    if (!ParseVersion(p, end) || p >= end || *p != ' ') return false;
    ++p;
    uint32_t status = DovSIPParseUInt32(DovReadSIPToken(p, end));
    if (status < 100 || status > 699 || p >= end || *p != ' ') return false;
    m_dwStatusCode = status;
    const char* reason = ++p;
    while (p < end && !DovIsSIPLineBreak(p, end))
        ++p;
    m_cReasonPhrase = MakeString(reason, p);
    DovSkipSIPLineBreak(p, end);
    return true;
}

void CDovSIPMessage::ParseHeaders(const char*& p, const char* end) {
    std::string name;
    std::string value;
    TPendingContacts contacts;
    while (DovReadSIPHeaderLine(p, end, name, value)) {
        EHeader header = FindHeader(name);
        if (header == eHdrNone) continue;
        if (!NoteSingleHeader(header)) continue;
        ParseHeader(header, value.data(), value.data() + value.size(), contacts);
    }
    // Contacts in descending q, equal q in order of arrival (RFC 3261 section 8.1.3.4). One
    // stable sort, so a datagram of thousands of contacts stays linear in practice.
    std::stable_sort(contacts.begin(), contacts.end(),
                     [](const auto& a, const auto& b) { return a->m_dQ > b->m_dQ; });
    for (auto& contact : contacts) {
        m_Contacts.AddTail(contact.get());
        contact.release();
    }
}

void CDovSIPMessage::ParseHeader(int header, const char* p, const char* end,
                                 TPendingContacts& contacts) {
    switch (header) {
    case eHdrAccept:
        m_bAcceptsSDP = ContainsNoCase(p, end, "application/sdp");
        break;
    case eHdrCallID:
        m_cCallID = MakeString(p, end);
        break;
    case eHdrContact:
        if (!ParseContacts(p, end, nullptr, &contacts)) m_dwUnreadable |= eUnreadableContact;
        break;
    case eHdrRecordRoute:
        if (!ParseContacts(p, end, &m_RecordRoutes, nullptr))
            m_dwUnreadable |= eUnreadableRecordRoute;
        break;
    case eHdrRoute:
        if (!ParseContacts(p, end, &m_Routes, nullptr)) m_dwUnreadable |= eUnreadableRoute;
        break;
    case eHdrContentLength:
        ParseContentLength(p, end);
        break;
    case eHdrContentType:
        // Each Content-Type line adds its type: the writer writes one line per type, and
        // reading them back must give the same message.
        m_bBodyIsSDP = m_bBodyIsSDP || ContainsNoCase(p, end, "application/sdp");
        m_bBodyIsSipfrag = m_bBodyIsSipfrag || ContainsNoCase(p, end, "message/sipfrag");
        break;
    case eHdrCSeq:
        ParseCSeq(p, end);
        break;
    case eHdrExpires:
        m_bHasExpires = true;
        m_cExpires = MakeString(p, end);
        m_dwExpires = DovSIPParseUInt32(m_cExpires);
        break;
    case eHdrMinExpires: // RFC 3261 section 20.23, with a 423 answer
        m_bHasMinExpires = true;
        m_dwMinExpires = DovSIPParseUInt32(MakeString(p, end));
        break;
    case eHdrFrom:
        ParseSingleContact(p, end, m_pFrom);
        break;
    case eHdrTo:
        ParseSingleContact(p, end, m_pTo);
        break;
    case eHdrReferTo:
        ParseSingleContact(p, end, m_pReferTo);
        break;
    case eHdrReferredBy:
        ParseSingleContact(p, end, m_pReferredBy);
        break;
    case eHdrMaxForwards:
        m_bHasMaxForwards = true;
        m_dwMaxForwards = DovSIPParseUInt32(MakeString(p, end));
        break;
    case eHdrOrganization:
        m_cOrganization = MakeString(p, end);
        break;
    case eHdrRetryAfter:
        m_cRetryAfter = MakeString(p, end);
        m_bHasRetryAfter = DovSIPParseUInt32(m_cRetryAfter) != 0;
        break;
    case eHdrSubject:
        m_cSubject = MakeString(p, end);
        break;
    case eHdrVia:
        ParseVia(p, end);
        break;
    case eHdrAlso:
        m_cAlso = MakeString(p, end);
        break;
    case eHdrEvent:
        m_cEvent = MakeString(p, end);
        break;
    case eHdrWWWAuthenticate:
        ParseDigestChallenge(p, end, m_WWWAuthenticate);
        break;
    case eHdrProxyAuthenticate:
        ParseDigestChallenge(p, end, m_ProxyAuthenticate);
        break;
    case eHdrAllow:
        m_cAllow = MakeString(p, end);
        break;
    case eHdrReplaces:
        ParseReplaces(p, end);
        break;
    case eHdrSubscriptionState:
        ParseSubscriptionState(p, end);
        break;
    default:
        break;
    }
}

// False, with the message refused, for a second header of a kind that may appear once.
bool CDovSIPMessage::NoteSingleHeader(int header) {
    for (const TSingleHeader& single : kSingleHeaders) {
        if (single.header != header) continue;
        uint32_t bit = 1u << static_cast<unsigned>(header);
        if ((m_dwSeenHeaders & bit) != 0) {
            std::string reason = std::string("Duplicate ") + single.name;
            Refuse(eSIPRefusalDuplicate, reason.c_str());
            return false;
        }
        m_dwSeenHeaders |= bit;
    }
    return true;
}

// Content-Length = 1*DIGIT (RFC 3261 section 20.14). A sign, another byte or a number
// beyond 32 bits refuses the message: reading it as 0 would drop the body unseen.
void CDovSIPMessage::ParseContentLength(const char* p, const char* end) {
    uint32_t length = 0;
    if (!ReadDigits(p, end, length) || p != end) {
        Refuse(eSIPRefusalContentLength, "Bad Content-Length");
        return;
    }
    m_bHasContentLength = true;
    m_dwContentLength = length;
}

bool CDovSIPMessage::ParseContacts(const char* p, const char* end, TContactList* list,
                                   TPendingContacts* pending) {
    bool whole = true;
    for (;;) {
        while (p < end && (*p == ',' || *p == ' ' || *p == '\t'))
            ++p;
        if (p >= end) break;
        const char* start = p;
        // An unquoted "," outside angle brackets ends an entry, also inside a display name that
        // breaks the rules.
        const char* entryEnd = FindListEntryEnd(start, end);
        auto contact = std::make_unique<CDovContact>();
        bool taken = false;
        if (!contact->Parse(p, entryEnd, taken, true) || !taken) {
            // Kept as it stands in its place: dropping it (and the rest of the line with it)
            // would shorten a route set or lose a binding (RFC 3261 sections 12.1, 10.3).
            const char* last = entryEnd;
            while (last > start && (last[-1] == ' ' || last[-1] == '\t'))
                --last;
            contact->Clear();
            contact->m_bUnreadable = true;
            contact->m_cRawText = DovMakeSIPString(start, static_cast<size_t>(last - start));
            whole = false;
        }
        p = entryEnd;
        if (pending != nullptr) {
            pending->push_back(std::move(contact));
        } else {
            list->AddTail(contact.get());
            contact.release();
        }
    }
    return whole;
}

void CDovSIPMessage::ParseSingleContact(const char* p, const char* end, CDovContact*& owned) {
    auto contact = std::make_unique<CDovContact>();
    bool taken = false;
    if (!contact->Parse(p, end, taken) || !taken) return;
    delete owned;
    owned = contact.release();
}
