// Whole-fixture coding with our G.729 coder and with the bcg729 reference (tests only):
// 80-sample frames in, 10-byte frames out, and back.
#pragma once
#include "g729.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace g729ref {
using namespace g729;

inline std::vector<uint8_t> bcgEncode(const std::vector<int16_t>& pcm)
{
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    std::vector<uint8_t> bits;
    // Only whole frames are coded and a shorter rest is dropped: 200 samples give two frames, 20
    // bytes.
    for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
        uint8_t frame[10];
        uint8_t len = 0;
        bcg729Encoder(enc, &pcm[f], frame, &len);
        // The channel is opened with voice activity detection off, so each frame fills all 10
        // bytes and the stream can be cut at fixed steps without storing len.
        bits.insert(bits.end(), frame, frame + 10);
    }
    closeBcg729EncoderChannel(enc);
    return bits;
}

inline std::vector<uint8_t> ourEncode(const std::vector<int16_t>& pcm)
{
    g729EncoderState* enc = g729EncoderCreate();
    std::vector<uint8_t> bits;
    for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
        uint8_t frame[10];
        int prm[20];
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(g729EncodeFrame(0, &pcm[f], prm, frame, enc, 0), 10);
        bits.insert(bits.end(), frame, frame + 10);
    }
    g729EncoderFree(enc);
    return bits;
}

inline std::vector<int16_t> bcgDecode(const std::vector<uint8_t>& bits)
{
    bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
    std::vector<int16_t> out(bits.size() / 10 * 80);
    // The three zeros say that the frame is not erased, not a silence descriptor and not an RFC
    // 3389 payload.
    for (size_t f = 0; f < bits.size() / 10; f++)
        bcg729Decoder(dec, &bits[f * 10], 10, 0, 0, 0, &out[f * 80]);
    closeBcg729DecoderChannel(dec);
    return out;
}

inline std::vector<int16_t> ourDecode(const std::vector<uint8_t>& bits)
{
    g729DecoderState* dec = g729DecoderCreate();
    std::vector<int16_t> out(bits.size() / 10 * 80);
    for (size_t f = 0; f < bits.size() / 10; f++) {
        float pcm[80];
        g729DecodeFrame(&bits[f * 10], pcm, 10, 0, dec);
        // Our decoder delivers floats; converting to 16 bits puts both decoders on the same
        // footing for the SNR.
        g729FloatToPcm(pcm, &out[f * 80], 80);
    }
    g729DecoderFree(dec);
    return out;
}

}  // namespace g729ref
