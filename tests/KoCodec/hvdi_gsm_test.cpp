// The voice library driving GSM 06.10: packet sizes and counts, bare frames, decoder resets
// after lost packets, and the speed hint reaching the encoder.
#include "KoAlloc.h"
#include "KoGsm.h"
#include "SpeechFixture.h"
#include "hvdi.h"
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

EncPtr GsmEncoder() {
    EncPtr enc(hvdiNewEncState());
    EXPECT_EQ(hvdiEncStateSetCodec(enc.get(), HVDI_CODEC_GSM), 160);
    return enc;
}
DecPtr GsmDecoder() {
    DecPtr dec(hvdiNewDecState());
    EXPECT_TRUE(hvdiDecStateSetCodec(dec.get(), HVDI_CODEC_GSM));
    return dec;
}

// Packets of 160 samples each from the speech fixture, numbered from 0.
std::vector<std::vector<uint8_t>> SpeechPackets(size_t count) {
    std::vector<int16_t> pcm = fixture::Speech();
    EncPtr enc = GsmEncoder();
    std::vector<std::vector<uint8_t>> packets;
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> p(64);
        int len = hvdiPacketEncode(p.data(), 160, &pcm[(i + 20) * 160], 64, nullptr, enc.get());
        EXPECT_EQ(len, 40);
        p.resize(static_cast<size_t>(len));
        packets.push_back(p);
    }
    return packets;
}

std::vector<int16_t> Decode(hvdiCodecState* dec, const std::vector<uint8_t>& p) {
    std::vector<int16_t> pcm(160);
    int n = hvdiPacketDecode(p.data(), static_cast<int>(p.size()), pcm.data(), 160, nullptr, dec);
    pcm.resize(static_cast<size_t>(n));
    return pcm;
}
} // namespace

TEST(hvdiGsm, PacketSizesAndCounts) {
    std::vector<int16_t> pcm = fixture::Speech();
    EncPtr enc = GsmEncoder();
    std::vector<uint8_t> out(128);
    ASSERT_EQ(hvdiPacketEncode(out.data(), 320, pcm.data(), 128, nullptr, enc.get()), 73);
    EXPECT_EQ(hvdiGetWord(&out[3]), 73u);
    EXPECT_EQ(hvdiGetWord(&out[5]), 320u);
    EXPECT_EQ(out[2], HVDI_CODEC_GSM);
    EXPECT_EQ(out[7] >> 4, 0xD);
    EXPECT_EQ(out[7 + 33] >> 4, 0xD);
    // 200 samples make a packet for 160; the rest is ignored.
    ASSERT_EQ(hvdiPacketEncode(out.data(), 200, pcm.data(), 128, nullptr, enc.get()), 40);
    EXPECT_EQ(hvdiGetWord(&out[5]), 160u);
    EXPECT_EQ(hvdiGetWord(out.data()), 1u);
    // Below one frame: a 7-byte packet with count 0.
    ASSERT_EQ(hvdiPacketEncode(out.data(), 100, pcm.data(), 128, nullptr, enc.get()), 7);
    EXPECT_EQ(hvdiGetWord(&out[5]), 0u);
    // Out of room: nothing.
    EXPECT_EQ(hvdiPacketEncode(out.data(), 320, pcm.data(), 72, nullptr, enc.get()), 0);
}

TEST(hvdiGsm, PacketDecodeMatchesTheCoder) {
    std::vector<int16_t> pcm = fixture::Speech();
    EncPtr enc = GsmEncoder();
    std::vector<uint8_t> packet(128);
    ASSERT_EQ(hvdiPacketEncode(packet.data(), 320, pcm.data(), 128, nullptr, enc.get()), 73);
    DecPtr dec(hvdiNewDecState()); // takes its codec from the packet
    std::vector<int16_t> out(320);
    ASSERT_EQ(hvdiPacketDecode(packet.data(), 73, out.data(), 320, nullptr, dec.get()), 320);
    EXPECT_EQ(hvdiDecStateGetCodec(dec.get()), HVDI_CODEC_GSM);
    GsmState* ref = GsmNewState();
    int16_t frame[160];
    for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(GsmDecodeFrame(ref, &packet[7 + 33 * f], frame), 160);
        for (int k = 0; k < 160; ++k)
            ASSERT_EQ(out[f * 160 + k], frame[k]);
    }
    KoFree(&ref);
    // Too little room for the count; frames missing; a bad frame: all give 0.
    DecPtr dec2(hvdiNewDecState());
    packet[1] = 1;
    EXPECT_EQ(hvdiPacketDecode(packet.data(), 73, out.data(), 319, nullptr, dec2.get()), 0);
    packet[1] = 2;
    EXPECT_EQ(hvdiPacketDecode(packet.data(), 72, out.data(), 320, nullptr, dec2.get()), 0);
    packet[1] = 3;
    packet[7 + 33] = 0x00;
    EXPECT_EQ(hvdiPacketDecode(packet.data(), 73, out.data(), 320, nullptr, dec2.get()), 0);
}

