// CDovContact: copying, defaults and the parser of one name-addr or addr-spec entry.
#include "DovContact.h"

#include "DovSIPNumbers.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void SkipBlanks(const char*& p, const char* end) {
    while (p < end && IsBlank(*p))
        ++p;
}

// Moves p past the next "," that is not inside a quoted string, and over the SPs after it.
void SkipToNextEntry(const char*& p, const char* end) {
    p = DovFindSIPEntryEnd(p, end);
    while (p < end && (*p == ',' || *p == ' '))
        ++p;
}

// An unquoted display name: the bytes before "<", each run of blanks one SP, trimmed.
CKoString CollapseDisplayName(const char* p, const char* end) {
    std::string name;
    for (; p < end; ++p) {
        if (!IsBlank(*p)) {
            name += *p;
        } else if (!name.empty() && name.back() != ' ') {
            name += ' ';
        }
    }
    if (!name.empty() && name.back() == ' ') name.pop_back();
    return DovMakeSIPString(name);
}

// A generic parameter value without quotes: a token, or a host (RFC 3261 gen-value).
CKoString ReadUnquotedValue(const char*& p, const char* end) {
    const char* start = p;
    while (p < end && (DovIsSIPTokenChar(*p) || *p == '[' || *p == ']' || *p == ':'))
        ++p;
    return DovMakeSIPString(start, static_cast<size_t>(p - start));
}

// An addr-spec starts with a scheme and a colon that a blank does not follow (a display
// name cannot hold a colon, so "Note: <sip:...>" is no addr-spec).
bool IsAddrSpec(const char* p, const char* end) {
    if (p >= end || !DovIsSIPAlphaNum(*p) || DovIsSIPDigit(*p)) return false;
    while (p < end && (DovIsSIPAlphaNum(*p) || *p == '+' || *p == '-' || *p == '.'))
        ++p;
    return end - p >= 2 && *p == ':' && !IsBlank(p[1]);
}

// What may follow a URI inside an entry: blanks, header parameters, the next entry. Any
// other byte means the URI stopped at a byte it cannot hold and would be kept cut short.
bool EndsURI(const char* p, const char* end) {
    return p >= end || IsBlank(*p) || *p == ';' || *p == ',' || *p == '?';
}

} // namespace

bool DovReadSIPQuotedString(const char*& p, const char* end, std::string& value) {
    const char* q = p + 1;
    while (q < end) {
        char c = *q;
        if (c == '"') {
            p = q + 1;
            return true;
        }
        if (c == '\\') {
            if (!DovIsSIPQuotedPair(q, end)) return false;
            c = DovTakeSIPQuotedPair(q);
            if (c != 0) value += c;
        } else if (DovIsSIPQuotedText(c)) {
            value += c;
            ++q;
        } else {
            return false;
        }
    }
    return false;
}

CDovContact::CDovContact(const CDovContact& other) {
    *this = other;
}

CDovContact& CDovContact::operator=(const CDovContact& other) {
    if (this == &other) return *this;
    Clear();
    m_cDisplayName = other.m_cDisplayName;
    m_URL = other.m_URL;
    m_dQ = other.m_dQ;
    m_bHasAction = other.m_bHasAction;
    m_dwAction = other.m_dwAction;
    m_bHasExpires = other.m_bHasExpires;
    m_dwExpires = other.m_dwExpires;
    m_cExpires = other.m_cExpires;
    m_cTag = other.m_cTag;
    m_bNameAddr = other.m_bNameAddr;
    m_bDisplayNameQuoted = other.m_bDisplayNameQuoted;
    m_bUnreadable = other.m_bUnreadable;
    m_cRawText = other.m_cRawText;
    return *this;
}

void CDovContact::InitDefaults() {
    m_dQ = 0.5;
    m_bHasAction = false;
    m_dwAction = 0;
    m_bHasExpires = false;
    m_dwExpires = 0;
    m_bNameAddr = true;
    m_bDisplayNameQuoted = false;
    m_bUnreadable = false;
}

void CDovContact::Clear() {
    m_cDisplayName.Empty();
    m_URL.Clear();
    m_cExpires.Empty();
    m_cTag.Empty();
    m_cRawText.Empty();
    InitDefaults();
}

