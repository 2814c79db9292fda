// libFuzzer target: the SRV response reader over arbitrary bytes. The first two bytes are
// taken as a sent id so that the reader goes past the header; names never reach the
// system resolver.
#include "KoDns.h"
#include "PlatformResolver.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
bool NoLookup(const char*, std::vector<uint32_t>*) {
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        platform::SetHostLookup(NoLookup);
        return true;
    }();
    (void)once;
    if (size > 65535) return 0;
    // A copy of exactly size bytes, so that any read past the end is caught.
    std::vector<uint8_t> message(data, data + size);
    CKoListMap<unsigned short, unsigned long> sent(17, 10);
    if (size >= 2) sent[static_cast<unsigned short>((data[0] << 8) | data[1])] = 0;
    const CKoString name("_sip._udp.example.com");
    bool ignored = false;
    bool failed = false;
    CKoList<CKoIPAddress> out(10);
    CKoDns::ParseSRVResponse(name, message.data(), static_cast<uint32_t>(size), &sent, &ignored,
                             &failed, &out);
    for (uint32_t offset = 0; offset < size && offset < 64; ++offset) {
        const uint8_t* pos = message.data() + offset;
        uint32_t remaining = static_cast<uint32_t>(size) - offset;
        CKoDns::ReadName(message.data(), static_cast<uint32_t>(size), &pos, &remaining);
    }
    return 0;
}
