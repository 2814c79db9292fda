// The packet cipher's entry point. Blowfish CFB-64 keys (hvdiNewEncryptionKey) are not part of
// this build yet, so no key can exist and every request fails: a caller that asks for
// encryption gets a failure rather than a clear packet.
#include "hvdiInternal.h"

bool hvdiCryptBlock(const hvdiEncryptionKey*, uint8_t*, int, bool) { return false; }
