// CAudioCodecImpl, the codec object behind IKoAudioCodec (KoAudioCodec.h).
#pragma once
#include "KoAudioCodec.h"
#include "hvdi.h"

class CAudioCodecImpl : public IKoAudioCodec, public IObjectControl, public CKoReference {
public:
    // Inactive until Activate; takes a reference on sink when it is given.
    CAudioCodecImpl(const STKoCodecDescriptor* descriptor, IKoStream* sink, bool encoder);
    CAudioCodecImpl(const CAudioCodecImpl&) = delete;
    CAudioCodecImpl& operator=(const CAudioCodecImpl&) = delete;

    KO_REFERENCE_FACE()

    // IKoStream. Read reads nothing. Write codes one block (see KoAudioCodecStream.cpp);
    // *written is 0 unless the data was taken. Flush completes the last packet of an encoder,
    // flushes the sink and deactivates the object.
    bool Read(void* buffer, DWORD length, DWORD* done) override;
    bool Write(const void* data, DWORD length, DWORD* written) override;
    void Flush() override;

    const STKoCodecDescriptor* GetCodecDescriptor() override;
    int EncodeSingle(const int16_t* samples, int count, uint8_t* out, int outSize) override;
    int DecodeSingle(bool reset, const uint8_t* data, int length, int16_t* out,
                     int outCapacity) override;

    // 0 when the object became active, 2 when it was active already, has no descriptor,
    // its codec cannot be set up or memory ran out.
    int Activate() override;
    void Deactivate() override;

    bool IsActive() const { return !m_bInactive; }
    uint32_t GetFrameSamples() const { return m_nFrameSamples; }
    uint32_t GetBufferedBytes() const { return m_cbBuffered; }

protected:
    ~CAudioCodecImpl() override;

private:
    bool WriteEncoder(const uint8_t* data, uint32_t length);
    bool WriteDecoder(const uint8_t* data, uint32_t length);

    const STKoCodecDescriptor* m_pDescriptor = nullptr;
    hvdiCodecState* m_pEncState = nullptr;
    hvdiCodecState* m_pDecState = nullptr;
    uint32_t m_nFrameSamples = 0; // [samples] per packet of an encoder
    bool m_bInactive = true;
    IKoStream* m_pSink = nullptr; // one reference held
    bool m_bEncoder = false;
    uint32_t m_cbBuffered = 0;    // [bytes] of PCM waiting in m_pBuffer
    uint32_t m_cbBufferSize = 0;  // [bytes]
    uint8_t* m_pBuffer = nullptr; // encoder input (library allocator)
};
