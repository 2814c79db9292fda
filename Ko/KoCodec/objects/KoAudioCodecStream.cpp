// The codec object as a byte stream: an encoder buffers PCM and writes one voice packet per
// whole block to its sink; a decoder writes the PCM of each packet written to it.
#include "KoAudioCodecImpl.h"

#include "KoAlloc.h"
#include "KoErrorSink.h"

#include <cstring>

namespace {
// Sizes the PCM buffer in WriteDecoder: 960 samples are 1920 bytes.
constexpr int kDecodeCapacity = 960; // [samples] a decoder takes from one packet
constexpr uint32_t kPacketSlack = 8; // header and count beyond 2 bytes per sample
} // namespace

bool CAudioCodecImpl::Read(void*, DWORD, DWORD* done) {
    // Reports success with zero bytes, so a caller has to look at the count.
    if (done != nullptr) *done = 0;
    return true;
}

bool CAudioCodecImpl::Write(const void* data, DWORD length, DWORD* written) {
    try {
        // Cleared first so that a refusal or an exception leaves 0 behind.
        if (written != nullptr) *written = 0;
        const auto* bytes = static_cast<const uint8_t*>(data);
        bool taken = m_bEncoder ? WriteEncoder(bytes, length) : WriteDecoder(bytes, length);
        if (taken && written != nullptr) *written = length;
        return taken;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool CAudioCodecImpl::WriteEncoder(const uint8_t* data, uint32_t length) {
    // An odd length would split a 16-bit sample; refusing it keeps the buffered bytes a whole
    // number of samples.
    if (m_bInactive || m_pEncState == nullptr || m_pSink == nullptr || m_pBuffer == nullptr ||
        m_nFrameSamples == 0 || data == nullptr || length == 0 || length % 2 != 0) {
        return false;
    }
    // Added in 64 bits because two 32-bit counts can wrap, which would make the buffer look large
    // enough for the copy below.
    const uint64_t needed = uint64_t{m_cbBuffered} + length;
    if (needed > UINT32_MAX) return false;
    if (needed > m_cbBufferSize) {
        // The result goes to a local first, so a failed growth leaves m_pBuffer and the PCM
        // waiting in it in place.
        auto* grown = static_cast<uint8_t*>(KoRealloc(m_pBuffer, needed));
        if (grown == nullptr) return false;
        m_pBuffer = grown;
        m_cbBufferSize = static_cast<uint32_t>(needed);
    }
    std::memcpy(m_pBuffer + m_cbBuffered, data, length);
    m_cbBuffered += length;

    const uint32_t blockBytes = 2 * m_nFrameSamples;
    // One call may complete several blocks or none. With 480-byte blocks, 100 bytes waiting and
    // 1000 written make 1100: two packets go out and 140 bytes stay for the next call.
    while (m_cbBuffered >= blockBytes) {
        const uint32_t packetSize = blockBytes + kPacketSlack;
        auto* packet = static_cast<uint8_t*>(KoAlloc(packetSize));
        if (packet == nullptr) return false;
        int packetLength = hvdiPacketEncode(packet, static_cast<int>(m_nFrameSamples),
                                            reinterpret_cast<const int16_t*>(m_pBuffer),
                                            static_cast<int>(packetSize), nullptr, m_pEncState);
        // The count is lowered first because it is then the length of the tail to move. The tail
        // can overlap its destination, hence memmove.
        m_cbBuffered -= blockBytes;
        std::memmove(m_pBuffer, m_pBuffer + blockBytes, m_cbBuffered);
        if (packetLength > 0) m_pSink->Write(packet, static_cast<DWORD>(packetLength), nullptr);
        KoFree(&packet);
    }
    return true;
}

bool CAudioCodecImpl::WriteDecoder(const uint8_t* data, uint32_t length) {
    // The upper bound on length keeps the cast to int below from turning negative.
    if (m_bInactive || m_pDecState == nullptr || m_pSink == nullptr || data == nullptr ||
        length == 0 || length > INT32_MAX) {
        return false;
    }
    auto* pcm = static_cast<int16_t*>(KoAlloc(kDecodeCapacity * sizeof(int16_t)));
    if (pcm == nullptr) return false;
    int samples = hvdiPacketDecode(data, static_cast<int>(length), pcm, kDecodeCapacity, nullptr,
                                   m_pDecState);
    // The sink counts bytes, so 160 samples are written as 320.
    if (samples > 0) m_pSink->Write(pcm, static_cast<DWORD>(samples) * 2, nullptr);
    KoFree(&pcm);
    // A packet that yields no samples counts as not taken, and Write leaves *written at 0.
    return samples > 0;
}

void CAudioCodecImpl::Flush() {
    try {
        if (!m_bInactive && m_bEncoder && m_pSink != nullptr && m_cbBuffered > 0) {
            // Complete the partial block with silence so that one last packet goes out.
            const uint32_t pad = 2 * m_nFrameSamples - m_cbBuffered % (2 * m_nFrameSamples);
            auto* zeros = static_cast<uint8_t*>(KoAlloc(pad));
            if (zeros != nullptr) {
                // Going through Write reuses the block loop: with 480-byte blocks and 100 bytes
                // waiting, the pad is 380 and exactly one block is completed.
                Write(zeros, pad, nullptr);
                KoFree(&zeros);
            }
        }
        // Must follow the last packet and precede Deactivate, which gives up the sink. After that
        // Write refuses data, so a flush ends the stream.
        if (m_pSink != nullptr) m_pSink->Flush();
        Deactivate();
    } catch (...) {
        KO_LOG_FATAL();
    }
}