TEST(hvdiGsm, LostPacketsResetTheDecoder) {
    auto packets = SpeechPackets(12);
    // 7 then 8: the decoder carries on, so 8 decodes differently from a fresh decoder.
    DecPtr cont = GsmDecoder();
    Decode(cont.get(), packets[7]);
    std::vector<int16_t> eight = Decode(cont.get(), packets[8]);
    DecPtr fresh = GsmDecoder();
    EXPECT_NE(eight, Decode(fresh.get(), packets[8]));
    // 7 then 9: packet 8 was lost, so 9 decodes as on a fresh decoder.
    DecPtr gap = GsmDecoder();
    Decode(gap.get(), packets[7]);
    std::vector<int16_t> nine = Decode(gap.get(), packets[9]);
    DecPtr fresh9 = GsmDecoder();
    EXPECT_EQ(nine, Decode(fresh9.get(), packets[9]));
    EXPECT_EQ(nine.size(), 160u);
    // A late 8 is dropped; 9 again decodes again.
    EXPECT_TRUE(Decode(gap.get(), packets[8]).empty());
    EXPECT_EQ(Decode(gap.get(), packets[9]).size(), 160u);
}

TEST(hvdiGsm, BareFrames) {
    std::vector<int16_t> pcm = fixture::Speech();
    EncPtr enc = GsmEncoder();
    uint8_t frames[99];
    EXPECT_EQ(KoSinglePacketEncode(frames, 160, &pcm[4000], 32, nullptr, enc.get()), 0);
    ASSERT_EQ(KoSinglePacketEncode(frames, 160, &pcm[4000], 33, nullptr, enc.get()), 33);
    ASSERT_EQ(KoSinglePacketEncode(frames + 33, 320, &pcm[4160], 66, nullptr, enc.get()), 66);
    EXPECT_EQ(KoSinglePacketEncode(frames, 159, &pcm[4000], 99, nullptr, enc.get()), 0);
    EXPECT_EQ(enc->m_wSequence, 2);

    // One frame at a time, as the media engine does, equals the coder's own decoding.
    DecPtr dec = GsmDecoder();
    GsmState* ref = GsmNewState();
    int16_t out[480];
    int16_t want[160];
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(KoSinglePacketDecode(false, frames + 33 * f, 33, out, 160, nullptr, dec.get()),
                  160);
        ASSERT_EQ(GsmDecodeFrame(ref, frames + 33 * f, want), 160);
        for (int k = 0; k < 160; ++k)
            ASSERT_EQ(out[k], want[k]);
    }
    KoFree(&ref);

    // A bad frame is skipped and the next frame's samples follow directly; a trailing part
    // shorter than a frame is ignored; the capacity limits the frames decoded.
    DecPtr a = GsmDecoder();
    DecPtr b = GsmDecoder();
    uint8_t mixed[33 * 3 + 10];
    std::memcpy(mixed, frames, sizeof frames);
    mixed[33] = 0xE5;
    EXPECT_EQ(KoSinglePacketDecode(false, mixed, sizeof mixed, out, 480, nullptr, a.get()), 320);
    int16_t expect[160];
    KoSinglePacketDecode(false, frames, 33, expect, 160, nullptr, b.get());
    KoSinglePacketDecode(false, frames + 66, 33, expect, 160, nullptr, b.get());
    for (int k = 0; k < 160; ++k)
        ASSERT_EQ(out[160 + k], expect[k]);
    EXPECT_EQ(KoSinglePacketDecode(false, frames, 99, out, 159, nullptr, a.get()), 0);
    EXPECT_EQ(KoSinglePacketDecode(false, frames, 99, out, 330, nullptr, a.get()), 320);
    EXPECT_EQ(KoSinglePacketDecode(false, frames, 32, out, 160, nullptr, a.get()), 0);

    // Reset: the decoder starts again as new.
    DecPtr c = GsmDecoder();
    int16_t afterReset[160];
    KoSinglePacketDecode(false, frames, 33, out, 160, nullptr, c.get());
    ASSERT_EQ(KoSinglePacketDecode(true, frames + 66, 33, afterReset, 160, nullptr, c.get()), 160);
    DecPtr d = GsmDecoder();
    int16_t freshOut[160];
    KoSinglePacketDecode(false, frames + 66, 33, freshOut, 160, nullptr, d.get());
    EXPECT_EQ(std::memcmp(afterReset, freshOut, sizeof freshOut), 0);
}

TEST(hvdiGsm, SpeedHintReachesTheEncoder) {
    std::vector<int16_t> pcm = fixture::Speech();
    for (int hint : {1, 2, 3}) {
        hvdiHint(hint, 0);
        EncPtr enc = GsmEncoder();
        GsmState* ref = GsmNewState();
        int cut = hint == 1 ? 0 : 1;
        GsmSetOption(ref, kGsmOptionLtpCut, &cut);
        for (int f = 10; f < 20; ++f) {
            uint8_t ours[33];
            uint8_t want[33];
            ASSERT_EQ(KoSinglePacketEncode(ours, 160, &pcm[f * 160], 33, nullptr, enc.get()), 33);
            GsmEncodeFrame(ref, &pcm[f * 160], want);
            ASSERT_EQ(std::memcmp(ours, want, 33), 0) << hint << " " << f;
        }
        KoFree(&ref);
    }
    hvdiHint(1, 0);
}
