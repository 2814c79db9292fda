// Every coder of the voice library through its packets and bare frames: sizes, counts and
// room rules by codec id, IMA ADPCM's block prefix, and the CELP search-size hint.
#include "SpeechFixture.h"
#include "hvdi.h"
#include "hvdiAdpcm.h"
#include "hvdiCelp.h"
#include "hvdiInternal.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
struct EncDeleter {
    void operator()(hvdiCodecState* s) const { hvdiDeleteEncState(s); }
};
struct DecDeleter {
    void operator()(hvdiCodecState* s) const { hvdiDeleteDecState(s); }
};
using EncPtr = std::unique_ptr<hvdiCodecState, EncDeleter>;
using DecPtr = std::unique_ptr<hvdiCodecState, DecDeleter>;

EncPtr Encoder(int codec, int frame) {
    EncPtr enc(hvdiNewEncState());
    EXPECT_EQ(hvdiEncStateSetCodec(enc.get(), codec), frame) << codec;
    return enc;
}
} // namespace

TEST(hvdiCoders, PacketsAndBareFramesOfEveryCodec) {
    struct Row {
        int codec;
        int frame;
        int bytes;
        int bareExtra;
    };
    // frame 0: a block coder; bytes is then the bytes of the 480-sample block.
    const Row rows[] = {
        {HVDI_CODEC_LPC10, 180, 7, 0},     {HVDI_CODEC_LPC, 160, 12, 0},
        {HVDI_CODEC_GSM, 160, 33, 0},      {HVDI_CODEC_ADPCM, 0, 3 + 240, 0},
        {HVDI_CODEC_ULAW, 0, 480, 2},      {HVDI_CODEC_OPENLPC14, 320, 7, 0},
        {HVDI_CODEC_OPENLPC18, 250, 7, 0}, {HVDI_CODEC_CELP45, 240, 17, 2},
        {HVDI_CODEC_CELP30, 360, 17, 2},   {HVDI_CODEC_CELP23, 480, 17, 2},
        {HVDI_CODEC_ALAW, 0, 480, 2},
    };
    std::vector<int16_t> pcm = fixture::Speech();
    ASSERT_GE(pcm.size(), 2000u);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.codec);
        EncPtr enc = Encoder(r.codec, r.frame);
        const int n = r.frame == 0 ? 480 : 2 * r.frame;
        const int payload = r.frame == 0 ? r.bytes : 2 * r.bytes;
        std::vector<uint8_t> packet(2000);
        ASSERT_EQ(hvdiPacketEncode(packet.data(), n, &pcm[800], 2000, nullptr, enc.get()),
                  7 + payload);
        EXPECT_EQ(hvdiGetWord(&packet[5]), static_cast<unsigned>(n));
        EXPECT_TRUE(hvdiPacketIsVoice(packet.data(), 7 + payload));
        DecPtr dec(hvdiNewDecState());
        std::vector<int16_t> out(static_cast<size_t>(n) + 1, 12345);
        EXPECT_EQ(hvdiPacketDecode(packet.data(), 7 + payload, out.data(), n, nullptr, dec.get()),
                  n);
        EXPECT_EQ(out[static_cast<size_t>(n)], 12345); // nothing past the count
        EXPECT_EQ(hvdiDecStateGetCodec(dec.get()), r.codec);

        // Bare frames: the exact room works, one byte less does not.
        std::vector<uint8_t> bare(static_cast<size_t>(payload + r.bareExtra));
        const int room = payload + r.bareExtra;
        EXPECT_EQ(KoSinglePacketEncode(bare.data(), n, &pcm[800], room - 1, nullptr, enc.get()), 0);
        ASSERT_EQ(KoSinglePacketEncode(bare.data(), n, &pcm[800], room, nullptr, enc.get()),
                  payload);
        EXPECT_EQ(
            KoSinglePacketDecode(false, bare.data(), payload, out.data(), n, nullptr, dec.get()),
            n);
    }
}

