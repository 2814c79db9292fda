// The header line reader and the parsers of structured header values: Via, CSeq, Replaces,
// Subscription-State and the Digest challenges.
#include "DovSIPMessage.h"

#include "DovSIPNumbers.h"
#include "DovSIPParamText.h"

#include <cstring>

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

void SkipSpaces(const char*& p, const char* end) {
    while (p < end && IsSpace(*p))
        ++p;
}

// A byte of a header value that is copied as it stands wherever it is: not a NUL, a line
// break, a blank, a double quote or a backslash (each of which the reader looks at). A
// table: the reader asks it for every byte of every header.
struct TPlainHeaderBytes {
    bool plain[256] = {};
    constexpr TPlainHeaderBytes() {
        for (int c = 0; c < 256; ++c)
            plain[c] = true;
        for (unsigned char c : {'\0', '\r', '\n', ' ', '\t', '"', '\\'})
            plain[c] = false;
    }
};
constexpr TPlainHeaderBytes kPlainHeaderBytes;

bool IsPlainHeaderByte(char c) {
    return kPlainHeaderBytes.plain[static_cast<unsigned char>(c)];
}

// A parameter value: quoted (quoted pairs unescaped) or up to a blank or a stop byte.
bool ReadValue(const char*& p, const char* end, const char* stops, CKoString& value) {
    if (p < end && *p == '"') {
        std::string quoted;
        if (!DovReadSIPQuotedString(p, end, quoted)) return false;
        value = DovMakeSIPString(quoted);
        return true;
    }
    const char* start = p;
    while (p < end && !IsSpace(*p) && std::strchr(stops, *p) == nullptr)
        ++p;
    value = DovMakeSIPString(start, static_cast<size_t>(p - start));
    return true;
}

// Reads "name = value" at p; false when there is no name or no "=" or the value is bad.
bool ReadNameValue(const char*& p, const char* end, const char* stops, CKoString& name,
                   CKoString& value) {
    name = DovReadSIPToken(p, end);
    SkipSpaces(p, end);
    if (name.IsEmpty() || p >= end || *p != '=') return false;
    ++p;
    SkipSpaces(p, end);
    return ReadValue(p, end, stops, value);
}

// host = hostname / IPv4address / IPv6reference (RFC 3261 section 25.1): letters, digits,
// "_", "." and "-", no "." or "-" first, no "." after "." or "-", no "-" after "." or
// last; a hostname may end in "." (a fully qualified name). An IPv6 reference keeps its
// brackets (RFC 5118).
bool ReadViaHost(const char*& p, const char* end, CKoString& host) {
    const char* start = p;
    if (p < end && *p == '[') {
        const char* after = DovReadSIPIPv6Reference(p, end);
        if (after == nullptr) return false;
        p = after;
    } else {
        char previous = '.';
        for (; p < end; previous = *p++) {
            char c = *p;
            if (DovIsSIPAlphaNum(c) || c == '_') continue;
            if (c != '.' && c != '-') break;
            if (previous == '.' || (c == '.' && previous == '-')) return false;
        }
        if (p == start || previous == '-' || (previous == '.' && p - start < 2)) return false;
    }
    host = DovMakeSIPString(start, static_cast<size_t>(p - start));
    return true;
}

// sent-by (host and port) into via; p moves past it, to where the parameters start.
bool ReadViaSentBy(const char*& p, const char* end, CDovSIPURL& via) {
    if (!ReadViaHost(p, end, via.m_cHost)) return false;
    SkipSpaces(p, end);
    if (p < end && *p == ':') {
        ++p;
        SkipSpaces(p, end);
        const char* digits = p;
        uint32_t port = 0;
        while (p < end && DovIsSIPDigit(*p) && port <= 65535)
            port = port * 10 + static_cast<uint32_t>(*p++ - '0');
        if (p == digits || port > 65535) return false;
        via.m_cPort = DovMakeSIPString(digits, static_cast<size_t>(p - digits));
        via.m_bForcePort = true;
    }
    return true;
}

// A Digest challenge is preferred when it asks for MD5 (RFC 3261 section 22.4).
bool IsPreferredChallenge(const TDigestChallenge& challenge) {
    return challenge.m_cScheme.Compare("Digest", true) == 0 &&
           (challenge.m_cAlgorithm.IsEmpty() || challenge.m_cAlgorithm.Compare("MD5", true) == 0);
}

} // namespace

