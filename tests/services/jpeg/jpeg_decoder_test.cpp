// The JPEG decoder on pictures cjpeg makes at test time, compared with djpeg's decoding of
// the same file; the refusals with their messages; truncated and hostile files.
#include "DovJPEGDecoder.h"
#include "JpegTestFiles.h"
#include "KoAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using jpeg_test::Bytes;
using jpeg_test::FindMarker;
using jpeg_test::Picture;
using jpeg_test::Workspace;

// What a decoder gave: the bitmap's size and its pixels turned back into a top-down RGB
// picture, or the message.
struct Decoded {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    uint32_t paddedWidth = 0;
    uint32_t paddedHeight = 0;
    DWORD pixelBytes = 0;
    Picture picture;
    bool fourthBytesZero = true;
};

Decoded Decode(const Bytes& jpeg) {
    Decoded d;
    CDovJPEGDecoder decoder(jpeg.empty() ? nullptr : jpeg.data(), jpeg.size());
    d.error = decoder.GetErrorText();
    d.paddedWidth = decoder.GetPaddedWidth();
    d.paddedHeight = decoder.GetPaddedHeight();
    STDovBitmap* bitmap = decoder.TakeBitmap();
    BYTE* pixels = nullptr;
    decoder.TakePixels(&pixels, &d.pixelBytes);
    d.ok = bitmap != nullptr;
    if (bitmap != nullptr) {
        EXPECT_NE(pixels, nullptr);
        EXPECT_EQ(bitmap->wPlanes, 1);
        EXPECT_EQ(bitmap->wBitsPerPixel, 32);
        d.width = bitmap->lWidth;
        d.height = bitmap->lHeight;
        d.picture = {d.width, d.height, Bytes(size_t(d.width) * d.height * 3)};
        EXPECT_EQ(d.pixelBytes, DWORD(d.width) * DWORD(d.height) * 4);
        for (int y = 0; y < d.height && pixels != nullptr; ++y) {
            const BYTE* row = pixels + size_t(d.height - 1 - y) * d.width * 4; // bottom-up
            for (int x = 0; x < d.width; ++x) {
                uint8_t* rgb = &d.picture.rgb[(size_t(y) * d.width + x) * 3];
                rgb[0] = row[4 * x + 2];
                rgb[1] = row[4 * x + 1];
                rgb[2] = row[4 * x];
                d.fourthBytesZero = d.fourthBytesZero && row[4 * x + 3] == 0;
            }
        }
    } else {
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(d.pixelBytes, 0u);
    }
    KoFree(&bitmap);
    KoFree(&pixels);
    return d;
}

// Largest difference of any channel of any pixel, and the mean difference.
struct Difference {
    int max = 0;
    double mean = 0;
};

Difference Compare(const Picture& a, const Picture& b) {
    Difference d;
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return {999, 999};
    long sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const int diff = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        d.max = std::max(d.max, diff);
        sum += diff;
    }
    d.mean = double(sum) / double(a.rgb.size());
    return d;
}

// ---- decoding like djpeg

struct PictureCase {
    int width;
    int height;
    const char* options;
    uint32_t paddedWidth;
    uint32_t paddedHeight;
};

TEST(JPEGDecoder, DecodesWhatCjpegMakesLikeDjpeg) {
    const PictureCase cases[] = {
        {8, 8, "-sample 1x1", 8, 8},
        {40, 24, "-sample 1x1 -quality 95", 40, 24},
        {33, 17, "-sample 2x2", 48, 32}, // 4:2:0
        {33, 17, "-sample 2x1", 48, 24},
        {17, 33, "-sample 1x2", 24, 48},
        {64, 48, "-sample 2x2 -optimize", 64, 48},
        {61, 45, "-sample 2x2 -quality 30", 64, 48},
        {50, 38, "-sample 2x1 -restart 4B", 64, 40},
        {50, 38, "-sample 1x1 -restart 1", 56, 40},
        {1, 1, "-sample 1x1", 8, 8},
        {200, 60, "-quality 80", 208, 64}, // the shape of a security picture
    };
    Workspace files;
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.options);
        const Picture drawn = jpeg_test::Draw(c.width, c.height);
        const Bytes jpeg = files.Compress(drawn, c.options);
        ASSERT_FALSE(jpeg.empty()) << "cjpeg failed";
        Picture reference;
        ASSERT_TRUE(files.Reference(jpeg, &reference)) << "djpeg failed";

        const Decoded d = Decode(jpeg);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_STREQ(d.error.c_str(), "");
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.paddedWidth, c.paddedWidth);
        EXPECT_EQ(d.paddedHeight, c.paddedHeight);
        EXPECT_TRUE(d.fourthBytesZero);
        // The colour conversion truncates its offsets where djpeg rounds them, and the two
        // inverse DCTs round apart: a few steps at most, well under one on average.
        const Difference diff = Compare(d.picture, reference);
        EXPECT_LE(diff.max, 4);
        EXPECT_LT(diff.mean, 1.0);
    }
}

