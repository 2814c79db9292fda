// The voice library's states, packet format, sequence numbers, bare frames, mix and hints,
// driven through G.711 (the coder-independent parts of the format).
#include "KoCodec.h"
#include "hvdi.h"
// The coders' own headers after the public one: their declarations must agree with it.
#include "hvdiAdpcm.h"
#include "hvdiBlowfish.h"
#include "hvdiInternal.h"
#include "hvdiRate.h"
#include "hvdiVox.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// Drives the library through its C functions: a state is created, given a codec, then passed to
// the packet or bare-frame calls, and the results are compared with exact bytes, samples and state
// fields. An encoder state keeps its codec and sequence number between calls. A decoder state
// takes both from the packets it accepts, so the order of calls on one state matters. Mixing and
// hints need no state. The smart pointers release the states, even when an ASSERT leaves a test
// early.
struct EncDeleter {
    void operator()(hvdiCodecState* s) const { hvdiDeleteEncState(s); }
};
// Encoder and decoder states share the type hvdiCodecState, so the compiler would not notice the
// wrong delete function; the two deleters keep the pointer types apart.
struct DecDeleter {
    void operator()(hvdiCodecState* s) const { hvdiDeleteDecState(s); }
};
using EncPtr = std::unique_ptr<hvdiCodecState, EncDeleter>;
using DecPtr = std::unique_ptr<hvdiCodecState, DecDeleter>;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The expected 0
// limits the helper to codecs without a frame size: id 3, for instance, returns 160 and would fail
// here.
EncPtr NewEncoder(int codec) {
    EncPtr enc(hvdiNewEncState());
    EXPECT_NE(enc, nullptr);
    EXPECT_EQ(hvdiEncStateSetCodec(enc.get(), codec), 0);
    return enc;
}

// A packet made by hand: sequence, codec byte, then the payload; the length field is the
// real length unless given.
std::vector<uint8_t> Packet(unsigned seq, uint8_t codec, std::vector<uint8_t> payload,
                            int lengthField = -1) {
    // Both 16-bit fields go high byte first: Packet(1, 5, {0, 1, 0xFF}) becomes 00 01 05 00 08 00
    // 01 FF, where 8 is the five header bytes plus three of payload.
    std::vector<uint8_t> p = {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), codec};
    // Any value from 0 up replaces the computed length, so a test can make a packet whose length
    // field disagrees with its size.
    unsigned len = lengthField >= 0 ? static_cast<unsigned>(lengthField)
                                    : static_cast<unsigned>(payload.size() + 5);
    p.push_back(static_cast<uint8_t>(len >> 8));
    p.push_back(static_cast<uint8_t>(len));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Zero, the smallest negative step and both ends of the range, so the golden bytes cover both
// signs and the loudest codes.
const int16_t kSamples[4] = {0, -1, 32767, -32768};
} // namespace

TEST(hvdiState, NewStatesHaveNoCodec) {
    DecPtr dec(hvdiNewDecState());
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(hvdiDecStateGetCodec(dec.get()), 0);
    EXPECT_EQ(hvdiDecStateGetCodec(nullptr), 0);
    // The delete functions must accept null; the check is simply that these calls return.
    hvdiDeleteEncState(nullptr);
    hvdiDeleteDecState(nullptr);
    EXPECT_EQ(hvdiEncStateSetCodec(nullptr, 5), -1);
}

