// Character classes of the SIP grammar (RFC 3261 section 25), the text-scanning helpers the
// SIP parsers share, and the percent-escaping of URI parts that the whole program uses.
#pragma once
#include "KoString.h"

#include <string>

// One byte each; letters and digits are ASCII only (bytes from 0x80 up are neither).
enum EDovSIPCharClass : unsigned short {
    eDovClassDigit = 1 << 0,
    eDovClassAlpha = 1 << 1,
    eDovClassHex = 1 << 2,
    eDovClassMark = 1 << 3,            // - _ . ! ~ * ' ( )
    eDovClassToken = 1 << 4,           // letter, digit or ! % ' * + - . _ ` ~
    eDovClassParamUnreserved = 1 << 5, // $ & + / : [ ]
    eDovClassHeaderReserved = 1 << 6,  // $ & + , / : ; = ? @
    // HT, SP, 0x21, 0x23-0x5B and every byte from 0x5D up. CR and LF are not quoted text:
    // a quoted string never spans a line, so it can never carry a header of its own.
    eDovClassQuotedText = 1 << 7,
};

struct TDovSIPCharTable {
    unsigned short classes[256] = {};
    constexpr void Mark(const char* chars, unsigned short bits) {
        for (; *chars; ++chars)
            classes[static_cast<unsigned char>(*chars)] |= bits;
    }
    constexpr TDovSIPCharTable() {
        for (int c = 0; c < 256; ++c) {
            if (c >= '0' && c <= '9') classes[c] |= eDovClassDigit | eDovClassHex | eDovClassToken;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                classes[c] |= eDovClassAlpha | eDovClassToken;
            if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) classes[c] |= eDovClassHex;
            if (c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) || c >= 0x5D)
                classes[c] |= eDovClassQuotedText;
        }
        Mark("-_.!~*'()", eDovClassMark);
        Mark("!%'*+-._`~", eDovClassToken);
        Mark("$&+/:[]", eDovClassParamUnreserved);
        Mark("$&+,/:;=?@", eDovClassHeaderReserved);
    }
};
inline constexpr TDovSIPCharTable kDovSIPChars;

inline bool DovSIPCharIs(char c, unsigned short bits) {
    return (kDovSIPChars.classes[static_cast<unsigned char>(c)] & bits) != 0;
}
inline bool DovIsSIPDigit(char c) {
    return DovSIPCharIs(c, eDovClassDigit);
}
inline bool DovIsSIPAlphaNum(char c) {
    return DovSIPCharIs(c, eDovClassDigit | eDovClassAlpha);
}
inline bool DovIsSIPHexDigit(char c) {
    return DovSIPCharIs(c, eDovClassHex);
}
inline bool DovIsSIPMark(char c) {
    return DovSIPCharIs(c, eDovClassMark);
}
inline bool DovIsSIPUnreserved(char c) {
    return DovSIPCharIs(c, eDovClassDigit | eDovClassAlpha | eDovClassMark);
}
inline bool DovIsSIPTokenChar(char c) {
    return DovSIPCharIs(c, eDovClassToken);
}
inline bool DovIsSIPParamUnreserved(char c) {
    return DovSIPCharIs(c, eDovClassParamUnreserved);
}
inline bool DovIsSIPHeaderReserved(char c) {
    return DovSIPCharIs(c, eDovClassHeaderReserved);
}
inline bool DovIsSIPQuotedText(char c) {
    return DovSIPCharIs(c, eDovClassQuotedText);
}

// Tests at p, never reading at or past end.
inline bool DovIsSIPEscaped(const char* p, const char* end) { // "%" and two hex digits
    return end - p >= 3 && p[0] == '%' && DovIsSIPHexDigit(p[1]) && DovIsSIPHexDigit(p[2]);
}
bool DovIsSIPParamChar(const char* p, const char* end);  // escaped, unreserved or param-unreserved
bool DovIsSIPHeaderChar(const char* p, const char* end); // escaped, unreserved or header-reserved
// A backslash and a byte from 0x00 to 0x7F other than CR and LF (RFC 3261 quoted-pair).
bool DovIsSIPQuotedPair(const char* p, const char* end);

// The byte after the backslash of a quoted pair; p moves over both.
char DovTakeSIPQuotedPair(const char*& p);
// 0-15 for a hex digit, 0 for any other byte.
int DovSIPHexValue(char c);
// The byte an escaped triplet at p ("%" and two hex digits) stands for.
char DovDecodeSIPEscaped(const char* p);

// Line breaks: CR or LF; skipping one steps over CR LF, LF CR, or a single CR or LF.
bool DovIsSIPLineBreak(const char* p, const char* end);
void DovSkipSIPLineBreak(const char*& p, const char* end);
// Steps over a run of SP, HT, CR and LF only when the byte after the run is separator;
// otherwise p stays. True when it stepped over anything.
bool DovSkipSIPBlanksBefore(const char*& p, const char* end, char separator);
// SP or HT at p, or a line break followed by SP or HT (a folded continuation).
bool DovIsSIPWhitespaceAhead(const char* p, const char* end);
// Steps over one line break, if any, and the run of SP and HT after it.
void DovSkipSIPWhitespace(const char*& p, const char* end);
// Steps over SP, HT and folded line breaks (linear white space); CR or LF that do not
// continue the line stay.
void DovSkipSIPLinearWhitespace(const char*& p, const char* end);
// Steps over SPs only; true when it stepped.
bool DovSkipSIPSpaces(const char*& p, const char* end);
// The run of token characters at p; p moves past it.
CKoString DovReadSIPToken(const char*& p, const char* end);

// A CKoString of the bytes [p, p + n), cut at a NUL byte (text cannot carry one).
CKoString DovMakeSIPString(const char* p, size_t n);
inline CKoString DovMakeSIPString(const std::string& s) {
    return DovMakeSIPString(s.data(), s.size());
}

// Escape kinds: the URI part indexes of CDovSIPURL (0 user, 1 password, 2 host, 3 port,
// 4-10 parameters, 11 headers); any other kind escapes as a user part. Kind 10 is also how
// the web-service calls escape form values.
enum EDovSIPEscapeKind : int {
    eDovEscapeUser = 0,
    eDovEscapePassword = 1,
    eDovEscapeHost = 2,
    eDovEscapePort = 3,
    eDovEscapeParameter = 10,
    eDovEscapeHeader = 11,
};
// Every byte outside the kind's set becomes "%" and two lower-case hex digits.
CKoString EscapeURLPart(const CKoString& text, int kind);
void DovAppendEscapedURLPart(std::string& out, const char* text, size_t length, int kind);
// Every escaped triplet (either case) becomes its byte; any other byte, a lone "%" among
// them, is copied. A triplet that gives a NUL byte is dropped (text cannot carry it).
CKoString UnescapeURLText(const CKoString& text);
