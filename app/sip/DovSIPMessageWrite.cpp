// CDovSIPMessage::Write: the SIP text of a message, headers in one fixed order and form.
// No value can start a line of its own: free text loses its CR and LF, parameter values
// are quoted unless they are tokens, names and methods keep their token bytes only.
#include "DovSIPMessage.h"

#include "KoAlloc.h"

#include <cstring>
#include <new>

namespace {

// The application's name and release in User-Agent and Server.
const char kProduct[] = "Calderix release 1103k";

void AppendNumber(std::string& out, uint32_t value) {
    out += CKoString(value).GetString();
}

// Only token bytes: a method name is a token (RFC 3261 section 25.1).
void AppendToken(std::string& out, const CKoString& text) {
    const char* p = text.GetString();
    for (int i = 0; i < text.GetLength(); ++i)
        if (DovIsSIPTokenChar(p[i])) out += p[i];
}

void AppendMethod(std::string& out, uint32_t method, const CKoString& text) {
    if (method == eSIPMethodUnknown)
        AppendToken(out, text);
    else
        AppendToken(out, DovSIPMethodName(method));
}

// One header of a Contact, Route or Record-Route list. An entry kept unread may leave a
// quote or an angle bracket open, which would take the entries after it on the same line:
// a list holding one is written one entry per line (RFC 3261 section 7.3.1).
void AppendContacts(std::string& out, const CDovSIPMessage::TContactList& list, const char* name,
                    const char* separator) {
    bool perLine = false;
    for (const CDovContact* contact : list)
        perLine = perLine || contact->m_bUnreadable;
    bool first = true;
    for (const CDovContact* contact : list) {
        if (first || perLine) {
            out += name;
        } else {
            out += separator;
        }
        first = false;
        contact->AppendTo(out);
        if (perLine) out += "\r\n";
    }
    if (!perLine) out += "\r\n";
}

void AppendEscapedParameter(std::string& out, const char* name, const CKoString& value) {
    out += ';';
    out += name;
    if (value.IsEmpty()) return;
    out += '=';
    DovAppendEscapedURLPart(out, value.GetString(), static_cast<size_t>(value.GetLength()),
                            eDovEscapeParameter);
}

// The parameter name of a ";name=value" segment.
bool SegmentIs(const std::string& segment, const char* name) {
    size_t n = std::strlen(name);
    size_t i = 1;
    while (i < segment.size() && (segment[i] == ' ' || segment[i] == '\t'))
        ++i;
    if (segment.size() < i + n || KoStrNICmp(segment.c_str() + i, name, n) != 0) return false;
    size_t j = i + n;
    return j == segment.size() || !DovIsSIPTokenChar(segment[j]);
}

// A received Via written back as it came, with the received and rport values (RFC 3581
// section 4) rewritten when the phone changed them.
void AppendReceivedVia(std::string& out, const CDovSIPURL& via) {
    const CDovSIPURL::TViaOrigin& origin = via.GetViaOrigin();
    bool hasReceived = via.HasParameter("received", true);
    bool hasRport = via.HasParameter("rport", true);
    CKoString received = via.GetParameter("received");
    CKoString rport = via.GetParameter("rport");
    if (hasReceived == origin.m_bHadReceived && hasRport == origin.m_bHadRport &&
        received == origin.m_cReceived && rport == origin.m_cRport) {
        out += origin.m_cText.GetString();
        return;
    }
    std::string text = origin.m_cText.GetString();
    size_t cut = text.find(';');
    std::string head = text.substr(0, cut);
    std::string tail;
    bool receivedDone = false;
    bool rportDone = false;
    while (cut != std::string::npos) {
        size_t next = text.find(';', cut + 1);
        std::string segment = text.substr(cut, next == std::string::npos ? next : next - cut);
        cut = next;
        if (SegmentIs(segment, "received")) {
            // Already written in front of an rport that came first: written once only.
            if (!receivedDone && hasReceived) AppendEscapedParameter(tail, "received", received);
            receivedDone = true;
        } else if (SegmentIs(segment, "rport")) {
            if (!receivedDone && hasReceived) AppendEscapedParameter(tail, "received", received);
            receivedDone = true;
            if (hasRport && !rportDone) AppendEscapedParameter(tail, "rport", rport);
            rportDone = true;
        } else {
            tail += segment;
        }
    }
    if (!receivedDone && hasReceived) AppendEscapedParameter(tail, "received", received);
    if (!rportDone && hasRport) AppendEscapedParameter(tail, "rport", rport);
    out += head;
    out += tail;
}

// A Via the phone built: SIP/2.0/UDP or TCP, then host, port and parameters.
void AppendBuiltVia(std::string& out, const CDovSIPURL& via) {
    bool tcp = via.GetPart(CDovSIPURL::ePartTransport).Compare("tcp", true) == 0;
    out += tcp ? "SIP/2.0/TCP " : "SIP/2.0/UDP ";
    CDovSIPURL entry(via);
    entry.m_cUser.Empty();
    entry.m_cPassword.Empty();
    entry.ClearPart(CDovSIPURL::ePartTransport);
    std::string text;
    entry.AppendTo(text);
    out.append(text, text.size() >= 4 ? 4 : text.size(), std::string::npos);
}

// "name: Digest" and the parameters; nothing when no parameter has a value.
void AppendAuthLine(std::string& out, const char* header, const std::string& parameters) {
    if (parameters.empty()) return;
    out += header;
    out += ": Digest";
    out += parameters;
    out += "\r\n";
}

void AppendChallenge(std::string& out, const char* header, const TDigestChallenge& challenge) {
    if (!challenge.m_bPresent) return;
    std::string parameters;
    bool first = true;
    DovAppendSIPAuthParam(parameters, "realm", challenge.m_cRealm, first, true);
    DovAppendSIPAuthParam(parameters, "domain", challenge.m_cDomain, first, true);
    DovAppendSIPAuthParam(parameters, "nonce", challenge.m_cNonce, first, true);
    DovAppendSIPAuthParam(parameters, "opaque", challenge.m_cOpaque, first, true);
    DovAppendSIPAuthParam(parameters, "qop", challenge.m_cQop, first,
                          challenge.m_cQop.Find(0, ',') >= 0);
    if (challenge.m_bStalePresent)
        DovAppendSIPAuthParam(parameters, "stale", CKoString(challenge.m_bStale ? "true" : "false"),
                              first, true);
    DovAppendSIPAuthParam(parameters, "algorithm", challenge.m_cAlgorithm, first, false);
    AppendAuthLine(out, header, parameters);
}

void AppendCredentials(std::string& out, const char* header,
                       const TDigestCredentials& credentials) {
    if (!credentials.m_bPresent) return;
    std::string parameters;
    bool first = true;
    const TDigestCredentials& c = credentials;
    DovAppendSIPAuthParam(parameters, "username", c.m_cUsername, first, true);
    DovAppendSIPAuthParam(parameters, "realm", c.m_cRealm, first, true);
    DovAppendSIPAuthParam(parameters, "nonce", c.m_cNonce, first, true);
    DovAppendSIPAuthParam(parameters, "response", c.m_cResponse, first, true);
    DovAppendSIPAuthParam(parameters, "uri", c.m_cURI, first, true);
    DovAppendSIPAuthParam(parameters, "digest", c.m_cDigest, first, true);
    DovAppendSIPAuthParam(parameters, "algorithm", c.m_cAlgorithm, first, false);
    DovAppendSIPAuthParam(parameters, "opaque", c.m_cOpaque, first, true);
    DovAppendSIPAuthParam(parameters, "qop", c.m_cQop, first, c.m_cQop.Find(0, ',') >= 0);
    DovAppendSIPAuthParam(parameters, "cnonce", c.m_cCNonce, first, true);
    DovAppendSIPAuthParam(parameters, "nc", c.m_cNC, first, false);
    AppendAuthLine(out, header, parameters);
}

void AppendLine(std::string& out, const char* name, const CKoString& value) {
    out += name;
    DovAppendSIPText(out, value);
    out += "\r\n";
}

// A number when it is not 0, else the text as received.
void AppendNumberOrText(std::string& out, uint32_t number, const CKoString& text, bool parameter) {
    if (number != 0)
        AppendNumber(out, number);
    else if (parameter)
        DovAppendSIPParameterValue(out, text);
    else
        DovAppendSIPText(out, text);
}

} // namespace

