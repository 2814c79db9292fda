// Texts from peers and users made fit for the log: no control characters (a terminal would
// run escape sequences), no password of a URI, no query of a URL.
#pragma once
#include "KoString.h"

// text (null gives "") without C0 and C1 control characters and DEL (as UTF-8 or as single
// 8-bit bytes), every other byte outside well-formed UTF-8 written as \xNN, and with the password
// of every "user:password@" (after an optional sip:, sips:, tel:, http:// or https://) written as
// "***".
CKoString DovTextForLog(const char* text);

// The host of an http or https URL, with its port when it has one: no user, password, path
// or query, which may carry credentials. "" when the URL has no "//" authority.
CKoString DovURLHostForLog(const char* url);
