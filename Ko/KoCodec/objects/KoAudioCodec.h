// The codec object: one voice-library codec state behind a reference-counted byte stream
// (PCM in, voice packets out for an encoder; packets in, PCM out for a decoder), with
// frame-by-frame coding beside it.
#pragma once
#include "KoCodec.h"
#include "KoObjectControl.h"
#include "KoStream.h"

#include <cstdint>

// Slots after IKoStream's Read, Write, Flush and WriteString. Belongs to its owner's thread.
class IKoAudioCodec : public IKoStream {
public:
    virtual const STKoCodecDescriptor* GetCodecDescriptor() = 0;
    // One bare-frame encode (KoSinglePacketEncode without a key): returns the bytes written,
    // 0 on failure or when the object is not an active encoder.
    virtual int EncodeSingle(const int16_t* samples, int count, uint8_t* out, int outSize) = 0;
    // One bare-frame decode (KoSinglePacketDecode without a key), resetting the decoder first
    // when reset is set: returns the samples written (at most outCapacity), 0 when the object
    // is not an active decoder.
    virtual int DecodeSingle(bool reset, const uint8_t* data, int length, int16_t* out,
                             int outCapacity) = 0;

protected:
    ~IKoAudioCodec() = default;
};

// A new, active codec object for the descriptor's codec: an encoder (encoder true) or a
// decoder, writing its results to sink when one is given (the object holds a reference on
// it until it is flushed or destroyed). Null when the codec cannot be set up (an unavailable
// descriptor for an encoder, a coder this build lacks) or memory runs out. The caller owns
// the one reference and ends it with Release.
IKoAudioCodec* KoCreateAudioCodec(const STKoCodecDescriptor* descriptor, bool encoder,
                                  IKoStream* sink);