bool CDovSIPMessage::Write(char** buffer, uint32_t* length) const {
    if (buffer == nullptr || length == nullptr) return false;
    *buffer = nullptr;
    *length = 0;
    std::string text;
    try {
        AppendText(text);
    } catch (const std::bad_alloc&) {
        return false;
    }
    char* block = static_cast<char*>(KoAlloc(text.size() + 1));
    if (block == nullptr) return false;
    std::memcpy(block, text.data(), text.size());
    *buffer = block;
    *length = static_cast<uint32_t>(text.size());
    return true;
}

CKoString CDovSIPMessage::ToString() const {
    std::string out;
    AppendText(out);
    return DovMakeSIPString(out); // text: a body with a NUL byte is cut there (Write keeps it)
}

void CDovSIPMessage::AppendText(std::string& out) const {
    if (m_bIsRequest) {
        AppendMethod(out, m_dwMethod, m_cMethod);
        out += ' ';
        m_RequestURI.AppendTo(out);
        out += " SIP/2.0\r\n";
    } else {
        out += "SIP/2.0 ";
        AppendNumber(out, m_dwStatusCode);
        out += ' ';
        if (m_bWriteReasonPhrase && !m_cReasonPhrase.IsEmpty())
            DovAppendSIPText(out, m_cReasonPhrase);
        else
            out += DovSIPReasonPhrase(DovNormalizeSIPStatus(m_dwStatusCode)).GetString();
        out += "\r\n";
    }
    AppendHeaders(out);
    out += "\r\n";
    out.append(m_cBody.GetString(), static_cast<size_t>(m_cBody.GetLength()));
}

