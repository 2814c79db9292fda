// Refused messages: the stateless answer to a request that cannot be used, and the test for
// a dialog that cannot be formed over what a message carries.
#pragma once
#include "DovSIPMessage.h"
#include "KoIpAddress.h"
#include "KoString.h"

#include <cstdint>

// The reason ("Bad Record-Route", "Bad Contact") an INVITE or its 2xx cannot set up or
// refresh a dialog: its Record-Route holds an entry that could not be read, or its top
// Contact could not be read. Null when it can.
const char* DovUnroutableDialogReason(const CDovSIPMessage& message);

// Fills answer (a response of the given status) for a request that cannot be used, received
// from source, and returns where it goes; the reason becomes the reason phrase.
CKoIPAddress DovBuildRefusal(const CDovSIPMessage& request, const CKoIPAddress& source,
                             const CKoString& reason, CDovSIPMessage& answer);
