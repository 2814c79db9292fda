// G.729 frame framing: unpacks received frames of each size, checks the pitch parity, runs
// the decoder and its post-filter; float to PCM conversion.
#include "g729.h"
#include "g729Decoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace g729 {

namespace {

// Unpacks the frame into st->params (bad-frame indicator first, then the frame type).
void unpackFrame(const uint8_t* in, int size, int bfi, int* prm)
{
    prm[0] = bfi;
    // No payload is frame type 0; the remaining parameters keep their earlier values.
    if (in == nullptr || size <= 0) {
        prm[1] = 0;
        return;
    }
    if (size == kSidFrameBytes) {
        prm[1] = 1;
        g729UnpackSid(in, prm + 2);
        return;
    }
    if (size == kFrame118Bytes) {
        // The first word is the bit count, so payload bit 0, the top bit of the first byte, goes
        // to serial[1].
        uint16_t serial[1 + kSerialMaxBits];
        serial[0] = kSerialMaxBits;
        for (int bit = 0; bit < kSerialMaxBits; bit++) {
            bool stored = ((in[bit >> 3] >> (7 - (bit & 7))) & 1) != 0;
            // Stored bits are the complement of the serial bits.
            serial[1 + bit] = stored ? kSerialZero : kSerialOne;
        }
        g729SerialToParams(serial, prm + 1);
        // The LPC mode is sent twice; copies that disagree mark a damaged frame, which is
        // concealed as an erased one rather than played as the all-zero frame it unpacks to.
        if (serial[1] != serial[2])
            prm[0] = 1;
        // The pitch index and its parity follow the two LSP indices in mode 0 but come first in
        // the other mode. The check's result then replaces the received parity.
        int* p = prm + 3;
        int pitch = p[prm[2] == 0 ? 2 : 0];
        int& parity = p[prm[2] == 0 ? 3 : 1];
        parity = g729CheckPitchParity(pitch, parity + ((pitch >> 1) & 1));
        return;
    }
    // A shorter payload is padded with zeros and a longer one cut, so the unpacker reads a full
    // frame. The parity check runs for the exact size alone.
    uint8_t frame[kSpeechFrameBytes] = {};
    std::memcpy(frame, in,
                static_cast<size_t>(size < kSpeechFrameBytes ? size : kSpeechFrameBytes));
    prm[1] = 3;
    g729UnpackSpeech(frame, prm + 2);
    if (size == kSpeechFrameBytes)
        prm[5] = g729CheckPitchParity(prm[4], prm[5]);
}

void adaptPostFilter(const int* prm, int dominance, int* impulseLen, g729DecoderState* st)
{
    // Types other than 4 restore the fixed weights, so the gradual adaptation below starts afresh
    // from them.
    if (prm[1] != 4) {
        *impulseLen = 20;
        st->gammaDen = 0.7f;
        st->gammaNum = 0.55f;
        st->gammaLtp = 0.5f;
        return;
    }
    *impulseLen = kPostImpulseMax;
    // The weights move in small steps to avoid audible switching. From their upper limits 0.25,
    // 0.7 and 0.65 they take 20 frames to reach zero, which turns the weighting off.
    if (prm[2] == 1 && dominance != 0) {
        st->gammaLtp = std::fmax(st->gammaLtp - 0.0125f, 0.0f);
        st->gammaDen = std::fmax(st->gammaDen - 0.035f, 0.0f);
        st->gammaNum = std::fmax(st->gammaNum - 0.0325f, 0.0f);
    } else {
        st->gammaLtp = std::fmin(st->gammaLtp + 0.0125f, 0.25f);
        st->gammaDen = std::fmin(st->gammaDen + 0.035f, 0.7f);
        st->gammaNum = std::fmin(st->gammaNum + 0.0325f, 0.65f);
    }
}

}  // namespace

void g729DecodeFrame(const uint8_t* in, float* out, int size, int bfi, g729DecoderState* st)
{
    int* prm = st->params;
    unpackFrame(in, size, bfi != 0 ? 1 : 0, prm);
    float a[2 * kFilterStride];
    int t0 = 0;
    int dominance = 0;
    int order = kOrder;
    int vad = 0;
    // The new frame is written after kBwdPast samples of past synthesis kept in the same buffer.
    float* synth = st->synth + kBwdPast;
    // Takes the previous frame's voicing, so the reset must come after this call; the adaptation
    // of the post-filter in turn needs the dominance returned here.
    g729DecodeParams(prm, st->voicing, synth, a, &t0, &dominance, &order, &vad, st);
    int impulseLen = 20;
    adaptPostFilter(prm, dominance, &impulseLen, st);
    st->voicing = 0;
    for (int sf = 0; sf < 2; sf++) {
        int vo = 0;
        g729PostFilter(t0, synth + sf * kSubframe, a + sf * kFilterStride, out + sf * kSubframe,
                       &vo, st->gammaDen, st->gammaNum, st->gammaLtp, impulseLen, order, vad, st);
        // The second subframe's nonzero result overrides the first's; if both are zero the frame
        // stays unvoiced.
        if (vo != 0)
            st->voicing = vo;
    }
    g729PostProcess(out, kFrame, st);
}

void g729FloatToPcm(const float* in, int16_t* out, int count)
{
    for (int i = 0; i < count; i++) {
        // The cast truncates, so adding half away from zero rounds: 2.5 gives 3 and -2.5 gives -3.
        float v = in[i] >= 0.0f ? in[i] + 0.5f : in[i] - 0.5f;
        // The negated test also catches NaN, which becomes silence; converting it or an
        // out-of-range value to int16_t would be undefined.
        if (!(v <= 32767.0f))
            v = v != v ? 0.0f : 32767.0f;
        if (v < -32768.0f)
            v = -32768.0f;
        out[i] = static_cast<int16_t>(v);
    }
}

int g729WriteSamples(const float* x, int count, std::FILE* file)
{
    if (file == nullptr || count <= 0)
        return 0;
    int16_t pcm[kFrame];
    // At most one frame is written per call; the return value tells the caller how many samples
    // went out.
    int n = count < kFrame ? count : kFrame;
    g729FloatToPcm(x, pcm, n);
    return static_cast<int>(std::fwrite(pcm, sizeof(int16_t), static_cast<size_t>(n), file));
}

// Speech is type 2 here, whereas unpackFrame records it as 3 in prm[1]. Unknown types are reported
// and given the speech size.
int g729PayloadSize(int frameType)
{
    switch (frameType) {
    case 0:
        return 0;
    case 1:
        return kSidFrameBytes;
    case 2:
        return kSpeechFrameBytes;
    default:
        std::printf("\nThis frame is not a good G.729B 10ms payload !!\n");
        return kSpeechFrameBytes;
    }
}

}  // namespace g729
