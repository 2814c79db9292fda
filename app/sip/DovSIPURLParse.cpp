// CDovSIPURL::ParseSIPURL: the sip URI grammar of RFC 3261 section 25.1, strict about user,
// password and host, and stopping at the first byte no rule takes.
#include "DovSIPURL.h"

#include <cstring>

namespace {

// user-unreserved (RFC 3261 section 25.1) and "#", which some dial strings carry.
bool IsUserExtra(char c) {
    return c != 0 && std::strchr("#$&+,;=?/", c) != nullptr;
}
bool IsPasswordExtra(char c) {
    return c != 0 && std::strchr("$&+,=", c) != nullptr;
}

// Appends the byte of an escaped triplet at p (a NUL byte is dropped: text cannot carry
// it) and moves p past it.
void TakeEscaped(std::string& out, const char*& p) {
    char c = DovDecodeSIPEscaped(p);
    if (c != 0) out += c;
    p += 3;
}

// userinfo is there when an "@" comes before the first byte that cannot be part of it.
bool HasUserInfo(const char* p, const char* end) {
    while (p < end) {
        if (*p == '@') return true;
        if (DovIsSIPEscaped(p, end)) {
            p += 3;
        } else if (DovIsSIPUnreserved(*p) || IsUserExtra(*p) || *p == ':') {
            ++p;
        } else {
            return false;
        }
    }
    return false;
}

bool HasEscapedNul(const char* p, const char* end) {
    for (; end - p >= 3; ++p)
        if (p[0] == '%' && p[1] == '0' && p[2] == '0') return true;
    return false;
}

// A header name or value: header characters up to "&" (and "=" for a name).
void ReadHeaderText(std::string& out, const char*& p, const char* end, bool name) {
    while (p < end && *p != '&' && !(name && *p == '=')) {
        if (DovIsSIPEscaped(p, end)) {
            TakeEscaped(out, p);
        } else if (DovIsSIPHeaderChar(p, end)) {
            out += *p++;
        } else {
            break;
        }
    }
}

// A byte of the text of a URI of another scheme: printable ASCII other than the bytes that
// end a URI in a header ("<", ">", the double quote, the backslash); an addr-spec also ends
// at the separators of header parameters and entries.
bool IsOpaqueChar(char c, bool addrSpec) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F || c == '<' || c == '>' || c == '"' || c == '\\') return false;
    return !addrSpec || (c != ';' && c != ',' && c != '?');
}

// IPv4address = 1*3DIGIT "." 1*3DIGIT "." 1*3DIGIT "." 1*3DIGIT, each at most 255.
bool ReadIPv4(const char*& p, const char* end) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p >= end || *p != '.') return false;
            ++p;
        }
        int value = 0;
        const char* digits = p;
        while (p < end && DovIsSIPDigit(*p) && p - digits < 3)
            value = value * 10 + (*p++ - '0');
        if (p == digits || value > 255) return false;
    }
    return true;
}

} // namespace

const char* DovReadSIPIPv6Reference(const char* p, const char* end) {
    if (p >= end || *p != '[') return nullptr;
    ++p;
    int groups = 0;
    bool gap = false; // "::" stands for one or more groups of zeros, once
    if (end - p >= 2 && p[0] == ':' && p[1] == ':') {
        gap = true;
        p += 2;
    }
    while (p < end && *p != ']') {
        const char* group = p;
        while (p < end && DovIsSIPHexDigit(*p) && p - group < 5)
            ++p;
        if (p < end && *p == '.') { // the last 32 bits written as an IPv4 address
            p = group;
            if (!ReadIPv4(p, end)) return nullptr;
            groups += 2;
            break;
        }
        if (p == group || p - group > 4) return nullptr;
        ++groups;
        if (p < end && *p == ':') {
            ++p;
            if (p < end && *p == ':') {
                if (gap) return nullptr;
                gap = true;
                ++p;
            } else if (p >= end || *p == ']') {
                return nullptr; // a single colon at the end
            }
        } else if (p < end && *p != ']') {
            return nullptr;
        }
    }
    if (p >= end || *p != ']' || (gap ? groups > 7 : groups != 8)) return nullptr;
    return p + 1;
}

// A default port of "5060" is kept through the parse, which ends with it again unless the
// text names a port: making it anew cost every parsed URI an allocation.
void CDovSIPURL::ClearForParse() {
    if (m_cPort.Compare("5060") != 0) m_cPort.Empty();
    ClearKeepingPort();
}

const char* CDovSIPURL::ParseSIPURL(const char* text, const char* end, bool addrSpec) {
    ClearForParse();
    if (text != nullptr && end == nullptr) end = text + std::strlen(text);
    if (text == nullptr || !DovSIPStartsWithNoCase(text, end, "sip:")) {
        m_cPort.Empty();
        return text;
    }
    return ParseSIPParts(text, text + 4, end, addrSpec);
}

