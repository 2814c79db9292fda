// The Speex wrappers (payload type 97): libspeex in narrowband mode, one frame of 160 samples
// per packet on sending; every frame of a packet on receiving (RFC 5574 section 3 lets a
// packet carry several).
#include "DovCodecWrappers.h"
#include "DovSettings.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"

#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {
// Room for one coded frame: the highest narrowband mode takes 62 bytes.
constexpr DWORD kSpeexPacketBytes = 160;

// Quality 0-10 and complexity 0-10 from the settings, read at every start.
void ApplySettings(void* state) {
    spx_int32_t quality = std::clamp(DovGetSettingInt("Speex:SpeexQuality", 8), 0, 10);
    spx_int32_t complexity = std::clamp(DovGetSettingInt("Speex:SpeexComplexity", 4), 0, 10);
    speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(state, SPEEX_SET_COMPLEXITY, &complexity);
}

// Whether the next frame header in `bits` is one libspeex's narrowband decoder rejects as
// corrupted (it returns -2 after printing a line on standard error for each: a peer could
// fill a log). The header is read on a copy of the reader, as that decoder reads it: up to
// two wideband layers skipped by their submode's size (5 to 7 are invalid; the size of 0 is
// the header alone, which the decoder has already read, so it reads the same layer again
// and finds a third), then the 4-bit mode, where 13 and 14 are in-band messages skipped by
// their own sizes, 15 the end, and 9 to 12 invalid. Too few bits left ends the packet.
bool FrameHeaderIsDamaged(const SpeexBits& bits) {
    static constexpr int kWidebandLayerBits[5] = {0, 36, 112, 192, 352};
    SpeexBits probe = bits; // shares the packet's bytes; only the copy's position moves
    for (;;) {
        if (speex_bits_remaining(&probe) < 5) return false;
        for (int layer = 0; speex_bits_unpack_unsigned(&probe, 1) != 0; ++layer) {
            if (layer == 2) return true;
            unsigned submode = speex_bits_unpack_unsigned(&probe, 3);
            if (submode > 4) return true;
            speex_bits_advance(&probe, kWidebandLayerBits[submode] - 4);
            if (layer == 0 && speex_bits_remaining(&probe) < 5) return false;
        }
        if (speex_bits_remaining(&probe) < 4) return false;
        unsigned mode = speex_bits_unpack_unsigned(&probe, 4);
        if (mode == 14) {
            unsigned id = speex_bits_unpack_unsigned(&probe, 4);
            int size = id < 2 ? 1 : id < 8 ? 4 : id < 10 ? 8 : id < 12 ? 16 : id < 14 ? 32 : 64;
            speex_bits_advance(&probe, size);
        } else if (mode == 13) {
            int bytes = static_cast<int>(speex_bits_unpack_unsigned(&probe, 4));
            speex_bits_advance(&probe, 5 + 8 * bytes);
        } else {
            return mode > 8 && mode < 15;
        }
    }
}

// Decoder output to 16-bit: clipped to +-32000, then rounded half up.
short ToSample(float x) {
    x = std::clamp(x, -32000.0f, 32000.0f);
    return static_cast<short>(std::floor(x + 0.5f));
}
} // namespace

CDovCodecSpeexEncode::CDovCodecSpeexEncode()
    : CDovFramedEncodeCodec(eDovPayloadSpeex, 160, kSpeexPacketBytes),
      m_pBits(std::make_unique<SpeexBits>()) {}

CDovCodecSpeexEncode::~CDovCodecSpeexEncode() {
    CloseEngine();
}

bool CDovCodecSpeexEncode::OpenEngine() {
    m_pState = speex_encoder_init(&speex_nb_mode);
    if (m_pState == nullptr) return false;
    spx_int32_t frame = 0;
    speex_encoder_ctl(m_pState, SPEEX_GET_FRAME_SIZE, &frame);
    ApplySettings(m_pState);
    try {
        if (frame <= 0 || frame > 1024) throw std::bad_alloc();
        if (static_cast<DWORD>(frame) != m_dwFrameSamples || !m_pFloats)
            m_pFloats = std::make_unique<float[]>(static_cast<size_t>(frame));
    } catch (const std::bad_alloc&) {
        CloseEngine();
        return false;
    }
    m_dwFrameSamples = static_cast<DWORD>(frame);
    speex_bits_init(m_pBits.get());
    m_bBitsReady = true;
    return true;
}

void CDovCodecSpeexEncode::CloseEngine() {
    if (m_pState != nullptr) speex_encoder_destroy(m_pState);
    m_pState = nullptr;
    if (m_bBitsReady) speex_bits_destroy(m_pBits.get());
    m_bBitsReady = false;
}