void CDovSIPMessage::AppendHeaders(std::string& out) const {
    for (const CDovSIPURL& via : m_Vias) {
        out += m_bCompact ? "v: " : "Via: ";
        if (via.GetViaOrigin().m_cText.IsEmpty())
            AppendBuiltVia(out, via);
        else
            AppendReceivedVia(out, via);
        out += "\r\n";
    }
    if (m_pFrom) {
        out += m_bCompact ? "f: " : "From: ";
        m_pFrom->AppendTo(out);
        out += "\r\n";
    }
    if (m_pTo) {
        out += m_bCompact ? "t: " : "To: ";
        m_pTo->AppendTo(out);
        out += "\r\n";
    }
    if (!m_Contacts.IsEmpty())
        AppendContacts(out, m_Contacts, m_bCompact ? "m: " : "Contact: ", ",\r\n    ");
    if (!m_RecordRoutes.IsEmpty()) AppendContacts(out, m_RecordRoutes, "Record-Route: ", ",");
    if (!m_Routes.IsEmpty()) AppendContacts(out, m_Routes, "Route: ", ",");
    if (!m_cCallID.IsEmpty()) AppendLine(out, m_bCompact ? "i: " : "Call-ID: ", m_cCallID);
    if (!m_cAllow.IsEmpty()) AppendLine(out, "Allow: ", m_cAllow);
    if (!m_cReplacesText.IsEmpty()) {
        AppendLine(out, "Replaces: ", m_cReplacesText);
    } else if (!m_Replaces.IsEmpty()) {
        std::string replaces;
        m_Replaces.AppendTo(replaces);
        out += "Replaces: ";
        out.append(replaces, KoStrNICmp(replaces.c_str(), "sip:", 4) == 0 ? 4 : 0,
                   std::string::npos);
        out += "\r\n";
    }
    if (m_dwCSeq != 0xFFFFFFFF) {
        out += "CSeq: ";
        AppendNumber(out, m_dwCSeq);
        out += ' ';
        AppendMethod(out, m_dwCSeqMethod, m_cCSeqMethod);
        out += "\r\n";
    }
    if (m_pReferTo) {
        out += m_bCompact ? "r: " : "Refer-To: ";
        m_pReferTo->AppendTo(out);
        out += "\r\n";
    }
    if (m_pReferredBy) {
        out += "Referred-By: ";
        m_pReferredBy->AppendTo(out);
        out += "\r\n";
    }
    if (m_bHasExpires) {
        out += "Expires: ";
        if (m_dwExpires == 0 && !m_cExpires.IsEmpty())
            DovAppendSIPText(out, m_cExpires);
        else
            AppendNumber(out, m_dwExpires);
        out += "\r\n";
    }
    if (m_bHasMinExpires) {
        out += "Min-Expires: ";
        AppendNumber(out, m_dwMinExpires);
        out += "\r\n";
    }
    AppendAuthHeaders(out);
    if (m_bIsRequest && m_bHasMaxForwards) {
        out += "Max-Forwards: ";
        AppendNumber(out, m_dwMaxForwards);
        out += "\r\n";
    }
    if (m_bIsRequest && !m_cOrganization.IsEmpty())
        AppendLine(out, "Organization: ", m_cOrganization);
    if (!m_bIsRequest && m_bHasRetryAfter) {
        out += "Retry-After: ";
        AppendNumberOrText(out, m_dwRetryAfter, m_cRetryAfter, false);
        out += "\r\n";
    }
    if (m_bIsRequest && !m_cSubject.IsEmpty()) AppendLine(out, "Subject: ", m_cSubject);
    if (!m_cAlso.IsEmpty()) AppendLine(out, "Also: ", m_cAlso);
    if (!m_cEvent.IsEmpty()) AppendLine(out, "Event: ", m_cEvent);
    AppendSubscriptionState(out);
    if (m_bBodyIsSDP)
        out += m_bCompact ? "c: application/sdp\r\n" : "Content-Type: application/sdp\r\n";
    if (m_bBodyIsSipfrag)
        out += m_bCompact ? "c: message/sipfrag\r\n" : "Content-Type: message/sipfrag\r\n";
    if (!m_bIsRequest || m_dwMethod != eSIPMethodAck) {
        out += m_bIsRequest ? "User-Agent: " : "Server: ";
        out += kProduct;
        out += "\r\n";
    }
    out += m_bCompact ? "l: " : "Content-Length: ";
    AppendNumber(out, static_cast<uint32_t>(m_cBody.GetLength()));
    out += "\r\n";
}

