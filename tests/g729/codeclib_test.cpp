// codecLib manager: the result-code table, the info and option records, and the buffering
// of partial frames on the decoding side.
#include "codecLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A failing ASSERT returns from the test at once, so the destructor closes the handle on that path
// too.
struct Handle {
    codecLibHandle* h = nullptr;
    ~Handle()
    {
        // h is null when codecLibOpen gave no handle, or when a test has closed it by hand and
        // cleared it.
        if (h != nullptr)
            codecLibClose(h, 0);
    }
};

// Fixed test bytes, the same on each run: value i is i * 37 + 11 modulo 256, so byte 0 is 11 and
// byte 7 is 270 - 256 = 14.
std::vector<uint8_t> frames(int bytes)
{
    std::vector<uint8_t> v(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; i++)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);
    return v;
}

}  // namespace

TEST(CodecLib, QueryFillsTheInfoRecordPerMode)
{
    codecLibInfo enc;
    codecLibOptions opt;
    ASSERT_EQ(codecLibQuery(0, 0, &enc, &opt, 0), 0);
    EXPECT_STREQ(enc.Name, "G729");
    EXPECT_STREQ(enc.RateNames[0], "8KBPS");
    EXPECT_STREQ(enc.FormatNames[0], "RTP");
    EXPECT_STREQ(enc.MimeType, "audio/G729");
    EXPECT_EQ(enc.Value, 307);
    EXPECT_EQ(enc.ValueList[0], 4);
    EXPECT_EQ(enc.InSamplesPerFrame, 80);
    EXPECT_EQ(enc.InFrameBytes, 160);
    EXPECT_EQ(enc.OutFrameBytes, 10);
    // One frame is 80 samples, 10 ms at 8000 Hz, so 100 frames of 10 bytes make 1000 bytes per
    // second. The decoder's 16000 below is 100 frames of 160 bytes.
    EXPECT_EQ(enc.OutBytesPerSecond, 1000);

    codecLibInfo dec;
    ASSERT_EQ(codecLibQuery(0, 1, &dec, &opt, 0), 0);
    EXPECT_EQ(dec.InMaxFrameBytes, 10);
    EXPECT_EQ(dec.InSamplesPerFrame, 0);
    EXPECT_EQ(dec.OutFrameBytes, 160);
    EXPECT_EQ(dec.OutSamplesPerFrame, 80);
    EXPECT_EQ(dec.OutBytesPerSecond, 16000);

    codecLibInfo other;
    // Mode 2 is neither encoder (0) nor decoder (1). The call returns 1 but still fills the
    // leading fields, so a non-zero result does not mean an untouched record.
    EXPECT_EQ(codecLibQuery(0, 2, &other, &opt, 0), 1);
    EXPECT_STREQ(other.Name, "G729");
    EXPECT_EQ(other.InFrameBytes, 0) << "only Name to ValueList are written";
    EXPECT_EQ(codecLibQuery(5, 0, &other, &opt, 0), kCodecLibNoQueryEntry);
}

TEST(CodecLib, QueryWithoutInfoWritesTheOptionDefaults)
{
    // Pins the record's layout: adding, removing or resizing a field breaks the build here.
    static_assert(sizeof(codecLibOptions) == 68);
    codecLibOptions opt;
    // The 0x5A fill makes sure that the defaults checked below, the zero in bad_frame included,
    // were written by the query and were not there before.
    std::memset(static_cast<void*>(&opt), 0x5A, sizeof opt);
    // Without an info record even mode 7 gives 0, whereas mode 2 with a record gives 1 in the test
    // above.
    ASSERT_EQ(codecLibQuery(0, 7, nullptr, &opt, 0), 0);
    EXPECT_EQ(opt.Option1, 0xFFFF);
    EXPECT_EQ(opt.Option2, 1);
    EXPECT_EQ(opt.bad_frame, 0);
    EXPECT_EQ(opt.Option4, 3);
    EXPECT_EQ(opt.Option7, 8000);
    EXPECT_EQ(opt.Option13, 0xFFFF);
    EXPECT_EQ(opt.Option20, -1);
}

TEST(CodecLib, OpenOfAnEmptyRowFails)
{
    // Starts as a non-null junk value, so the null check after the first call proves that a failed
    // open clears the pointer. The Handle guard is not used because it would try to close the junk
    // value if that check failed.
    codecLibHandle* h = reinterpret_cast<codecLibHandle*>(&h);
    EXPECT_EQ(codecLibOpen(&h, 3, 0, 0, 0), kCodecLibNoOpenEntry);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(codecLibOpen(&h, 31, 1, 0, 0), kCodecLibNoOpenEntry);
    EXPECT_EQ(codecLibOpen(&h, -1, 1, 0, 0), kCodecLibNoOpenEntry);
    EXPECT_EQ(h, nullptr);
}

TEST(CodecLib, OpenWithAnUnknownModeKeepsTheHandle)
{
    Handle d;
    // Open reports 1 and still hands back a handle without codec state. The caller therefore has
    // to close it despite the error.
    EXPECT_EQ(codecLibOpen(&d.h, 0, 2, 0, 0), 1);
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(d.h->state, nullptr);
    EXPECT_EQ(codecLibClose(d.h, 0), 1);
    // Already closed by hand; clearing the pointer keeps the destructor from closing it a second
    // time.
    d.h = nullptr;
}

