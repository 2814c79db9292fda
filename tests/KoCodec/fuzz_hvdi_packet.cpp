// libFuzzer target: a stream of voice packets into one decoder (sequence order, codec
// switches, resets) and the same bytes as bare frames of the decoder's codec.
#include "hvdi.h"
#include "hvdiInternal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hvdiCodecState* packets = hvdiNewDecState();
    hvdiCodecState* bare = hvdiNewDecState();
    if (packets == nullptr || bare == nullptr) return 0;
    // Each record: capacity byte, 2-byte length, then that many bytes of packet.
    size_t pos = 0;
    while (pos + 3 <= size) {
        int capacity = data[pos] * 8;
        size_t length = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
        pos += 3;
        if (length > size - pos) length = size - pos;
        // Exact-size copies so that any read past the record is caught.
        std::vector<uint8_t> packet(data + pos, data + pos + length);
        std::vector<int16_t> out(static_cast<size_t>(capacity));
        int n = hvdiPacketDecode(packet.data(), static_cast<int>(length), out.data(), capacity,
                                 nullptr, packets);
        if (n < 0 || n > capacity) __builtin_trap();
        (void)hvdiPacketIsVoice(packet.data(), static_cast<int>(length));
        if (length >= 3 && hvdiIsCodecId(packet[2] & 0x7F)) {
            if (hvdiDecStateGetCodec(bare) != (packet[2] & 0x7F)) {
                hvdiDecStateSetCodec(bare, packet[2] & 0x7F);
            }
            n = KoSinglePacketDecode((packet[0] & 1) != 0, packet.data(), static_cast<int>(length),
                                     out.data(), capacity, nullptr, bare);
            if (n < 0 || n > capacity) __builtin_trap();
        }
        pos += length;
    }
    hvdiDeleteDecState(packets);
    hvdiDeleteDecState(bare);
    return 0;
}
