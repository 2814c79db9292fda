// Refused messages: the stateless answer to a request that cannot be used, and the test for
// a dialog that cannot be formed over what a message carries.
#pragma once
#include "DovSIPMessage.h"
#include "KoIpAddress.h"
#include "KoString.h"

#include <cstdint>

class CDovSIPCallHost;

// The reason ("Bad Record-Route", "Bad Contact") an INVITE or its 2xx cannot set up or
// refresh a dialog: its Record-Route holds an entry that could not be read, or its top
// Contact could not be read. Null when it can.
const char* DovUnroutableDialogReason(const CDovSIPMessage& message);

// Fills answer (a response of the given status) to a request answered without a transaction,
// received from source, and returns where it goes: the reason, when given, becomes the
// reason phrase; the To tag is tag, or a new one when that is empty.
CKoIPAddress DovBuildRefusal(const CDovSIPMessage& request, const CKoIPAddress& source,
                             const CKoString& reason, CDovSIPMessage& answer,
                             const CKoString& tag = CKoString());

// Sends the stateless answer of the given status to a request that cannot be used.
void DovSendRefusal(CDovSIPCallHost& host, const CDovSIPMessage& request,
                    const CKoIPAddress& source, uint32_t status, const CKoString& reason);
