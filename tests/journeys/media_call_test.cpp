// Calls between two whole softdial programs on loopback, one per codec: A dials B by its
// address (no registrar), B answers by itself, each microphone is a WAV file of tone steps
// with a glide over them and each speaker is recorded to a WAV file. What B hears must be A's
// signal, aligned to the sample, with gaps only where frames came late, and the other way
// round; G.711 comes out sample for sample as the law's own quantisation of the microphone
// wherever it is heard undisturbed, the other codecs above a pinned SNR. One call goes through a
// relay that holds its media in bursts and reorders it.
#include "../support/ChildProcess.h"
#include "../support/JitterRelay.h"
#include "../support/PollUntil.h"
#include "KoCodec.h"
#include "SoftdialProcess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

using softdial_test::SoftdialProcess;
using softdial_test::SoftdialWorld;
namespace fs = std::filesystem;

constexpr double kRate = 8000;
constexpr size_t kStep = 1600; // [samples] 200 ms per tone step
constexpr int kSteps = 48;
constexpr size_t kWindow = 320;     // [samples] the 40 ms a step is recognised in
constexpr size_t kTalkFrames = 150; // [20 ms frames] 3 s of sound heard by each side

double StepFrequency(int step) {
    return 300.0 + 50.0 * step;
}

// A steady tone per step (rising or falling through the steps) under a glide that sweeps
// 300-3000 Hz every 1.08 s: the tone tells which step is heard, the glide pins the delay to
// the sample, where tones on a 50 Hz grid alone would repeat every 20 ms.
std::vector<int16_t> MicrophoneSignal(bool rising) {
    std::vector<int16_t> samples(kStep * kSteps);
    double tonePhase = 0, glidePhase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const int step = static_cast<int>(i / kStep);
        const double tone = StepFrequency(rising ? step : kSteps - 1 - step);
        const double glide = 300.0 + std::fmod(i / kRate * 2500.0, 2700.0);
        tonePhase += 2 * M_PI * tone / kRate;
        glidePhase += 2 * M_PI * glide / kRate;
        samples[i] = static_cast<int16_t>(6000 * std::sin(tonePhase) + 3000 * std::sin(glidePhase));
    }
    return samples;
}

double Goertzel(const int16_t* samples, size_t count, double f) {
    const double c = 2.0 * std::cos(2.0 * M_PI * f / kRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] / 32768.0 + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (static_cast<double>(count) * count);
}

void WriteWav(const fs::path& path, const std::vector<int16_t>& samples) {
    auto u32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::string header = "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + u32(0x00010001) +
                         u32(8000) + u32(16000) + u32(0x00100002) + "data" + u32(bytes);
    std::ofstream out(path, std::ios::binary);
    out << header;
    for (int16_t s : samples) {
        const auto v = static_cast<uint16_t>(s);
        out.put(char(v)).put(char(v >> 8));
    }
}

// The samples of a recording (the 44-byte header the backend writes); rate is set from it.
std::vector<int16_t> ReadWav(const fs::path& path, uint32_t* rate) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    *rate = 0;
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return {};
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    *rate = u32(24);
    const size_t count = std::min<size_t>(u32(40), bytes.size() - 44) / 2;
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                          static_cast<uint8_t>(bytes[45 + 2 * i]) << 8);
    return samples;
}

// The 20 ms frames of a speaker that played sound: how much of the far side it has heard
// (the file's header is kept current while the call lasts).
size_t LoudFrames(const std::vector<int16_t>& out) {
    size_t loud = 0;
    for (size_t frame = 0; frame + 160 <= out.size(); frame += 160) {
        int peak = 0;
        for (size_t i = frame; i < frame + 160; ++i)
            peak = std::max(peak, std::abs(int(out[i])));
        loud += peak > 2000;
    }
    return loud;
}