TEST(hvdiState, EncoderCodecSelection) {
    EncPtr enc(hvdiNewEncState());
    struct Row {
        int id;
        int result;
        int selected;
    };
    // Frame coders give their frame size, ADPCM and G.711 take any count (0); ids outside
    // 1..11 select nothing but report 0; only the low 8 bits of an id count (256 + 5 is
    // µ-law).
    const Row rows[] = {{1, 180, 1},       {2, 160, 2}, {3, 160, 3}, {4, 0, 4},     {5, 0, 5},
                        {6, 320, 6},       {7, 250, 7}, {8, 240, 8}, {9, 360, 9},   {10, 480, 10},
                        {11, 0, 11},       {0, 0, 0},   {12, 0, 12}, {255, 0, 255}, {256 + 5, 0, 5},
                        {256 + 3, 160, 3}, {256, 0, 0}};
    for (const Row& r : rows) {
        // A result of 0 does not show that an id is usable: 5 and 12 both give 0, and 12 is stored
        // as well. That is why the stored codec is compared separately.
        EXPECT_EQ(hvdiEncStateSetCodec(enc.get(), r.id), r.result) << r.id;
        EXPECT_EQ(enc->m_byCodec, r.selected) << r.id;
    }
}

TEST(hvdiPacket, ULawGoldenBytes) {
    EncPtr enc = NewEncoder(HVDI_CODEC_ULAW);
    uint8_t out[32] = {};
    // The total of 11 is five header bytes, a two-byte sample count and one code per sample. The
    // length field (00 0B) covers the whole packet, the count (00 04) just the samples.
    ASSERT_EQ(hvdiPacketEncode(out, 4, kSamples, sizeof out, nullptr, enc.get()), 11);
    // -1 is G.711's negative zero, 0x7F.
    const std::vector<uint8_t> expect = {0x00, 0x00, 0x05, 0x00, 0x0B, 0x00,
                                         0x04, 0xFF, 0x7F, 0x80, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 11), expect);
    // The next packet carries the next sequence number.
    ASSERT_EQ(hvdiPacketEncode(out, 2, kSamples, sizeof out, nullptr, enc.get()), 9);
    const std::vector<uint8_t> second = {0x00, 0x01, 0x05, 0x00, 0x09, 0x00, 0x02, 0xFF, 0x7F};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9), second);
}

TEST(hvdiPacket, ALawGoldenBytesAndEmptyBlock) {
    EncPtr enc = NewEncoder(HVDI_CODEC_ALAW);
    uint8_t out[16] = {};
    ASSERT_EQ(hvdiPacketEncode(out, 4, kSamples, sizeof out, nullptr, enc.get()), 11);
    // A-law inverts the even bits of the code, so silence is 0xD5 and not 0x80, and -1 differs
    // from it in the sign bit alone.
    const std::vector<uint8_t> expect = {0x00, 0x00, 0x0B, 0x00, 0x0B, 0x00,
                                         0x04, 0xD5, 0x55, 0xAA, 0x2A};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 11), expect);
    // A count of 0 still makes a 7-byte packet with count 0.
    ASSERT_EQ(hvdiPacketEncode(out, 0, nullptr, sizeof out, nullptr, enc.get()), 7);
    // The null sample pointer is accepted here because the count is 0; with a count of 4 the same
    // null is refused. The empty packet still uses up a sequence number.
    const std::vector<uint8_t> empty = {0x00, 0x01, 0x0B, 0x00, 0x07, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), empty);
}

