// The network library's catch-all report and its "host:port" text helpers.
#include "KoNetInternal.h"

#include <cstring>

void KoNetUnhandledException(const char* file, int line) {
    (void)file;
    (void)line;
}

void KoNetSplitHostPort(const char* text, CKoString* host, CKoString* portText) {
    host->Empty();
    portText->Empty();
    if (text == nullptr) return;
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr) {
        *host = text;
        return;
    }
    *host = CKoString(text, static_cast<int>(colon - text));
    *portText = colon + 1;
}

bool KoNetParsePort(const CKoString& portText, uint16_t* port) {
    // An unsigned number: blanks around it, an optional "0x" at the very start, no sign.
    const char* text = portText.GetString();
    const int length = portText.GetLength();
    int pos = 0;
    while (pos < length && KoAsciiIsSpace(text[pos])) ++pos;
    unsigned radix = 10;
    if (pos == 0 && length >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        pos = 2;
    }
    uint32_t value = 0;
    for (; pos < length && !KoAsciiIsSpace(text[pos]); ++pos) {
        const char c = text[pos];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        value = value * radix + static_cast<uint32_t>(digit);
        if (value > 0xFFFF) return false;
    }
    while (pos < length && KoAsciiIsSpace(text[pos])) ++pos;
    if (pos != length) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}
