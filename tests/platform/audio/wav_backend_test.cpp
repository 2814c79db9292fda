// WAV headers, and the null and WAV backends running in real time: a file microphone at its
// own rate, speaker and ring files that grow with silence for underruns and stay readable.
#include "../../support/PollUntil.h"
#include "PlatformAudio.h"
#include "WavTestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace platform;

namespace {

TEST(WavHeader, ReadsOnlyWhatTheFileHolds) {
    TempFolder folder;
    const std::string path = folder.File("a.wav");
    WriteWavFile(path, 16000, 1, 16, std::vector<int16_t>(100, 3));
    std::vector<uint8_t> good = ReadFileBytes(path);
    struct Row {
        const char* what;
        size_t cut;        // bytes of the file given as head
        uint64_t fileSize; // 0: the real size
        size_t patchAt;    // 0: none
        uint8_t patch;
        bool ok;
        uint64_t dataBytes;
    };
    const Row rows[] = {
        {"whole file", 0, 0, 0, 0, true, 200},
        {"file cut short", 0, 44 + 50, 0, 0, true, 50},
        {"head ends before the data chunk", 30, 0, 0, 0, false, 0},
        {"not RIFF", 0, 0, 1, 'X', false, 0},
        {"not WAVE", 0, 0, 9, 'X', false, 0},
        {"format chunk too short", 0, 0, 16, 8, false, 0},
        {"format chunk beyond the head", 0, 0, 16, 0xF0, false, 0},
        {"data size beyond the file", 0, 0, 43, 0x7F, true, 200},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> bytes = good;
        if (row.patchAt != 0) bytes[row.patchAt] = row.patch;
        const size_t length = row.cut != 0 ? row.cut : bytes.size();
        const uint64_t size = row.fileSize != 0 ? row.fileSize : bytes.size();
        WavInfo info;
        EXPECT_EQ(ParseWavHeader(bytes.data(), std::min<size_t>(length, size), size, &info), row.ok)
            << row.what;
        if (row.ok) {
            EXPECT_EQ(info.dwRate, 16000u) << row.what;
            EXPECT_EQ(info.qwDataOffset, 44u) << row.what;
            EXPECT_EQ(info.qwDataBytes, row.dataBytes) << row.what;
        }
    }
}

struct OwnedBuffer {
    explicit OwnedBuffer(uint32_t samples, int16_t fill = 0) : data(samples, fill) {
        header.pSamples = data.data();
        header.dwSamples = samples;
    }
    bool Done() const { return (header.dwFlags.load() & kAudioBufferDone) != 0; }
    std::vector<int16_t> data;
    AudioBuffer header;
};

// Waits up to thirty seconds for the buffer to be done.
bool WaitDone(const OwnedBuffer& buffer) {
    for (int i = 0; i < 6000 && !buffer.Done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return buffer.Done();
}

class WavBackend : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SOFTDIAL_AUDIO", "wav", 1);
        setenv("SOFTDIAL_AUDIO_OUT", m_folder.Path().c_str(), 1);
        unsetenv("SOFTDIAL_AUDIO_IN");
    }
    void TearDown() override {
        unsetenv("SOFTDIAL_AUDIO");
        unsetenv("SOFTDIAL_AUDIO_OUT");
        unsetenv("SOFTDIAL_AUDIO_IN");
    }
    AudioBackend* Backend() { return GetAudioBackend(nullptr); }
    TempFolder m_folder;
};

TEST_F(WavBackend, MicrophoneFileOpensAtItsOwnRateOnly) {
    const std::string mic = m_folder.File("mic.wav");
    std::vector<int16_t> voice(400);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = static_cast<int16_t>(i + 1);
    WriteWavFile(mic, 16000, 1, 16, voice);
    setenv("SOFTDIAL_AUDIO_IN", mic.c_str(), 1);
    EXPECT_EQ(Backend()->QueryFormat(AudioDirection::kInput, kAudioDefaultDevice, {8000, 1, 16}),
              AudioResult::kBadFormat);
    EXPECT_EQ(Backend()->QueryFormat(AudioDirection::kInput, kAudioDefaultDevice, {16000, 1, 16}),
              AudioResult::kOk);
    AudioStream* in = nullptr;
    ASSERT_EQ(Backend()->Open(AudioDirection::kInput, 0, {16000, 1, 16}, &in), AudioResult::kOk);
    OwnedBuffer a(320, -1), b(320, -1);
    ASSERT_EQ(in->Prepare(&a.header), AudioResult::kOk);
    ASSERT_EQ(in->Prepare(&b.header), AudioResult::kOk);
    ASSERT_EQ(in->Queue(&a.header), AudioResult::kOk);
    ASSERT_EQ(in->Queue(&b.header), AudioResult::kOk);
    ASSERT_EQ(in->Start(), AudioResult::kOk);
    ASSERT_TRUE(WaitDone(a) && WaitDone(b));
    in->Reset();
    EXPECT_EQ(AudioBackend::Close(in), AudioResult::kOk);
    // The file's samples arrive in order (the first ones may fall before Start), then silence.
    std::vector<int16_t> got = a.data;
    got.insert(got.end(), b.data.begin(), b.data.end());
    const int16_t first = got[0];
    ASSERT_GE(first, 1);
    for (size_t i = 0; i < got.size(); ++i) {
        const int expected = first + static_cast<int>(i) <= 400 ? first + static_cast<int>(i) : 0;
        ASSERT_EQ(got[i], expected) << i;
    }
}

