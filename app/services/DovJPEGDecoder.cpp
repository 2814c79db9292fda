// CDovJPEGDecoder: the input's copy, the header parse (JFIF container, frame, tables, scan
// header) with its refusals, and the bottom-up output bitmap.
#include "DovJPEGDecoder.h"

#include "DovJPEGTables.h"
#include "KoAlloc.h"

#include <cstring>
#include <new>

namespace {

// AAN scale factors of the inverse DCT, s[k] = cos(k * pi / 16) * sqrt(2) for k > 0.
constexpr float kAANScale[8] = {1.0f, 1.387039845f, 1.306562965f, 1.175875602f,
                                1.0f, 0.785694958f, 0.541196100f, 0.275899379f};

uint32_t Read16(const BYTE* p) {
    return static_cast<uint32_t>(p[0] << 8 | p[1]);
}

} // namespace

CDovJPEGDecoder::CDovJPEGDecoder(const BYTE* data, size_t length) {
    if (data != nullptr && length > 0 && length < SIZE_MAX - 4) {
        m_pData = static_cast<BYTE*>(KoAlloc(length + 4)); // the 4 spare bytes stay zero
        if (m_pData != nullptr) {
            std::memcpy(m_pData, data, length);
            m_nLength = length;
        }
    }
    for (THuffman* tables : {m_dcTables, m_acTables})
        for (int t = 0; t < 4; ++t)
            for (int n = 1; n <= 16; ++n)
                tables[t].wSmallest[n] = 0xFFFF;
    if (!ParseHeader()) return;
    DecodeScan();
    MakeOutput();
}

CDovJPEGDecoder::~CDovJPEGDecoder() {
    KoFree(&m_pData);
    KoFree(&m_pImage);
    KoFree(&m_pBitmap);
    KoFree(&m_pPixels);
}

STDovBitmap* CDovJPEGDecoder::TakeBitmap() {
    STDovBitmap* bitmap = m_pBitmap;
    m_pBitmap = nullptr;
    return bitmap;
}

void CDovJPEGDecoder::TakePixels(BYTE** pixels, DWORD* bytes) {
    if (pixels != nullptr) {
        *pixels = m_pPixels;
        m_pPixels = nullptr;
    }
    if (bytes != nullptr) *bytes = m_dwPixelBytes;
    m_dwPixelBytes = 0;
}

bool CDovJPEGDecoder::Fail(const char* message) {
    if (m_szError[0] == '\0') std::strncpy(m_szError, message, sizeof m_szError - 1);
    return false;
}

// ---- header

bool CDovJPEGDecoder::ParseHeader() {
    if (m_pData == nullptr) return Fail("No JPG image was specified.");
    // Fixed positions of the JFIF container; bytes past the end read as zero.
    auto at = [this](size_t i) -> BYTE { return i < m_nLength ? m_pData[i] : 0; };
    if (at(0) != 0xFF || at(1) != 0xD8) return Fail("Not a JPG file ?");
    if (at(2) != 0xFF || at(3) != 0xE0 || at(6) != 'J' || at(7) != 'F' || at(8) != 'I' ||
        at(9) != 'F' || at(10) != 0)
        return Fail("Invalid JPG file.");
    if (at(11) != 1) return Fail("JFIF version not supported");
    if (at(18) != 0 || at(19) != 0) return Fail(" Cannot process JFIF thumbnailed files");
    if (!ParseMarkers()) return false;
    if (!m_bScanSeen) return Fail("Invalid JPG file. No SOS marker found.");
    if (!m_bFrameSeen) return Fail("Progressive JPEGs not supported");
    return CheckSampling() && AllocateImage();
}

// Walks the markers from byte 20 up to and including the scan header. Every segment's length
// is checked against the data before a byte of it is read.
bool CDovJPEGDecoder::ParseMarkers() {
    size_t pos = 20;
    while (pos < m_nLength && !m_bScanSeen) {
        if (m_pData[pos++] != 0xFF) continue;
        if (pos >= m_nLength) break;
        const BYTE marker = m_pData[pos++];
        // A run of FF bytes is fill before a marker (T.81 B.1.1.2).
        if (marker == 0xFF) {
            --pos;
            continue;
        }
        // A stuffed FF 00 is no marker; SOI, EOI, RSTn and TEM stand alone, without a
        // length (T.81 B.1.1.3).
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) continue;
        if (pos + 2 > m_nLength) return Fail("Invalid JPG file. Bad segment length.");
        const size_t segment = Read16(m_pData + pos);
        if (segment < 2 || segment > m_nLength - pos)
            return Fail("Invalid JPG file. Bad segment length.");
        const size_t body = pos + 2;
        bool ok = true;
        switch (marker) {
        case 0xC0:
            ok = ReadFrame(body, segment - 2);
            break;
        case 0xC4:
            ok = ReadHuffmanTables(body, segment - 2);
            break;
        case 0xDB:
            ok = ReadQuantizationTables(body, segment - 2);
            break;
        case 0xDA:
            ok = ReadScanHeader(body, segment - 2);
            break;
        case 0xDD:
            if (segment < 4) return Fail("Invalid JPG file. Bad segment length.");
            m_dwRestartInterval = Read16(m_pData + body);
            break;
        default:
            break;
        }
        if (!ok) return false;
        pos += segment;
    }
    if (m_bScanSeen) m_nPosition = pos;
    return true;
}