TEST(JPEGDecoder, RestartIntervalsStartTheDCValuesAgain) {
    Workspace files;
    const Picture drawn = jpeg_test::Draw(96, 32);
    const Bytes plain = files.Compress(drawn, "-sample 1x1");
    const Bytes restarted = files.Compress(drawn, "-sample 1x1 -restart 4B");
    ASSERT_NE(FindMarker(restarted, 0xDD), std::string::npos);
    ASSERT_NE(FindMarker(restarted, 0xD0), std::string::npos);
    ASSERT_EQ(FindMarker(plain, 0xDD), std::string::npos);
    const Decoded a = Decode(plain);
    const Decoded b = Decode(restarted);
    ASSERT_TRUE(a.ok && b.ok);
    // The same picture either way: each interval's DC differences start from 0 again.
    EXPECT_EQ(a.picture.rgb, b.picture.rgb);
}

// ---- refusals

// Patches one byte of a cjpeg file: at the offset of the first marker + delta.
struct Patch {
    uint8_t marker;
    size_t delta;
    uint8_t value;
};

struct RefusalCase {
    const char* name;
    const char* options; // cjpeg options, or null for the raw bytes below
    std::vector<Patch> patches;
    const char* expected;
};

TEST(JPEGDecoder, RefusesWhatItCannotDecodeWithItsMessage) {
    // Offsets inside the segments cjpeg writes: SOF0 FF C0 len(2) P Y(2) X(2) Nf, then per
    // component id, HV, Tq; DQT FF DB len(2) PqTq; DHT FF C4 len(2) TcTh counts; SOS FF DA
    // len(2) Ns, then per component id, TdTa.
    const RefusalCase cases[] = {
        {"EXIF", "", {{0xE0, 1, 0xE1}}, "Invalid JPG file."},
        {"not JFIF", "", {{0xE0, 6, 'X'}}, "Invalid JPG file."},
        {"JFIF 2", "", {{0xE0, 11 - 2, 2}}, "JFIF version not supported"},
        {"thumbnail", "", {{0xE0, 18 - 2, 16}}, " Cannot process JFIF thumbnailed files"},
        {"progressive", "-progressive", {}, "Progressive JPEGs not supported"},
        {"grey", "-grayscale", {}, "Only truecolor JPGS supported"},
        {"12-bit", "", {{0xC0, 4, 12}}, "Only 8 bit precision supported"},
        {"component 4", "", {{0xC0, 10, 4}}, "Only YCbCr format supported"},
        {"scan component 4", "", {{0xDA, 5, 4}}, "Only YCbCr format supported"},
        {"scan of one", "", {{0xDA, 4, 1}}, "Invalid SOS marker"},
        {"Cb wider",
         "-sample 1x1,2x1,1x1",
         {},
         "Vertical sampling factor for Y should be >= sampling factor for Cb,Cr"},
        {"Cb taller",
         "-sample 2x1,1x2,1x1",
         {},
         "Horizontal sampling factor for Y should be >= sampling factor for Cb,Cr"},
        {"Cb 2x2", "-sample 2x2,2x2,1x1", {}, "Cb sampling factors should be = 1"},
        {"Cr 2x1", "-sample 2x2,1x1,2x1", {}, "Cr sampling factors should be = 1"},
        {"Y 3x1", "-sample 3x1", {}, "Sampling factors not supported"},
        {"Cb 0x1", "-sample 1x1", {{0xC0, 14, 0x01}}, "Sampling factors not supported"},
        {"Y 0x0",
         "-sample 1x1",
         {{0xC0, 11, 0x00}, {0xC0, 14, 0x00}, {0xC0, 17, 0x00}},
         "Sampling factors not supported"},
        {"16-bit DQT", "", {{0xDB, 4, 0x10}}, "16 bit quantization table not supported"},
        {"DQT 4", "", {{0xDB, 4, 0x04}}, "Invalid quantization table number"},
        {"SOF0 table 4", "", {{0xC0, 12, 4}}, "Invalid quantization table number"},
        {"DHT 4", "", {{0xC4, 4, 0x04}}, "Invalid Huffman table number"},
        {"SOS DC 4", "", {{0xDA, 6, 0x40}}, "Invalid Huffman table number"},
        {"SOS AC 4", "", {{0xDA, 6, 0x04}}, "Invalid Huffman table number"},
        {"3 codes of 1 bit", "", {{0xC4, 5, 3}}, "Invalid Huffman table"},
        {"codes past 16 bits", "", {{0xC4, 20, 255}}, "Invalid Huffman table"},
        {"width 0", "", {{0xC0, 7, 0}, {0xC0, 8, 0}}, "Invalid JPG image size"},
        {"height 0", "", {{0xC0, 5, 0}, {0xC0, 6, 0}}, "Invalid JPG image size"},
        {"65535 square",
         "",
         {{0xC0, 5, 255}, {0xC0, 6, 255}, {0xC0, 7, 255}, {0xC0, 8, 255}},
         "JPG image too large"},
        {"segment past the end", "", {{0xDB, 2, 0xFF}}, "Invalid JPG file. Bad segment length."},
        {"segment length 1",
         "",
         {{0xC4, 2, 0}, {0xC4, 3, 1}},
         "Invalid JPG file. Bad segment length."},
        {"short SOF0", "", {{0xC0, 2, 0}, {0xC0, 3, 8}}, "Invalid JPG file. Bad segment length."},
        {"no SOS", "", {{0xDA, 1, 0xFE}}, "Invalid JPG file. No SOS marker found."},
    };
    Workspace files;
    const Picture drawn = jpeg_test::Draw(24, 16);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes jpeg = files.Compress(drawn, c.options);
        ASSERT_FALSE(jpeg.empty());
        for (const Patch& p : c.patches) {
            const size_t at = FindMarker(jpeg, p.marker, p.marker == 0xE0 ? 0 : 2);
            ASSERT_NE(at, std::string::npos);
            jpeg[at + p.delta] = p.value;
        }
        const Decoded d = Decode(jpeg);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.expected);
    }
}