TEST_F(WavBackend, MicrophoneFileNotMono16BitIsABadFormat) {
    const std::string stereo = m_folder.File("stereo.wav");
    const std::string eight = m_folder.File("eight.wav");
    WriteWavFile(stereo, 8000, 2, 16, std::vector<int16_t>(100));
    WriteWavFile(eight, 8000, 1, 8, std::vector<int16_t>(100));
    for (const std::string& file : {stereo, eight}) {
        setenv("SOFTDIAL_AUDIO_IN", file.c_str(), 1);
        AudioStream* in = nullptr;
        EXPECT_EQ(Backend()->Open(AudioDirection::kInput, 0, {8000, 1, 16}, &in),
                  AudioResult::kBadFormat);
        EXPECT_EQ(in, nullptr);
    }
    setenv("SOFTDIAL_AUDIO_IN", m_folder.File("missing.wav").c_str(), 1);
    EXPECT_EQ(Backend()->QueryFormat(AudioDirection::kInput, 0, {8000, 1, 16}),
              AudioResult::kError);
}

// A program starved of the CPU queues no buffer for a while: the file goes on playing by
// the clock meanwhile, as a microphone does, so what is captured after the stall is what
// plays then, not what was due before it.
TEST_F(WavBackend, MicrophoneFileKeepsTheClockWhileNothingIsQueued) {
    const std::string mic = m_folder.File("mic.wav");
    std::vector<int16_t> ramp(32000); // 4 s, each sample its own number
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<int16_t>(i + 1);
    WriteWavFile(mic, 8000, 1, 16, ramp);
    setenv("SOFTDIAL_AUDIO_IN", mic.c_str(), 1);
    AudioStream* in = nullptr;
    ASSERT_EQ(Backend()->Open(AudioDirection::kInput, 0, {8000, 1, 16}, &in), AudioResult::kOk);
    OwnedBuffer before(160, -1), after(160, -1);
    ASSERT_EQ(in->Prepare(&before.header), AudioResult::kOk);
    ASSERT_EQ(in->Prepare(&after.header), AudioResult::kOk);
    ASSERT_EQ(in->Queue(&before.header), AudioResult::kOk);
    ASSERT_EQ(in->Start(), AudioResult::kOk);
    ASSERT_TRUE(WaitDone(before));
    // The stall: 300 ms by the clock with nothing queued.
    const auto stalled = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stall = std::chrono::steady_clock::now() - stalled;
    ASSERT_EQ(in->Queue(&after.header), AudioResult::kOk);
    ASSERT_TRUE(WaitDone(after));
    in->Reset();
    EXPECT_EQ(AudioBackend::Close(in), AudioResult::kOk);
    // Each buffer holds consecutive samples of the file; the second starts the stall's samples
    // after the first ended, less a 20 ms device period on either side (the device moves what
    // is due once a period). A file that waited for the program would skip none.
    for (const OwnedBuffer* buffer : {&before, &after})
        for (size_t i = 1; i < 160; ++i)
            ASSERT_EQ(buffer->data[i], buffer->data[0] + static_cast<int>(i)) << i;
    const long skipped = after.data[0] - (before.data[159] + 1);
    const long stallMs = std::chrono::duration_cast<std::chrono::milliseconds>(stall).count();
    EXPECT_GE(skipped, (stallMs - 40) * 8);
}

TEST_F(WavBackend, SpeakerFileGrowsInRealTimeWithUnderrunsAsSilence) {
    ASSERT_EQ(Backend()->DeviceCount(AudioDirection::kOutput), 2u);
    EXPECT_EQ(Backend()->DeviceName(AudioDirection::kOutput, 1), "ring.wav");
    AudioStream* out = nullptr;
    ASSERT_EQ(Backend()->Open(AudioDirection::kOutput, kAudioDefaultDevice, {8000, 1, 16}, &out),
              AudioResult::kOk);
    OwnedBuffer voice(160, 1234);
    ASSERT_EQ(out->Prepare(&voice.header), AudioResult::kOk);
    ASSERT_EQ(out->Queue(&voice.header), AudioResult::kOk);
    ASSERT_TRUE(WaitDone(voice));
    const std::string speaker = m_folder.File("speaker.wav");
    // Readable while it is written, and it keeps growing with nothing queued.
    const size_t early = ReadWavSamples(speaker).size();
    EXPECT_TRUE(
        test_support::PollUntil([&] { return ReadWavSamples(speaker).size() > early; }, 30000));
    out->Reset();
    ASSERT_EQ(AudioBackend::Close(out), AudioResult::kOk);
    uint32_t rate = 0;
    const std::vector<int16_t> samples = ReadWavSamples(speaker, &rate);
    EXPECT_EQ(rate, 8000u);
    // The buffer sits as one run among silence.
    size_t at = 0;
    while (at < samples.size() && samples[at] == 0)
        ++at;
    ASSERT_LE(at + 160, samples.size());
    for (size_t i = 0; i < 160; ++i)
        ASSERT_EQ(samples[at + i], 1234);
    for (size_t i = at + 160; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], 0);
    // The start time is written beside the file.
    const std::vector<uint8_t> start = ReadFileBytes(speaker + ".start");
    EXPECT_NE(std::string(start.begin(), start.end()).find("monotonic_ns="), std::string::npos);
}

