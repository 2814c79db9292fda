// The codec object's life (construction, activation, the factory) and its frame-by-frame
// coding.
#include "KoAudioCodecImpl.h"

#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "hvdiInternal.h"

namespace {
// The value Activate returns for every refusal, caught exceptions included; success is 0.
constexpr int kActivateFailed = 2;
constexpr uint32_t kAnyCountPacketSamples = 240; // packets of a codec that takes any count
// At the fallback size of 240 samples a block is 480 bytes, so four blocks fit (1920 bytes) before
// WriteEncoder has to grow the buffer.
constexpr uint32_t kInitialBufferBytes = 2048;
} // namespace

CAudioCodecImpl::CAudioCodecImpl(const STKoCodecDescriptor* descriptor, IKoStream* sink,
                                 bool encoder)
    : m_pDescriptor(descriptor), m_pSink(sink), m_bEncoder(encoder) {
    // Taken here rather than in Activate, so an object whose activation fails holds it too;
    // Deactivate gives it back.
    if (m_pSink != nullptr) m_pSink->Reference();
}

CAudioCodecImpl::~CAudioCodecImpl() {
    // Also covers an object that never became active, whose only holding is the sink reference.
    Deactivate();
}

int CAudioCodecImpl::Activate() {
    try {
        // Refusing a second activation keeps the existing codec state and buffer from being
        // overwritten and lost.
        if (!m_bInactive || m_pDescriptor == nullptr) return kActivateFailed;
        const int codec = static_cast<int>(m_pDescriptor->m_dwCodecID);
        if (m_bEncoder) {
            if (m_pDescriptor->m_bAvailable == 0) return kActivateFailed;
            hvdiCodecState* state = hvdiNewEncState();
            if (state == nullptr) return kActivateFailed;
            int frame = hvdiEncStateSetCodec(state, codec);
            auto* buffer = static_cast<uint8_t*>(KoAlloc(kInitialBufferBytes));
            // Frame size and buffer are tested together, so either failure releases both locals;
            // the members are set only after this point.
            if (frame < 0 || buffer == nullptr) {
                hvdiDeleteEncState(state);
                KoFree(&buffer);
                return kActivateFailed;
            }
            m_pEncState = state;
            // A frame size of 0 means the codec takes any count, so 240 is used; a result of 160
            // would be kept as it is.
            m_nFrameSamples = frame == 0 ? kAnyCountPacketSamples : static_cast<uint32_t>(frame);
            m_pBuffer = buffer;
            m_cbBufferSize = kInitialBufferBytes;
            m_cbBuffered = 0;
        } else {
            hvdiCodecState* state = hvdiNewDecState();
            if (state == nullptr) return kActivateFailed;
            // An unavailable descriptor waits for the codec of the first packet. A codec this
            // build cannot decode is refused here rather than on every packet.
            if (m_pDescriptor->m_bAvailable == 1 && !hvdiDecStateSetCodec(state, codec)) {
                hvdiDeleteDecState(state);
                return kActivateFailed;
            }
            m_pDecState = state;
        }
        m_bInactive = false;
        return 0;
    } catch (...) {
        KO_LOG_FATAL();
        return kActivateFailed;
    }
}

void CAudioCodecImpl::Deactivate() {
    try {
        // An object has at most one of the two states, so at least one of these deletes gets a
        // null pointer.
        hvdiDeleteEncState(m_pEncState);
        m_pEncState = nullptr;
        hvdiDeleteDecState(m_pDecState);
        m_pDecState = nullptr;
        KoFree(&m_pBuffer);
        m_cbBufferSize = 0;
        m_cbBuffered = 0;
        if (m_pSink != nullptr) {
            IKoStream* sink = m_pSink;
            // The member is cleared before the reference is dropped, so nothing reached from
            // Unreference can find the old sink here. A later Activate does not bring the sink
            // back, and Write then refuses data.
            m_pSink = nullptr;
            sink->Unreference();
        }
        m_bInactive = true;
    } catch (...) {
        KO_LOG_FATAL();
    }
}

const STKoCodecDescriptor* CAudioCodecImpl::GetCodecDescriptor() {
    return m_pDescriptor;
}

int CAudioCodecImpl::EncodeSingle(const int16_t* samples, int count, uint8_t* out, int outSize) {
    try {
        // Null for a decoder and for an object that is not active, so no separate role check is
        // needed.
        if (m_pEncState == nullptr) return 0;
        // Bypasses m_pBuffer but uses the same codec state as WriteEncoder, so both kinds of call
        // advance one state.
        return KoSinglePacketEncode(out, count, samples, outSize, nullptr, m_pEncState);
    } catch (...) {
        KO_LOG_FATAL();
        return 0;
    }
}

int CAudioCodecImpl::DecodeSingle(bool reset, const uint8_t* data, int length, int16_t* out,
                                  int outCapacity) {
    try {
        if (m_pDecState == nullptr) return 0;
        return KoSinglePacketDecode(reset, data, length, out, outCapacity, nullptr, m_pDecState);
    } catch (...) {
        KO_LOG_FATAL();
        return 0;
    }
}

IKoAudioCodec* KoCreateAudioCodec(const STKoCodecDescriptor* descriptor, bool encoder,
                                  IKoStream* sink) {
    // The constructor takes the sink before the encoder flag, the reverse of this function's
    // order.
    return KoMakeActiveObject<CAudioCodecImpl, IKoAudioCodec>(descriptor, sink, encoder);
}