TEST(hvdiPacket, EncodeRefusals) {
    EncPtr enc = NewEncoder(HVDI_CODEC_ULAW);
    uint8_t out[16];
    // The fill value makes a stray write visible. The capacity of 10 used below is one byte short
    // of the 11 that four samples need.
    std::fill(std::begin(out), std::end(out), 0xEE);
    // Too small: nothing written, sequence unchanged.
    EXPECT_EQ(hvdiPacketEncode(out, 4, kSamples, 10, nullptr, enc.get()), 0);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(enc->m_wSequence, 0);
    EXPECT_EQ(hvdiPacketEncode(out, -1, kSamples, sizeof out, nullptr, enc.get()), 0);
    EXPECT_EQ(hvdiPacketEncode(out, 4, nullptr, sizeof out, nullptr, enc.get()), 0);
    EXPECT_EQ(hvdiPacketEncode(nullptr, 4, kSamples, sizeof out, nullptr, enc.get()), 0);
    EXPECT_EQ(hvdiPacketEncode(out, 4, kSamples, sizeof out, nullptr, nullptr), 0);
    // The count and length fields are 16 bits: a block that cannot be described is refused.
    std::vector<int16_t> big(70000);
    std::vector<uint8_t> room(80000);
    EXPECT_EQ(hvdiPacketEncode(room.data(), 70000, big.data(), 80000, nullptr, enc.get()), 0);
    // 65529 fits the count field, but with the 7 bytes in front the length would be 65536. One
    // sample fewer gives 65535, the largest length the field can hold, and is accepted.
    EXPECT_EQ(hvdiPacketEncode(room.data(), 65529, big.data(), 80000, nullptr, enc.get()), 0);
    EXPECT_EQ(hvdiPacketEncode(room.data(), 65528, big.data(), 80000, nullptr, enc.get()), 65535);
    // States without a usable codec.
    for (int codec : {0, 12}) {
        EncPtr none(hvdiNewEncState());
        // The result is not checked because it is 0 for both ids; the refusal comes at the encode
        // call, also for 12, which the setter stored.
        hvdiEncStateSetCodec(none.get(), codec);
        EXPECT_EQ(hvdiPacketEncode(out, 4, kSamples, sizeof out, nullptr, none.get()), 0);
    }
}

TEST(hvdiPacket, RoundTripAndDecoderFollowsTheCodec) {
    EncPtr ulaw = NewEncoder(HVDI_CODEC_ULAW);
    EncPtr alaw = NewEncoder(HVDI_CODEC_ALAW);
    // The two encoders count separately and both start at 0. This makes the A-law packet number 1,
    // so the decoder sees one stream whose codec changes between packets.
    alaw->m_wSequence = 1;
    DecPtr dec(hvdiNewDecState());
    uint8_t pkt[16];
    int16_t pcm[8] = {};
    int len = hvdiPacketEncode(pkt, 4, kSamples, sizeof pkt, nullptr, ulaw.get());
    ASSERT_EQ(hvdiPacketDecode(pkt, len, pcm, 8, nullptr, dec.get()), 4);
    EXPECT_EQ(hvdiDecStateGetCodec(dec.get()), HVDI_CODEC_ULAW);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pcm[i], KoULawToLinear(KoLinearToULaw(kSamples[i])));
    len = hvdiPacketEncode(pkt, 4, kSamples, sizeof pkt, nullptr, alaw.get());
    ASSERT_EQ(hvdiPacketDecode(pkt, len, pcm, 8, nullptr, dec.get()), 4);
    EXPECT_EQ(hvdiDecStateGetCodec(dec.get()), HVDI_CODEC_ALAW);
    // A-law has no zero level: a sample of 0 comes back as 8 and -1 as -8.
    EXPECT_EQ(pcm[0], 8);
    EXPECT_EQ(pcm[1], -8);
}

