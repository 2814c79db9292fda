// The network library's catch-all report and its "host:port" text helpers.
#include "KoNetInternal.h"
#include "KoErrorSink.h"
#include "KoNumeric.h"

#include <cstring>

void KoNetUnhandledException(const char* file, int line) {
    KoErrorSinkLogFatal(file, line);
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
    uint16_t value = 0;
    if (!CKoNumeric(portText).GetUInt16(&value)) return false;
    *port = value;
    return true;
}
