// The Speex wrappers' own rules: several frames in one packet, damaged and empty packets
// concealed as lost frames, lost stretches capped, any block size on the encoder, and the
// engine's state released at Stop.
#include "CodecTestSupport.h"

#include <speex/speex.h>

using namespace codectest;

namespace {
class SpeexWrapper : public SettingsTest {};

// n frames of the fixture coded by libspeex into one packet, as RFC 5574 allows.
std::vector<uint8_t> MultiFramePacket(int n, size_t from) {
    std::vector<int16_t> pcm = Speech();
    void* enc = speex_encoder_init(&speex_nb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    float frame[160];
    for (int f = 0; f < n; ++f) {
        for (int i = 0; i < 160; ++i)
            frame[i] = pcm[from + static_cast<size_t>(f * 160 + i)];
        speex_encode(enc, frame, &bits);
    }
    speex_bits_insert_terminator(&bits);
    std::vector<uint8_t> packet(static_cast<size_t>(speex_bits_nbytes(&bits)));
    speex_bits_write(&bits, reinterpret_cast<char*>(packet.data()),
                     static_cast<int>(packet.size()));
    speex_bits_destroy(&bits);
    speex_encoder_destroy(enc);
    return packet;
}
} // namespace

TEST_F(SpeexWrapper, EveryFrameOfAPacketIsDecoded) {
    DecodeSink sink;
    Decoder decoder = StartedDecoder(eDovPayloadSpeex, &sink);
    std::vector<uint8_t> three = MultiFramePacket(3, 8000);
    decoder->Decode(1000, three.data(), static_cast<DWORD>(three.size()));
    EXPECT_EQ(sink.Sizes(), (std::vector<long>{160, 160, 160}));
    // The next packet follows the three frames without a gap.
    std::vector<uint8_t> one = MultiFramePacket(1, 8480);
    decoder->Decode(1480, one.data(), static_cast<DWORD>(one.size()));
    EXPECT_EQ(sink.Sizes().size(), 4u);
    // Frames beyond 240 ms of one packet are dropped.
    std::vector<uint8_t> many = MultiFramePacket(20, 0);
    decoder->Decode(1640, many.data(), static_cast<DWORD>(many.size()));
    EXPECT_EQ(sink.Sizes().size(), 4u + 12u);
}

// Lost stretches are concealed by the decoder itself, so they arrive as samples: whole
// frames covering the gap, at most 960 samples.
TEST_F(SpeexWrapper, LostFramesAreConcealedUpToTheCap) {
    struct Row {
        uint32_t jump;
        size_t concealed;
    };
    for (Row row : {Row{0, 0}, Row{160, 1}, Row{400, 3}, Row{5000, 6}, Row{7000, 0}}) {
        DecodeSink sink;
        Decoder decoder = StartedDecoder(eDovPayloadSpeex, &sink);
        std::vector<uint8_t> one = MultiFramePacket(1, 8000);
        uint32_t first = 0xFFFFFFA0u; // the second packet lies across the wrap
        decoder->Decode(first, one.data(), static_cast<DWORD>(one.size()));
        decoder->Decode(first + 160 + row.jump, one.data(), static_cast<DWORD>(one.size()));
        EXPECT_EQ(sink.Sizes(), std::vector<long>(2 + row.concealed, 160)) << row.jump;
    }
}

TEST_F(SpeexWrapper, DamagedOrEmptyPacketsCountAsOneLostFrame) {
    const std::vector<std::vector<uint8_t>> packets = {
        {0x50, 0x00, 0x00}, // mode 10: no such narrowband mode
        {0x78},             // a terminator alone: no frame
        {0x20, 0xFF, 0xFF}, // mode 4 cut short: runs past the packet
    };
    for (const std::vector<uint8_t>& packet : packets) {
        DecodeSink sink;
        Decoder decoder = StartedDecoder(eDovPayloadSpeex, &sink);
        decoder->Decode(1000, packet.data(), static_cast<DWORD>(packet.size()));
        decoder->Decode(1160, packet.data(), static_cast<DWORD>(packet.size()));
        EXPECT_EQ(sink.Sizes(), (std::vector<long>{160, 160})) << int(packet[0]);
    }
}

// libspeex prints a line for every frame header it finds corrupted; such frames are caught
// before they reach it, so a stream of hostile packets leaves standard error empty and each
// packet still stands for concealed audio.
TEST_F(SpeexWrapper, DamagedPacketsPrintNothing) {
    DecodeSink sink;
    Decoder decoder = StartedDecoder(eDovPayloadSpeex, &sink);
    std::mt19937 random(59);
    testing::internal::CaptureStderr();
    constexpr DWORD kPackets = 3000;
    for (DWORD i = 0; i < kPackets; ++i) {
        std::vector<uint8_t> packet(1 + random() % 120);
        for (uint8_t& b : packet)
            b = static_cast<uint8_t>(random());
        decoder->Decode(1000 + i * 160, packet.data(), static_cast<DWORD>(packet.size()));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(sink.m_calls.size(), kPackets);
}

// Blocks of any size are taken whole: the encoder's frame buffer never overflows.
TEST_F(SpeexWrapper, LargeBlocksAreCutIntoFrames) {
    EncodeSink sink;
    Encoder encoder = StartedEncoder(eDovPayloadSpeex, &sink);
    std::vector<int16_t> pcm = Speech();
    encoder->Encode(pcm.data(), 1000, 0);
    ASSERT_EQ(sink.m_payloads.size(), 6u);
    encoder->Encode(pcm.data() + 1000, 120, 0);
    ASSERT_EQ(sink.m_payloads.size(), 7u);
    for (size_t i = 0; i < sink.m_payloads.size(); ++i)
        EXPECT_EQ(sink.m_payloads[i].dwTimestamp, 240u + 160u * i);
}

// Stop releases the engine (the leak checker sees the rest); a later Start begins afresh.
TEST_F(SpeexWrapper, StopAndStartAgain) {
    DecodeSink sink;
    Decoder decoder = StartedDecoder(eDovPayloadSpeex, &sink);
    std::vector<uint8_t> one = MultiFramePacket(1, 8000);
    decoder->Decode(1000, one.data(), static_cast<DWORD>(one.size()));
    decoder->Stop();
    decoder->Decode(1160, one.data(), static_cast<DWORD>(one.size()));
    EXPECT_EQ(sink.m_calls.size(), 1u);
    decoder->Start();
    decoder->Decode(5000, one.data(), static_cast<DWORD>(one.size())); // no loss after Start
    EXPECT_EQ(sink.Sizes(), (std::vector<long>{160, 160}));

    EncodeSink encoded;
    Encoder encoder = StartedEncoder(eDovPayloadSpeex, &encoded);
    encoder->Stop();
    encoder->Stop();
    encoder->Start();
    std::vector<int16_t> pcm = Speech();
    encoder->Encode(pcm.data(), 160, 0);
    ASSERT_EQ(encoded.m_payloads.size(), 1u);
    EXPECT_EQ(encoded.m_payloads[0].bMarker, 1);
}