TEST(hvdiPacket, DecodeRefusals) {
    struct Row {
        const char* what;
        std::vector<uint8_t> packet;
        int capacity;
    };
    // In each row the sequence number is acceptable, so the refusal comes from the named defect.
    // The capacity row, for example, holds all nine codes it announces and fails because 9 is more
    // than 8.
    const Row rows[] = {
        {"shorter than a header", {0, 0, 5, 0}, 8},
        {"codec 0", Packet(0, 0, {0, 1, 0xFF}), 8},
        {"codec 12", Packet(0, 12, {0, 1, 0xFF}), 8},
        {"codec 0x8C", Packet(0, 0x8C, {0, 1, 0xFF}), 8},
        {"no count", Packet(0, 5, {}), 8},
        {"half a count", Packet(0, 5, {0}), 8},
        {"count above capacity", Packet(0, 5, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 8},
        {"fewer codes than the count", Packet(0, 5, {0, 3, 0xFF, 0xFF}), 8},
    };
    for (const Row& r : rows) {
        // A new decoder for each row keeps the codec or sequence number of one packet from
        // affecting the next.
        DecPtr dec(hvdiNewDecState());
        int16_t pcm[8] = {};
        EXPECT_EQ(hvdiPacketDecode(r.packet.data(), static_cast<int>(r.packet.size()), pcm,
                                   r.capacity, nullptr, dec.get()),
                  0)
            << r.what;
    }
    DecPtr dec(hvdiNewDecState());
    int16_t pcm[8];
    // A valid 8-byte packet, so in the next three calls the null argument is the one reason for
    // the result 0.
    auto ok = Packet(0, 5, {0, 1, 0xFF});
    EXPECT_EQ(hvdiPacketDecode(nullptr, 8, pcm, 8, nullptr, dec.get()), 0);
    EXPECT_EQ(hvdiPacketDecode(ok.data(), 8, pcm, 8, nullptr, nullptr), 0);
    EXPECT_EQ(hvdiPacketDecode(ok.data(), 8, nullptr, 8, nullptr, dec.get()), 0);
    // The length field plays no part in decoding; a count of 0 decodes to nothing.
    auto lying = Packet(1, 5, {0, 1, 0xFF}, 200);
    // The field says 200 while the packet has 8 bytes, and the sample is still decoded.
    // hvdiPacketIsVoice, by contrast, does compare the field with the size.
    EXPECT_EQ(hvdiPacketDecode(lying.data(), 8, pcm, 8, nullptr, dec.get()), 1);
    auto empty = Packet(2, 5, {0, 0});
    // An accepted empty packet and a refused one both return 0, so the return value cannot tell
    // them apart.
    EXPECT_EQ(hvdiPacketDecode(empty.data(), 7, pcm, 8, nullptr, dec.get()), 0);
}

TEST(hvdiPacket, EncryptedPayloads) {
    struct KeyDeleter {
        void operator()(hvdiEncryptionKey* k) const { hvdiDeleteEncryptionKey(k); }
    };
    std::unique_ptr<hvdiEncryptionKey, KeyDeleter> key(hvdiNewEncryptionKey("pass phrase"));
    ASSERT_NE(key, nullptr);
    EncPtr enc = NewEncoder(HVDI_CODEC_ULAW);
    uint8_t a[16];
    uint8_t b[16];
    uint8_t clear[16];
    // Encryption adds no padding: the total stays 11 with the key and without it. The three
    // packets take sequence numbers 0, 1 and 2 from the one encoder.
    ASSERT_EQ(hvdiPacketEncode(a, 4, kSamples, sizeof a, key.get(), enc.get()), 11);
    ASSERT_EQ(hvdiPacketEncode(b, 4, kSamples, sizeof b, key.get(), enc.get()), 11);
    ASSERT_EQ(hvdiPacketEncode(clear, 4, kSamples, sizeof clear, nullptr, enc.get()), 11);
    // The header stays clear, bit 7 marks the payload; every payload starts from the same
    // key stream, so equal payloads encrypt alike.
    EXPECT_EQ(a[2], 0x85);
    EXPECT_EQ(hvdiGetWord(&a[3]), 11u);
    EXPECT_EQ(hvdiGetWord(b), 1u);
    // The comparison starts at byte 5, after the header, because the sequence numbers differ. The
    // sample count is part of the encrypted bytes.
    EXPECT_EQ(std::vector<uint8_t>(a + 5, a + 11), std::vector<uint8_t>(b + 5, b + 11));
    EXPECT_NE(std::vector<uint8_t>(a + 5, a + 11), std::vector<uint8_t>(clear + 5, clear + 11));
    EXPECT_TRUE(hvdiPacketIsVoice(a, 11));

    int16_t pcm[4] = {};
    int16_t want[4] = {};
    // The expected samples come from the clear packet through a decoder of its own, so that the
    // decoder under test still has no sequence number.
    DecPtr ref(hvdiNewDecState());
    ASSERT_EQ(hvdiPacketDecode(clear, 11, want, 4, nullptr, ref.get()), 4);
    // With the key the payload is decrypted on a copy; the caller's packet stays as it was.
    DecPtr dec(hvdiNewDecState());
    std::vector<uint8_t> before(a, a + 11);
    // This packet is number 0 and the clear one below is number 2. Decoded the other way round on
    // this state, number 0 would be dropped as older.
    ASSERT_EQ(hvdiPacketDecode(a, 11, pcm, 4, key.get(), dec.get()), 4);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 11), before);
    EXPECT_EQ(std::vector<int16_t>(pcm, pcm + 4), std::vector<int16_t>(want, want + 4));
    // With a key a clear payload is left alone.
    ASSERT_EQ(hvdiPacketDecode(clear, 11, pcm, 4, key.get(), dec.get()), 4);
    EXPECT_EQ(std::vector<int16_t>(pcm, pcm + 4), std::vector<int16_t>(want, want + 4));
    // Without a key an encrypted payload is decoded as it stands.
    DecPtr raw(hvdiNewDecState());
    auto p = Packet(0, 0x85, {0, 2, 0xFF, 0x7E});
    // Bit 7 is ignored when the codec is picked, so 0x85 is decoded as µ-law, with the count and
    // codes read as they are.
    EXPECT_EQ(hvdiPacketDecode(p.data(), 9, pcm, 4, nullptr, raw.get()), 2);
    EXPECT_EQ(pcm[1], KoULawToLinear(0x7E));

    // Bare frames: encrypted with nothing to mark them, decrypted with the key.
    uint8_t frames[6];
    // The result is the four codes alone, without header or count, so they are compared with the
    // clear packet from byte 7 on. The buffer has six bytes because the encoder asks for two more
    // than it returns.
    ASSERT_EQ(KoSinglePacketEncode(frames, 4, kSamples, sizeof frames, key.get(), enc.get()), 4);
    EXPECT_NE(std::vector<uint8_t>(frames, frames + 4),
              std::vector<uint8_t>(clear + 7, clear + 11));
    std::vector<uint8_t> framesBefore(frames, frames + 4);
    // A bare frame does not name its codec; this works because the packets decoded earlier left
    // µ-law in the state.
    ASSERT_EQ(KoSinglePacketDecode(false, frames, 4, pcm, 4, key.get(), dec.get()), 4);
    EXPECT_EQ(std::vector<uint8_t>(frames, frames + 4), framesBefore);
    EXPECT_EQ(std::vector<int16_t>(pcm, pcm + 4), std::vector<int16_t>(want, want + 4));
}