// The scripted unplug: open streams are lost and no device is listed until the devices are
// plugged back, by the call or by the marker file a test's program is given.
TEST_F(WavBackend, UnpluggedDevicesLoseTheirStreamsUntilPluggedBack) {
    const std::string marker = m_folder.File("unplugged");
    setenv("SOFTDIAL_AUDIO_UNPLUGGED", marker.c_str(), 1);
    struct Script {
        const char* how;
        std::function<void(bool)> plug;
    };
    const Script scripts[] = {
        {"call", [](bool plugged) { SetPacedAudioPlugged(plugged); }},
        {"marker file",
         [&](bool plugged) {
             if (plugged)
                 std::remove(marker.c_str());
             else
                 std::fclose(std::fopen(marker.c_str(), "w"));
         }},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.how);
        AudioStream* out = nullptr;
        ASSERT_EQ(Backend()->Open(AudioDirection::kOutput, 0, {8000, 1, 16}, &out),
                  AudioResult::kOk);
        EXPECT_FALSE(out->IsLost());
        script.plug(false);
        EXPECT_TRUE(test_support::PollUntil([&] { return out->IsLost(); }, 20000));
        EXPECT_EQ(Backend()->DeviceCount(AudioDirection::kOutput), 0u);
        EXPECT_EQ(Backend()->DeviceCount(AudioDirection::kInput), 0u);
        AudioStream* again = nullptr;
        EXPECT_EQ(Backend()->Open(AudioDirection::kOutput, 0, {8000, 1, 16}, &again),
                  AudioResult::kNoDriver);
        out->Reset();
        EXPECT_EQ(AudioBackend::Close(out), AudioResult::kOk);
        script.plug(true);
        EXPECT_EQ(Backend()->DeviceCount(AudioDirection::kOutput), 2u);
        ASSERT_EQ(Backend()->Open(AudioDirection::kOutput, 0, {8000, 1, 16}, &again),
                  AudioResult::kOk);
        EXPECT_FALSE(again->IsLost());
        again->Reset();
        EXPECT_EQ(AudioBackend::Close(again), AudioResult::kOk);
    }
    unsetenv("SOFTDIAL_AUDIO_UNPLUGGED");
}

// What the phone heard is as private as its settings: 0600 whatever the umask, also for the
// ring file an earlier run left readable by all.
TEST_F(WavBackend, OutputFilesAreTheUsersOnly) {
    const std::string ring = m_folder.File("ring.wav");
    WriteWavFile(ring, 8000, 1, 16, std::vector<int16_t>(10));
    ASSERT_EQ(chmod(ring.c_str(), 0644), 0);
    const mode_t umaskBefore = umask(0);
    for (uint32_t device : {0u, 1u}) {
        AudioStream* out = nullptr;
        ASSERT_EQ(Backend()->Open(AudioDirection::kOutput, device, {8000, 1, 16}, &out),
                  AudioResult::kOk);
        OwnedBuffer voice(160, 77);
        ASSERT_EQ(out->Prepare(&voice.header), AudioResult::kOk);
        ASSERT_EQ(out->Queue(&voice.header), AudioResult::kOk);
        EXPECT_TRUE(WaitDone(voice));
        out->Reset();
        EXPECT_EQ(AudioBackend::Close(out), AudioResult::kOk);
    }
    umask(umaskBefore);
    for (const char* name : {"speaker.wav", "speaker.wav.start", "ring.wav", "ring.wav.start"}) {
        struct stat st {};
        ASSERT_EQ(stat(m_folder.File(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
}

TEST(NullBackend, SilenceInNothingOut) {
    unsetenv("SOFTDIAL_AUDIO");
    AudioBackend* backend = GetAudioBackend("null");
    AudioStream* in = nullptr;
    ASSERT_EQ(backend->Open(AudioDirection::kInput, 0, {44100, 1, 16}, &in), AudioResult::kOk);
    OwnedBuffer a(160, 77);
    ASSERT_EQ(in->Prepare(&a.header), AudioResult::kOk);
    ASSERT_EQ(in->Queue(&a.header), AudioResult::kOk);
    ASSERT_EQ(in->Start(), AudioResult::kOk);
    ASSERT_TRUE(WaitDone(a));
    EXPECT_EQ(a.data, std::vector<int16_t>(160, 0));
    in->Reset();
    EXPECT_EQ(AudioBackend::Close(in), AudioResult::kOk);
}

} // namespace
