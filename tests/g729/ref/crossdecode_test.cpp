// Cross-decoding with the bcg729 reference coder: bcg729 encodes the speech fixture and both
// decoders decode the same frames; their outputs must agree closely (segmental SNR).
#include "../g729TestAudio.h"
#include "g729.h"
#include "g729RefCoders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace g729;

using namespace g729ref;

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