const char* DovFindSIPEntryEnd(const char* p, const char* end) {
    bool quoted = false;
    for (; p < end; ++p) {
        if (quoted && *p == '\\' && p + 1 < end)
            ++p;
        else if (*p == '"')
            quoted = !quoted;
        else if (*p == ',' && !quoted)
            break;
    }
    return p;
}

bool DovReadSIPHeaderLine(const char*& p, const char* end, std::string& name, std::string& value) {
    const char* q = p;
    while (q < end && DovIsSIPTokenChar(*q))
        ++q;
    if (q == p) return false;
    const char* nameEnd = q;
    SkipSpaces(q, end); // "Via : ..." (RFC 3261 HCOLON allows blanks before the colon)
    if (q >= end || *q != ':') {
        p = nameEnd;
        return false;
    }
    name.assign(p, nameEnd);
    value.clear();
    ++q;
    DovSkipSIPLinearWhitespace(q, end);
    bool quoted = false;
    while (q < end) {
        // Runs of bytes that need no care are copied at once, not byte by byte.
        const char* run = q;
        while (q < end && IsPlainHeaderByte(*q))
            ++q;
        if (q > run) {
            value.append(run, q);
            continue;
        }
        char c = *q;
        if (c == 0) { // text cannot carry a NUL byte: it is dropped here, before blanks collapse
            ++q;
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (!DovIsSIPWhitespaceAhead(q, end)) break;
            DovSkipSIPLinearWhitespace(q, end); // a fold reads as one SP
            if (quoted || (!value.empty() && value.back() != ' ')) value += ' ';
        } else if (IsSpace(c) && !quoted) {
            SkipSpaces(q, end);
            if (!value.empty() && value.back() != ' ') value += ' ';
        } else if (c == '\\' && quoted && q + 1 < end && q[1] != '\r' && q[1] != '\n' &&
                   q[1] != 0) {
            value.append(q, 2); // quoted pairs are unescaped by the value's own parser
            q += 2;
        } else {
            if (c == '"') quoted = !quoted;
            value += c;
            ++q;
        }
    }
    // Trailing blanks are not part of the value, also inside a quote left open: one kept
    // there would be read back one shorter, and the message would not write the same twice.
    while (!value.empty() && IsSpace(value.back()))
        value.pop_back();
    DovSkipSIPLineBreak(q, end);
    p = q;
    return true;
}

void CDovSIPMessage::ParseVia(const char* p, const char* end) {
    for (;;) {
        SkipSpaces(p, end);
        if (p >= end) return;
        if (*p == ',') {
            ++p;
            continue;
        }
        const char* entryEnd = DovFindSIPEntryEnd(p, end);
        ParseViaEntry(p, entryEnd);
        p = entryEnd;
    }
}

// sent-protocol LWS sent-by *( SEMI via-params ) (RFC 3261 section 20.42). An entry that
// cannot be read keeps its place and its raw text, marked unreadable: dropping it would
// make the next hop's Via the top one, and a response would go to the wrong hop.
void CDovSIPMessage::ParseViaEntry(const char* p, const char* end) {
    const char* start = p;
    const char* last = end;
    while (last > start && IsSpace(last[-1]))
        --last;
    CDovSIPURL::TViaOrigin origin;
    origin.m_cText = DovMakeSIPString(start, static_cast<size_t>(last - start));
    CDovSIPURL& via = m_Vias.GetAt(m_Vias.AddTailDefault()); // filled in place, not copied
    const char* transport = nullptr;
    const char* transportEnd = nullptr;
    bool sentBy = DovReadSIPViaProtocol(p, last, transport, transportEnd);
    if (sentBy) {
        SkipSpaces(p, last);
        sentBy = ReadViaSentBy(p, last, via);
    }
    // The parameters (and the transport) are read from the kept text, which is the entry
    // as it stands unless it held a NUL byte.
    bool ok = sentBy && origin.m_cText.GetLength() == last - start &&
              via.ParseViaParameters(origin, static_cast<int>(p - start));
    if (!ok) {
        // A sent-by that could be read is kept, so that the refusal can still be answered
        // (RFC 3261 section 18.2.2); nothing else of the entry is.
        CKoString host = sentBy ? via.m_cHost : CKoString();
        CKoString port = sentBy ? via.m_cPort : CKoString();
        bool forcePort = sentBy && via.m_bForcePort;
        via.Clear();
        via.m_cHost = host;
        via.m_cPort = port;
        via.m_bForcePort = forcePort;
        origin.m_bUnreadable = true;
    }
    via.SetViaOrigin(origin);
}

