// Our encoder against the bcg729 reference: the speech fixture coded by our encoder and
// decoded by bcg729 (and by our decoder) must score within 1 dB of bcg729 coding itself.
#include "../g729TestAudio.h"
#include "g729.h"
#include "g729RefCoders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace g729;

using namespace g729ref;

TEST(G729EncoderRef, SpeechQualityWithinOneDecibelOfTheReference)
{
    auto speech = g729test::speechFixture();
    ASSERT_GT(speech.size(), 8000u);
    testing::internal::CaptureStdout();
    auto ours = ourEncode(speech);
    double reference =
        g729test::segmentalSnr(speech, bcgDecode(bcgEncode(speech)), g729test::kCodecDelay);
    double oursByBcg = g729test::segmentalSnr(speech, bcgDecode(ours), g729test::kCodecDelay);
    double oursByOurs = g729test::segmentalSnr(speech, ourDecode(ours), g729test::kCodecDelay);
    double bcgByOurs =
        g729test::segmentalSnr(speech, ourDecode(bcgEncode(speech)), g729test::kCodecDelay);
    testing::internal::GetCapturedStdout();
    std::printf("segSNR vs input: bcg729->bcg729 %.2f, ours->bcg729 %.2f, ours->ours %.2f, "
                "bcg729->ours %.2f dB\n",
                reference, oursByBcg, oursByOurs, bcgByOurs);
    EXPECT_GE(oursByBcg, reference - 1.0);
    EXPECT_GE(oursByOurs, reference - 1.0);
}
