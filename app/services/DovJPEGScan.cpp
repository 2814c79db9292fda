// CDovJPEGDecoder: the entropy-coded scan: the bit reader, Huffman decoding of the blocks
// (T.81 F.2.2), the floating-point AAN inverse DCT and the YCbCr to BGR conversion (JFIF).
#include "DovJPEGDecoder.h"

#include "DovJPEGTables.h"

#include <cstring>

namespace {

// Table-driven conversion, built once: colour offsets per chroma value and a range table
// whose centre stands 256 entries in.
struct TColourTables {
    short red[256];     // by Cr
    short blue[256];    // by Cb
    short green[65536]; // by Cr * 256 + Cb
    // 256 zeros, 0-255, 384 x 255, 384 zeros, 0-127: Clamp(v) serves -256 <= v < 1152.
    BYTE range[1408];

    TColourTables() {
        for (int i = 0; i < 256; ++i) {
            red[i] = static_cast<short>((i - 128) * 1.402);
            blue[i] = static_cast<short>((i - 128) * 1.772);
        }
        for (int cr = 0; cr < 256; ++cr)
            for (int cb = 0; cb < 256; ++cb)
                green[cr * 256 + cb] =
                    static_cast<short>((cb - 128) * -0.34414 - (cr - 128) * 0.71414);
        BYTE* p = range;
        std::memset(p, 0, 256);
        p += 256;
        for (int i = 0; i < 256; ++i)
            *p++ = static_cast<BYTE>(i);
        std::memset(p, 255, 384);
        p += 384;
        std::memset(p, 0, 384);
        p += 384;
        for (int i = 0; i < 128; ++i)
            *p++ = static_cast<BYTE>(i);
    }
    BYTE Clamp(int value) const { return range[256 + value]; }
    // An inverse DCT output: the sample is 128 + value, wrapping like the range table does for
    // values outside -512 ... 511.
    BYTE Sample(int value) const { return range[256 + 128 + (value & 1023)]; }
};

const TColourTables& ColourTables() {
    static const TColourTables tables;
    return tables;
}

// Separable AAN inverse DCT (Arai, Agui, Nakajima) on dequantised coefficients, columns
// first; the quantization table carries the scale factors, the final division by 8 is
// the descale of both passes.
void InverseDCT(const short* in, const float* quant, BYTE* out) {
    const TColourTables& tables = ColourTables();
    float work[64];
    for (int col = 0; col < 8; ++col) {
        const short* c = in + col;
        const float* q = quant + col;
        float* w = work + col;
        if (c[8] == 0 && c[16] == 0 && c[24] == 0 && c[32] == 0 && c[40] == 0 && c[48] == 0 &&
            c[56] == 0) {
            const float dc = c[0] * q[0];
            for (int row = 0; row < 8; ++row)
                w[8 * row] = dc;
            continue;
        }
        float e0 = c[0] * q[0], e1 = c[16] * q[16], e2 = c[32] * q[32], e3 = c[48] * q[48];
        float t10 = e0 + e2, t11 = e0 - e2;
        float t13 = e1 + e3, t12 = (e1 - e3) * 1.414213562f - t13;
        e0 = t10 + t13;
        e3 = t10 - t13;
        e1 = t11 + t12;
        e2 = t11 - t12;
        float o4 = c[8] * q[8], o5 = c[24] * q[24], o6 = c[40] * q[40], o7 = c[56] * q[56];
        float z13 = o6 + o5, z10 = o6 - o5, z11 = o4 + o7, z12 = o4 - o7;
        o7 = z11 + z13;
        t11 = (z11 - z13) * 1.414213562f;
        float z5 = (z10 + z12) * 1.847759065f;
        t10 = 1.082392200f * z12 - z5;
        t12 = -2.613125930f * z10 + z5;
        o6 = t12 - o7;
        o5 = t11 - o6;
        o4 = t10 + o5;
        w[0] = e0 + o7;
        w[56] = e0 - o7;
        w[8] = e1 + o6;
        w[48] = e1 - o6;
        w[16] = e2 + o5;
        w[40] = e2 - o5;
        w[32] = e3 + o4;
        w[24] = e3 - o4;
    }
    for (int row = 0; row < 8; ++row) {
        const float* w = work + 8 * row;
        BYTE* o = out + 8 * row;
        float t10 = w[0] + w[4], t11 = w[0] - w[4];
        float t13 = w[2] + w[6], t12 = (w[2] - w[6]) * 1.414213562f - t13;
        float e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
        float z13 = w[5] + w[3], z10 = w[5] - w[3], z11 = w[1] + w[7], z12 = w[1] - w[7];
        float o7 = z11 + z13;
        t11 = (z11 - z13) * 1.414213562f;
        float z5 = (z10 + z12) * 1.847759065f;
        t10 = 1.082392200f * z12 - z5;
        t12 = -2.613125930f * z10 + z5;
        float o6 = t12 - o7, o5 = t11 - o6, o4 = t10 + o5;
        const float results[8] = {e0 + o7, e1 + o6, e2 + o5, e3 - o4,
                                  e3 + o4, e2 - o5, e1 - o6, e0 - o7};
        for (int i = 0; i < 8; ++i) {
            // Hostile coefficients can leave the int range; such samples wrap like any other.
            float v = results[i];
            if (!(v > -1048576.0f)) v = -1048576.0f;
            if (v > 1048576.0f) v = 1048576.0f;
            o[i] = tables.Sample((static_cast<int>(v) + 4) >> 3);
        }
    }
}

} // namespace

