// Internal pieces of the iLBC coder shared by the encoder and the decoder: frame sizes, the
// frame's parameters, LPC/LSF conversions, filters, the start state and the adaptive codebook.
#pragma once

#include "ilbc.h"

#include <cstdint>

namespace ilbc {

constexpr int kOrder = 10;         // LPC order
constexpr int kCoefs = kOrder + 1; // a[0] = 1 and a[1..10]
constexpr int kBlock = 240;        // samples per frame
constexpr int kSubl = 40;          // samples per sub-block
constexpr int kNsub = 6;           // sub-blocks per frame
constexpr int kNasub = 4;          // sub-blocks coded by the adaptive codebook
constexpr int kStateLen = 80;      // the two sub-blocks that hold the start state
constexpr int kStateShort = 58;    // samples coded by the scalar start-state quantiser
constexpr int kSegment = kStateLen - kStateShort; // 22 samples coded beside the start state
constexpr int kLookback = 60;                     // past samples seen by the LPC analysis
constexpr int kStages = 3;                        // codebook stages per block
constexpr int kCbMem = 147;                       // codebook memory of a 40-sample block
constexpr int kSegmentMem = 85;                   // codebook memory of the 22-sample segment
constexpr int kFrameBytes = 50;
constexpr int kHistory = 640;         // past decoded residual kept for the enhancer and concealment
constexpr float kChirpSynt = 0.9025f; // bandwidth expansion of the analysed LPC
constexpr float kChirpWeight = 0.4222f; // bandwidth expansion of the weighting filter

// Every index of one 30 ms frame, as the bitstream carries them (codebook indices are kept in
// the codebook's own numbering: the 7-bit fields of the first block are mapped while packing).
struct FrameParams {
    int lsf[6] = {};    // two LSF sets of three split indices
    int start = 1;      // 1..5: the start state lies in sub-blocks start-1 and start
    int stateFirst = 0; // 1: the scalar state opens that pair, 0: it closes it
    int scale = 0;      // start-state peak quantiser index
    int state[kStateShort] = {};
    int segmentCb[kStages] = {};
    int segmentGain[kStages] = {};
    int cb[kNasub][kStages] = {};
    int gain[kNasub][kStages] = {};
};

// Bitstream (RFC 3951 section 3.8): packs into 50 bytes; unpack returns false for a frame that
// may not be decoded (empty-frame flag set or an index outside its range).
void PackFrame(const FrameParams& p, uint8_t* out);
bool UnpackFrame(const uint8_t* in, FrameParams& p);

// LPC and LSF (radians) helpers. Coefficient arrays hold kCoefs values with a[0] = 1.
void Autocorrelation(const float* x, int n, float* r);
void Levinson(const float* r, float* a);
void BandwidthExpand(const float* in, float* out, float chirp);
bool LpcToLsf(const float* a, float* lsf);
void LsfToLpc(const float* lsf, float* a);
void StabilizeLsf(float* lsf);
void DequantizeLsf(const int* index3, float* lsf);
void QuantizeLsf(const float* lsf, int* index3);
// Per-sub-block coefficients from the previous frame's second LSF set and this frame's two.
void InterpolateLpc(const float* prevLsf, const float* lsf1, const float* lsf2, float* a6);

// y = A(z) x; mem holds the last kOrder inputs, most recent first.
void AnalysisFilter(const float* a, const float* x, float* y, int n, float* mem);
// In place x = x / A(z); mem holds the last kOrder outputs, most recent first.
void SynthesisFilter(const float* a, float* x, int n, float* mem);

// Start state: scalar quantisation of kStateShort residual samples and its inverse.
void EncodeState(const float* synt, const float* weight, bool firstHalf, const float* x, int& scale,
                 int* index);
void DecodeState(const float* synt, int scale, const int* index, float* out);

// Adaptive codebook of one block of `len` samples (40 or 22) over `memLen` memory samples.
int CodebookSize(int len, int memLen);
void CodebookVector(const float* mem, const float* filtered, int memLen, int index, int len,
                    float* out);
void ExpandedMemory(const float* mem, int memLen, float* filtered);
// Gain quantiser of a stage: its increasing levels, their count, and the scale applied to them.
const float* GainTable(int stage);
int GainLevels(int stage);
float GainScale(int stage, float previousGain);
float GainLevel(int stage, int index, float previousGain);
// Choice of one stage's vector (RFC 3951 section 3.6.4.2), made before its gain is quantised:
// of `count` candidates with correlations `cross` with the target and inverse energies
// `invEnergy` (0 for a vector without energy), the one with the largest cross^2 / energy whose
// gain cross / energy is under kMaxSearchGain in magnitude and, in the first stage, positive;
// the first candidate when none qualifies. Ties keep the earlier candidate.
constexpr float kMaxSearchGain = 1.3f;
int ChooseVector(int stage, const float* cross, const float* invEnergy, int count);
// Energy matching of a searched block (RFC 3951 section 3.7): the first stage's gain index
// raised while the coded block, whose later stages scale with the first, stays below the
// target's energy and the gain at most doubles. Energies are of the weighted target and of the
// weighted sum of the three scaled vectors.
int CorrectFirstGain(int index, float targetEnergy, float codedEnergy);
// Decodes one block: sum of the three stages' gain-scaled codebook vectors.
void DecodeBlock(const float* mem, int memLen, const int* cb, const int* gain, int len, float* out);

// One block of the coding order: its codebook memory (oldest first; time-reversed for blocks
// coded backwards), the residual to code (null when decoding) and the sub-block whose
// weighting filter applies. `row` selects the search ranges (0 for the 22-sample segment).
struct BlockJob {
    const float* mem;
    int memLen;
    const float* target;
    int len;
    int subBlock;
    int row;
};

// Codes or decodes one block: fills or reads the three codebook and gain indices and writes the
// block's decoded residual to `out`.
class BlockCoder {
public:
    virtual void Code(const BlockJob& job, int* cb, int* gain, float* out) = 0;

protected:
    ~BlockCoder() = default;
};

// Walks a frame's residual in the coding order (start state, the 22-sample segment, the later
// sub-blocks forwards, the earlier ones backwards), building each block's memory from what is
// decoded so far. `residual` is the encoder's target (null when decoding); `decoded` receives
// the 240 decoded residual samples. `synt` holds the six sub-blocks' synthesis coefficients.
void CodeResidual(FrameParams& p, const float* synt, const float* residual, BlockCoder& coder,
                  float* decoded);

// Pitch enhancer (RFC 3951 section 4.6). `buf` holds the last kHistory decoded residual samples,
// oldest first, the current frame's last; `periods` the pitch period of each of its eight
// 80-sample blocks, kept by the caller from frame to frame (the newest three are estimated
// here). Writes to `out` the kBlock enhanced samples that end kEnhancerDelay samples before the
// end of buf.
constexpr int kEnhancerDelay = kIlbcEnhancerDelay;
void Enhance(const float* buf, int* periods, float* out);
// Shifts `periods` by one frame and estimates the pitch period of the three newest blocks.
void EnhancerPeriods(const float* buf, int* periods);
// One 80-sample block x moved towards its smoothed version y: y brought to x's energy when that
// differs from x by at most 5 % of x's energy, else the combination of x and y that keeps x's
// energy, differs from x by exactly that much and lies closest in direction to y.
void EnhanceCombine(const float* x, const float* y, float* out);

// A good frame after a lost one (RFC 3951 section 4.5.3): `tail`, the last kMergeLen samples of
// concealed residual directly before the frame's residual `res` (kBlock samples), fades into the
// frame's start repeated backwards with the period (kMergeMinLag..kMergeMaxLag) whose
// repetition best matches the tail in phase. Returns that period.
constexpr int kMergeLen = kEnhancerDelay;
constexpr int kMergeMinLag = 20;
constexpr int kMergeMaxLag = 150;
int MergeAfterLoss(float* tail, const float* res);

} // namespace ilbc