TEST(CodecLib, DecodeKeepsPartialFrames)
{
    Handle d;
    ASSERT_EQ(codecLibOpen(&d.h, 0, 1, 0, 0), 0);
    codecLibOptions opt;
    codecLibQuery(0, 1, nullptr, &opt, 0);
    std::vector<int16_t> out(8192);
    auto in = frames(30);

    // n counts bytes, cap counts samples: room on entry, samples written on return. 25 bytes are
    // two frames of 10, giving 160 samples, and 5 bytes stay in the handle.
    int32_t n = 25;
    int32_t cap = 8192;
    EXPECT_EQ(codecLibDecode(d.h, in.data(), &n, out.data(), &cap, &opt, 0), 0);
    EXPECT_EQ(cap, 160);
    EXPECT_EQ(d.h->buffered, 5);

    n = 9;
    // The last call replaced cap with its sample count, so the room has to be set again before
    // each call.
    cap = 8192;
    EXPECT_EQ(codecLibDecode(d.h, in.data(), &n, out.data(), &cap, &opt, 0), 0);
    EXPECT_EQ(cap, 80) << "5 held + 9 new = one frame and 4 bytes";
    EXPECT_EQ(d.h->buffered, 4);
}

TEST(CodecLib, DecodeNineBytesThenOne)
{
    Handle d;
    ASSERT_EQ(codecLibOpen(&d.h, 0, 1, 0, 0), 0);
    codecLibOptions opt;
    auto in = frames(10);
    std::vector<int16_t> out(160);
    int32_t n = 9;
    int32_t cap = 160;
    EXPECT_EQ(codecLibDecode(d.h, in.data(), &n, out.data(), &cap, &opt, 0), 0);
    // Too little input for a frame is a success with no output, not an error.
    EXPECT_EQ(cap, 0);
    EXPECT_EQ(d.h->buffered, 9);
    n = 1;
    cap = 160;
    EXPECT_EQ(codecLibDecode(d.h, in.data() + 9, &n, out.data(), &cap, &opt, 0), 0);
    EXPECT_EQ(cap, 80);
    EXPECT_EQ(d.h->buffered, 0);
}

TEST(CodecLib, DecodeResultCodes)
{
    Handle d;
    ASSERT_EQ(codecLibOpen(&d.h, 0, 1, 0, 0), 0);
    codecLibOptions opt;
    auto in = frames(8193);
    std::vector<int16_t> out(8192);

    int32_t n = 8193;
    int32_t cap = 8192;
    EXPECT_EQ(codecLibDecode(d.h, in.data(), &n, out.data(), &cap, &opt, 0),
              kCodecLibDecodeOverflow);
    EXPECT_EQ(cap, 8192) << "nothing changed";
    n = 10;
    // One sample short of a frame: the call is refused and the 10 bytes are not kept, as the empty
    // buffer shows.
    cap = 79;
    EXPECT_EQ(codecLibDecode(d.h, in.data(), &n, out.data(), &cap, &opt, 0), kCodecLibDecodeNoRoom);
    EXPECT_EQ(d.h->buffered, 0);
    // Three frames arrive but 100 samples hold just one of 80. That frame is delivered in spite of
    // the non-zero result, and the other 20 bytes wait in the handle.
    n = 30;
    cap = 100;
    EXPECT_EQ(codecLibDecode(d.h, in.data(), &n, out.data(), &cap, &opt, 0), kCodecLibDecodeFull);
    EXPECT_EQ(cap, 80);
    EXPECT_EQ(d.h->buffered, 20);
    n = -1;
    cap = 100;
    EXPECT_EQ(codecLibDecode(d.h, in.data(), &n, out.data(), &cap, &opt, 0),
              kCodecLibDecodeOverflow);
}

TEST(CodecLib, TwoDecoderHandlesAreIndependent)
{
    auto in = frames(200);
    // Decodes ten 10-byte frames starting at byte first on a handle of its own, as the reference
    // for the interleaved run.
    auto decodeAlone = [&](int first) {
        Handle d;
        EXPECT_EQ(codecLibOpen(&d.h, 0, 1, 0, 0), 0);
        codecLibOptions opt;
        std::vector<int16_t> all;
        for (int f = 0; f < 10; f++) {
            std::vector<int16_t> out(80);
            int32_t n = 10;
            int32_t cap = 80;
            codecLibDecode(d.h, in.data() + first + 10 * f, &n, out.data(), &cap, &opt, 0);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    auto a = decodeAlone(0);
    auto b = decodeAlone(100);
    Handle da;
    Handle db;
    ASSERT_EQ(codecLibOpen(&da.h, 0, 1, 0, 0), 0);
    ASSERT_EQ(codecLibOpen(&db.h, 0, 1, 0, 0), 0);
    codecLibOptions opt;
    std::vector<int16_t> a2;
    std::vector<int16_t> b2;
    // Alternates the two handles frame by frame. Decoder state shared between them would make a2
    // or b2 differ from the runs made alone.
    for (int f = 0; f < 10; f++) {
        std::vector<int16_t> out(80);
        int32_t n = 10;
        int32_t cap = 80;
        codecLibDecode(da.h, in.data() + 10 * f, &n, out.data(), &cap, &opt, 0);
        a2.insert(a2.end(), out.begin(), out.end());
        n = 10;
        cap = 80;
        codecLibDecode(db.h, in.data() + 100 + 10 * f, &n, out.data(), &cap, &opt, 0);
        b2.insert(b2.end(), out.begin(), out.end());
    }
    EXPECT_EQ(a, a2);
    EXPECT_EQ(b, b2);
}

TEST(CodecLib, DiagnosticsOnlyAboveDebugLevelThree)
{
    codecLibOptions opt;
    testing::internal::CaptureStdout();
    // Level 3 must stay silent; level 4 is the lowest that prints.
    codecLibQuery(0, 1, nullptr, &opt, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    CodecMngInit(4);
    codecLibQuery(0, 1, nullptr, &opt, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "In CodecMngInit\nIn codecLibQuery\n");
}