DWORD CDovCodecSpeexEncode::EncodeFrame(const short* pFrame, BYTE* pOut) {
    float* floats = m_pFloats.get();
    for (DWORD i = 0; i < m_dwFrameSamples; ++i)
        floats[i] = pFrame[i];
    speex_bits_reset(m_pBits.get());
    speex_encode(m_pState, floats, m_pBits.get());
    int bytes = speex_bits_write(m_pBits.get(), reinterpret_cast<char*>(pOut),
                                 static_cast<int>(m_dwMaxFrameBytes));
    return bytes > 0 ? static_cast<DWORD>(bytes) : 0;
}

CDovCodecSpeexDecode::CDovCodecSpeexDecode() : m_pBits(std::make_unique<SpeexBits>()) {}

CDovCodecSpeexDecode::~CDovCodecSpeexDecode() {
    Stop();
}

HRESULT CDovCodecSpeexDecode::Start() {
    Stop();
    m_bHaveExpected = false;
    m_dwExpectedTimestamp = 0;
    m_pState = speex_decoder_init(&speex_nb_mode);
    if (m_pState == nullptr) return S_OK;
    spx_int32_t frame = 0;
    speex_decoder_ctl(m_pState, SPEEX_GET_FRAME_SIZE, &frame);
    try {
        if (frame <= 0 || frame > 1024) throw std::bad_alloc();
        m_pFloats = std::make_unique<float[]>(static_cast<size_t>(frame));
    } catch (const std::bad_alloc&) {
        Stop();
        return S_OK;
    }
    m_dwFrameSamples = static_cast<DWORD>(frame);
    speex_bits_init(m_pBits.get());
    m_bBitsReady = true;
    m_bStarted = 1;
    return S_OK;
}

// The decoder's state is released at once: a line that stops keeps no codec memory. The
// damaged packets of the call are reported here, once, rather than as they come.
HRESULT CDovCodecSpeexDecode::Stop() {
    if (m_dwDamagedPackets != 0 && KoErrorSinkIsLogging())
        KoErrorSinkLog("Speex: damaged packets concealed in the call", nullptr, m_dwDamagedPackets);
    m_dwDamagedPackets = 0;
    m_bStarted = 0;
    if (m_pState != nullptr) speex_decoder_destroy(m_pState);
    m_pState = nullptr;
    if (m_bBitsReady) speex_bits_destroy(m_pBits.get());
    m_bBitsReady = false;
    return S_OK;
}

bool CDovCodecSpeexDecode::DecodeFrame(SpeexBits* pBits, bool* pDamaged) {
    float* floats = m_pFloats.get();
    if (pBits != nullptr && FrameHeaderIsDamaged(*pBits)) {
        // The rest of the packet cannot be trusted: the frame is concealed as lost.
        *pDamaged = true;
        speex_decode(m_pState, nullptr, floats);
    } else if (pBits != nullptr) {
        int result = speex_decode(m_pState, pBits, floats);
        if (result == -1) return false; // no further frame: the packet's padding or its end
        // A frame running past the packet's end is damaged too.
        if (result != 0 || speex_bits_remaining(pBits) < 0) {
            *pDamaged = true;
            speex_decode(m_pState, nullptr, floats);
        }
    } else {
        speex_decode(m_pState, nullptr, floats);
    }
    auto* samples = static_cast<short*>(KoAlloc(m_dwFrameSamples * sizeof(short)));
    if (samples == nullptr) return false;
    for (DWORD i = 0; i < m_dwFrameSamples; ++i)
        samples[i] = ToSample(floats[i]);
    Deliver(samples, m_dwFrameSamples);
    return true;
}

HRESULT CDovCodecSpeexDecode::Decode(DWORD dwTimestamp, const BYTE* pPayload, DWORD dwBytes) {
    if (!IsReady(pPayload, dwBytes)) return S_OK;
    if (m_bHaveExpected) {
        DWORD lost = DovLostSamples(m_dwExpectedTimestamp, dwTimestamp);
        for (DWORD done = 0; done < lost; done += m_dwFrameSamples)
            DecodeFrame(nullptr, nullptr);
    }
    speex_bits_read_from(m_pBits.get(), reinterpret_cast<const char*>(pPayload),
                         static_cast<int>(dwBytes));
    DWORD frames = 0;
    bool damaged = false;
    while (!damaged && (frames + 1) * m_dwFrameSamples <= kDovMaxPacketSamples &&
           DecodeFrame(m_pBits.get(), &damaged)) {
        ++frames;
    }
    if (damaged) ++m_dwDamagedPackets;
    if (frames == 0) {
        // A packet without a single frame still stood for one: it is concealed as lost.
        DecodeFrame(nullptr, nullptr);
        frames = 1;
    }
    m_bHaveExpected = true;
    m_dwExpectedTimestamp = dwTimestamp + frames * m_dwFrameSamples;
    return S_OK;
}