// A buffer counts as voice when it holds a whole header, the low seven bits of the codec byte are
// 1 to 11 and the length field equals the buffer size. The payload is not examined: the GSM row
// has three arbitrary bytes.
TEST(hvdiPacket, IsVoice) {
    struct Row {
        std::vector<uint8_t> buffer;
        bool voice;
    };
    const Row rows[] = {
        {{0, 0, 5, 0}, false},            // 4 bytes
        {Packet(0, 0, {0, 0}), false},    // codec 0
        {Packet(0, 12, {0, 0}), false},   // codec 12
        {Packet(0, 0x8C, {0, 0}), false}, // encrypted codec 12
        {Packet(0, 5, {0, 0}, 8), false}, // length field differs
        {Packet(0, 5, {0, 0}), true},
        {Packet(9, 0x83, {1, 2, 3}), true}, // encrypted GSM
        {Packet(0, 11, {}), true},          // header alone, length 5
    };
    for (const Row& r : rows) {
        EXPECT_EQ(hvdiPacketIsVoice(r.buffer.data(), static_cast<int>(r.buffer.size())), r.voice);
    }
    EXPECT_FALSE(hvdiPacketIsVoice(nullptr, 5));
}

// RFC 1982 serial-number order on 16 bits.
TEST(hvdiSequence, EncoderWrapsAfter65535) {
    EncPtr enc = NewEncoder(HVDI_CODEC_ULAW);
    uint8_t out[8];
    // These packets use up numbers 0 to 65534, so the next one carries 65535 and the one after it
    // wraps to 0. Empty blocks keep the long loop cheap.
    for (int i = 0; i < 65535; ++i) {
        ASSERT_EQ(hvdiPacketEncode(out, 0, nullptr, sizeof out, nullptr, enc.get()), 7);
    }
    ASSERT_EQ(hvdiPacketEncode(out, 0, nullptr, sizeof out, nullptr, enc.get()), 7);
    EXPECT_EQ(hvdiGetWord(out), 65535u); // the 65536th packet
    ASSERT_EQ(hvdiPacketEncode(out, 0, nullptr, sizeof out, nullptr, enc.get()), 7);
    EXPECT_EQ(hvdiGetWord(out), 0u);
}

