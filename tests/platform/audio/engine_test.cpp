// The buffer-queue engine on hand-driven devices: done flags in queue order, underruns as
// silence, reset, pause with a prefilled queue, queued-sample counts, and the open checks
// every backend shares.
#include "PlatformAudio.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

using namespace platform;

namespace {

// A buffer with its own samples.
struct OwnedBuffer {
    // Fills the samples with a ramp, so OwnedBuffer(4, 11) holds 11, 12, 13, 14 and a test can
    // tell from a value which buffer and position it came from. The header points into data, so
    // data must keep its size and the object must outlive its time in a queue.
    explicit OwnedBuffer(uint32_t samples, int16_t first = 0) : data(samples) {
        std::iota(data.begin(), data.end(), first);
        header.pSamples = data.data();
        header.dwSamples = samples;
    }
    bool Done() const { return (header.dwFlags.load() & kAudioBufferDone) != 0; }
    std::vector<int16_t> data;
    AudioBuffer header;
};

class Engine : public ::testing::Test {
protected:
    // The format is fixed at 8000 Hz mono, so one sample is one frame and the counts in the tests
    // need no conversion.
    AudioStream* Open(AudioDirection direction, uint32_t device = kAudioDefaultDevice) {
        AudioStream* stream = nullptr;
        EXPECT_EQ(m_backend.Open(direction, device, AudioFormat{8000, 1, 16}, &stream),
                  AudioResult::kOk);
        return stream;
    }
    // Also takes a buffer that is done but still prepared, so preparing it a second time has to
    // answer kOk.
    void Queue(AudioStream* stream, OwnedBuffer& buffer) {
        ASSERT_EQ(stream->Prepare(&buffer.header), AudioResult::kOk);
        ASSERT_EQ(stream->Queue(&buffer.header), AudioResult::kOk);
    }
    std::vector<int16_t> Render(AudioStream* stream, uint32_t count) {
        // Prefilled with 99 so that a zero in the result proves Render wrote silence there, rather
        // than leaving the array untouched.
        std::vector<int16_t> out(count, 99);
        stream->Render(out.data(), count);
        return out;
    }
    static void Close(AudioStream* stream) {
        // The reset comes first because Close answers kStillPlaying while a buffer is queued, and
        // several tests end with some left over.
        stream->Reset();
        EXPECT_EQ(AudioBackend::Close(stream), AudioResult::kOk);
    }

