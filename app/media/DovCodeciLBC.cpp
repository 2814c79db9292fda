// The iLBC wrappers (payload type 98): our RFC 3951 coder in its 30 ms mode, 240 samples to
// one 50-byte frame, one frame per packet on sending and every frame of a packet on receiving
// (RFC 3952 section 4.2 lets a packet carry several); a payload that is not whole 50-byte
// frames is concealed.
#include "DovCodecWrappers.h"
#include "KoAlloc.h"
#include "ilbc.h"

#include <algorithm>

namespace {
constexpr DWORD kFrameSamples = kIlbcFrameSamples;
constexpr DWORD kFrameBytes = kIlbcFrameBytes;
} // namespace

CDovCodeciLBCEncode::CDovCodeciLBCEncode()
    : CDovFramedEncodeCodec(eDovPayloadiLBC, kFrameSamples, kFrameBytes) {}

CDovCodeciLBCEncode::~CDovCodeciLBCEncode() {
    CloseEngine();
}

bool CDovCodeciLBCEncode::OpenEngine() {
    m_pEncoder = IlbcEncoderCreate();
    return m_pEncoder != nullptr;
}

void CDovCodeciLBCEncode::CloseEngine() {
    IlbcEncoderDestroy(m_pEncoder);
    m_pEncoder = nullptr;
}

DWORD CDovCodeciLBCEncode::EncodeFrame(const short* pFrame, BYTE* pOut) {
    return IlbcEncode(m_pEncoder, pFrame, pOut) ? kFrameBytes : 0;
}

CDovCodeciLBCDecode::~CDovCodeciLBCDecode() {
    Stop();
}

HRESULT CDovCodeciLBCDecode::Start() {
    Stop();
    m_bHaveExpected = false;
    m_dwExpectedTimestamp = 0;
    m_pDecoder = IlbcDecoderCreate(true);
    if (m_pDecoder != nullptr) m_bStarted = 1;
    return S_OK;
}

// The decoder's state is released at once: a line that stops keeps no codec memory.
HRESULT CDovCodeciLBCDecode::Stop() {
    m_bStarted = 0;
    IlbcDecoderDestroy(m_pDecoder);
    m_pDecoder = nullptr;
    return S_OK;
}

void CDovCodeciLBCDecode::DecodeFrame(const BYTE* pFrame) {
    auto* samples = static_cast<short*>(KoAlloc(kFrameSamples * sizeof(short)));
    if (samples == nullptr) return;
    // A frame the coder finds invalid comes back concealed, as a lost one would.
    if (pFrame != nullptr) {
        IlbcDecode(m_pDecoder, pFrame, samples);
    } else {
        IlbcDecodeLost(m_pDecoder, samples);
    }
    Deliver(samples, kFrameSamples);
}

HRESULT CDovCodeciLBCDecode::Decode(DWORD dwTimestamp, const BYTE* pPayload, DWORD dwBytes) {
    if (!IsReady(pPayload, dwBytes)) return S_OK;
    if (m_bHaveExpected) {
        DWORD lost = DovLostSamples(m_dwExpectedTimestamp, dwTimestamp);
        for (DWORD done = 0; done < lost; done += kFrameSamples)
            DecodeFrame(nullptr);
    }
    // RFC 3952 section 4.2: a payload holds whole frames of one mode, so its length tells the
    // mode. n x 50 bytes are n frames of the 30 ms mode; any other length (the 20 ms mode's
    // n x 38 bytes, or a damaged packet) cannot be split into our frames, and decoding it out
    // of step would play noise: it stands for one lost frame.
    DWORD frames = 1;
    if (dwBytes % kFrameBytes == 0) {
        frames = std::min(dwBytes / kFrameBytes, kDovMaxPacketSamples / kFrameSamples);
        for (DWORD f = 0; f < frames; ++f)
            DecodeFrame(pPayload + f * kFrameBytes);
    } else {
        DecodeFrame(nullptr);
    }
    m_bHaveExpected = true;
    m_dwExpectedTimestamp = dwTimestamp + frames * kFrameSamples;
    return S_OK;
}
