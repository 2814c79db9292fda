// Opens a web page in the user's browser, as the web calls do for pages that need a session
// key.
#pragma once
#include "KoString.h"

// Starts the desktop's URL opener (xdg-open) on url without a shell and does not wait for it;
// the URL is one argument, never parsed by a shell. Only http and https URLs are opened. The
// result is not reported (the caller has no one to tell). allowMail also opens mailto URLs
// (the user's own links). Any thread.
void DovOpenURL(const CKoString& url, bool allowMail = false);