// SOF0: precision, height, width, three components (identifier 1-3, sampling factors,
// quantization table).
bool CDovJPEGDecoder::ReadFrame(size_t at, size_t size) {
    if (size < 6) return Fail("Invalid JPG file. Bad segment length.");
    const BYTE* p = m_pData + at;
    if (p[0] != 8) return Fail("Only 8 bit precision supported");
    m_dwHeight = Read16(p + 1);
    m_dwWidth = Read16(p + 3);
    if (p[5] != 3) return Fail("Only truecolor JPGS supported");
    if (size < 6 + 9) return Fail("Invalid JPG file. Bad segment length.");
    for (int i = 0; i < 3; ++i) {
        const BYTE* c = p + 6 + 3 * i;
        if (c[0] < 1 || c[0] > 3) return Fail("Only YCbCr format supported");
        if (c[2] > 3) return Fail("Invalid quantization table number");
        const int component = c[0] - 1;
        m_bySamplingH[component] = static_cast<BYTE>(c[1] >> 4);
        m_bySamplingV[component] = static_cast<BYTE>(c[1] & 15);
        m_byQuantTable[component] = c[2];
    }
    m_bFrameSeen = true;
    return true;
}

// DHT: one or more tables, each a class-and-number byte, 16 code counts and the symbols.
// A table whose codes do not fit their lengths, or whose symbols run past the segment or
// past 256, is refused, so a table lookup never leaves its arrays.
bool CDovJPEGDecoder::ReadHuffmanTables(size_t at, size_t size) {
    size_t used = 0;
    while (used < size) {
        if (size - used < 17) return Fail("Invalid JPG file. Bad segment length.");
        const BYTE* p = m_pData + at + used;
        const int number = p[0] & 15;
        if (number > 3) return Fail("Invalid Huffman table number");
        THuffman& table = (p[0] & 0x10) != 0 ? m_acTables[number] : m_dcTables[number];
        size_t total = 0;
        uint32_t code = 0;
        THuffman built;
        for (int length = 1; length <= 16; ++length) {
            const BYTE count = p[length];
            built.bits[length] = count;
            total += count;
            if (count == 0) {
                built.wSmallest[length] = 0xFFFF;
                built.wLargest[length] = 0;
            } else {
                built.wSmallest[length] = static_cast<WORD>(code);
                code += count;
                if (code > (1u << length)) return Fail("Invalid Huffman table");
                built.wLargest[length] = static_cast<WORD>(code - 1);
            }
            code <<= 1;
        }
        if (total > 256 || total > size - used - 17) return Fail("Invalid Huffman table");
        const BYTE* symbols = p + 17;
        for (int length = 1; length <= 16; ++length) {
            std::memcpy(built.values[length], symbols, built.bits[length]);
            symbols += built.bits[length];
        }
        table = built;
        used += 17 + total;
    }
    return true;
}

// DQT: one or more 8-bit tables in zig-zag order, kept in natural order with the inverse
// DCT's scale factors folded in.
bool CDovJPEGDecoder::ReadQuantizationTables(size_t at, size_t size) {
    size_t used = 0;
    while (used < size) {
        const BYTE* p = m_pData + at + used;
        if ((p[0] >> 4) != 0) return Fail("16 bit quantization table not supported");
        const int number = p[0] & 15;
        if (number > 3) return Fail("Invalid quantization table number");
        if (size - used < 65) return Fail("Invalid JPG file. Bad segment length.");
        for (int k = 0; k < 64; ++k) {
            const int natural = kDovJPEGZigZag[k];
            m_quant[number][natural] =
                static_cast<float>(p[1 + k]) * kAANScale[natural / 8] * kAANScale[natural % 8];
        }
        used += 65;
    }
    return true;
}

