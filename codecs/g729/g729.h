// Frame-level G.729 interface: encoder and decoder states, one 10 ms frame coded or decoded
// per call, and float/PCM conversion. Each state belongs to one stream; states are not shared.
#pragma once

#include <cstdint>
#include <cstdio>

struct g729DecoderState;
struct g729EncoderState;

namespace g729 {

constexpr int kSpeechFrameBytes = 10;  // 8 kbit/s frame (RTP payload type 18)
constexpr int kSidFrameBytes = 2;      // Annex B silence description
constexpr int kFrame118Bytes = 15;     // 11.8 kbit/s frame (Annex E)

g729DecoderState* g729DecoderCreate();
void g729DecoderFree(g729DecoderState* st);
g729EncoderState* g729EncoderCreate();
void g729EncoderFree(g729EncoderState* st);

// Decodes one frame by its size: 0 no data, 2 SID, 15 the 11.8 kbit/s frame, anything else
// an 8 kbit/s frame (a shorter input is taken as zero-padded to 10 bytes). bfi 1 marks the
// frame as erased. Writes 80 samples to out. The input bytes are only read.
void g729DecodeFrame(const uint8_t* in, float* out, int size, int bfi, g729DecoderState* st);

// Encodes 80 samples. Payload mode 0: the 10-byte frame; 1: a frame-type byte then nothing,
// the SID frame or the speech frame (DTX honoured); 2: the 15-byte 11.8 kbit/s frame.
// prm receives the frame type and parameters (room for 20 values). Returns the bytes written.
int g729EncodeFrame(int dtx, const int16_t* pcm, int* prm, uint8_t* out, g729EncoderState* st,
                    int payloadMode);

// Rounds half away from zero and saturates to 16 bits.
void g729FloatToPcm(const float* in, int16_t* out, int count);

// Writes up to 80 samples, converted as g729FloatToPcm does, to an open file as 16-bit
// values in the machine's byte order. Returns the number of samples written.
int g729WriteSamples(const float* x, int count, std::FILE* file);

// Bytes of a frame of the given frame-type byte (payload mode 1).
int g729PayloadSize(int frameType);

}  // namespace g729
