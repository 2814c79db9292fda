// The codec wrapper classes behind IDovEncodeCodec and IDovDecodeCodec: the shared bases
// (frame collection and packet emission for encoders, loss announcement for decoders) and one
// encoder and one decoder class per codec. Made only through the factories of DovCodecs.h.
#pragma once
#include "DovCodecs.h"

#include <cstdint>
#include <memory>

// Init, the started flag and the sink call shared by every encoder.
class CDovEncodeCodecBase : public IDovEncodeCodec, public CKoReference {
public:
    KO_REFERENCE_FACE()
    HRESULT Init(DWORD dwLine, DWORD dwCookie, IDovEncodeCodecSink* pSink) override;

protected:
    CDovEncodeCodecBase() = default;
    ~CDovEncodeCodecBase() override = default;
    bool IsReady() const { return m_pSink != nullptr && m_bStarted != 0; }
    // Hands a copy of the payload to the sink; nothing when the copy cannot be made.
    void Deliver(DWORD dwTimestamp, DWORD dwPayloadType, const BYTE* pPayload, DWORD dwBytes,
                 BYTE bMarker);

    IDovEncodeCodecSink* m_pSink = nullptr;
    BYTE m_bStarted = 0;
    DWORD m_dwLine = 0;
    DWORD m_dwCookie = 0;
};

// An encoder that collects samples into frames of a fixed size, codes each whole frame and
// sends the packet of m_dwFramesPerPacket frames at the running timestamp of its first frame.
// A derived class opens and closes its engine and codes one frame.
class CDovFramedEncodeCodec : public CDovEncodeCodecBase {
public:
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Encode(const short* pSamples, DWORD dwSamples, DWORD dwSkipped) override;
    HRESULT SilenceStarted() override;

protected:
    CDovFramedEncodeCodec(DWORD dwPayloadType, DWORD dwFrameSamples, DWORD dwMaxFrameBytes);
    ~CDovFramedEncodeCodec() override;

    // True when the engine is open; may change the frame size (before the first Encode).
    virtual bool OpenEngine() = 0;
    virtual void CloseEngine() = 0;
    // Codes one frame of m_dwFrameSamples samples into out (room for m_dwMaxFrameBytes):
    // the bytes written, 0 when the frame could not be coded.
    virtual DWORD EncodeFrame(const short* pFrame, BYTE* pOut) = 0;
    // The RTP timestamp of the first sample after Start.
    virtual DWORD FirstTimestamp() { return m_dwFrameSamples; }
    // Sends the packet when it holds frames and bytes.
    void EmitPacket();
    // (Re)sizes the frame and packet buffers; false when memory runs out.
    bool MakeBuffers();

    DWORD m_dwPayloadType = 0;
    DWORD m_dwFrameSamples = 0;  // [samples] per frame
    DWORD m_dwMaxFrameBytes = 0; // [bytes] a coded frame may take
    DWORD m_dwFramesPerPacket = 1;
    DWORD m_dwPacketTimestamp = 0;
    DWORD m_dwRunningTimestamp = 0; // of the next frame to complete
    BYTE m_bMarker = 0;
    DWORD m_dwFrames = 0; // frames in the packet
    std::unique_ptr<short[]> m_pFrame;
    DWORD m_dwFrameFill = 0; // [samples] in m_pFrame
    std::unique_ptr<BYTE[]> m_pPacket;
    DWORD m_dwPacketBytes = 0;
    DWORD m_dwBufferFrameSamples = 0; // sizes the buffers were made for
    DWORD m_dwBufferPacketBytes = 0;
};

// Init, the started flag and the sink calls shared by every decoder.
class CDovDecodeCodecBase : public IDovDecodeCodec, public CKoReference {
public:
    KO_REFERENCE_FACE()
    HRESULT Init(DWORD dwLine, DWORD dwCookie, IDovDecodeCodecSink* pSink) override;

protected:
    CDovDecodeCodecBase() = default;
    ~CDovDecodeCodecBase() override = default;
    bool IsReady(const BYTE* pPayload, DWORD dwBytes) const {
        return m_pSink != nullptr && m_bStarted != 0 && pPayload != nullptr && dwBytes != 0 &&
               dwBytes <= kDovMaxPayloadBytes;
    }
    // Announces dwSamples lost samples in pieces of at most dwPiece.
    void AnnounceLost(DWORD dwSamples, DWORD dwPiece);
    // Hands pSamples (a KoAlloc block, or null for a lost stretch) to the sink.
    void Deliver(short* pSamples, DWORD dwSamples);

    IDovDecodeCodecSink* m_pSink = nullptr;
    BYTE m_bStarted = 0;
    DWORD m_dwLine = 0;
    DWORD m_dwCookie = 0;
};

// ---- G.711

class CDovCodecG711Encode final : public CDovFramedEncodeCodec {
public:
    // dwSamplesPerFrame: as DovG711SamplesPerFrame gives it.
    CDovCodecG711Encode(bool bULaw, DWORD dwSamplesPerFrame);
    // The samples of a partly filled frame are dropped with the talk spurt.
    HRESULT SilenceStarted() override;

private:
    bool OpenEngine() override { return true; }
    void CloseEngine() override {}
    DWORD EncodeFrame(const short* pFrame, BYTE* pOut) override;

    BYTE m_bULaw = 0;
};