void CDovContact::ClearURLPort() {
    m_URL.m_cPort.Empty();
    m_URL.m_bForcePort = false;
}

bool CDovContact::Parse(const char*& p, const char* end, bool& taken, bool wholeEntry) {
    taken = false;
    // Every entry that parses goes through the URI parser, which clears the URI itself;
    // one that does not is cleared whole below.
    m_cDisplayName.Empty();
    m_cExpires.Empty();
    m_cTag.Empty();
    InitDefaults();
    while (p < end && (*p == ',' || *p == ' ' || *p == '\t'))
        ++p;
    bool ok = false;
    if (p >= end) {
        ok = false;
    } else if (IsAddrSpec(p, end)) {
        // addr-spec: what follows the URI are header parameters (RFC 3261 section 20).
        m_bNameAddr = false;
        p = m_URL.ParseURI(p, end, true);
        if (m_URL.IsEmpty())
            ok = true; // read, but not to be used
        else
            ok = EndsURI(p, end) && ParseParameters(p, end, taken);
    } else {
        ok = ParseNameAddr(p, end, taken);
    }
    if (ok && taken && wholeEntry) {
        const char* rest = p;
        SkipBlanks(rest, end);
        taken = rest >= DovFindSIPEntryEnd(rest, end);
    }
    SkipToNextEntry(p, end);
    if (!ok) Clear();
    return ok;
}

bool CDovContact::ParseNameAddr(const char*& p, const char* end, bool& taken) {
    if (*p == '"') {
        std::string name;
        if (!DovReadSIPQuotedString(p, end, name)) return false;
        m_cDisplayName = DovMakeSIPString(name);
        m_bDisplayNameQuoted = true;
    } else {
        const char* open = p;
        while (open < end && *open != '<')
            ++open;
        if (open >= end) return false;
        m_cDisplayName = CollapseDisplayName(p, open);
        p = open;
    }
    SkipBlanks(p, end);
    if (p >= end || *p != '<') return false;
    ++p;
    DovSkipSIPSpaces(p, end);
    // A URI that cannot be read, or that stops before the ">", is refused rather than kept
    // cut short: <sip:alice@ex%61mple.com> must not name the host "ex".
    p = m_URL.ParseURI(p, end);
    if (m_URL.IsEmpty()) return false;
    DovSkipSIPSpaces(p, end);
    if (p >= end || *p != '>') return false;
    ++p;
    return ParseParameters(p, end, taken);
}

// Header parameters; blanks are allowed around ";" and "=" (RFC 3261 SEMI and EQUAL), and
// a parameter without a value is passed over.
bool CDovContact::ParseParameters(const char*& p, const char* end, bool& taken) {
    for (;;) {
        SkipBlanks(p, end);
        if (p >= end || *p != ';') break;
        ++p;
        SkipBlanks(p, end);
        CKoString name = DovReadSIPToken(p, end);
        SkipBlanks(p, end);
        if (name.IsEmpty()) return true;
        if (p >= end || *p != '=') continue;
        ++p;
        SkipBlanks(p, end);
        CKoString value;
        if (p < end && *p == '"') {
            std::string quoted;
            if (!DovReadSIPQuotedString(p, end, quoted)) return false;
            value = DovMakeSIPString(quoted);
        } else {
            value = ReadUnquotedValue(p, end);
        }
        if (value.IsEmpty()) return true;
        SetParameter(name, value);
    }
    taken = true;
    return true;
}

void CDovContact::SetParameter(const CKoString& name, const CKoString& value) {
    if (name.Compare("q", true) == 0) {
        double q = DovSIPParseFraction(value);
        m_dQ = q > 1.0 ? 1.0 : (q >= 0.0 ? q : 0.0); // NaN reads as 0
    } else if (name.Compare("action", true) == 0) {
        if (value.Compare("proxy", true) == 0) {
            m_bHasAction = true;
            m_dwAction = eActionProxy;
        } else if (value.Compare("redirect", true) == 0) {
            m_bHasAction = true;
            m_dwAction = eActionRedirect;
        }
    } else if (name.Compare("expires", true) == 0) {
        m_bHasExpires = true;
        m_dwExpires = DovSIPParseUInt32(value);
        m_cExpires = value;
    } else if (name.Compare("tag", true) == 0) {
        m_cTag = value;
    }
}
