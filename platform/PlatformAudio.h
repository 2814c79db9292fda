// Sound devices as polled buffer queues: a stream takes prepared buffers in order, a driver
// (sound card, paced file or silence device, or a test's own hand) fills or drains the front
// one and marks it done, and the owner polls the done flags. No callback reaches the owner.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Results of the device calls, one per failure the callers tell apart.
enum class AudioResult : uint32_t {
    kOk = 0,
    kError,        // anything else
    kBadDeviceId,  // no device with that number
    kAllocated,    // the device is in use
    kNoDriver,     // no device of that direction at all
    kNoMemory,     // out of memory, or the queue is full
    kBadFormat,    // the device does not take the format
    kStillPlaying, // a buffer is still queued
    kUnprepared,   // the buffer was not prepared
};

enum class AudioDirection { kInput, kOutput };

constexpr uint32_t kAudioDefaultDevice = 0xFFFFFFFF; // the backend's default device
constexpr uint32_t kAudioNoDevice = 0xFFFFFFFE;      // never a device

// Linear PCM, interleaved; only mono 16-bit is ever opened.
struct AudioFormat {
    uint32_t rate = 8000; // [Hz]
    uint16_t channels = 1;
    uint16_t bits = 16;
};

// Buffer flags.
constexpr uint32_t kAudioBufferDone = 0x01;     // finished by the device (in queue order)
constexpr uint32_t kAudioBufferPrepared = 0x02; // accepted by Prepare
constexpr uint32_t kAudioBufferQueued = 0x10;   // in a stream's queue, done or not

// One buffer. The owner allocates it and its samples, and keeps both alive from Queue until
// the buffer is done and Unprepare succeeded (or the stream was reset or closed).
struct AudioBuffer {
    int16_t* pSamples = nullptr; // owned by the owner
    uint32_t dwSamples = 0;      // [samples] to play, or room to record
    uint32_t dwRecorded = 0;     // [samples] recorded, valid once done (input)
    std::atomic<uint32_t> dwFlags{0};
    void* pUser = nullptr; // the owner's word
};

class AudioStream;

// What moves samples through a stream: it calls Capture or Render from one thread at a time
// between Start and Stop.
class AudioDriver {
public:
    virtual ~AudioDriver() = default;
    virtual AudioResult Start() = 0;
    // Returns once no Capture or Render call runs any more.
    virtual void Stop() = 0;
    // True once the device has gone for good (unplugged, or failed while running): the
    // stream moves no more samples and is only fit to be closed. Any thread.
    virtual bool Failed() const { return false; }
};

// One open device. The owner's calls come from one thread; the driver's calls (Capture,
// Render) from another, without any allocation or lock between the two.
class AudioStream {
public:
    AudioStream(AudioDirection direction, const AudioFormat& format);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // ---- the owner's side
    AudioResult Prepare(AudioBuffer* buffer);
    // kStillPlaying while the buffer is queued and not yet done.
    AudioResult Unprepare(AudioBuffer* buffer);
    // Appends a prepared buffer; its done flag is cleared. kNoMemory when the queue is full.
    AudioResult Queue(AudioBuffer* buffer);
    // Input: recording into the queued buffers begins (samples before are dropped).
    AudioResult Start();
    // Output: playing holds (the device hears silence) until Restart.
    AudioResult Pause();
    AudioResult Restart();
    // Stops the device, marks every queued buffer done (an input buffer with what it had
    // recorded) and empties the queue; input stops recording until Start, output is not
    // paused any more.
    AudioResult Reset();
    // [samples] in queued buffers not yet played or recorded.
    uint32_t QueuedSamples() const { return m_dwQueued.load(std::memory_order_acquire); }
    AudioDirection GetDirection() const { return m_eDirection; }
    const AudioFormat& GetFormat() const { return m_tFormat; }
    bool IsPaused() const { return m_bPaused.load(std::memory_order_acquire); }
    // The device went away under the stream (see AudioDriver::Failed).
    bool IsLost() const { return m_pDriver && m_pDriver->Failed(); }

    // ---- the driver's side (one thread at a time; lock-free)
    // Records count samples into the front buffers (dropped while not started or when no
    // buffer waits).
    void Capture(const int16_t* samples, uint32_t count);
    // Plays count samples from the front buffers into out; silence where the queue runs
    // dry (an underrun) and while paused.
    void Render(int16_t* out, uint32_t count);

    // Takes the driver that moves this stream's samples and starts it.
    AudioResult Attach(std::unique_ptr<AudioDriver> driver);

private:
    static constexpr uint32_t kRingSize =
        4096; // buffers; more than 1800 ms of 160-sample buffers at 48 kHz
    AudioBuffer* Front() const;
    void FinishFront();