const char* CDovSIPURL::ParseURI(const char* text, const char* end, bool addrSpec) {
    ClearForParse();
    if (text != nullptr && end == nullptr) end = text + std::strlen(text);
    if (text != nullptr && DovSIPStartsWithNoCase(text, end, "sip:"))
        return ParseSIPParts(text, text + 4, end, addrSpec);
    if (text != nullptr && DovSIPStartsWithNoCase(text, end, "sips:")) {
        const char* p = ParseSIPParts(text, text + 5, end, addrSpec);
        if (!m_cHost.IsEmpty()) m_cScheme = "sips";
        return p;
    }
    m_cPort.Empty();
    if (text == nullptr) return text;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) (RFC 3986 section 3.1)
    const char* p = text;
    if (p >= end || !DovIsSIPAlphaNum(*p) || DovIsSIPDigit(*p)) return text;
    while (p < end && (DovIsSIPAlphaNum(*p) || *p == '+' || *p == '-' || *p == '.'))
        ++p;
    if (p >= end || *p != ':') return text;
    const char* schemeEnd = p++;
    const char* opaque = p;
    while (p < end && IsOpaqueChar(*p, addrSpec))
        ++p;
    if (p == opaque) return text;
    std::string scheme(text, schemeEnd);
    for (char& c : scheme)
        c = KoAsciiToLower(c);
    m_cScheme = DovMakeSIPString(scheme);
    m_cOpaque = DovMakeSIPString(opaque, static_cast<size_t>(p - opaque));
    return p;
}

const char* CDovSIPURL::ParseSIPParts(const char* text, const char* p, const char* end,
                                      bool addrSpec) {
    bool ok = ParseUserInfo(p, end) && ParseHostPort(p, end);
    if (ok && !addrSpec) ok = ParseParameters(p, end) && ParseHeaders(p, end);
    if (!ok) {
        Clear();
        p = text;
    }
    SetDefaults();
    return p;
}

bool CDovSIPURL::ParseUserInfo(const char*& p, const char* end) {
    if (!HasUserInfo(p, end)) return true;
    const char* user = p;
    while (*p != ':' && *p != '@') {
        if (DovIsSIPEscaped(p, end))
            p += 3;
        else if (DovIsSIPUnreserved(*p) || IsUserExtra(*p))
            ++p;
        else
            return false;
    }
    const char* userEnd = p;
    const char* password = p;
    if (*p == ':') {
        for (password = ++p; *p != '@';) {
            if (DovIsSIPEscaped(p, end))
                p += 3;
            else if (DovIsSIPUnreserved(*p) || IsPasswordExtra(*p))
                ++p;
            else
                return false;
        }
    }
    m_bUserEscaped = HasEscapedNul(user, userEnd);
    m_cUser = m_bUserEscaped ? DovMakeSIPString(user, static_cast<size_t>(userEnd - user))
                             : DovUnescapeSIPText(user, userEnd);
    m_cPassword = DovUnescapeSIPText(password, p);
    ++p; // the "@" that HasUserInfo found
    return true;
}

bool CDovSIPURL::ParseHostPort(const char*& p, const char* end) {
    if (p < end && (*p == '-' || *p == '.')) return false;
    const char* start = p;
    if (p < end && *p == '[') {
        p = DovReadSIPIPv6Reference(p, end);
        if (p == nullptr) return false;
        m_cHost = DovMakeSIPString(start, static_cast<size_t>(p - start));
        return ParsePort(p, end);
    }
    char previous = 0;
    for (; p < end; previous = *p++) {
        char c = *p;
        if (DovIsSIPAlphaNum(c) || c == '_') continue;
        if (c == '.' && previous != '.' && previous != '-') continue;
        if (c == '-' && previous != '.') continue;
        if (c == '.' || c == '-') return false;
        break;
    }
    if (p == start || previous == '.' || previous == '-') return false;
    m_cHost = DovMakeSIPString(start, static_cast<size_t>(p - start));
    return ParsePort(p, end);
}

bool CDovSIPURL::ParsePort(const char*& p, const char* end) {
    if (p < end && *p == ':') {
        m_bForcePort = true;
        const char* digits = ++p;
        while (p < end && DovIsSIPDigit(*p))
            ++p;
        m_cPort = DovMakeSIPString(digits, static_cast<size_t>(p - digits));
    }
    return true;
}

// The parameters are checked and kept as text; the map is made when one is changed or the
// URI is written.
bool CDovSIPURL::ParseParameters(const char*& p, const char* end) {
    const char* stop = p;
    if (!DovCheckSIPParams(eDovParamsURI, p, end, &stop)) return false;
    if (stop > p) {
        m_cParamText = DovMakeSIPString(p, static_cast<size_t>(stop - p));
        m_nParamOffset = 0;
        m_eParamText = eDovParamsURI;
    }
    p = stop;
    return true;
}

bool CDovSIPURL::ParseHeaders(const char*& p, const char* end) {
    DovSkipSIPBlanksBefore(p, end, '?');
    if (p >= end || *p != '?') return true;
    ++p;
    while (p < end) {
        std::string name;
        std::string value;
        ReadHeaderText(name, p, end, true);
        if (p < end && *p == '=') ReadHeaderText(value, ++p, end, false);
        if (name.empty()) return false;
        m_Headers[DovMakeSIPString(name)] = DovMakeSIPString(value);
        if (p >= end || *p != '&') break;
        ++p;
    }
    return true;
}
