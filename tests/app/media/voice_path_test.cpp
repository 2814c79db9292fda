// Speech from one side of a call to the other through real codecs and real sockets: the
// sender's RTP session and encoder, a loopback UDP hop that loses and reorders packets as a
// bad network would, and on the far side the receiving session's reorder list, the decoder
// and the audio manager's playout with concealment, heard from the speaker frame by frame on
// the injected clock. The speaker's output is aligned to the input by cross-correlation.
#include "../../media/codecs/CodecTestSupport.h"
#include "../../support/LoopbackUDP.h"
#include "AudioManagerFixture.h"
#include "DovRTTPJitterBuffer.h"
#include "SignalAnalysis.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <set>

namespace {

constexpr DWORD kLine = 1;
constexpr size_t kFrame = 160;

// A UDP socket bound to a free port of 127.0.0.1.
class LoopbackSocket : public test_support::CLoopbackUDP {
public:
    void SendTo(const LoopbackSocket& to, const std::vector<BYTE>& datagram) const {
        CLoopbackUDP::SendTo(to.Port(), datagram);
    }
    // The next datagram (2 s at most), empty when none came.
    std::vector<BYTE> Receive() const { return ReceiveBytes(2000); }
};

// The sending session's way out: its packets, in the order built.
class SendingSink final : public IDovRTTPJitterBufferSink {
public:
    void NotifyReceivedPayload(DWORD, DWORD, DWORD, BYTE* payload, DWORD) override {
        KoFree(&payload);
    }
    void NotifySendRTPPacket(DWORD, BYTE* packet, DWORD length) override {
        packets.emplace_back(packet, packet + length);
        KoFree(&packet);
    }
    void NotifySendRTCPPacket(DWORD, BYTE* packet, DWORD) override { KoFree(&packet); }
    void NotifySealwireMode(DWORD, DWORD) override {}
    DWORD GetSealwireAlgorithm() override { return 0; }
    std::vector<std::vector<BYTE>> packets;
};

// The receiving side: released payloads go to the decoder, and what it decodes (or the
// length of a lost stretch) to the audio manager, as the codec manager hands them on.
class ReceivingSink final : public IDovRTTPJitterBufferSink, public IDovDecodeCodecSink {
public:
    explicit ReceivingSink(IDovAudioManager* audio) : m_pAudio(audio) {}
    void NotifyReceivedPayload(DWORD, DWORD, DWORD timestamp, BYTE* payload,
                               DWORD length) override {
        if (decoder != nullptr) decoder->Decode(timestamp, payload, length);
        KoFree(&payload);
    }
    HRESULT NotifyDecoded(DWORD, short* samples, DWORD count) override {
        if (samples == nullptr) lost += count;
        m_pAudio->Play(kLine, samples, count);
        return S_OK;
    }
    void NotifySendRTPPacket(DWORD, BYTE* packet, DWORD) override { KoFree(&packet); }
    void NotifySendRTCPPacket(DWORD, BYTE* packet, DWORD) override { KoFree(&packet); }
    void NotifySealwireMode(DWORD, DWORD) override {}
    DWORD GetSealwireAlgorithm() override { return 0; }
    IDovDecodeCodec* decoder = nullptr;
    DWORD lost = 0;

private:
    IDovAudioManager* m_pAudio;
};

// The lag of `heard` against `spoken` with the largest normalised
// cross-correlation, searched up to maxLag samples, and that correlation.
std::pair<size_t, double> Align(const std::vector<int16_t>& spoken,
                                const std::vector<int16_t>& heard, size_t maxLag) {
    std::pair<size_t, double> best{0, -1};
    for (size_t lag = 0; lag <= maxLag && lag + spoken.size() <= heard.size(); ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < spoken.size(); ++i) {
            const double x = spoken[i], y = heard[lag + i];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (c > best.second) best = {lag, c};
    }
    return best;
}

double Energy(const int16_t* samples, size_t count) {
    double e = 0;
    for (size_t i = 0; i < count; ++i)
        e += double(samples[i]) * samples[i];
    return e / double(count);
}

struct TCodecCase {
    const char* name;
    DWORD type; // internal and wire payload number
    // Least correlation of a received frame of speech with the clean decode, and least mean.
    double floorWorst, floorMean;
    bool conceals; // the decoder announces lost stretches (GSM starts afresh instead)
};

class VoicePath : public AudioManagerFixture, public ::testing::WithParamInterface<TCodecCase> {
protected:
    void SetUp() override {
        AudioManagerFixture::SetUp();
        Create((std::string(codectest::kCodecTable) + "[settings]\nUseConcealment=1\n").c_str());
        Audio()->Start(kLine);
        Audio()->Focus(kLine);
        Audio()->SetState(kLine, 16);
        Drain();
        ASSERT_TRUE(SpeakerOpen());
    }
};

// The network's harm, by the sender's frame index: about 6 % lost, and one packet in 13
// overtaken by the next.
bool Lost(size_t frame) {
    return frame % 17 == 5;
}
bool Overtaken(size_t frame) {
    return frame % 13 == 7 && !Lost(frame) && !Lost(frame + 1);
}

TEST_P(VoicePath, SpeechCrossesALossyReorderingNetworkAndIsConcealed) {
    const TCodecCase& c = GetParam();
    const std::vector<int16_t> speech = codectest::Speech();
    const size_t frames = std::min<size_t>(speech.size() / kFrame, 150);
    const std::vector<int16_t> spoken(speech.begin(), speech.begin() + frames * kFrame);

    // The sender: encoder and session; every payload the encoder makes is sent at once.
    codectest::EncodeSink encoded;
    codectest::Encoder encoder = codectest::StartedEncoder(c.type, &encoded);
    ASSERT_TRUE(encoder);
    codectest::EncodeAll(encoder.get(), spoken);
    ASSERT_EQ(encoded.m_payloads.size(), frames);
    SendingSink sending;
    CDovRTTPJitterBuffer sender;
    sender.Init(kLine, &sending);
    sender.SetPayloadMapping(c.type, c.type, c.type);
    sender.StartSession(FakeClock());
    for (const codectest::Payload& p : encoded.m_payloads)
        sender.SendRTPPacket(c.type, p.dwTimestamp, p.bytes.data(), DWORD(p.bytes.size()),
                             p.bMarker, FakeClock());
    ASSERT_EQ(sending.packets.size(), frames);

    // The clean decode: what the far side would hear without loss.
    codectest::DecodeSink cleanSink;
    codectest::Decoder clean = codectest::StartedDecoder(c.type, &cleanSink);
    codectest::DecodeAll(clean.get(), encoded.m_payloads);
    const std::vector<int16_t> reference = cleanSink.Samples();
    ASSERT_EQ(reference.size(), spoken.size());

    // The receiver, fed one datagram per 20 ms through a real socket; the speaker plays a
    // frame each step.
    ReceivingSink receiving(Audio());
    codectest::Decoder decoder(DovCreateDecodeCodec(c.type, 0));
    ASSERT_TRUE(decoder);
    decoder->Init(kLine, 7, &receiving);
    decoder->Start();
    receiving.decoder = decoder.get();
    CDovRTTPJitterBuffer far;
    far.Init(kLine, &receiving);
    far.SetPayloadMapping(c.type, c.type, c.type);
    far.StartSession(FakeClock());
    LoopbackSocket network, farSocket;
    std::vector<int16_t> heard;
    std::set<size_t> lostFrames;
    for (size_t i = 0; i < frames; ++i) {
        // What goes on the wire in this 20 ms: an overtaken packet right behind the next.
        std::vector<size_t> wire;
        if (Lost(i)) {
            lostFrames.insert(i);
        } else if (Overtaken(i) && i + 1 < frames) {
            wire = {i + 1, i};
        } else if (i == 0 || !Overtaken(i - 1)) {
            wire = {i};
        }
        for (size_t k : wire)
            network.SendTo(farSocket, sending.packets[k]);
        for (size_t n = 0; n < wire.size(); ++n) {
            const std::vector<BYTE> datagram = farSocket.Receive();
            ASSERT_FALSE(datagram.empty()) << "frame " << i;
            far.ReceiveRTPPacket(datagram.data(), DWORD(datagram.size()), FakeClock());
        }
        far.ReleasePackets(FakeClock());
        Drain();
        const std::vector<int16_t> frame = RunFrames(1);
        heard.insert(heard.end(), frame.begin(), frame.end());
    }
    // The tail: the reorder list's hold time and the playout buffer run out.
    for (int i = 0; i < 30; ++i) {
        far.ReleasePackets(FakeClock());
        const std::vector<int16_t> frame = RunFrames(1);
        heard.insert(heard.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(far.GetHeldCount(), 0u);
    EXPECT_EQ(receiving.lost, c.conceals ? lostFrames.size() * kFrame : 0);

    // The first frames locate the delay; frame by frame: each received frame of speech is looked
    // for near where the one before was heard (the playout delay moves a little where a gap was
    // waited out or skipped) and compared with the clean decode there.
    const size_t start =
        Align(std::vector<int16_t>(reference.begin(), reference.begin() + 5 * kFrame), heard,
              20 * kFrame)
            .first;
    std::vector<long> heardAt(frames, -1); // where each received frame of speech was heard
    long delay = long(start);
    double worstReceived = 1, sum = 0;
    size_t mismatched = 0, located = 0;
    for (size_t i = 0; i < frames; ++i) {
        const int16_t* want = &reference[i * kFrame];
        if (lostFrames.count(i) != 0 || Energy(want, kFrame) < 300.0 * 300.0) continue;
        const long from = std::max(0L, delay + long(i * kFrame) - long(2 * kFrame));
        const long to = std::min(long(heard.size()), delay + long((i + 5) * kFrame));
        ASSERT_LT(from + long(kFrame), to) << "frame " << i;
        const auto [shift, similarity] = Align(
            std::vector<int16_t>(want, want + kFrame),
            std::vector<int16_t>(heard.begin() + from, heard.begin() + to), size_t(to - from));
        heardAt[i] = from + long(shift);
        delay = heardAt[i] - long(i * kFrame);
        worstReceived = std::min(worstReceived, similarity);
        sum += similarity;
        ++located;
        if (c.conceals && !std::equal(want, want + kFrame, heard.begin() + heardAt[i]))
            ++mismatched;
        // The delay stays within five frames of where it started: a lost packet is waited
        // for the reorder list's hold time (80 ms by default), and the speaker is padded
        // that long, plus the frame in which the wait is seen to be over.
        EXPECT_LE(std::abs(delay - long(start)), long(5 * kFrame)) << "frame " << i;
    }
    ASSERT_GT(located, frames / 2);
    EXPECT_GT(worstReceived, c.floorWorst);
    EXPECT_GT(sum / double(located), c.floorMean);
    // G.711 keeps no state: a received frame is heard as the clean decode, sample for
    // sample, even right after a lost one.
    EXPECT_EQ(mismatched, 0u);
    // Between the frames heard around a lost one in speech lies at least a frame of sound
    // made from what came before, not the comfort-noise hiss of an empty buffer.
    size_t checked = 0;
    for (size_t i : lostFrames) {
        if (!c.conceals || i == 0 || i + 1 >= frames || heardAt[i - 1] < 0 || heardAt[i + 1] < 0)
            continue;
        const long from = heardAt[i - 1] + long(kFrame), to = heardAt[i + 1];
        EXPECT_GE(to - from, long(kFrame)) << "lost frame " << i;
        if (to - from >= long(kFrame)) {
            EXPECT_GT(Peak(&heard[size_t(from)], kFrame), 8) << "lost frame " << i;
        }
        ++checked;
    }
    if (c.conceals) {
        EXPECT_GE(checked, lostFrames.size() / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VoicePath,
                         ::testing::Values(TCodecCase{"PCMU", 0, 0.999, 0.999, true},
                                           TCodecCase{"PCMA", 8, 0.999, 0.999, true},
                                           TCodecCase{"GSM", 3, 0.5, 0.9, false}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