TEST(JPEGDecoder, RefusesInputThatIsNoJFIFFile) {
    const struct {
        Bytes bytes;
        const char* expected;
    } cases[] = {
        {{}, "No JPG image was specified."},
        {{'G', 'I', 'F', '8', '9', 'a'}, "Not a JPG file ?"},
        {{0xFF}, "Not a JPG file ?"},
        {{0xFF, 0xD8}, "Invalid JPG file."},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1},
         "Invalid JPG file. No SOS "
         "marker found."},
        {{0xFF, 0xD8, 0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'f', 0, 0}, "Invalid JPG file."},
    };
    for (const auto& c : cases) {
        const Decoded d = Decode(c.bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.expected);
    }
    CDovJPEGDecoder none(nullptr, 100);
    EXPECT_STREQ(none.GetErrorText(), "No JPG image was specified.");
    EXPECT_EQ(none.TakeBitmap(), nullptr);
}

// ---- truncated and damaged data

TEST(JPEGDecoder, EveryTruncationGivesAMessageOrAPictureOfTheRightSize) {
    Workspace files;
    const Bytes jpeg = files.Compress(jpeg_test::Draw(48, 40), "-sample 2x2");
    const Decoded whole = Decode(jpeg);
    ASSERT_TRUE(whole.ok);
    const size_t sos = FindMarker(jpeg, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    const size_t scan = sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    for (size_t length = 0; length < jpeg.size(); ++length) {
        SCOPED_TRACE(length);
        const Decoded d = Decode(Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(length)));
        if (length < scan) {
            EXPECT_FALSE(d.ok);
            EXPECT_FALSE(d.error.empty());
        } else {
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(d.width, 48);
            EXPECT_EQ(d.height, 40);
        }
    }
    // Cut after three quarters of the scan, the first row of MCUs is still the whole file's.
    const size_t cut = scan + (jpeg.size() - scan) * 3 / 4;
    const Decoded part = Decode(Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(cut)));
    ASSERT_TRUE(part.ok);
    const size_t firstRow = size_t(48) * 16 * 3;
    EXPECT_TRUE(std::equal(part.picture.rgb.begin(), part.picture.rgb.begin() + firstRow,
                           whole.picture.rgb.begin()));
}

TEST(JPEGDecoder, DataThatEndsEarlyLeavesTheRestOfTheImageBlack) {
    Workspace files;
    Bytes jpeg = files.Compress(jpeg_test::Draw(16, 16), "-sample 1x1");
    // Claim 1024 x 1024 pixels and keep only a few bytes of the scan.
    const size_t sof = FindMarker(jpeg, 0xC0);
    jpeg[sof + 5] = 4;
    jpeg[sof + 6] = 0;
    jpeg[sof + 7] = 4;
    jpeg[sof + 8] = 0;
    const size_t sos = FindMarker(jpeg, 0xDA);
    jpeg.resize(sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]) + 6);
    const Decoded d = Decode(jpeg);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 1024);
    const uint8_t* last = d.picture.At(1023, 1023);
    EXPECT_EQ(last[0] + last[1] + last[2], 0);
}

TEST(JPEGDecoder, HostileScanDataStaysInsideTheTables) {
    // Tables that code every symbol in short codes: the scan's bytes then ask for long runs,
    // DC categories up to 255 and markers in the middle; nothing may read or write outside.
    Workspace files;
    Bytes jpeg = files.Compress(jpeg_test::Draw(32, 32), "-sample 1x1 -restart 1B");
    const size_t sos = FindMarker(jpeg, 0xDA);
    const size_t scan = sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        Bytes damaged = jpeg;
        for (size_t i = scan; i + 2 < damaged.size(); ++i)
            if (random() % 3 == 0) damaged[i] = uint8_t(random());
        const Decoded d = Decode(damaged);
        EXPECT_TRUE(d.ok) << d.error;
    }
}

} // namespace