// SOS: three components, each with its DC and AC table numbers; the entropy-coded data
// follows the segment.
bool CDovJPEGDecoder::ReadScanHeader(size_t at, size_t size) {
    if (size < 1) return Fail("Invalid JPG file. Bad segment length.");
    const BYTE* p = m_pData + at;
    if (p[0] != 3) return Fail("Invalid SOS marker");
    if (size < 1 + 6 + 3) return Fail("Invalid JPG file. Bad segment length.");
    for (int i = 0; i < 3; ++i) {
        const BYTE* c = p + 1 + 2 * i;
        if (c[0] < 1 || c[0] > 3) return Fail("Only YCbCr format supported");
        if ((c[1] >> 4) > 3 || (c[1] & 15) > 3) return Fail("Invalid Huffman table number");
        m_byDCTable[c[0] - 1] = static_cast<BYTE>(c[1] >> 4);
        m_byACTable[c[0] - 1] = static_cast<BYTE>(c[1] & 15);
    }
    m_bScanSeen = true;
    return true;
}

// Y may be sampled 1 or 2 times either way; the chroma once per MCU.
bool CDovJPEGDecoder::CheckSampling() {
    const BYTE* h = m_bySamplingH;
    const BYTE* v = m_bySamplingV;
    if (h[0] < h[1] || h[0] < h[2])
        return Fail("Vertical sampling factor for Y should be >= sampling factor for Cb,Cr");
    if (v[0] < v[1] || v[0] < v[2])
        return Fail("Horizontal sampling factor for Y should be >= sampling factor for Cb,Cr");
    if (h[1] > 1 || v[1] > 1) return Fail("Cb sampling factors should be = 1");
    if (h[2] > 1 || v[2] > 1) return Fail("Cr sampling factors should be = 1");
    for (int c = 0; c < 3; ++c)
        if (h[c] == 0 || v[c] == 0 || h[c] > 2 || v[c] > 2)
            return Fail("Sampling factors not supported");
    return true;
}

bool CDovJPEGDecoder::AllocateImage() {
    if (m_dwWidth == 0 || m_dwHeight == 0) return Fail("Invalid JPG image size");
    const uint32_t mcuWidth = 8u * m_bySamplingH[0];
    const uint32_t mcuHeight = 8u * m_bySamplingV[0];
    m_dwPaddedWidth = (m_dwWidth + mcuWidth - 1) / mcuWidth * mcuWidth;
    m_dwPaddedHeight = (m_dwHeight + mcuHeight - 1) / mcuHeight * mcuHeight;
    if (uint64_t{m_dwPaddedWidth} * m_dwPaddedHeight > kDovJPEGMaxPixels)
        return Fail("JPG image too large");
    m_pImage = static_cast<BYTE*>(KoAlloc(size_t{m_dwPaddedWidth} * m_dwPaddedHeight * 4));
    if (m_pImage == nullptr) return Fail("Not enough memory for storing the JPEG image");
    return true;
}

// ---- output

// The picture's own pixels, last row first, as the bitmap record expects them.
bool CDovJPEGDecoder::MakeOutput() {
    const size_t rowBytes = size_t{m_dwWidth} * 4;
    const size_t bytes = rowBytes * m_dwHeight;
    m_pPixels = static_cast<BYTE*>(KoAlloc(bytes));
    void* record = KoAlloc(sizeof(STDovBitmap));
    if (m_pPixels == nullptr || record == nullptr) {
        KoFree(&m_pPixels);
        KoFree(&record);
        return Fail("Can not allocate space for bitmap.");
    }
    for (uint32_t y = 0; y < m_dwHeight; ++y) {
        const BYTE* from = m_pImage + size_t{y} * m_dwPaddedWidth * 4;
        BYTE* to = m_pPixels + size_t{m_dwHeight - 1 - y} * rowBytes;
        for (uint32_t x = 0; x < m_dwWidth; ++x) {
            to[4 * x] = from[4 * x];
            to[4 * x + 1] = from[4 * x + 1];
            to[4 * x + 2] = from[4 * x + 2];
            to[4 * x + 3] = 0;
        }
    }
    m_dwPixelBytes = static_cast<DWORD>(bytes);
    m_pBitmap = new (record) STDovBitmap;
    m_pBitmap->lWidth = static_cast<int32_t>(m_dwWidth);
    m_pBitmap->lHeight = static_cast<int32_t>(m_dwHeight);
    KoFree(&m_pImage);
    return true;
}