    // GoogleTest builds a new fixture for each test, so device counts, rates and failures set in
    // one do not reach the next.
    ManualAudioBackend m_backend;
};

TEST_F(Engine, OutputFinishesBuffersInQueueOrderAndCountsWhatIsQueued) {
    AudioStream* out = Open(AudioDirection::kOutput);
    OwnedBuffer a(4, 1), b(4, 11), c(4, 21);
    Queue(out, a);
    Queue(out, b);
    Queue(out, c);
    EXPECT_EQ(out->QueuedSamples(), 12u);
    // A render across a buffer boundary finishes the first only.
    EXPECT_EQ(Render(out, 6), (std::vector<int16_t>{1, 2, 3, 4, 11, 12}));
    EXPECT_TRUE(a.Done());
    EXPECT_FALSE(b.Done());
    // Of the 12 samples 6 are gone: all of a and two of b. That leaves two in b and four in c.
    EXPECT_EQ(out->QueuedSamples(), 6u);
    // A queued buffer cannot be unprepared until it is done.
    EXPECT_EQ(out->Unprepare(&b.header), AudioResult::kStillPlaying);
    EXPECT_EQ(out->Unprepare(&a.header), AudioResult::kOk);
    // Running dry is an underrun: silence, and the queue picks up where it was.
    EXPECT_EQ(Render(out, 8), (std::vector<int16_t>{13, 14, 21, 22, 23, 24, 0, 0}));
    EXPECT_TRUE(b.Done() && c.Done());
    EXPECT_EQ(out->QueuedSamples(), 0u);
    Queue(out, c); // c is done and still prepared: it may go again
    // A requeued buffer plays from its first sample again. Two of its four samples stay queued
    // here, which the reset in Close clears.
    EXPECT_EQ(Render(out, 2), (std::vector<int16_t>{21, 22}));
    Close(out);
}

TEST_F(Engine, BuffersMustBePreparedAndNotQueuedTwice) {
    AudioStream* out = Open(AudioDirection::kOutput);
    OwnedBuffer a(4);
    EXPECT_EQ(out->Queue(&a.header), AudioResult::kUnprepared);
    Queue(out, a);
    EXPECT_EQ(out->Queue(&a.header), AudioResult::kStillPlaying);
    // Close refuses while a buffer is queued; a reset makes it done.
    EXPECT_EQ(AudioBackend::Close(out), AudioResult::kStillPlaying);
    EXPECT_EQ(out->Reset(), AudioResult::kOk);
    EXPECT_TRUE(a.Done());
    EXPECT_EQ(AudioBackend::Close(out), AudioResult::kOk);
}

TEST_F(Engine, PausedOutputHoldsItsPrefillUntilRestart) {
    AudioStream* out = Open(AudioDirection::kOutput);
    ASSERT_EQ(out->Pause(), AudioResult::kOk);
    OwnedBuffer a(3, 5);
    Queue(out, a);
    // While paused, Render gives silence and takes nothing from the queue, so the same three
    // samples come out after Restart.
    EXPECT_EQ(Render(out, 3), (std::vector<int16_t>{0, 0, 0}));
    EXPECT_FALSE(a.Done());
    EXPECT_EQ(out->QueuedSamples(), 3u);
    ASSERT_EQ(out->Restart(), AudioResult::kOk);
    EXPECT_EQ(Render(out, 3), (std::vector<int16_t>{5, 6, 7}));
    EXPECT_TRUE(a.Done());
    Close(out);
}

TEST_F(Engine, InputRecordsOnlyAfterStartAndResetHandsBackThePartBuffer) {
    AudioStream* in = Open(AudioDirection::kInput);
    OwnedBuffer a(4), b(4), c(4);
    Queue(in, a);
    Queue(in, b);
    Queue(in, c);
    const int16_t early[2] = {7, 7};
    in->Capture(early, 2); // before Start: dropped
    EXPECT_EQ(in->QueuedSamples(), 12u);
    ASSERT_EQ(in->Start(), AudioResult::kOk);
    const int16_t samples[6] = {1, 2, 3, 4, 5, 6};
    in->Capture(samples, 6);
    EXPECT_TRUE(a.Done());
    EXPECT_EQ(a.header.dwRecorded, 4u);
    EXPECT_EQ(a.data, (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_FALSE(b.Done());
    // Six of the 12 samples are filled: four in a, two in b. Two places in b and four in c remain.
    EXPECT_EQ(in->QueuedSamples(), 6u);
    EXPECT_EQ(in->Reset(), AudioResult::kOk);
    EXPECT_TRUE(b.Done() && c.Done());
    // Done does not mean full after a reset: b holds two recorded samples and c none, so a reader
    // must go by dwRecorded.
    EXPECT_EQ(b.header.dwRecorded, 2u);
    EXPECT_EQ(c.header.dwRecorded, 0u);
    EXPECT_EQ(in->QueuedSamples(), 0u);
    // After a reset the input waits for Start again.
    OwnedBuffer d(2);
    Queue(in, d);
    in->Capture(samples, 2);
    // Two samples would have filled d had the input still been running.
    EXPECT_FALSE(d.Done());
    Close(in);
}

TEST_F(Engine, ManyBuffersFinishInOrder) {
    AudioStream* in = Open(AudioDirection::kInput);
    // Held by pointer because the stream is given the header's address, which must not move when
    // the vector grows.
    std::vector<std::unique_ptr<OwnedBuffer>> buffers;
    for (int i = 0; i < 495; ++i) {
        buffers.push_back(std::make_unique<OwnedBuffer>(160));
        Queue(in, *buffers.back());
    }
    in->Start();
    std::vector<int16_t> block(100);
    for (int round = 0; round < 300; ++round) {
        // The ramp runs on from round to round and ends at 29999, which still fits int16_t.
        std::iota(block.begin(), block.end(), static_cast<int16_t>(round * 100));
        in->Capture(block.data(), 100);
        // Done buffers always form a prefix of the queue.
        size_t done = 0;
        while (done < buffers.size() && buffers[done]->Done())
            ++done;
        for (size_t i = done; i < buffers.size(); ++i)
            ASSERT_FALSE(buffers[i]->Done());
        // Whole buffers filled so far: after round 1, 200 samples make one buffer of 160; after
        // round 7, 800 make five.
        ASSERT_EQ(done, (round + 1) * 100u / 160u);
    }
    // Buffer 3 starts at sample 3 * 160 = 480, which arrives in the middle of round 4.
    EXPECT_EQ(buffers[3]->data[0], 480);
    Close(in);
}

// What every backend checks before its device opens.
TEST_F(Engine, OpenChecks) {
    struct Row {
        uint32_t inputs;
        uint32_t device;
        AudioFormat format;
        AudioResult expected;
    };
    const Row rows[] = {
        {2, kAudioDefaultDevice, {8000, 1, 16}, AudioResult::kOk},
        {2, 1, {8000, 1, 16}, AudioResult::kOk},
        {2, 2, {8000, 1, 16}, AudioResult::kBadDeviceId},
        {2, kAudioNoDevice, {8000, 1, 16}, AudioResult::kBadDeviceId},
        {0, kAudioDefaultDevice, {8000, 1, 16}, AudioResult::kNoDriver},
        {1, 0, {8000, 2, 16}, AudioResult::kBadFormat},
        {1, 0, {8000, 1, 8}, AudioResult::kBadFormat},
        {1, 0, {11025, 1, 16}, AudioResult::kBadFormat}, // a rate the device does not take
    };
    // 8000 is in the list, so the stereo and 8-bit rows fail on channels and bits, and only the
    // 11025 row on its rate.
    m_backend.SetRates(AudioDirection::kInput, {8000, 44100});
    for (const Row& row : rows) {
        m_backend.SetDeviceCount(AudioDirection::kInput, row.inputs);
        AudioStream* stream = nullptr;
        EXPECT_EQ(m_backend.QueryFormat(AudioDirection::kInput, row.device, row.format),
                  row.expected);
        EXPECT_EQ(m_backend.Open(AudioDirection::kInput, row.device, row.format, &stream),
                  row.expected);
        EXPECT_EQ(stream != nullptr, row.expected == AudioResult::kOk);
        if (stream != nullptr) {
            // Needs no reset first, as nothing was queued.
            EXPECT_EQ(AudioBackend::Close(stream), AudioResult::kOk);
        }
    }
    m_backend.SetDeviceCount(AudioDirection::kInput, 1);
    // Device and format pass the checks here, so the result comes from the device's own failure to
    // open.
    m_backend.SetOpenFailure(AudioDirection::kInput, AudioResult::kAllocated);
    AudioStream* stream = nullptr;
    EXPECT_EQ(m_backend.Open(AudioDirection::kInput, 0, {8000, 1, 16}, &stream),
              AudioResult::kAllocated);
    // A failed open must leave no stream behind in the backend's list.
    EXPECT_EQ(m_backend.Streams(AudioDirection::kInput).size(), 0u);
}

TEST(AudioBackendChoice, TheEnvironmentWinsOverTheSetting) {
    // The variable belongs to the whole process, so it is cleared at both ends of the test. An
    // unknown name in it falls back to the setting, and an unknown or empty setting to portaudio.
    unsetenv("SOFTDIAL_AUDIO");
    EXPECT_STREQ(GetAudioBackend("null")->Name(), "null");
    EXPECT_STREQ(GetAudioBackend("wav")->Name(), "wav");
    EXPECT_STREQ(GetAudioBackend("")->Name(), "portaudio");
    EXPECT_STREQ(GetAudioBackend("bogus")->Name(), "portaudio");
    setenv("SOFTDIAL_AUDIO", "wav", 1);
    EXPECT_STREQ(GetAudioBackend("null")->Name(), "wav");
    setenv("SOFTDIAL_AUDIO", "something", 1);
    EXPECT_STREQ(GetAudioBackend("null")->Name(), "null");
    unsetenv("SOFTDIAL_AUDIO");
}

} // namespace