void CDovSIPMessage::AppendAuthHeaders(std::string& out) const {
    AppendChallenge(out, "WWW-Authenticate", m_WWWAuthenticate);
    AppendChallenge(out, "Proxy-Authenticate", m_ProxyAuthenticate);
    AppendCredentials(out, "Authorization", m_Authorization);
    AppendCredentials(out, "Proxy-Authorization", m_ProxyAuthorization);
}

void CDovSIPMessage::AppendSubscriptionState(std::string& out) const {
    const TSubscriptionState& state = m_SubscriptionState;
    if (!state.m_bPresent) return;
    out += "Subscription-State: ";
    AppendToken(out, state.m_cState);
    if (state.m_dwExpires != 0 || !state.m_cExpires.IsEmpty()) {
        out += "; expires=";
        AppendNumberOrText(out, state.m_dwExpires, state.m_cExpires, true);
    }
    if (!state.m_cReason.IsEmpty()) {
        out += "; reason=";
        DovAppendSIPParameterValue(out, state.m_cReason);
    }
    if (state.m_dwRetryAfter != 0 || !state.m_cRetryAfter.IsEmpty()) {
        out += "; retry-after=";
        AppendNumberOrText(out, state.m_dwRetryAfter, state.m_cRetryAfter, true);
    }
    out += "\r\n";
}