// ---- bit reader

void CDovJPEGDecoder::StartBits() {
    m_dwBits = 0;
    m_nBitCount = 0;
    m_nFillBytes = 0;
    m_nPrediction[0] = m_nPrediction[1] = m_nPrediction[2] = 0;
}

// After a restart interval the coder pads to a byte and writes RSTn (T.81 F.1.2.3): drop
// what is buffered, step over the marker and start again with fresh DC predictions.
void CDovJPEGDecoder::RestartBits() {
    while (m_nPosition + 1 < m_nLength) {
        const BYTE b = m_pData[m_nPosition];
        const BYTE next = m_pData[m_nPosition + 1];
        if (b == 0xFF && next >= 0xD0 && next <= 0xD7) {
            m_nPosition += 2;
            break;
        }
        // Another marker ends the scan: stay on it.
        if (b == 0xFF && next != 0x00 && next != 0xFF) break;
        ++m_nPosition;
    }
    StartBits();
}

// The next byte of entropy-coded data: a stuffed FF 00 gives FF; at a marker FF is given
// without moving on, and past the end of the data 0, so the reader never leaves the data.
BYTE CDovJPEGDecoder::LoadByte() {
    if (m_nPosition >= m_nLength) {
        ++m_nFillBytes;
        return 0;
    }
    const BYTE b = m_pData[m_nPosition];
    if (b != 0xFF) {
        ++m_nPosition;
        return b;
    }
    if (m_nPosition + 1 < m_nLength && m_pData[m_nPosition + 1] == 0x00) {
        m_nPosition += 2;
        return 0xFF;
    }
    ++m_nFillBytes;
    return 0xFF;
}

void CDovJPEGDecoder::FillBits() {
    while (m_nBitCount <= 24) {
        m_dwBits |= static_cast<uint32_t>(LoadByte()) << (24 - m_nBitCount);
        m_nBitCount += 8;
    }
}

// n: 1-16.
uint32_t CDovJPEGDecoder::PeekBits(int n) {
    FillBits();
    return m_dwBits >> (32 - n);
}

void CDovJPEGDecoder::SkipBits(int n) {
    m_dwBits <<= n;
    m_nBitCount -= n;
}

// n magnitude bits with the sign rule of T.81 F.2.2.1 (EXTEND).
int CDovJPEGDecoder::ReceiveBits(int n) {
    int value = static_cast<int>(PeekBits(n));
    SkipBits(n);
    if (value < (1 << (n - 1))) value -= (1 << n) - 1;
    return value;
}

// True once every bit of real data has been consumed: only fill is left.
bool CDovJPEGDecoder::BitsExhausted() const {
    return m_nFillBytes > 0 && m_nBitCount <= 8 * m_nFillBytes;
}

// The symbol of the shortest code that matches, -1 when none does (nothing is consumed).
int CDovJPEGDecoder::DecodeSymbol(const THuffman& table) {
    FillBits();
    for (int length = 1; length <= 16; ++length) {
        const uint32_t code = m_dwBits >> (32 - length);
        if (code >= table.wSmallest[length] && code <= table.wLargest[length]) {
            SkipBits(length);
            return table.values[length][code - table.wSmallest[length]];
        }
    }
    return -1;
}

