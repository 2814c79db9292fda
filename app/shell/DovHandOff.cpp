// The receiving side of the hand-off between instances.
#include "DovHandOff.h"

#include "PlatformWindow.h"

#include <cstring>

namespace {

const DWORD g_dwInterInstanceMessage = platform::RegisterMessageName(kDovInterInstanceMessageName);

} // namespace

DWORD DovGetInterInstanceMessage() {
    return g_dwInterInstanceMessage;
}

CKoString DovParseHandOffMessage(const COPYDATASTRUCT* data) {
    constexpr size_t prefixLength = sizeof kDovInterInstanceMessageName - 1;
    if (data == nullptr || data->dwData != g_dwInterInstanceMessage || data->lpData == nullptr ||
        data->cbData < prefixLength)
        return CKoString();
    const char* bytes = static_cast<const char*>(data->lpData);
    if (std::memcmp(bytes, kDovInterInstanceMessageName, prefixLength) != 0) return CKoString();
    // The sender counts the terminator, but only what arrived is read.
    const char* rest = bytes + prefixLength;
    size_t length = 0;
    const size_t limit = data->cbData - prefixLength;
    while (length < limit && rest[length] != '\0')
        length++;
    return CKoString(rest, static_cast<int>(length));
}
