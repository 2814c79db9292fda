// Our encoder against the bcg729 reference: the speech fixture coded by our encoder and
// decoded by bcg729 (and by our decoder) must score within 1 dB of bcg729 coding itself.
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

std::vector<uint8_t> ourEncode(const std::vector<int16_t>& pcm)
{
    g729EncoderState* enc = g729EncoderCreate();
    std::vector<uint8_t> bits;
    for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
        uint8_t frame[10];
        int prm[20];
        EXPECT_EQ(g729EncodeFrame(0, &pcm[f], prm, frame, enc, 0), 10);
        bits.insert(bits.end(), frame, frame + 10);
    }
    g729EncoderFree(enc);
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

TEST(G729EncoderRef, SpeechQualityWithinOneDecibelOfTheReference)
{
    auto speech = g729test::speechFixture();
    ASSERT_GT(speech.size(), 8000u);
    testing::internal::CaptureStdout();
    auto ours = ourEncode(speech);
    double reference = g729test::segmentalSnr(speech, bcgDecode(bcgEncode(speech)), g729test::kCodecDelay);
    double oursByBcg = g729test::segmentalSnr(speech, bcgDecode(ours), g729test::kCodecDelay);
    double oursByOurs = g729test::segmentalSnr(speech, ourDecode(ours), g729test::kCodecDelay);
    double bcgByOurs = g729test::segmentalSnr(speech, ourDecode(bcgEncode(speech)), g729test::kCodecDelay);
    testing::internal::GetCapturedStdout();
    std::printf("segSNR vs input: bcg729->bcg729 %.2f, ours->bcg729 %.2f, ours->ours %.2f, "
                "bcg729->ours %.2f dB\n",
                reference, oursByBcg, oursByOurs, bcgByOurs);
    EXPECT_GE(oursByBcg, reference - 1.0);
    EXPECT_GE(oursByOurs, reference - 1.0);
}
