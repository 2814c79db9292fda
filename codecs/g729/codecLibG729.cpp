// The G.729 row of the codecLib table: opens encoder and decoder states, codes one frame per
// call at 8 kbit/s (10 bytes per 80 samples) and describes the codec's frame geometry.
#include "codecLib.h"
#include "g729.h"

namespace {

const char* const kRateNames[] = {"8KBPS"};
const char* const kFormatNames[] = {"RTP"};
const int32_t kValueList[] = {4, 0};

void fillCommon(codecLibInfo* info)
{
    info->Name = "G729";
    info->RateCount = 1;
    info->RateNames = kRateNames;
    info->FormatCount = 1;
    info->FormatNames = kFormatNames;
    info->MimeType = "audio/G729";
    info->Value = 307;
    info->Zero = 0;
    info->ValueList = kValueList;
}

// One side of the info record: PCM (8000 Hz, 16 bits, 80 samples) or coded (10 bytes).
struct Side {
    int32_t bytesPerSecond, bytesPerFrame, sampleRate, bitsPerSample, samplesPerFrame;
};
constexpr Side kPcm{16000, 160, 8000, 16, 80};
constexpr Side kCoded{1000, 10, 0, 0, 0};

void fillSides(codecLibInfo* info, const Side& in, const Side& out)
{
    info->InChannels = 1;
    info->InBytesPerSecond = in.bytesPerSecond;
    info->InBytesPerFrame = in.bytesPerFrame;
    info->InSampleRate = in.sampleRate;
    info->InBitsPerSample = in.bitsPerSample;
    info->InSamplesPerFrame = in.samplesPerFrame;
    info->InFrameMs = 10;
    info->InFrameBytes = in.bytesPerFrame;
    info->InMaxFrameBytes = in.bytesPerFrame;
    info->OutChannels = 1;
    info->OutBytesPerSecond = out.bytesPerSecond;
    info->OutBytesPerFrame = out.bytesPerFrame;
    info->OutSampleRate = out.sampleRate;
    info->OutBitsPerSample = out.bitsPerSample;
    info->OutSamplesPerFrame = out.samplesPerFrame;
    info->OutFrameMs = 10;
    info->OutFrameBytes = out.bytesPerFrame;
    info->OutMaxFrameBytes = out.bytesPerFrame;
}

void fillDefaults(codecLibOptions* opt)
{
    *opt = codecLibOptions{};
    opt->Option1 = 0xFFFF;
    opt->Option2 = 1;
    opt->bad_frame = 0;
    opt->Option4 = 3;
    opt->Option5 = 1;
    opt->Option6 = -1;
    opt->Option7 = 8000;
    opt->Option8 = 0xFFFF;
    opt->Option9 = 0xFFFF;
    opt->Option10 = opt->Option11 = opt->Option12 = -1;
    opt->Option13 = 0xFFFF;
    opt->Option14 = opt->Option15 = opt->Option16 = opt->Option17 = -1;
    opt->Option18 = opt->Option19 = opt->Option20 = -1;
}

}  // namespace

int32_t g729Open(codecLibHandle* h, int16_t /*debug*/)
{
    if (h->mode == 0)
        h->state = g729::g729EncoderCreate();
    else if (h->mode == 1)
        h->state = g729::g729DecoderCreate();
    else
        return 1;
    return h->state != nullptr ? 0 : 1;
}

int32_t g729Close(codecLibHandle* h, int16_t /*debug*/)
{
    if (h->mode == 0)
        g729::g729EncoderFree(static_cast<g729EncoderState*>(h->state));
    else if (h->mode == 1)
        g729::g729DecoderFree(static_cast<g729DecoderState*>(h->state));
    else
        return 1;
    h->state = nullptr;
    return 0;
}

int32_t g729Reset(codecLibHandle* h, int16_t debug)
{
    g729Close(h, debug);
    return g729Open(h, 0);
}

int32_t g729Encode(codecLibHandle* h, const int16_t* in, uint8_t* out, int32_t* produced,
                   codecLibOptions* /*opt*/, int16_t /*debug*/)
{
    if (h->mode != 0 || h->state == nullptr)
        return 1;
    int prm[20];
    g729::g729EncodeFrame(0, in, prm, out, static_cast<g729EncoderState*>(h->state), 0);
    *produced = g729::kSpeechFrameBytes;
    return 0;
}

int32_t g729Decode(codecLibHandle* h, const uint8_t* in, int32_t available, int32_t* used,
                   int16_t* out, int32_t* produced, codecLibOptions* opt, int16_t /*debug*/)
{
    if (h->mode != 1 || h->state == nullptr) {
        // Refused: the input is consumed without output.
        *used = available;
        *produced = 0;
        return 1;
    }
    *used = g729::kSpeechFrameBytes;
    if (available < g729::kSpeechFrameBytes) {
        *used = 0;
        *produced = 0;
        return 0;
    }
    float pcm[80];
    int bfi = opt != nullptr ? opt->bad_frame : 0;
    g729::g729DecodeFrame(in, pcm, g729::kSpeechFrameBytes, bfi,
                          static_cast<g729DecoderState*>(h->state));
    g729::g729FloatToPcm(pcm, out, 80);
    *produced = 80;
    return 0;
}

int32_t g729Query(int32_t /*index*/, int32_t mode, codecLibInfo* info, codecLibOptions* opt,
                  int16_t /*debug*/)
{
    if (info == nullptr) {
        if (opt != nullptr)
            fillDefaults(opt);
        return 0;
    }
    fillCommon(info);
    if (mode == 0)
        fillSides(info, kPcm, kCoded);
    else if (mode == 1)
        fillSides(info, kCoded, kPcm);
    else
        return 1;
    return 0;
}