// One 8x8 block of component c into natural order (T.81 F.2.2.1, F.2.2.2).
void CDovJPEGDecoder::DecodeBlock(int c, short* natural) {
    short zigzag[64] = {};
    const int dc = DecodeSymbol(m_dcTables[m_byDCTable[c]]);
    if (dc >= 0) {
        // A difference category above 16 cannot be read; it adds nothing.
        if (dc > 0 && dc <= 16)
            m_nPrediction[c] = static_cast<short>(m_nPrediction[c] + ReceiveBits(dc));
        zigzag[0] = m_nPrediction[c];
    }
    const THuffman& ac = m_acTables[m_byACTable[c]];
    for (int k = 1; k <= 63;) {
        const int rs = DecodeSymbol(ac);
        if (rs < 0) {
            ++k; // damaged data: the coefficient is skipped
            continue;
        }
        const int size = rs & 15;
        const int run = rs >> 4;
        if (size == 0) {
            if (run != 15) break; // end of block
            k += 16;
            continue;
        }
        k += run;
        if (k > 63) break; // a run past the last coefficient ends the block
        zigzag[k] = static_cast<short>(ReceiveBits(size));
        ++k;
    }
    for (int k = 0; k < 64; ++k)
        natural[kDovJPEGZigZag[k]] = zigzag[k];
}

// ---- MCUs

void CDovJPEGDecoder::DecodeScan() {
    const uint32_t mcuWidth = 8u * m_bySamplingH[0];
    const uint32_t mcuHeight = 8u * m_bySamplingV[0];
    const uint32_t across = m_dwPaddedWidth / mcuWidth;
    const uint32_t total = across * (m_dwPaddedHeight / mcuHeight);
    StartBits();
    for (uint32_t mcu = 0; mcu < total; ++mcu) {
        if (m_dwRestartInterval != 0 && mcu != 0 && mcu % m_dwRestartInterval == 0) {
            RestartBits();
        } else if (BitsExhausted()) {
            // The data ended before the picture did: the rest stays black.
            break;
        }
        DecodeMCU((mcu % across) * mcuWidth, (mcu / across) * mcuHeight);
    }
}

// Y blocks left to right, then top to bottom, then Cb and Cr.
void CDovJPEGDecoder::DecodeMCU(uint32_t left, uint32_t top) {
    short coefficients[64];
    const int yBlocks = m_bySamplingH[0] * m_bySamplingV[0];
    for (int b = 0; b < yBlocks; ++b) {
        DecodeBlock(0, coefficients);
        InverseDCT(coefficients, m_quant[m_byQuantTable[0]], m_samples[b]);
    }
    for (int c = 1; c <= 2; ++c) {
        DecodeBlock(c, coefficients);
        InverseDCT(coefficients, m_quant[m_byQuantTable[c]], m_samples[3 + c]);
    }
    StoreMCU(left, top);
}

// Each chroma sample covers H x V pixels of the MCU (JFIF: full-range YCbCr).
void CDovJPEGDecoder::StoreMCU(uint32_t left, uint32_t top) {
    const TColourTables& tables = ColourTables();
    const int h = m_bySamplingH[0];
    const int v = m_bySamplingV[0];
    for (int b = 0; b < h * v; ++b) {
        const int bx = (b % h) * 8;
        const int by = (b / h) * 8;
        for (int row = 0; row < 8; ++row) {
            BYTE* pixel = m_pImage + ((size_t{top} + by + row) * m_dwPaddedWidth + left + bx) * 4;
            for (int col = 0; col < 8; ++col, pixel += 4) {
                const int chroma = (by + row) / v * 8 + (bx + col) / h;
                const int y = m_samples[b][row * 8 + col];
                const int cb = m_samples[4][chroma];
                const int cr = m_samples[5][chroma];
                pixel[0] = tables.Clamp(y + tables.blue[cb]);
                pixel[1] = tables.Clamp(y + tables.green[cr * 256 + cb]);
                pixel[2] = tables.Clamp(y + tables.red[cr]);
            }
        }
    }
}