TEST(hvdiSequence, DecoderOrder) {
    struct Step {
        unsigned seq;
        int result;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The step forward is taken modulo 65536: 1 to 32767 is newer, 0 is a repeat and is decoded,
    // 32768 and above is older. From 65535 to 0 the step is 1. From 100 to 32868 it is 32768, so
    // that packet is dropped; the reference stays at 100, which is why 101 is accepted next.
    const Case cases[] = {
        {"first number is taken whatever it is", {{40000, 1}, {40001, 1}}},
        {"older dropped, equal decoded again", {{7, 1}, {6, 0}, {7, 1}, {9, 1}, {8, 0}}},
        {"65535 is followed by 0", {{65535, 1}, {0, 1}, {65535, 0}, {1, 1}}},
        {"wrap with a gap", {{65534, 1}, {2, 1}, {65535, 0}}},
        {"half the space away counts as older", {{100, 1}, {100 + 32768, 0}, {101, 1}}},
        {"just under half ahead is newer", {{100, 1}, {100 + 32767, 1}, {100, 0}}},
    };
    for (const Case& c : cases) {
        DecPtr dec(hvdiNewDecState());
        int16_t pcm[1];
        for (const Step& s : c.steps) {
            // One sample per packet, so the result reads directly as 1 for decoded and 0 for
            // dropped.
            auto p = Packet(s.seq, 5, {0, 1, 0xFF});
            EXPECT_EQ(hvdiPacketDecode(p.data(), 8, pcm, 1, nullptr, dec.get()), s.result)
                << c.what << " at " << s.seq;
        }
    }
}

TEST(hvdiFrame, G711BareFrames) {
    EncPtr enc = NewEncoder(HVDI_CODEC_ULAW);
    int16_t pcm[160];
    for (int i = 0; i < 160; ++i)
        pcm[i] = static_cast<int16_t>(i * 200 - 16000);
    uint8_t out[162];
    // 161 bytes would hold the 160 codes, yet the call is refused: it needs two spare bytes. The
    // refusal leaves the sequence number alone.
    EXPECT_EQ(KoSinglePacketEncode(out, 160, pcm, 161, nullptr, enc.get()), 0);
    EXPECT_EQ(enc->m_wSequence, 0);
    ASSERT_EQ(KoSinglePacketEncode(out, 160, pcm, 162, nullptr, enc.get()), 160);
    EXPECT_EQ(enc->m_wSequence, 1); // counted, though no header carries it
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ(out[i], KoLinearToULaw(pcm[i]));
    EXPECT_EQ(KoSinglePacketEncode(out, 0, pcm, 162, nullptr, enc.get()), 0); // nothing made

    DecPtr dec(hvdiNewDecState());
    int16_t back[160] = {};
    // A decoder that has no codec yet decodes nothing.
    EXPECT_EQ(KoSinglePacketDecode(false, out, 160, back, 160, nullptr, dec.get()), 0);
    // With no header to learn from, the codec has to be set on the decoder before the first bare
    // frame.
    ASSERT_TRUE(hvdiDecStateSetCodec(dec.get(), HVDI_CODEC_ULAW));
    ASSERT_EQ(KoSinglePacketDecode(true, out, 160, back, 160, nullptr, dec.get()), 160);
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ(back[i], KoULawToLinear(out[i]));
    // The output capacity is honoured.
    int16_t small[11];
    small[10] = 12345;
    // A bare frame is cut to the capacity, unlike hvdiPacketDecode, which refuses a count above
    // it. The eleventh element is a guard against writing past the end.
    EXPECT_EQ(KoSinglePacketDecode(false, out, 160, small, 10, nullptr, dec.get()), 10);
    EXPECT_EQ(small[10], 12345);
    EXPECT_EQ(KoSinglePacketDecode(false, out, 0, back, 160, nullptr, dec.get()), 0);
    EXPECT_EQ(KoSinglePacketDecode(false, nullptr, 10, back, 160, nullptr, dec.get()), 0);
    EXPECT_EQ(KoSinglePacketDecode(false, out, 10, back, 160, nullptr, nullptr), 0);
}

TEST(hvdiMix, SaturatingSum) {
    const int16_t a[3] = {20000, -20000, 5};
    const int16_t b[3] = {20000, -20000, 6};
    const int16_t c[3] = {1, -20000, 7};
    const int16_t* two[2] = {a, b};
    const int16_t* three[3] = {a, b, c};
    int16_t out[3] = {9, 9, 9};
    // The arguments after the inputs are the number of inputs, then the number of samples. 20000 +
    // 20000 = 40000 is held at 32767, while 5 + 6 = 11 passes unchanged.
    hvdiMix(out, two, 2, 3);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[2], 11);
    hvdiMix(out, three, 3, 3);
    // -60000 is held at -32768 and does not wrap round.
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 18);
    // With no inputs the output is still written, as silence.
    hvdiMix(out, three, 0, 3);
    for (int16_t v : out)
        EXPECT_EQ(v, 0);
    // A marker: a sample count of 0 or below must leave the output as it was.
    out[0] = 4;
    hvdiMix(out, three, 3, 0);
    hvdiMix(out, three, 3, -2);
    EXPECT_EQ(out[0], 4);
}

