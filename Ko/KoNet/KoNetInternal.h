// Helpers shared by the network library's sources: the catch-all of its public operations
// and the split of "host:port" texts.
#pragma once
#include "KoString.h"

#include <cstdint>

// Reports an exception caught at the boundary of a library operation: the FATAL line with
// the source path and line goes to the error sinks when one is loaded.
void KoNetUnhandledException(const char* file, int line);

#define KONET_CATCH_ALL(result)                                                                    \
    catch (...) {                                                                                  \
        KoNetUnhandledException(__FILE__, __LINE__);                                               \
        return result;                                                                             \
    }

// Splits text at its last ':'. Without a colon the whole text is the host and the port text
// is empty. A null text counts as "".
void KoNetSplitHostPort(const char* text, CKoString* host, CKoString* portText);
// Parses a port text as an unsigned 16-bit decimal number; false when it does not parse.
bool KoNetParsePort(const CKoString& portText, uint16_t* port);
