// Character classes, scanning helpers and URI-part escaping of the SIP text layer.
#include "DovSIPChars.h"

#include <array>

namespace {

// The escape sets: non-zero for a byte that is written as it stands.
enum EEscapeSet {
    eSetUser,
    eSetPassword,
    eSetHost,
    eSetPort,
    eSetParameter,
    eSetHeader,
    eSetCount
};

struct TEscapeTables {
    std::array<std::array<unsigned char, 256>, eSetCount> sets{};

    constexpr void Mark(int set, const char* chars) {
        for (; *chars; ++chars)
            sets[set][static_cast<unsigned char>(*chars)] = 1;
    }
    constexpr TEscapeTables() {
        for (int set = 0; set < eSetCount; ++set) {
            for (int c = 0; c < 256; ++c) {
                bool alnum =
                    (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                sets[set][c] = alnum; // letters and digits in every set, ports included
            }
        }
        // The user part keeps ; ? / as RFC 3261's user grammar allows, so a URI such as a
        // telephone number with its context is echoed as it came.
        Mark(eSetUser, "-_.!~*'()&=+$,;?/");
        Mark(eSetPassword, "-_.!~*'()&=+$,");
        Mark(eSetHost, "-._");
        Mark(eSetParameter, "-_.!~*'()\"\\");
        // "@" and "," are not header-value characters (RFC 3261 hvalue): a raw "@" after the
        // host would read as the end of a user part.
        Mark(eSetHeader, "/?:+$");
    }
};
constexpr TEscapeTables kEscapeTables;

int SetOfKind(int kind) {
    switch (kind) {
    case eDovEscapeUser:
        return eSetUser;
    case eDovEscapeHost:
        return eSetHost;
    case eDovEscapePort:
        return eSetPort;
    case eDovEscapeHeader:
        return eSetHeader;
    default:
        return (kind >= 4 && kind <= 10) ? eSetParameter : eSetPassword;
    }
}

} // namespace

bool DovIsSIPParamChar(const char* p, const char* end) {
    if (p >= end) return false;
    return DovIsSIPEscaped(p, end) || DovIsSIPUnreserved(*p) || DovIsSIPParamUnreserved(*p);
}
bool DovIsSIPHeaderChar(const char* p, const char* end) {
    if (p >= end) return false;
    return DovIsSIPEscaped(p, end) || DovIsSIPUnreserved(*p) || DovIsSIPHeaderReserved(*p);
}
bool DovIsSIPQuotedPair(const char* p, const char* end) {
    if (end - p < 2 || p[0] != '\\') return false;
    auto u = static_cast<unsigned char>(p[1]);
    return u <= 0x7F && u != '\r' && u != '\n';
}

char DovTakeSIPQuotedPair(const char*& p) {
    char c = p[1];
    p += 2;
    return c;
}
int DovSIPHexValue(char c) {
    if (DovIsSIPDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}
char DovDecodeSIPEscaped(const char* p) {
    return static_cast<char>(16 * DovSIPHexValue(p[1]) + DovSIPHexValue(p[2]));
}

bool DovIsSIPLineBreak(const char* p, const char* end) {
    return p < end && (*p == '\r' || *p == '\n');
}
void DovSkipSIPLineBreak(const char*& p, const char* end) {
    if (!DovIsSIPLineBreak(p, end)) return;
    char first = *p++;
    if (p < end && (*p == '\r' || *p == '\n') && *p != first) ++p;
}
bool DovSkipSIPBlanksBefore(const char*& p, const char* end, char separator) {
    const char* q = p;
    while (q < end && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n'))
        ++q;
    if (q == p || q >= end || *q != separator) return false;
    p = q;
    return true;
}
bool DovIsSIPWhitespaceAhead(const char* p, const char* end) {
    if (p >= end) return false;
    if (*p == ' ' || *p == '\t') return true;
    if (!DovIsSIPLineBreak(p, end)) return false;
    DovSkipSIPLineBreak(p, end);
    return p < end && (*p == ' ' || *p == '\t');
}
void DovSkipSIPWhitespace(const char*& p, const char* end) {
    DovSkipSIPLineBreak(p, end);
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
}
void DovSkipSIPLinearWhitespace(const char*& p, const char* end) {
    while (DovIsSIPWhitespaceAhead(p, end))
        DovSkipSIPWhitespace(p, end);
}
bool DovSkipSIPSpaces(const char*& p, const char* end) {
    const char* start = p;
    while (p < end && *p == ' ')
        ++p;
    return p != start;
}
CKoString DovReadSIPToken(const char*& p, const char* end) {
    const char* start = p;
    while (p < end && DovIsSIPTokenChar(*p))
        ++p;
    return DovMakeSIPString(start, static_cast<size_t>(p - start));
}

CKoString DovMakeSIPString(const char* p, size_t n) {
    if (n == 0) return CKoString();
    return CKoString(p, static_cast<int>(n));
}

void DovAppendEscapedURLPart(std::string& out, const char* text, size_t length, int kind) {
    static const char kHex[] = "0123456789abcdef";
    const auto& set = kEscapeTables.sets[SetOfKind(kind)];
    for (size_t i = 0; i < length; ++i) {
        auto u = static_cast<unsigned char>(text[i]);
        if (set[u]) {
            out += static_cast<char>(u);
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
}

CKoString EscapeURLPart(const CKoString& text, int kind) {
    std::string out;
    DovAppendEscapedURLPart(out, text.GetString(), static_cast<size_t>(text.GetLength()), kind);
    return DovMakeSIPString(out);
}

CKoString UnescapeURLText(const CKoString& text) {
    std::string out;
    const char* p = text.GetString();
    const char* end = p + text.GetLength();
    while (p < end) {
        if (DovIsSIPEscaped(p, end)) {
            char c = DovDecodeSIPEscaped(p);
            if (c != 0) out += c;
            p += 3;
        } else {
            out += *p++;
        }
    }
    return DovMakeSIPString(out);
}