// CSeq = 1*DIGIT LWS Method; the number is below 2^31 (RFC 3261 section 8.1.1.5). Anything
// else refuses the message: a number read as 0 would match the wrong transaction.
void CDovSIPMessage::ParseCSeq(const char* p, const char* end) {
    SkipSpaces(p, end);
    uint64_t number = 0;
    const char* digits = p;
    while (p < end && DovIsSIPDigit(*p) && number < 0x80000000u)
        number = number * 10 + static_cast<uint64_t>(*p++ - '0');
    bool ok = p > digits && number < 0x80000000u && p < end && IsSpace(*p);
    SkipSpaces(p, end);
    CKoString method = DovReadSIPToken(p, end);
    SkipSpaces(p, end);
    if (!ok || method.IsEmpty() || p != end) {
        Refuse(eSIPRefusalCSeq, "Bad CSeq");
        return;
    }
    m_dwCSeq = static_cast<uint32_t>(number);
    m_dwCSeqMethod = DovSIPMethodFromName(method);
    m_cCSeqMethod = m_dwCSeqMethod == eSIPMethodUnknown ? method : CKoString();
}

// Replaces (RFC 3891): call-id *( SEMI replaces-param ), held as the URI
// "sip:" call-id with the to-tag and from-tag as its parameters.
void CDovSIPMessage::ParseReplaces(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const char* last = end;
    while (last > p && (last[-1] == ' ' || last[-1] == '\t'))
        --last;
    m_cReplacesText = CKoString(p, static_cast<int>(last - p));
    std::string text;
    if (!DovSIPStartsWithNoCase(p, end, "sip:")) text = "sip:";
    text.append(p, end);
    CDovSIPURL replaces;
    replaces.ParseSIPURL(text.data(), text.data() + text.size());
    if (!replaces.IsEmpty()) m_Replaces = replaces;
}

void CDovSIPMessage::ParseSubscriptionState(const char* p, const char* end) {
    SkipSpaces(p, end);
    CKoString state = DovReadSIPToken(p, end);
    if (state.IsEmpty()) return;
    TSubscriptionState& record = m_SubscriptionState;
    record.m_bPresent = true;
    record.m_cState = state;
    for (;;) {
        SkipSpaces(p, end);
        if (p >= end) return;
        if (*p == ';') {
            ++p;
            continue;
        }
        CKoString name;
        CKoString value;
        if (!ReadNameValue(p, end, ";", name, value)) return;
        if (name.Compare("expires", true) == 0) {
            record.m_dwExpires = DovSIPParseUInt32(value);
            record.m_cExpires = value;
        } else if (name.Compare("reason", true) == 0) {
            record.m_cReason = value;
        } else if (name.Compare("retry-after", true) == 0) {
            record.m_dwRetryAfter = DovSIPParseUInt32(value);
            record.m_cRetryAfter = value;
        }
    }
}

// One challenge: the scheme, then name=value pairs separated by commas. Of several
// challenges the first that asks for Digest with MD5 (or names no algorithm) is kept, else
// the first one.
void CDovSIPMessage::ParseDigestChallenge(const char* p, const char* end, TDigestChallenge& kept) {
    TDigestChallenge challenge;
    SkipSpaces(p, end);
    challenge.m_cScheme = DovReadSIPToken(p, end);
    if (challenge.m_cScheme.IsEmpty()) return;
    for (;;) {
        SkipSpaces(p, end);
        if (p >= end) break;
        if (*p == ',') {
            ++p;
            continue;
        }
        CKoString name;
        CKoString value;
        if (!ReadNameValue(p, end, ",", name, value)) break;
        challenge.m_bPresent = true;
        if (name.Compare("realm", true) == 0)
            challenge.m_cRealm = value;
        else if (name.Compare("domain", true) == 0)
            challenge.m_cDomain = value;
        else if (name.Compare("nonce", true) == 0)
            challenge.m_cNonce = value;
        else if (name.Compare("opaque", true) == 0)
            challenge.m_cOpaque = value;
        else if (name.Compare("algorithm", true) == 0)
            challenge.m_cAlgorithm = value;
        else if (name.Compare("qop", true) == 0)
            challenge.m_cQop = value;
        else if (name.Compare("stale", true) == 0) {
            challenge.m_bStalePresent = true;
            challenge.m_bStale = value.Compare("true", true) == 0;
        }
    }
    if (!challenge.m_bPresent) return;
    if (!kept.m_bPresent || (!IsPreferredChallenge(kept) && IsPreferredChallenge(challenge)))
        kept = challenge;
}
