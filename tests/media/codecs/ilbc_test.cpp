// The iLBC wrappers: every whole frame of a packet decoded as the coder decodes it, lost
// frames through the coder's packet-loss mode up to the cap, payloads framed by their length, and
// the round trip the same as the coder's own.
#include "CodecTestSupport.h"
#include "ilbc.h"

#include <algorithm>

using namespace codectest;

namespace {
class ILBCWrapper : public SettingsTest {};

// The fixture's frames coded by the library directly, back to back.
std::vector<uint8_t> Frames(size_t count, size_t from) {
    std::vector<int16_t> pcm = Speech();
    std::vector<uint8_t> frames(count * kIlbcFrameBytes);
    IlbcEncoder* enc = IlbcEncoderCreate();
    for (size_t f = 0; f < count; ++f)
        IlbcEncode(enc, &pcm[from + f * kIlbcFrameSamples], &frames[f * kIlbcFrameBytes]);
    IlbcEncoderDestroy(enc);
    return frames;
}
} // namespace

TEST_F(ILBCWrapper, EveryFrameOfAPacketIsDecodedAsTheCoderDecodesIt) {
    std::vector<uint8_t> frames = Frames(3, 4000);
    DecodeSink sink;
    Decoder decoder = StartedDecoder(eDovPayloadiLBC, &sink);
    decoder->Decode(1000, frames.data(), 100); // two frames
    decoder->Decode(1480, frames.data() + 100, 50);
    ASSERT_EQ(sink.Sizes(), (std::vector<long>{240, 240, 240}));
    IlbcDecoder* direct = IlbcDecoderCreate(true);
    std::vector<int16_t> expected(3 * kIlbcFrameSamples);
    for (size_t f = 0; f < 3; ++f)
        IlbcDecode(direct, &frames[f * kIlbcFrameBytes], &expected[f * kIlbcFrameSamples]);
    IlbcDecoderDestroy(direct);
    EXPECT_EQ(sink.Samples(), expected);
}

// Lost frames come from the coder's packet-loss mode: whole frames over the gap, at most 960
// samples, none for a jump to resynchronise on.
TEST_F(ILBCWrapper, LostFramesUseThePacketLossMode) {
    struct Row {
        uint32_t jump;
        size_t concealed;
    };
    std::vector<uint8_t> frames = Frames(2, 4000);
    for (Row row : {Row{0, 0}, Row{240, 1}, Row{400, 2}, Row{5000, 4}, Row{7000, 0}}) {
        SCOPED_TRACE(row.jump);
        DecodeSink sink;
        Decoder decoder = StartedDecoder(eDovPayloadiLBC, &sink);
        uint32_t first = 0xFFFFFF00u; // the second packet lies across the wrap
        decoder->Decode(first, frames.data(), 50);
        decoder->Decode(first + 240 + row.jump, frames.data() + 50, 50);
        ASSERT_EQ(sink.Sizes(), std::vector<long>(2 + row.concealed, 240));
        IlbcDecoder* direct = IlbcDecoderCreate(true);
        std::vector<int16_t> expected((2 + row.concealed) * kIlbcFrameSamples);
        IlbcDecode(direct, frames.data(), expected.data());
        for (size_t f = 1; f <= row.concealed; ++f)
            IlbcDecodeLost(direct, &expected[f * kIlbcFrameSamples]);
        IlbcDecode(direct, frames.data() + 50, &expected[(1 + row.concealed) * kIlbcFrameSamples]);
        IlbcDecoderDestroy(direct);
        EXPECT_EQ(sink.Samples(), expected);
    }
}

// A payload is framed by its length (RFC 3952 section 4.2): n x 50 bytes are n frames of the
// 30 ms mode; the 20 ms mode's n x 38 bytes, or any other length, are concealed as one lost
// frame instead of being decoded out of step into noise.
TEST_F(ILBCWrapper, PayloadsAreFramedByTheirLength) {
    struct Row {
        DWORD bytes;
        size_t decoded; // frames decoded; 0: concealed as one lost frame
    };
    std::vector<uint8_t> frames = Frames(4, 4000);
    for (Row row : {Row{38, 0}, Row{76, 0}, Row{100, 2}, Row{114, 0}, Row{150, 3}}) {
        SCOPED_TRACE(row.bytes);
        DecodeSink sink;
        Decoder decoder = StartedDecoder(eDovPayloadiLBC, &sink);
        decoder->Decode(1000, frames.data(), 50);
        decoder->Decode(1240, frames.data() + 50, row.bytes);
        const size_t played = std::max<size_t>(row.decoded, 1);
        // The next packet follows what the payload stood for: no loss is announced before it.
        decoder->Decode(static_cast<DWORD>(1240 + played * 240), frames.data(), 50);
        ASSERT_EQ(sink.Sizes(), std::vector<long>(played + 2, 240));
        IlbcDecoder* direct = IlbcDecoderCreate(true);
        std::vector<int16_t> expected((played + 2) * kIlbcFrameSamples);
        IlbcDecode(direct, frames.data(), expected.data());
        for (size_t f = 0; f < played; ++f) {
            int16_t* out = &expected[(1 + f) * kIlbcFrameSamples];
            if (row.decoded > 0)
                IlbcDecode(direct, frames.data() + 50 + f * kIlbcFrameBytes, out);
            else
                IlbcDecodeLost(direct, out);
        }
        IlbcDecode(direct, frames.data(), &expected[(1 + played) * kIlbcFrameSamples]);
        IlbcDecoderDestroy(direct);
        EXPECT_EQ(sink.Samples(), expected);
    }
}

TEST_F(ILBCWrapper, RoundTripIsTheCodersOwn) {
    std::vector<int16_t> pcm = Speech();
    pcm.resize(std::min<size_t>(pcm.size(), 16000) / 480 * 480); // two seconds keep it quick
    EncodeSink encoded;
    Encoder encoder = StartedEncoder(eDovPayloadiLBC, &encoded);
    EncodeAll(encoder.get(), pcm);
    ASSERT_EQ(encoded.m_payloads.size(), pcm.size() / 240);
    EXPECT_EQ(encoded.m_payloads[0].dwTimestamp, 240u);
    EXPECT_EQ(encoded.m_payloads[1].dwTimestamp, 480u);
    std::vector<uint8_t> direct = Frames(pcm.size() / 240, 0);
    std::vector<uint8_t> ours;
    for (const Payload& p : encoded.m_payloads)
        ours.insert(ours.end(), p.bytes.begin(), p.bytes.end());
    EXPECT_EQ(ours, direct);
    DecodeSink decoded;
    Decoder decoder = StartedDecoder(eDovPayloadiLBC, &decoded);
    DecodeAll(decoder.get(), encoded.m_payloads);
    EXPECT_EQ(decoded.Samples().size(), pcm.size());
    // The decoder's enhancer delays its output by kIlbcEnhancerDelay samples.
    const std::vector<int16_t> samples = decoded.Samples();
    ASSERT_GT(samples.size(), size_t(kIlbcEnhancerDelay));
    const std::vector<int16_t> aligned(samples.begin() + kIlbcEnhancerDelay, samples.end());
    EXPECT_GT(fixture::SegmentalSnr(pcm, aligned), 0.0);
    decoder->Stop();
    decoder->Decode(100000, direct.data(), 50);
    EXPECT_EQ(decoded.Samples().size(), pcm.size());
}