TEST(hvdiCoders, AdpcmBlockCarriesThePredictor) {
    std::vector<int16_t> pcm = fixture::Speech();
    EncPtr enc = Encoder(HVDI_CODEC_ADPCM, 0);
    AdpcmState shadow; // the predictor as the coder moves it
    std::vector<uint8_t> codes(200);
    for (int block = 0; block < 3; ++block) {
        const int n = 101; // odd: the last byte's low nibble is unused
        const int16_t* in = &pcm[1000 + 101 * static_cast<size_t>(block)];
        uint8_t packet[5 + 2 + 3 + 51];
        ASSERT_EQ(hvdiPacketEncode(packet, n, in, sizeof packet, nullptr, enc.get()), 61);
        EXPECT_EQ(hvdiGetWord(&packet[5]), 101u);
        EXPECT_EQ(static_cast<int16_t>(hvdiGetWord(&packet[7])), shadow.m_nValue);
        EXPECT_EQ(packet[9], static_cast<uint8_t>(shadow.m_nIndex));
        ASSERT_EQ(AdpcmEncode(in, codes.data(), n, &shadow), 51);
        EXPECT_EQ(std::vector<uint8_t>(packet + 10, packet + 61),
                  std::vector<uint8_t>(codes.begin(), codes.begin() + 51));
        // Any decoder decodes any block, whatever it decoded before.
        DecPtr dec(hvdiNewDecState());
        int16_t out[102];
        out[101] = 777;
        ASSERT_EQ(hvdiPacketDecode(packet, 61, out, 101, nullptr, dec.get()), 101);
        EXPECT_EQ(out[101], 777);
    }
    // A count of 0 still carries the predictor: 10 bytes.
    uint8_t empty[10];
    EXPECT_EQ(hvdiPacketEncode(empty, 0, nullptr, sizeof empty, nullptr, enc.get()), 10);
}

TEST(hvdiCoders, AdpcmBareFrames) {
    EncPtr enc = Encoder(HVDI_CODEC_ADPCM, 0);
    std::vector<int16_t> pcm = fixture::Speech();
    uint8_t block[3 + 80];
    EXPECT_EQ(KoSinglePacketEncode(block, 160, &pcm[2000], 82, nullptr, enc.get()), 0);
    ASSERT_EQ(KoSinglePacketEncode(block, 160, &pcm[2000], 83, nullptr, enc.get()), 83);
    DecPtr dec(hvdiNewDecState());
    ASSERT_TRUE(hvdiDecStateSetCodec(dec.get(), HVDI_CODEC_ADPCM));
    int16_t out[161];
    EXPECT_EQ(KoSinglePacketDecode(false, block, 83, out, 160, nullptr, dec.get()), 160);
    // The output capacity is honoured, and a block shorter than its prefix gives nothing.
    out[99] = 555;
    EXPECT_EQ(KoSinglePacketDecode(false, block, 83, out, 99, nullptr, dec.get()), 99);
    EXPECT_EQ(out[99], 555);
    for (int length : {0, 1, 2, 3}) {
        EXPECT_EQ(KoSinglePacketDecode(false, block, length, out, 160, nullptr, dec.get()), 0);
    }
}

TEST(hvdiCoders, CelpEncoderTakesTheSearchSizeHint) {
    std::vector<int16_t> pcm = fixture::Speech();
    struct Row {
        int hint;
        int value;
        int size;
    };
    const Row rows[] = {{1, 0, 256}, {2, 0, 128}, {3, 0, 32}, {4, 64, 64}};
    for (const Row& r : rows) {
        hvdiHint(r.hint, r.value);
        EncPtr enc = Encoder(HVDI_CODEC_CELP45, 240);
        uint8_t frame[19];
        ASSERT_EQ(KoSinglePacketEncode(frame, 240, &pcm[800], 19, nullptr, enc.get()), 17);
        EXPECT_EQ(static_cast<CelpEncoderState*>(enc->m_pCodec)->searchSize, r.size);
    }
    hvdiHint(1, 0);
}

TEST(hvdiCoders, Lpc10PacketsAndTheDecoderReset) {
    // LPC-10 decodes one frame behind: the first frame of a new decoder, and the first after
    // a gap in the sequence (which resets the decoder), is silent.
    std::vector<int16_t> pcm = fixture::Speech();
    EncPtr enc = Encoder(HVDI_CODEC_LPC10, 180);
    std::vector<std::vector<uint8_t>> packets;
    for (int n = 0; n < 6; ++n) {
        std::vector<uint8_t> packet(5 + 2 + 7);
        ASSERT_EQ(
            hvdiPacketEncode(packet.data(), 180, &pcm[4000 + 180 * n], 14, nullptr, enc.get()), 14);
        EXPECT_EQ(packet[13] & 0xC0, 0); // byte 6 of the frame
        packets.push_back(packet);
    }
    DecPtr dec(hvdiNewDecState());
    int16_t out[180];
    auto decode = [&](int n) {
        return hvdiPacketDecode(packets[n].data(), 14, out, 180, nullptr, dec.get());
    };
    auto silent = [&] {
        for (int16_t s : out) {
            if (s != 0) return false;
        }
        return true;
    };
    ASSERT_EQ(decode(0), 180);
    EXPECT_TRUE(silent());
    ASSERT_EQ(decode(1), 180);
    EXPECT_FALSE(silent());
    ASSERT_EQ(decode(2), 180);
    ASSERT_EQ(decode(4), 180); // packet 3 lost
    EXPECT_TRUE(silent());
    ASSERT_EQ(decode(5), 180);
    EXPECT_FALSE(silent());
}