    const AudioDirection m_eDirection;
    const AudioFormat m_tFormat;
    std::unique_ptr<AudioDriver> m_pDriver;
    AudioBuffer* m_ring[kRingSize] = {};
    std::atomic<uint32_t> m_dwHead{0}; // next to finish (driver)
    std::atomic<uint32_t> m_dwTail{0}; // next free slot (owner)
    uint32_t m_dwOffset = 0;           // [samples] into the front buffer (driver)
    std::atomic<uint32_t> m_dwQueued{0};
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bPaused{false};
};

// A family of devices. Device numbers run from 0 within a direction; kAudioDefaultDevice
// picks the backend's default device.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual const char* Name() const = 0;
    // The device list is read again whenever it may have changed and no stream of the
    // backend is open, so a device plugged in after start is offered.
    virtual uint32_t DeviceCount(AudioDirection direction) = 0;
    virtual std::string DeviceName(AudioDirection direction, uint32_t device) = 0;
    // True when devices came or went since the list was last read while streams stayed open;
    // the list is read again once they are closed. Cheap; any thread.
    virtual bool DevicesChanged() { return false; }
    // kOk when the device would open with the format.
    AudioResult QueryFormat(AudioDirection direction, uint32_t device, const AudioFormat& format);
    // A new stream whose driver runs; the caller ends it with Close.
    AudioResult Open(AudioDirection direction, uint32_t device, const AudioFormat& format,
                     AudioStream** stream);
    // Fails with kStillPlaying while a buffer is queued and not done; else stops the driver
    // and deletes the stream.
    static AudioResult Close(AudioStream* stream);

protected:
    // The backend's own index of a device number; kOk or the failure.
    virtual AudioResult Resolve(AudioDirection direction, uint32_t device, uint32_t* index);
    virtual AudioResult Query(AudioDirection direction, uint32_t index,
                              const AudioFormat& format) = 0;
    virtual AudioResult MakeDriver(AudioDirection direction, uint32_t index,
                                   const AudioFormat& format, AudioStream* stream,
                                   std::unique_ptr<AudioDriver>* driver) = 0;
};

// Test devices of the "null" and "wav" backends: unplugs every device (the open streams
// are lost and no device is listed) or plugs them back. A program run by a test is scripted
// through the file that SOFTDIAL_AUDIO_UNPLUGGED names: its devices are unplugged while the
// file exists. Any thread.
void SetPacedAudioPlugged(bool plugged);

// The backend named "portaudio", "null" or "wav": SOFTDIAL_AUDIO wins over name when it
// names one, an unknown or empty name gives "portaudio". Process-wide objects.
AudioBackend* GetAudioBackend(const char* name);

// Test devices: every stream opened is kept in a list, and the test drives it by hand with
// Capture and Render. Device counts, the rates each device takes and an open failure are
// set by the test. Thread-safe.
class ManualAudioBackend : public AudioBackend {
public:
    const char* Name() const override { return "manual"; }
    uint32_t DeviceCount(AudioDirection direction) override;
    std::string DeviceName(AudioDirection direction, uint32_t device) override;

    void SetDeviceCount(AudioDirection direction, uint32_t count);
    // The rates the device takes (empty: every rate).
    void SetRates(AudioDirection direction, std::vector<uint32_t> rates);
    // The result of the next opens of that direction (kOk: they succeed).
    void SetOpenFailure(AudioDirection direction, AudioResult result);
    // The streams of a direction open now lose their device.
    void LoseStreams(AudioDirection direction);
    // The open streams of a direction, oldest first.
    std::vector<AudioStream*> Streams(AudioDirection direction);
    // Device index each open stream of a direction was opened on, oldest first.
    std::vector<uint32_t> StreamDevices(AudioDirection direction);
    uint32_t OpenCount(AudioDirection direction);
    // Opens of a direction that reached the device, failed ones included.
    uint32_t AttemptCount(AudioDirection direction);

protected:
    AudioResult Query(AudioDirection direction, uint32_t index, const AudioFormat& format) override;
    AudioResult MakeDriver(AudioDirection direction, uint32_t index, const AudioFormat& format,
                           AudioStream* stream, std::unique_ptr<AudioDriver>* driver) override;

private:
    class Driver;
    struct Side {
        uint32_t count = 1;
        std::vector<uint32_t> rates;
        AudioResult failure = AudioResult::kOk;
        std::vector<std::pair<AudioStream*, uint32_t>> streams;
        std::vector<AudioStream*> lost;
        uint32_t opened = 0;
        uint32_t attempts = 0;
    };
    bool IsLost(AudioStream* stream);
    Side& SideOf(AudioDirection direction) {
        return direction == AudioDirection::kInput ? m_input : m_output;
    }
    void Forget(AudioStream* stream);

    std::mutex m_lock;
    Side m_input;
    Side m_output;
};

} // namespace platform
