// GSM 06.10 against the reference library (libgsm): frames cross-decoded both ways on the
// speech fixture must stay within 1 dB segmental SNR of the reference's own round trip.
#include "../SpeechFixture.h"
#include "KoAlloc.h"
#include "KoGsm.h"
#include "hvdi.h"

#include <gsm.h>

#include <gtest/gtest.h>

#include <vector>

namespace {
using Frames = std::vector<uint8_t>; // 33 bytes per frame, back to back

struct Coded {
    std::vector<int16_t> pcm; // whole frames of the fixture
    Frames ours;
    Frames theirs;
};

Coded EncodeBoth() {
    Coded c;
    c.pcm = fixture::Speech();
    c.pcm.resize(c.pcm.size() / 160 * 160);
    size_t frames = c.pcm.size() / 160;
    c.ours.resize(frames * 33);
    c.theirs.resize(frames * 33);
    GsmState* enc = GsmNewState();
    gsm ref = gsm_create();
    for (size_t f = 0; f < frames; ++f) {
        EXPECT_EQ(GsmEncodeFrame(enc, &c.pcm[f * 160], &c.ours[f * 33]), 33);
        gsm_encode(ref, &c.pcm[f * 160], &c.theirs[f * 33]);
    }
    gsm_destroy(ref);
    KoFree(&enc);
    return c;
}

std::vector<int16_t> DecodeOurs(const Frames& frames) {
    std::vector<int16_t> out(frames.size() / 33 * 160);
    GsmState* dec = GsmNewState();
    for (size_t f = 0; f < frames.size() / 33; ++f) {
        EXPECT_EQ(GsmDecodeFrame(dec, &frames[f * 33], &out[f * 160]), 160);
    }
    KoFree(&dec);
    return out;
}

std::vector<int16_t> DecodeTheirs(Frames frames) {
    std::vector<int16_t> out(frames.size() / 33 * 160);
    gsm ref = gsm_create();
    for (size_t f = 0; f < frames.size() / 33; ++f) {
        EXPECT_EQ(gsm_decode(ref, &frames[f * 33], &out[f * 160]), 0);
    }
    gsm_destroy(ref);
    return out;
}
} // namespace

TEST(KoGsmReference, CrossDecodingBothWays) {
    Coded c = EncodeBoth();
    ASSERT_GT(c.pcm.size(), 8000u * 3);
    double reference = fixture::SegmentalSnr(c.pcm, DecodeTheirs(c.theirs));
    double oursByTheirs = fixture::SegmentalSnr(c.pcm, DecodeTheirs(c.ours));
    double theirsByOurs = fixture::SegmentalSnr(c.pcm, DecodeOurs(c.theirs));
    double oursByOurs = fixture::SegmentalSnr(c.pcm, DecodeOurs(c.ours));
    RecordProperty("reference_db", std::to_string(reference));
    EXPECT_GT(reference, 8.0); // the fixture is speech the coder handles well
    EXPECT_GE(oursByTheirs, reference - 1.0) << "our frames, reference decoder";
    EXPECT_GE(theirsByOurs, reference - 1.0) << "reference frames, our decoder";
    EXPECT_GE(oursByOurs, reference - 1.0) << "our round trip";
}

TEST(KoGsmReference, SilenceIsCodedAsTheReferenceCodesIt) {
    const int16_t zeros[160] = {};
    uint8_t ours[33];
    uint8_t theirs[33];
    GsmState* enc = GsmNewState();
    gsm ref = gsm_create();
    for (int f = 0; f < 3; ++f) {
        GsmEncodeFrame(enc, zeros, ours);
        gsm_encode(ref, const_cast<int16_t*>(zeros), theirs);
        EXPECT_EQ(std::vector<uint8_t>(ours, ours + 33), std::vector<uint8_t>(theirs, theirs + 33));
    }
    gsm_destroy(ref);
    KoFree(&enc);
}

TEST(KoGsmReference, BareFramesOfTheVoiceLibraryInteroperate) {
    // The media engine's path: bare frames from the voice library, decoded by the reference,
    // and the reference's frames through KoSinglePacketDecode.
    Coded c = EncodeBoth();
    hvdiCodecState* enc = hvdiNewEncState();
    ASSERT_EQ(hvdiEncStateSetCodec(enc, HVDI_CODEC_GSM), 160);
    Frames viaLibrary(c.ours.size());
    for (size_t f = 0; f < viaLibrary.size() / 33; ++f) {
        ASSERT_EQ(KoSinglePacketEncode(&viaLibrary[f * 33], 160, &c.pcm[f * 160], 33, nullptr, enc),
                  33);
    }
    hvdiDeleteEncState(enc);
    EXPECT_EQ(viaLibrary, c.ours); // the library adds nothing to the coder's frames

    hvdiCodecState* dec = hvdiNewDecState();
    // A decoder gets its codec from a packet; a bare-frame decoder from its owner. Use a
    // packet of the reference's first frame to set it up.
    std::vector<uint8_t> packet = {0, 0, HVDI_CODEC_GSM, 0, 40, 0, 160};
    packet.insert(packet.end(), c.theirs.begin(), c.theirs.begin() + 33);
    std::vector<int16_t> out(c.pcm.size());
    ASSERT_EQ(hvdiPacketDecode(packet.data(), 40, out.data(), 160, nullptr, dec), 160);
    for (size_t f = 1; f < c.theirs.size() / 33; ++f) {
        ASSERT_EQ(
            KoSinglePacketDecode(false, &c.theirs[f * 33], 33, &out[f * 160], 160, nullptr, dec),
            160);
    }
    hvdiDeleteDecState(dec);
    double reference = fixture::SegmentalSnr(c.pcm, DecodeTheirs(c.theirs));
    EXPECT_GE(fixture::SegmentalSnr(c.pcm, out), reference - 1.0);
}