class CDovCodecG711Decode final : public CDovDecodeCodecBase {
public:
    CDovCodecG711Decode(bool bULaw, DWORD dwSamplesPerFrame);
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Decode(DWORD dwTimestamp, const BYTE* pPayload, DWORD dwBytes) override;

private:
    BYTE m_bULaw = 0;
    bool m_bHaveExpected = false; // a packet has set m_dwExpectedTimestamp
    DWORD m_dwExpectedTimestamp = 0;
    DWORD m_dwSamplesPerFrame = 160;
};

// ---- GSM 06.10 (the codec library's codec object of codec id 3)

class IKoAudioCodec;

class CDovCodecGSMEncode final : public CDovFramedEncodeCodec {
public:
    CDovCodecGSMEncode();

private:
    ~CDovCodecGSMEncode() override;
    bool OpenEngine() override;
    void CloseEngine() override;
    DWORD EncodeFrame(const short* pFrame, BYTE* pOut) override;

    IKoAudioCodec* m_pCodec = nullptr;
};

class CDovCodecGSMDecode final : public CDovDecodeCodecBase {
public:
    CDovCodecGSMDecode() = default;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Decode(DWORD dwTimestamp, const BYTE* pPayload, DWORD dwBytes) override;

private:
    ~CDovCodecGSMDecode() override;

    IKoAudioCodec* m_pCodec = nullptr;
    DWORD m_dwExpectedTimestamp = 0;
};

// ---- G.729 (codecLib, codec index 0)

struct codecLibHandle;

class CDovCodecG729Encode final : public CDovFramedEncodeCodec {
public:
    CDovCodecG729Encode();

private:
    ~CDovCodecG729Encode() override;
    bool OpenEngine() override;
    void CloseEngine() override;
    DWORD EncodeFrame(const short* pFrame, BYTE* pOut) override;
    DWORD FirstTimestamp() override;

    codecLibHandle* m_pHandle = nullptr;
    bool m_bStartedBefore = false;
};

class CDovCodecG729Decode final : public CDovDecodeCodecBase {
public:
    CDovCodecG729Decode() = default;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Decode(DWORD dwTimestamp, const BYTE* pPayload, DWORD dwBytes) override;

private:
    ~CDovCodecG729Decode() override;

    codecLibHandle* m_pHandle = nullptr;
    DWORD m_dwFrameSamples = 80;
    DWORD m_dwFrameBytes = 10;
    DWORD m_dwExpectedTimestamp = 0;
};

// ---- Speex narrowband (libspeex)

struct SpeexBits;

class CDovCodecSpeexEncode final : public CDovFramedEncodeCodec {
public:
    CDovCodecSpeexEncode();

private:
    ~CDovCodecSpeexEncode() override;
    bool OpenEngine() override;
    void CloseEngine() override;
    DWORD EncodeFrame(const short* pFrame, BYTE* pOut) override;
    DWORD FirstTimestamp() override { return 240; }

    void* m_pState = nullptr;
    std::unique_ptr<SpeexBits> m_pBits;
    bool m_bBitsReady = false;
    std::unique_ptr<float[]> m_pFloats;
};

class CDovCodecSpeexDecode final : public CDovDecodeCodecBase {
public:
    CDovCodecSpeexDecode();
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Decode(DWORD dwTimestamp, const BYTE* pPayload, DWORD dwBytes) override;

private:
    ~CDovCodecSpeexDecode() override;
    // One frame into a new sample block: decoded from the bits, or concealed when bits is
    // null. False when the bits held no further frame (nothing sent); a damaged frame is
    // concealed instead.
    bool DecodeFrame(SpeexBits* pBits, bool* pDamaged);

    void* m_pState = nullptr;
    std::unique_ptr<SpeexBits> m_pBits;
    bool m_bBitsReady = false;
    DWORD m_dwFrameSamples = 160;
    std::unique_ptr<float[]> m_pFloats;
    bool m_bHaveExpected = false;
    DWORD m_dwExpectedTimestamp = 0;
    DWORD m_dwDamagedPackets = 0; // since Start; logged once at Stop
};

// ---- iLBC 30 ms mode (our RFC 3951 coder)

struct IlbcEncoder;
struct IlbcDecoder;

class CDovCodeciLBCEncode final : public CDovFramedEncodeCodec {
public:
    CDovCodeciLBCEncode();

private:
    ~CDovCodeciLBCEncode() override;
    bool OpenEngine() override;
    void CloseEngine() override;
    DWORD EncodeFrame(const short* pFrame, BYTE* pOut) override;

    IlbcEncoder* m_pEncoder = nullptr;
};

class CDovCodeciLBCDecode final : public CDovDecodeCodecBase {
public:
    CDovCodeciLBCDecode() = default;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Decode(DWORD dwTimestamp, const BYTE* pPayload, DWORD dwBytes) override;

private:
    ~CDovCodeciLBCDecode() override;
    // One frame into a new sample block and on to the sink: decoded, or concealed when
    // pFrame is null (the coder's packet-loss mode).
    void DecodeFrame(const BYTE* pFrame);

    IlbcDecoder* m_pDecoder = nullptr;
    bool m_bHaveExpected = false;
    DWORD m_dwExpectedTimestamp = 0;
};

// ---- the do-nothing encoder of payload types without a codec

class CDovEncodeCodecBogus final : public CDovEncodeCodecBase {
public:
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT Encode(const short*, DWORD, DWORD) override { return S_OK; }
    HRESULT SilenceStarted() override { return S_OK; }
};