// How one direction of a call was heard. The input is cut into blocks of 200 ms, each
// around a step boundary; each is looked for in the output near where its two step tones
// were heard. What must hold whatever the load is in the first group; how continuous the
// sound was (a starved machine plays late frames as gaps and moves its playout) goes to the
// log in the second.
struct THeard {
    int found = 0;           // blocks heard at all (correlation of 0.5 at least)
    int undisturbed = 0;     // blocks heard at one delay with the blocks on both sides
    int exactBlocks = 0;     // undisturbed G.711 blocks that are the input's law to the sample
    int inexactBlocks = 0;   // undisturbed G.711 blocks that match whole but are not
    double medianSnr = 0;    // [dB] over the undisturbed blocks (none: all heard)
    long medianDelay = 0;    // [samples] from the microphone's file to the speaker's
    long lowestDelay = 0;    // [samples] the same, the least of the blocks heard
    int firstBlock = -1;     // the first block of the longest run heard, -1: none
    int blocks = 0;          // blocks of that run
    int adjustments = 0;     // changes of the delay between blocks heard one after the other
    long moved = 0;          // [samples] all those changes together
    long delaySpread = 0;    // [samples] largest minus smallest delay of the blocks heard
    size_t silentFrames = 0; // 20 ms frames without sound within the blocks heard
};

enum class Law { kNone, kMu, kA };

int16_t Quantised(int16_t x, Law law) {
    return law == Law::kMu ? KoULawToLinear(KoLinearToULaw(x)) : KoALawToLinear(KoLinearToALaw(x));
}

// Where a step was heard: every 20 ms of the output whose strongest step tone is clear gives
// the delay from that step's middle in the input to the window's middle in the output. The
// votes are kept apart, not reduced to one figure: a starved program's playout may move by
// more than a step within the call, and a single rough delay then misses half of it.
struct TVote {
    int step = 0;
    long delay = 0; // [samples]
};

std::vector<TVote> StepVotes(const std::vector<int16_t>& out, bool rising) {
    std::vector<TVote> votes;
    for (size_t at = 0; at + kWindow <= out.size(); at += 160) {
        double energy = 0;
        for (size_t i = 0; i < kWindow; ++i)
            energy += (out[at + i] / 32768.0) * (out[at + i] / 32768.0);
        energy /= kWindow;
        if (energy < 1e-4) continue;
        int best = -1;
        double bestPower = 0;
        for (int k = 0; k < kSteps; ++k) {
            const double power = Goertzel(&out[at], kWindow, StepFrequency(k));
            if (power > bestPower) bestPower = power, best = k;
        }
        // A tone of amplitude a holds a² / 2 of the energy and shows a² / 4 here.
        if (2 * bestPower < 0.4 * energy) continue;
        const int step = rising ? best : kSteps - 1 - best;
        votes.push_back({step, static_cast<long>(at + kWindow / 2) -
                                   static_cast<long>(step * kStep + kStep / 2)});
    }
    return votes;
}

// The delays [first, last] to search for the block that ends step k - 1 and begins step k:
// around every vote for either step (the vote's window may sit anywhere in its 200 ms
// step), overlapping ranges merged.
std::vector<std::pair<long, long>> BlockSearchRanges(const std::vector<TVote>& votes, int k) {
    constexpr long kReach = kStep / 2 + kWindow / 2;
    std::vector<long> centres;
    for (const TVote& v : votes)
        if (v.step == k - 1 || v.step == k) centres.push_back(v.delay);
    std::sort(centres.begin(), centres.end());
    std::vector<std::pair<long, long>> ranges;
    for (long c : centres) {
        if (!ranges.empty() && c - kReach <= ranges.back().second)
            ranges.back().second = c + kReach;
        else
            ranges.emplace_back(c - kReach, c + kReach);
    }
    return ranges;
}

// The normalised correlation of count samples of a and b.
double Correlation(const int16_t* a, const int16_t* b, size_t count) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < count; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The SNR [dB] that a normalised correlation c between signal and output stands for.
double SnrOf(double c) {
    c = std::clamp(c, 1e-9, 0.999999999);
    return 10 * std::log10(c * c / (1 - c * c));
}

