// The voice packet: a 5-byte header (sequence number, codec byte, total length) and a payload
// of a sample count and the coded block, all fields big-endian.
#include "hvdiInternal.h"

#include "KoAlloc.h"
#include "hvdiBlowfish.h"

#include <cstring>

namespace {
constexpr int kHeaderBytes = 5;
constexpr int kCountBytes = 2;
constexpr int kMaxField = 0xFFFF; // the count and length fields are 16 bits wide
constexpr uint8_t kEncryptedBit = 0x80;

// Serial-number order of 16-bit sequence numbers (RFC 1982): the signed distance from last to
// seq, so 0 follows 65535. A distance of exactly half the space counts as older.
int SequenceDistance(uint16_t last, unsigned seq) {
    int d = static_cast<int>((seq - last) & 0xFFFF);
    return d >= 0x8000 ? d - 0x10000 : d;
}

// Accepts or drops the packet numbered seq; resets the decoder after lost packets.
bool AcceptSequence(hvdiCodecState* state, unsigned seq) {
    if (state->m_bSequenceKnown) {
        int d = SequenceDistance(state->m_wSequence, seq);
        if (d < 0) return false; // late duplicate or overtaken: older than the last one
        if (d > 1) hvdiDecStateReset(state);
    }
    state->m_wSequence = static_cast<uint16_t>(seq);
    state->m_bSequenceKnown = true;
    return true;
}

int DecodePayload(hvdiCodecState* state, const hvdiCoder& coder, const uint8_t* payload, int length,
                  int16_t* out, int capacity) {
    if (length < kCountBytes) return 0;
    int n = static_cast<int>(hvdiGetWord(payload));
    if (n > capacity || (n > 0 && out == nullptr)) return 0;
    const uint8_t* block = payload + kCountBytes;
    int blockBytes = length - kCountBytes;
    if (coder.m_nFrameSamples == 0) {
        if (coder.m_pfnBlockBytes(n) > blockBytes) return 0;
        return coder.m_pfnDecodeBlock(state->m_pCodec, block, blockBytes, out, n) == n ? n : 0;
    }
    int frames = n / coder.m_nFrameSamples;
    if (static_cast<int64_t>(frames) * coder.m_nFrameBytes > blockBytes) return 0;
    int produced = hvdiDecodeFrames(state, coder, block, frames, out, capacity);
    return produced >= n ? n : 0;
}
} // namespace

extern "C" int hvdiPacketEncode(uint8_t* out, int sampleCount, const int16_t* samples, int outSize,
                                const hvdiEncryptionKey* key, hvdiCodecState* state) {
    int n = 0;
    const hvdiCoder* coder = hvdiEncodingCoder(state, out, sampleCount, samples, &n);
    if (coder == nullptr) return 0;
    int64_t total = kHeaderBytes + kCountBytes + hvdiCodedBytes(*coder, n);
    if (n > kMaxField || total > kMaxField || total > outSize) return 0;

    uint8_t* payload = out + kHeaderBytes;
    hvdiPutWord(payload, static_cast<unsigned>(n));
    hvdiEncodeSamples(state, *coder, samples, n, payload + kCountBytes);
    uint8_t codecByte = state->m_byCodec;
    if (key != nullptr) {
        hvdiCryptBlock(payload, static_cast<int>(total) - kHeaderBytes, key, true);
        codecByte |= kEncryptedBit;
    }
    hvdiPutWord(out, state->m_wSequence);
    out[2] = codecByte;
    hvdiPutWord(out + 3, static_cast<unsigned>(total));
    state->m_wSequence = static_cast<uint16_t>(state->m_wSequence + 1);
    return static_cast<int>(total);
}

extern "C" int hvdiPacketDecode(const uint8_t* packet, int length, int16_t* out, int outCapacity,
                                const hvdiEncryptionKey* key, hvdiCodecState* state) {
    if (packet == nullptr || state == nullptr || length < kHeaderBytes) return 0;
    if (!AcceptSequence(state, hvdiGetWord(packet))) return 0;
    int codec = packet[2] & ~kEncryptedBit;
    if (!hvdiIsCodecId(codec)) return 0;
    if (codec != state->m_byCodec && !hvdiDecStateSetCodec(state, codec)) return 0;
    const hvdiCoder* coder = hvdiGetCoder(codec);
    if (coder == nullptr) return 0;

    const uint8_t* payload = packet + kHeaderBytes;
    int payloadBytes = length - kHeaderBytes;
    // Without a key an encrypted payload is decoded as it stands. The caller's packet is
    // never written to: decryption works on a copy.
    uint8_t* clear = nullptr;
    if ((packet[2] & kEncryptedBit) != 0 && key != nullptr && payloadBytes > 0) {
        clear = static_cast<uint8_t*>(KoAlloc(static_cast<size_t>(payloadBytes)));
        if (clear == nullptr) return 0;
        std::memcpy(clear, payload, static_cast<size_t>(payloadBytes));
        hvdiCryptBlock(clear, payloadBytes, key, false);
        payload = clear;
    }
    int result = DecodePayload(state, *coder, payload, payloadBytes, out, outCapacity);
    KoFree(&clear);
    return result;
}

extern "C" bool hvdiPacketIsVoice(const uint8_t* buffer, int length) {
    if (buffer == nullptr || length < kHeaderBytes) return false;
    return hvdiIsCodecId(buffer[2] & ~kEncryptedBit) &&
           static_cast<int>(hvdiGetWord(buffer + 3)) == length;
}