TEST(hvdiHint, SpeedSettings) {
    // The hints take no state, so each call builds on the settings left by the one before, and the
    // order of these steps matters.
    hvdiHint(2, 0);
    EXPECT_EQ(hvdiGetCelpSearchSize(), 128);
    EXPECT_EQ(hvdiGetGsmLtpCut(), 1);
    // Hint 4 takes the search size from its second argument. The next hint, 5, is unknown, and its
    // 99 must not replace the 64.
    hvdiHint(4, 64);
    EXPECT_EQ(hvdiGetCelpSearchSize(), 64);
    EXPECT_EQ(hvdiGetGsmLtpCut(), 1);
    hvdiHint(5, 99);
    EXPECT_EQ(hvdiGetCelpSearchSize(), 64);
    hvdiHint(3, 0);
    EXPECT_EQ(hvdiGetCelpSearchSize(), 32);
    EXPECT_EQ(hvdiGetGsmLtpCut(), 1);
    // As the last step this puts back 256 and 0, so tests that run later in the process do not
    // inherit the faster settings.
    EXPECT_TRUE(KoCodecStart()); // hint 1
    EXPECT_EQ(hvdiGetCelpSearchSize(), 256);
    EXPECT_EQ(hvdiGetGsmLtpCut(), 0);
}

// The function is compiled as C; without C linkage here the linker would look for a C++ name and
// fail.
extern "C" int hvdiHeaderCheck(void);

TEST(hvdiHeader, EveryExportedFunctionIsDeclaredForC) {
    EXPECT_EQ(hvdiHeaderCheck(), 26);
}