template <typename T> T Median(std::vector<T> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Every block of the input around a step boundary is looked for in the output where its
// tones were heard; a block found with a correlation of 0.5 at least is heard.
THeard Hear(const std::vector<int16_t>& in, const std::vector<int16_t>& out, bool rising, Law law) {
    THeard heard;
    const std::vector<TVote> votes = StepVotes(out, rising);
    struct TBlock {
        double correlation = 0;
        long delay = 0;
        long from = 0; // [samples] where the block starts in the input
    };
    std::vector<TBlock> blocks(kSteps);
    for (int k = 1; k < kSteps; ++k) {
        blocks[k].from = static_cast<long>(k * kStep - kStep / 2);
        for (const auto& [first, last] : BlockSearchRanges(votes, k)) {
            for (long d = first; d <= last; ++d) {
                const long at = blocks[k].from + d;
                if (at < 0 || at + static_cast<long>(kStep) > static_cast<long>(out.size()))
                    continue;
                const double c = Correlation(&in[blocks[k].from], &out[at], kStep);
                if (c > blocks[k].correlation) blocks[k].correlation = c, blocks[k].delay = d;
            }
        }
    }
    std::vector<long> delays;
    const TBlock* previous = nullptr; // the block before, when it was heard
    for (int k = 1, start = -1; k < kSteps; ++k) {
        const TBlock& b = blocks[k];
        if (b.correlation < 0.5) {
            start = -1;
            previous = nullptr;
            continue;
        }
        ++heard.found;
        if (start < 0) start = k;
        if (k - start + 1 > heard.blocks) heard.firstBlock = start, heard.blocks = k - start + 1;
        delays.push_back(b.delay);
        // The best lag of a lossy codec wanders by a sample or two; the playout moves by frames.
        const long step = previous != nullptr ? std::abs(b.delay - previous->delay) : 0;
        if (step > 40) ++heard.adjustments, heard.moved += step;
        previous = &b;
        for (long at = b.from + b.delay; at + 160 <= b.from + b.delay + long(kStep); at += 160) {
            int peak = 0;
            for (long i = at; i < at + 160; ++i)
                peak = std::max(peak, std::abs(int(out[i])));
            heard.silentFrames += peak < 500;
        }
    }
    // A block is undisturbed when it and the blocks on both sides are heard at one delay: no
    // move of the playout in it. Its SNR is the codec's (a gap elsewhere in the call does not
    // pull the median down). G.711's best lag is exact; a lossy codec's wanders a little.
    const long wander = law == Law::kNone ? 40 : 0;
    std::vector<double> snrs;
    for (int k = 2; k + 1 < kSteps; ++k) {
        const TBlock& b = blocks[k];
        if (b.correlation < 0.5 || blocks[k - 1].correlation < 0.5 ||
            blocks[k + 1].correlation < 0.5 || std::abs(blocks[k - 1].delay - b.delay) > wander ||
            std::abs(blocks[k + 1].delay - b.delay) > wander)
            continue;
        ++heard.undisturbed;
        snrs.push_back(SnrOf(b.correlation));
        // G.711 comes out at 37 dB, a correlation of 0.9999; a gap or a concealed frame
        // inside takes a block below 0.999 (27 dB): such a block is not compared.
        if (law == Law::kNone || b.correlation < 0.999) continue;
        bool exact = true;
        for (size_t i = 0; exact && i < kStep; ++i)
            exact = out[b.from + b.delay + i] == Quantised(in[b.from + i], law);
        (exact ? heard.exactBlocks : heard.inexactBlocks) += 1;
    }
    if (heard.found == 0) return heard;
    // With every block disturbed (a move of the playout in each) all the blocks heard count.
    if (snrs.empty())
        for (const TBlock& b : blocks)
            if (b.correlation >= 0.5) snrs.push_back(SnrOf(b.correlation));
    heard.medianSnr = Median(snrs);
    heard.medianDelay = Median(delays);
    heard.lowestDelay = *std::min_element(delays.begin(), delays.end());
    heard.delaySpread = *std::max_element(delays.begin(), delays.end()) - heard.lowestDelay;
    return heard;
}

std::string Describe(const THeard& h) {
    std::ostringstream text;
    text << "found " << h.found << ", undisturbed " << h.undisturbed << ", exact " << h.exactBlocks
         << ", inexact " << h.inexactBlocks << ", median SNR " << h.medianSnr
         << " dB, median delay " << h.medianDelay / 8 << " ms; longest run " << h.blocks
         << " from block " << h.firstBlock << ", adjustments " << h.adjustments << ", moved "
         << h.moved << ", delay spread " << h.delaySpread << ", silent frames " << h.silentFrames;
    return text.str();
}

// A speaker's recording made up from the microphone: the piece of the signal that starts at
// sample from (from + count), heard delay samples later (negative: the speaker's file began
// after the far microphone's: what came before it is not in it), each sample the law's
// quantisation.
void Heard(const std::vector<int16_t>& in, long from, long count, long delay, Law law,
           std::vector<int16_t>* out) {
    if (static_cast<long>(out->size()) < from + count + delay) out->resize(from + count + delay);
    for (long i = std::max(from, -delay); i < from + count; ++i)
        (*out)[i + delay] = law == Law::kNone ? in[i] : Quantised(in[i], law);
}

// The measure finds what a recording holds wherever its pieces sit: late, early, or split by
// a playout that moved by more than a step in the middle, as on a starved machine.
TEST(MediaCallHearing, EveryPieceOfTheSignalIsFoundWhereverItIsHeard) {
    const std::vector<int16_t> in = MicrophoneSignal(true);
    constexpr long k3s = 24000; // [samples]
    const struct {
        const char* name;
        std::vector<std::array<long, 3>> pieces; // from, count, delay [samples]
        Law heardAs;
        int found; // at least
        int undisturbed;
        bool exact; // the undisturbed blocks that match whole are the law's to the sample
    } cases[] = {
        {"late", {{800, k3s, 900}}, Law::kMu, 14, 13, true},
        {"early", {{800, k3s, -4750}}, Law::kMu, 12, 10, true},
        {"moved 500 ms",
         {{800, k3s / 2, 900}, {800 + k3s / 2, k3s / 2, 4900}},
         Law::kMu,
         13,
         9,
         true},
        {"the other law", {{800, k3s, 900}}, Law::kA, 14, 13, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> out(kStep);
        for (const auto& [from, count, delay] : c.pieces)
            Heard(in, from, count, delay, c.heardAs, &out);
        const THeard h = Hear(in, out, true, Law::kMu);
        EXPECT_GE(h.found, c.found) << Describe(h);
        EXPECT_GE(h.undisturbed, c.undisturbed) << Describe(h);
        EXPECT_EQ(h.exactBlocks, c.exact ? h.undisturbed : 0);
        EXPECT_EQ(h.inexactBlocks, c.exact ? 0 : h.undisturbed);
        EXPECT_GE(h.medianSnr, 30);
    }
}

// The codec sections of the settings, in the order of the codec table.
const char* const kCodecSections[] = {"g711u", "g711a", "gsm", "g729", "iLBC", "Speex"};

// One softdial program with its own folders, ports, microphone file and recorded speaker.
class Phone {
public:
    // address: the loopback address of its own it listens on (127.0.0.1 stands for "find
    // one"). The NAT discovery's ports are derived from the address's last byte: one each,
    // and none that the other tests' programs use, keeps them apart.
    Phone(const std::string& user, const std::string& address, const std::string& codec,
          bool answers, const std::vector<int16_t>& microphone)
        : m_wSIPPort(test_support::FreeLoopbackPort()) {
        const fs::path mic = m_world.Root() / "microphone.wav";
        WriteWav(mic, microphone);
        fs::create_directories(m_world.Root() / "audio");
        m_world.AddEnvironment("SOFTDIAL_AUDIO=wav");
        m_world.AddEnvironment("SOFTDIAL_AUDIO_IN=" + mic.string());
        m_world.AddEnvironment("SOFTDIAL_AUDIO_OUT=" + (m_world.Root() / "audio").string());
        m_world.AddEnvironment("SOFTDIAL_AUDIO_UNPLUGGED=" + Unplugged().string());
        std::string codecs;
        for (const char* section : kCodecSections)
            codecs +=
                std::string("[") + section + "]\nEnabled=" + (codec == section ? "1" : "0") + "\n";
        // Loopback only: a fixed listening address, no probe or tunnel servers, no NAT
        // discovery and no registration.
        m_world.WriteProgramFile(
            "Calderix.ini",
            "[general]\nUsername=" + user + "\nDisplayName=" + user + "\nDomain=" + address +
                "\nDirectDialIP=1\n[settings]\nAutoAnswerEnabled=" + (answers ? "1" : "0") +
                "\nSecondsUntilAutoAnswer=0\n[custom_login]\nServer=\n[audio_tuning_wizard]\n"
                "ShownAudioTuningWizardOnce=1\n[STUN]\nForceFirewallType=0\n"
                "DiscoverLocalIPServer=\n[burrow]\nBurrowHost=\n[hosts]\n"
                "AutoDetectNetworkSettings=0\nListenSIPAddress=" +
                address + "\nListenRTTPAddress=" + address +
                "\nListenSIPPort=" + std::to_string(m_wSIPPort) + "\nListenRTTPBasePort=" +
                std::to_string(test_support::FreeMediaBasePort()) + "\n" + codecs);
    }

    void Start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-headless"};
        all.insert(all.end(), args.begin(), args.end());
        m_process = std::make_unique<SoftdialProcess>(m_world, all);
    }
    SoftdialProcess& Process() { return *m_process; }
    uint16_t SIPPort() const { return m_wSIPPort; }
    // The sound devices are pulled out (all of them) or put back.
    void Unplug() const { std::ofstream(Unplugged()) << "unplugged\n"; }
    void Plug() const { fs::remove(Unplugged()); }
    // What the speaker has played so far: nothing before it opens.
    std::vector<int16_t> SpeakerSoFar() const {
        uint32_t rate = 0;
        return ReadWav(m_world.Root() / "audio" / "speaker.wav", &rate);
    }
    // What the speaker played, at 8000 Hz.
    std::vector<int16_t> Speaker() const {
        uint32_t rate = 0;
        std::vector<int16_t> samples = ReadWav(m_world.Root() / "audio" / "speaker.wav", &rate);
        EXPECT_EQ(rate, 8000u);
        return samples;
    }

private:
    fs::path Unplugged() const { return m_world.Root() / "unplugged"; }

    SoftdialWorld m_world;
    uint16_t m_wSIPPort;
    std::unique_ptr<SoftdialProcess> m_process;
};

struct TCodecCase {
    const char* section;
    // [dB] the median block at least. Measured: G.711 37, GSM 16 on the low steps and 5 on
    // the high ones, G.729 8-9, iLBC 8-9.
    double minSnr;
    Law law; // G.711: the blocks are the input's quantisation, sample for sample
};

void PrintTo(const TCodecCase& c, std::ostream* out) {
    *out << c.section;
}

// The callee starts, the caller calls target (the callee answers by itself), both talk until
// each side has heard three seconds (a loaded machine may take a while to start the media, and
// a fixed time would cut what is heard short), then the caller quits (hanging up on its way
// out) and the callee after it.
void TalkAndQuit(Phone& caller, Phone& callee, const std::string& target) {
    callee.Start({});
    ASSERT_TRUE(callee.Process().WaitForLine("Registered")) << callee.Process().Output();
    caller.Start({target});
    ASSERT_TRUE(caller.Process().WaitForLine("line 1: Connected")) << caller.Process().Output();
    // An incoming call takes the last free line.
    ASSERT_TRUE(callee.Process().WaitForLine(": Connected")) << callee.Process().Output();
    EXPECT_TRUE(test_support::PollUntil(
        [&] {
            return LoudFrames(caller.SpeakerSoFar()) >= kTalkFrames &&
                   LoudFrames(callee.SpeakerSoFar()) >= kTalkFrames;
        },
        30000, 50));
    caller.Process().Signal(SIGTERM);
    EXPECT_EQ(caller.Process().Wait(), 0) << caller.Process().Output();
    ASSERT_TRUE(callee.Process().WaitForLine(": Hung up")) << callee.Process().Output();
    callee.Process().Signal(SIGTERM);
    EXPECT_EQ(callee.Process().Wait(), 0) << callee.Process().Output();
}

class MediaCall : public ::testing::TestWithParam<TCodecCase> {};

TEST_P(MediaCall, EachSideHearsTheOther) {
    const TCodecCase& c = GetParam();
    const std::vector<int16_t> rising = MicrophoneSignal(true);
    const std::vector<int16_t> falling = MicrophoneSignal(false);
    Phone caller("alice", "127.0.0.61", c.section, false, rising);
    Phone callee("bob", "127.0.0.63", c.section, true, falling);
    ASSERT_NO_FATAL_FAILURE(
        TalkAndQuit(caller, callee, "bob@127.0.0.63:" + std::to_string(callee.SIPPort())));

    const struct {
        const char* name;
        const std::vector<int16_t>& in;
        bool rising;
        std::vector<int16_t> out;
    } directions[] = {{"caller to callee", rising, true, callee.Speaker()},
                      {"callee to caller", falling, false, caller.Speaker()}};
    long roundTrip = 0; // [samples]
    for (const auto& d : directions) {
        const THeard h = Hear(d.in, d.out, d.rising, c.law);
        roundTrip += h.lowestDelay;
        // The measures go to the log, where the pinned bounds below can be compared with them.
        std::cout << c.section << ", " << d.name << ": " << Describe(h) << std::endl;
        SCOPED_TRACE(d.name);
        // Of the three seconds talked, half heard at least, through the codec: a few blocks
        // heard undisturbed whatever the load, their SNR the codec's, and for G.711 each of
        // them that matches whole is the law's quantisation to the sample. How continuous it
        // was is the log's: a starved program plays late frames as gaps and moves its
        // playout, which the playout tests bound on their own clock.
        EXPECT_GE(h.found, 8);
        EXPECT_GE(h.undisturbed, 3);
        EXPECT_GE(h.medianSnr, c.minSnr);
        if (c.law != Law::kNone) {
            EXPECT_GE(h.exactBlocks, 3);
            EXPECT_EQ(h.inexactBlocks, 0);
        }
    }
    // Each program's microphone and speaker files start together, so the two directions'
    // delays add up to the round trip whatever the programs' clocks: each way the capture
    // (a frame or two, 30 ms ones for iLBC), the playout target (80 ms on a clean path) and
    // the frame being played; 90-130 ms on a quiet machine. The figure goes to the log only:
    // frames that come late on a loaded machine rightly raise the playout target, so the
    // bound is held where the clock is the test's (the playout tests and the delay benchmark).
    const long oneWayMs = roundTrip / 2 / 8;
    std::cout << c.section << ": one way " << oneWayMs << " ms at the least" << std::endl;
}

// The 200 ms blocks, of the last count before the end (the hang-up) less the last 200 ms,
// in which the speaker played sound, not silence.
int LoudBlocksAtTheEnd(const std::vector<int16_t>& out, int count) {
    int loud = 0;
    const long end = static_cast<long>(out.size()) - static_cast<long>(kStep);
    for (int k = 1; k <= count; ++k) {
        const long from = end - static_cast<long>(k * kStep);
        if (from < 0) break;
        int peak = 0;
        for (long i = from; i < from + static_cast<long>(kStep); ++i)
            peak = std::max(peak, std::abs(int(out[i])));
        loud += peak > 2000;
    }
    return loud;
}

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The callee's sound devices vanish mid-call: it says so, and once they are back both sides
// hear each other again in the same call.
TEST(MediaCallDevices, AVanishedDeviceThatReturnsCarriesTheCallAgain) {
    const std::vector<int16_t> rising = MicrophoneSignal(true);
    const std::vector<int16_t> falling = MicrophoneSignal(false);
    Phone caller("alice", "127.0.0.65", "g711u", false, rising);
    Phone callee("bob", "127.0.0.67", "g711u", true, falling);
    callee.Start({});
    ASSERT_TRUE(callee.Process().WaitForLine("Registered")) << callee.Process().Output();
    caller.Start({"bob@127.0.0.67:" + std::to_string(callee.SIPPort())});
    ASSERT_TRUE(caller.Process().WaitForLine("line 1: Connected")) << caller.Process().Output();
    ASSERT_TRUE(callee.Process().WaitForLine(": Connected")) << callee.Process().Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int oks = Occurrences(callee.Process().Output(), "Audio OK");
    callee.Unplug();
    ASSERT_TRUE(callee.Process().WaitForLine("No audio driver")) << callee.Process().Output();
    callee.Plug();
    ASSERT_TRUE(test_support::PollUntil(
        [&] { return Occurrences(callee.Process().Output(), "Audio OK") > oks; }, 30000, 20))
        << callee.Process().Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    caller.Process().Signal(SIGTERM);
    EXPECT_EQ(caller.Process().Wait(), 0) << caller.Process().Output();
    ASSERT_TRUE(callee.Process().WaitForLine(": Hung up")) << callee.Process().Output();
    callee.Process().Signal(SIGTERM);
    EXPECT_EQ(callee.Process().Wait(), 0) << callee.Process().Output();
    // Of the last second before the hang-up, most is heard on both sides.
    EXPECT_GE(LoudBlocksAtTheEnd(callee.Speaker(), 5), 4);
    EXPECT_GE(LoudBlocksAtTheEnd(caller.Speaker(), 5), 4);
}

// The call goes through a relay that holds the media in 60 ms bursts every second and
// reorders 5 % of it: each side still hears the other. How much delay that costs is the
// playout tests' and the delay benchmark's to bound.
TEST(MediaCallJitter, EachSideHearsTheOtherThroughBurstsAndReordering) {
    const std::vector<int16_t> rising = MicrophoneSignal(true);
    const std::vector<int16_t> falling = MicrophoneSignal(false);
    Phone caller("alice", "127.0.0.71", "g711u", false, rising);
    Phone callee("bob", "127.0.0.73", "g711u", true, falling);
    test_support::CJitterRelay relay(0x7F00004B, 0x7F000047, caller.SIPPort(), 0x7F000049,
                                     callee.SIPPort(), test_support::CJitterRelay::TPath());
    ASSERT_TRUE(relay.Ready());
    ASSERT_NO_FATAL_FAILURE(
        TalkAndQuit(caller, callee, "bob@127.0.0.75:" + std::to_string(relay.SIPPort())));

    const struct {
        const char* name;
        const std::vector<int16_t>& in;
        bool rising;
        std::vector<int16_t> out;
        test_support::CJitterRelay::TCounts path;
    } directions[] = {{"caller to callee", rising, true, callee.Speaker(), relay.Toward(1)},
                      {"callee to caller", falling, false, caller.Speaker(), relay.Toward(0)}};
    for (const auto& d : directions) {
        SCOPED_TRACE(d.name);
        const THeard h = Hear(d.in, d.out, d.rising, Law::kMu);
        std::cout << "jitter path, " << d.name << ": " << d.path.forwarded << " packets, "
                  << d.path.held << " held, " << d.path.reordered << " reordered; " << Describe(h)
                  << std::endl;
        // The media took the rough path: three seconds of it, bursts and reordering on the way.
        EXPECT_GE(d.path.forwarded, kTalkFrames);
        EXPECT_GE(d.path.held, 3u);
        EXPECT_GE(d.path.reordered, 1u);
        // Half of the three seconds heard, the sound the microphone's. Bursts on a loaded
        // machine move the playout often, which may split what is heard into several runs.
        EXPECT_GE(h.found, 8);
        EXPECT_GE(h.medianSnr, 30);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaCall,
                         ::testing::Values(TCodecCase{"g711u", 30, Law::kMu},
                                           TCodecCase{"g711a", 30, Law::kA},
                                           TCodecCase{"gsm", 3, Law::kNone},
                                           TCodecCase{"g729", 5, Law::kNone},
                                           TCodecCase{"iLBC", 5, Law::kNone}),
                         [](const ::testing::TestParamInfo<TCodecCase>& param) {
                             return std::string(param.param.section);
                         });

} // namespace
