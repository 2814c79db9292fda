// The voice library's own view of its states and coders: the codec state record, the table
// through which the packet and bare-frame functions drive each coder, and the library-wide
// settings. Not part of the exported interface.
#pragma once
#include "hvdi.h"

#include <cstdint>

struct hvdiCodecState {
    uint8_t m_byCodec = 0;    // selected codec id, 0 for none
    uint16_t m_wSequence = 0; // encoder: number of the next packet; decoder: last accepted
    void* m_pCodec = nullptr; // the coder's private state of this side, or null
    // Decoder: a packet has been accepted, so m_wSequence is meaningful. A fresh decoder
    // takes whatever number arrives first.
    bool m_bSequenceKnown = false;
};

// How the library drives one coder. Frame coders turn a fixed number of samples into a fixed
// number of bytes; block coders (G.711, ADPCM) code any count. A coder joins the library by
// an entry in hvdiGetCoder (hvdiCoders.cpp).
struct hvdiCoder {
    int m_nFrameSamples = 0;  // frame coders: samples per frame; 0 for a block coder
    int m_nFrameBytes = 0;    // frame coders: bytes per frame
    int m_nBareExtraRoom = 0; // room a bare-frame encode asks for beyond what it writes

    // Private state of each side; a null constructor means that side keeps none. A failed
    // constructor (null) means out of memory.
    void* (*m_pfnNewEncoder)() = nullptr;
    void* (*m_pfnNewDecoder)() = nullptr;
    void (*m_pfnFreeEncoder)(void* state) = nullptr;
    void (*m_pfnFreeDecoder)(void* state) = nullptr;
    // Returns the decoder to its initial state, possibly replacing *state; false when out of
    // memory (*state is then null). Null when the decoder has nothing to reset.
    bool (*m_pfnResetDecoder)(void** state) = nullptr;
    // Hands the library-wide speed settings to an encoder before a block of frames.
    void (*m_pfnPrepareEncoder)(void* state) = nullptr;

    // Frame coders: one frame; the encoder returns the bytes written (m_nFrameBytes), the
    // decoder the samples written (m_nFrameSamples) or 0 for a frame it refuses.
    int (*m_pfnEncodeFrame)(void* state, const int16_t* in, uint8_t* out) = nullptr;
    int (*m_pfnDecodeFrame)(void* state, const uint8_t* in, int16_t* out) = nullptr;

    // Block coders: the bytes of a coded block of n samples, the samples held by a bare block
    // of n bytes (-1 when n is too short to be a block), and the coding itself. EncodeBlock
    // writes BlockBytes(count) bytes and returns that; DecodeBlock decodes count samples from
    // a block of the given byte length (at least BlockBytes(count)) and returns count.
    int (*m_pfnBlockBytes)(int samples) = nullptr;
    int (*m_pfnBlockSamples)(int bytes) = nullptr;
    int (*m_pfnEncodeBlock)(void* state, const int16_t* in, int count, uint8_t* out) = nullptr;
    int (*m_pfnDecodeBlock)(void* state, const uint8_t* in, int bytes, int16_t* out,
                            int count) = nullptr;
};

// The coder of a codec id (low 8 bits), or null for an id outside 1..11 or a coder this build
// does not have.
const hvdiCoder* hvdiGetCoder(int codecId);
inline bool hvdiIsCodecId(int codecId) {
    return codecId >= 1 && codecId <= HVDI_CODEC_LAST;
}
// The coders of this build (hvdiGsmCoder.cpp, hvdiG711Coder.cpp, hvdiAdpcmCoder.cpp,
// hvdiVocoderCoders.cpp, hvdiLpc10Coder.cpp).
extern const hvdiCoder g_hvdiLpc10Coder;
extern const hvdiCoder g_hvdiLpcCoder;
extern const hvdiCoder g_hvdiGsmCoder;
extern const hvdiCoder g_hvdiAdpcmCoder;
extern const hvdiCoder g_hvdiULawCoder;
extern const hvdiCoder g_hvdiOpenLpc14Coder;
extern const hvdiCoder g_hvdiOpenLpc18Coder;
extern const hvdiCoder g_hvdiCelp45Coder;
extern const hvdiCoder g_hvdiCelp30Coder;
extern const hvdiCoder g_hvdiCelp23Coder;
extern const hvdiCoder g_hvdiALawCoder;

// Coding shared by packets and bare frames. CodedSamples: the part of count that is coded
// (whole frames for a frame coder). CodedBytes: the bytes of that many coded samples.
// EncodeSamples codes CodedSamples(count) samples into out and returns the bytes written.
// DecodeFrames decodes up to `frames` frames from in, while the output keeps room within
// capacity, skipping frames the coder refuses; returns the samples written.
int hvdiCodedSamples(const hvdiCoder& coder, int count);
int64_t hvdiCodedBytes(const hvdiCoder& coder, int codedSamples);
// The coder of an encode call whose arguments are sound (a state with a codec, an output,
// samples when there is a count), with *codedSamples set; null otherwise.
const hvdiCoder* hvdiEncodingCoder(hvdiCodecState* state, const uint8_t* out, int sampleCount,
                                   const int16_t* samples, int* codedSamples);
int hvdiEncodeSamples(hvdiCodecState* state, const hvdiCoder& coder, const int16_t* in, int count,
                      uint8_t* out);
int hvdiDecodeFrames(hvdiCodecState* state, const hvdiCoder& coder, const uint8_t* in, int frames,
                     int16_t* out, int capacity);

// Decoder side, used by the packet functions and the codec object. SetCodec frees the old
// private state and makes the new one; false when it cannot (the state then has no codec).
// Reset returns the current codec's decoder to its initial state; false when out of memory.
bool hvdiDecStateSetCodec(hvdiCodecState* state, int codecId);
bool hvdiDecStateReset(hvdiCodecState* state);

// Library-wide speed settings (hvdiHint).
int hvdiGetCelpSearchSize();
int hvdiGetGsmLtpCut();

// Big-endian 16-bit fields of the packet format.
inline void hvdiPutWord(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline unsigned hvdiGetWord(const uint8_t* p) {
    return (static_cast<unsigned>(p[0]) << 8) | p[1];
}
