// Cross-decoding with the bcg729 reference coder: bcg729 encodes the speech fixture and both
// decoders decode the same frames; their outputs must agree closely (segmental SNR).
#include "../g729TestAudio.h"
#include "g729.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace g729;

namespace {

std::vector<uint8_t> bcgEncode(const std::vector<int16_t>& pcm)
{
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    std::vector<uint8_t> bits;
    for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
        uint8_t frame[10];
        uint8_t len = 0;
        bcg729Encoder(enc, &pcm[f], frame, &len);
        bits.insert(bits.end(), frame, frame + 10);
    }
    closeBcg729EncoderChannel(enc);
    return bits;
}

std::vector<int16_t> bcgDecode(const std::vector<uint8_t>& bits)
{
    bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
    std::vector<int16_t> out(bits.size() / 10 * 80);
    for (size_t f = 0; f < bits.size() / 10; f++)
        bcg729Decoder(dec, &bits[f * 10], 10, 0, 0, 0, &out[f * 80]);
    closeBcg729DecoderChannel(dec);
    return out;
}

std::vector<int16_t> ourDecode(const std::vector<uint8_t>& bits)
{
    g729DecoderState* dec = g729DecoderCreate();
    std::vector<int16_t> out(bits.size() / 10 * 80);
    for (size_t f = 0; f < bits.size() / 10; f++) {
        float pcm[80];
        g729DecodeFrame(&bits[f * 10], pcm, 10, 0, dec);
        g729FloatToPcm(pcm, &out[f * 80], 80);
    }
    g729DecoderFree(dec);
    return out;
}

} // namespace

TEST(G729CrossDecode, ReferenceBitstreamDecodesCloseToTheReferenceDecoder)
{
    auto speech = g729test::speechFixture();
    ASSERT_GT(speech.size(), 8000u);
    auto bits = bcgEncode(speech);
    auto theirs = bcgDecode(bits);
    testing::internal::CaptureStdout();
    auto ours = ourDecode(bits);
    testing::internal::GetCapturedStdout();
    double agree = g729test::segmentalSnr(theirs, ours);
    double oursVsInput = g729test::segmentalSnr(speech, ours, g729test::kCodecDelay);
    double theirsVsInput = g729test::segmentalSnr(speech, theirs, g729test::kCodecDelay);
    std::printf("segSNR ours vs bcg729 %.2f dB; vs input: ours %.2f dB, bcg729 %.2f dB\n", agree,
                oursVsInput, theirsVsInput);
    // Measured 24.7 dB (float decoder with its own post-filter against a fixed-point one).
    EXPECT_GT(agree, 23.0);
}
