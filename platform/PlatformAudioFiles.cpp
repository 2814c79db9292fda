// The sound devices of our own, run by a paced thread instead of a sound card: "null"
// (silence in, nothing out) and "wav" (a WAV file as the microphone, played at its own rate
// and then silence; speaker and ring written to WAV files in real time, so that sample i of
// a file sits exactly at its start time + i / rate, with underruns written as silence).
#include "PlatformAudioBackends.h"
#include "PlatformWav.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> g_bUnplugged{false};

// The scripted plug state: unplugged by the call, or while the file SOFTDIAL_AUDIO_UNPLUGGED
// names exists.
bool DevicesPlugged() {
    if (g_bUnplugged.load(std::memory_order_acquire)) return false;
    const char* marker = std::getenv("SOFTDIAL_AUDIO_UNPLUGGED");
    return marker == nullptr || *marker == '\0' || access(marker, F_OK) != 0;
}

uint64_t NowNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Where a paced stream's samples come from or go to.
class PacedEndpoint {
public:
    virtual ~PacedEndpoint() = default;
    // The device starts at nowNs [ns, monotonic]; returns the time of its sample 0 and sets
    // *position to the number of the next sample.
    virtual uint64_t Begin(uint64_t nowNs, uint64_t* position) = 0;
    virtual void Read(int16_t* samples, uint32_t count) { std::fill(samples, samples + count, 0); }
    virtual void Write(const int16_t* /*samples*/, uint32_t /*count*/) {}
};

class PacedDriver;

// One thread paces every open stream of the null and WAV devices, as a sound card's one
// interrupt serves its capture and playback together: every kPeriod it moves the samples
// that are due for each stream. A thread per stream cost a wake-up per stream every period.
// With no stream open the thread sleeps until one starts.
//
// The period is the 20 ms of the frames the audio manager moves (and of its device poll):
// a shorter one only woke the thread twice per frame, each wake-up costing more CPU than
// the samples it moved, while the sample clock stays exact either way (each tick moves what
// is due by the clock).
class Pacer {
public:
    static Pacer& Get() {
        // Never destroyed: a stream closed by a static destructor at exit still finds it.
        static Pacer* pacer = new Pacer;
        return *pacer;
    }
    Pacer() { m_drivers.reserve(8); }
    // False when the thread cannot be made.
    bool Add(PacedDriver* driver);
    // Returns once the driver is out of the list and no tick moves its samples any more.
    void Remove(PacedDriver* driver);

private:
    static constexpr std::chrono::milliseconds kPeriod{20};

    void Run();

    std::mutex m_lock; // held by a tick while it moves samples, and by Add and Remove
    std::condition_variable m_wake;
    std::vector<PacedDriver*> m_drivers;
    std::thread m_thread;
    bool m_bRestart = false; // a stream was added to an idle thread: the ticks start anew
};

// Moves the samples that are due between the stream and its endpoint, on the pacer's ticks.
class PacedDriver final : public AudioDriver {
public:
    PacedDriver(AudioStream* stream, std::unique_ptr<PacedEndpoint> endpoint)
        : m_pStream(stream), m_pEndpoint(std::move(endpoint)), m_qwRate(stream->GetFormat().rate),
          m_bInput(stream->GetDirection() == AudioDirection::kInput) {}
    ~PacedDriver() override { Stop(); }

    AudioResult Start() override {
        Stop();
        m_qwStartNs = m_pEndpoint->Begin(NowNs(CLOCK_MONOTONIC), &m_qwPosition);
        if (!Pacer::Get().Add(this)) return AudioResult::kNoMemory;
        m_bRunning = true;
        return AudioResult::kOk;
    }

    bool Failed() const override { return m_bFailed.load(std::memory_order_acquire); }

    void Stop() override {
        if (!m_bRunning) return;
        Pacer::Get().Remove(this);
        m_bRunning = false;
    }

    // On the pacer's thread: everything due up to nowNs. An unplugged device moves nothing
    // more, as a sound card that went away.
    void Tick(uint64_t nowNs, bool plugged) {
        if (m_bFailed.load(std::memory_order_relaxed) || !plugged) {
            m_bFailed.store(true, std::memory_order_release);
            return;
        }
        const uint64_t due =
            nowNs > m_qwStartNs ? (nowNs - m_qwStartNs) * m_qwRate / 1000000000ull : 0;
        while (m_qwPosition < due) {
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(due - m_qwPosition, kChunk));
            if (m_bInput) {
                m_pEndpoint->Read(m_sScratch, n);
                m_pStream->Capture(m_sScratch, n);
            } else {
                m_pStream->Render(m_sScratch, n);
                m_pEndpoint->Write(m_sScratch, n);
            }
            m_qwPosition += n;
        }
    }

private:
    static constexpr uint32_t kChunk = 1024;

    AudioStream* m_pStream;
    std::unique_ptr<PacedEndpoint> m_pEndpoint;
    const uint64_t m_qwRate;
    const bool m_bInput;
    bool m_bRunning = false; // the owner's side only
    std::atomic<bool> m_bFailed{false};
    uint64_t m_qwStartNs = 0;
    uint64_t m_qwPosition = 0;
    int16_t m_sScratch[kChunk] = {};
};

bool Pacer::Add(PacedDriver* driver) {
    std::lock_guard guard(m_lock);
    try {
        m_drivers.push_back(driver);
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    } catch (...) {
        m_drivers.erase(std::remove(m_drivers.begin(), m_drivers.end(), driver), m_drivers.end());
        return false;
    }
    if (m_drivers.size() == 1) m_bRestart = true;
    m_wake.notify_one();
    return true;
}

void Pacer::Remove(PacedDriver* driver) {
    std::lock_guard guard(m_lock);
    m_drivers.erase(std::remove(m_drivers.begin(), m_drivers.end(), driver), m_drivers.end());
}

void Pacer::Run() {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_drivers.empty()) {
            m_wake.wait(lock, [this] { return !m_drivers.empty(); });
        } else {
            next += kPeriod;
            m_wake.wait_until(lock, next, [this] { return m_bRestart; });
        }
        if (m_bRestart) {
            m_bRestart = false;
            next = std::chrono::steady_clock::now();
            continue;
        }
        // After a stall, the next tick is a period from now; the drivers catch up by the clock.
        const auto now = std::chrono::steady_clock::now();
        if (next + kPeriod < now) next = now;
        const bool plugged = DevicesPlugged();
        const uint64_t nowNs = NowNs(CLOCK_MONOTONIC);
        for (PacedDriver* driver : m_drivers)
            driver->Tick(nowNs, plugged);
    }
}

// Silence in, nothing out; each opening starts its own clock.
class SilenceEndpoint final : public PacedEndpoint {
public:
    uint64_t Begin(uint64_t nowNs, uint64_t* position) override {
        *position = 0;
        return nowNs;
    }
};

// A WAV file's samples from its start at every opening, then silence.
class WavReaderEndpoint final : public PacedEndpoint {
public:
    explicit WavReaderEndpoint(std::vector<int16_t> samples) : m_samples(std::move(samples)) {}
    uint64_t Begin(uint64_t nowNs, uint64_t* position) override {
        *position = 0;
        m_next = 0;
        return nowNs;
    }
    void Read(int16_t* samples, uint32_t count) override {
        const size_t n = std::min<size_t>(count, m_samples.size() - m_next);
        std::copy_n(m_samples.data() + m_next, n, samples);
        std::fill(samples + n, samples + count, 0);
        m_next += n;
    }

private:
    std::vector<int16_t> m_samples;
    size_t m_next = 0;
};

// One output file's timeline, kept for the whole process: reopening the device at the same
// rate goes on in the same file, the time it was closed written as silence.
struct WavTimeline {
    uint32_t rate = 0;
    uint64_t startNs = 0; // [ns, monotonic] of sample 0
    uint64_t written = 0; // [samples]
};

std::mutex& TimelineLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, WavTimeline>& Timelines() {
    static std::map<std::string, WavTimeline> timelines;
    return timelines;
}

// Appends to a WAV file whose header is brought up to date after every append, so that the
// file is readable at every moment (the header never counts more than is written).
class WavWriterEndpoint final : public PacedEndpoint {
public:
    WavWriterEndpoint(std::string path, uint32_t rate) : m_path(std::move(path)), m_rate(rate) {}
    ~WavWriterEndpoint() override {
        if (m_fd >= 0) close(m_fd);
    }

    // Opens (at a new rate or first in this process: creates) the file.
    bool Open() {
        std::lock_guard guard(TimelineLock());
        WavTimeline& timeline = Timelines()[m_path];
        const bool fresh = timeline.rate != m_rate;
        // What the microphone heard and the far end said is the user's own: 0600 like every
        // other file of the program, also for a file an earlier run left with another mode.
        m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0600);
        if (m_fd < 0) return false;
        if (fchmod(m_fd, 0600) != 0) return false;
        if (fresh) {
            timeline = WavTimeline{m_rate, 0, 0};
            uint8_t header[kWavHeaderBytes];
            MakeWavHeader(m_rate, 0, header);
            if (pwrite(m_fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
                return false;
        }
        return true;
    }

    uint64_t Begin(uint64_t nowNs, uint64_t* position) override {
        {
            std::lock_guard guard(TimelineLock());
            WavTimeline& timeline = Timelines()[m_path];
            if (timeline.startNs == 0) {
                timeline.startNs = nowNs;
                WriteStartTime(nowNs);
            }
            m_timeline = timeline;
        }
        // The time the device was closed is silence.
        const uint64_t due = (nowNs - m_timeline.startNs) * m_rate / 1000000000ull;
        static const int16_t zeros[1024] = {};
        while (m_timeline.written < due)
            Write(zeros, static_cast<uint32_t>(std::min<uint64_t>(due - m_timeline.written, 1024)));
        *position = m_timeline.written;
        return m_timeline.startNs;
    }

    void Write(const int16_t* samples, uint32_t count) override {
        // A WAV file counts its bytes in 32 bits: the file stops growing at that size.
        constexpr uint64_t kMaxBytes = 0xFFFFFFFFull - 36;
        const uint64_t offset = kWavHeaderBytes + m_timeline.written * 2;
        m_timeline.written += count;
        Publish();
        if (m_fd < 0 || m_timeline.written * 2 > kMaxBytes) return;
        uint8_t bytes[2048];
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = std::min<uint32_t>(count - done, sizeof bytes / 2);
            for (uint32_t i = 0; i < n; ++i) {
                const uint16_t v = static_cast<uint16_t>(samples[done + i]);
                bytes[2 * i] = static_cast<uint8_t>(v);
                bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
            if (pwrite(m_fd, bytes, n * 2, static_cast<off_t>(offset + done * 2)) < 0) return;
            done += n;
        }
        // The sizes follow the samples: the RIFF size first, so a reader never finds a data
        // chunk reaching beyond its RIFF chunk.
        const uint32_t dataBytes = static_cast<uint32_t>(m_timeline.written * 2);
        uint8_t header[kWavHeaderBytes];
        MakeWavHeader(m_rate, dataBytes, header);
        (void)!pwrite(m_fd, header + 4, 4, 4);
        (void)!pwrite(m_fd, header + 40, 4, 40);
    }

private:
    void Publish() {
        std::lock_guard guard(TimelineLock());
        Timelines()[m_path].written = m_timeline.written;
    }

    // "<file>.start": the real time and the monotonic time of sample 0, in nanoseconds.
    void WriteStartTime(uint64_t startNs) const {
        const uint64_t now = NowNs(CLOCK_MONOTONIC);
        const uint64_t real = NowNs(CLOCK_REALTIME) - (now - startNs);
        const std::string path = m_path + ".start";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        if (fchmod(fd, 0600) != 0) {
            close(fd);
            return;
        }
        FILE* file = fdopen(fd, "w");
        if (file == nullptr) {
            close(fd);
            return;
        }
        std::fprintf(file, "realtime_ns=%llu\nmonotonic_ns=%llu\nrate=%u\n",
                     static_cast<unsigned long long>(real),
                     static_cast<unsigned long long>(startNs), m_rate);
        std::fclose(file);
    }

    std::string m_path;
    uint32_t m_rate = 0;
    int m_fd = -1;
    WavTimeline m_timeline;
};

// Reads the header of a WAV file; kError when it cannot be read, kBadFormat when it is no
// mono 16-bit PCM file.
AudioResult ReadWavInfo(const char* path, WavInfo* info) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return AudioResult::kError;
    struct stat st {};
    uint8_t head[65536];
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = pread(fd, head, sizeof head, 0);
    close(fd);
    if (got < 0) return AudioResult::kError;
    if (!ParseWavHeader(head, static_cast<size_t>(got), static_cast<uint64_t>(st.st_size), info))
        return AudioResult::kBadFormat;
    if (info->wFormat != 1 || info->wChannels != 1 || info->wBits != 16 || info->dwRate == 0)
        return AudioResult::kBadFormat;
    return AudioResult::kOk;
}

AudioResult ReadWavSamples(const char* path, std::vector<int16_t>* samples) {
    WavInfo info;
    AudioResult result = ReadWavInfo(path, &info);
    if (result != AudioResult::kOk) return result;
    constexpr uint64_t kMostBytes = 1ull << 30; // an hour of 44.1 kHz and more
    if (info.qwDataBytes > kMostBytes) return AudioResult::kNoMemory;
    std::vector<uint8_t> bytes(static_cast<size_t>(info.qwDataBytes & ~1ull));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return AudioResult::kError;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(info.qwDataOffset + done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    samples->resize(done / 2);
    for (size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return AudioResult::kOk;
}

// The null and WAV backends share the paced thread; only the endpoints differ.
class PacedBackend : public AudioBackend {
public:
    explicit PacedBackend(bool files) : m_bFiles(files) {}
    const char* Name() const override { return m_bFiles ? "wav" : "null"; }

    uint32_t DeviceCount(AudioDirection direction) override {
        if (!DevicesPlugged()) return 0;
        return direction == AudioDirection::kOutput && m_bFiles ? 2 : 1;
    }

    std::string DeviceName(AudioDirection direction, uint32_t device) override {
        if (!m_bFiles) return "null";
        if (direction == AudioDirection::kOutput) return device == 0 ? "speaker.wav" : "ring.wav";
        const char* in = std::getenv("SOFTDIAL_AUDIO_IN");
        return in != nullptr && *in != '\0' ? in : "silence";
    }

protected:
    AudioResult Query(AudioDirection direction, uint32_t /*index*/,
                      const AudioFormat& format) override {
        const char* in = MicrophoneFile();
        if (direction == AudioDirection::kOutput || in == nullptr) return AudioResult::kOk;
        // A file microphone plays at its own rate only, so the rate probe finds that rate.
        WavInfo info;
        AudioResult result = ReadWavInfo(in, &info);
        if (result != AudioResult::kOk) return result;
        return info.dwRate == format.rate ? AudioResult::kOk : AudioResult::kBadFormat;
    }

    AudioResult MakeDriver(AudioDirection direction, uint32_t index, const AudioFormat& format,
                           AudioStream* stream, std::unique_ptr<AudioDriver>* driver) override {
        std::unique_ptr<PacedEndpoint> endpoint;
        AudioResult result = MakeEndpoint(direction, index, format, &endpoint);
        if (result != AudioResult::kOk) return result;
        driver->reset(new (std::nothrow) PacedDriver(stream, std::move(endpoint)));
        return *driver ? AudioResult::kOk : AudioResult::kNoMemory;
    }

private:
    const char* MicrophoneFile() const {
        const char* in = m_bFiles ? std::getenv("SOFTDIAL_AUDIO_IN") : nullptr;
        return in != nullptr && *in != '\0' ? in : nullptr;
    }

    AudioResult MakeEndpoint(AudioDirection direction, uint32_t index, const AudioFormat& format,
                             std::unique_ptr<PacedEndpoint>* endpoint) {
        if (direction == AudioDirection::kInput) {
            const char* in = MicrophoneFile();
            if (in == nullptr) {
                endpoint->reset(new (std::nothrow) SilenceEndpoint);
            } else {
                std::vector<int16_t> samples;
                AudioResult result = ReadWavSamples(in, &samples);
                if (result != AudioResult::kOk) return result;
                endpoint->reset(new (std::nothrow) WavReaderEndpoint(std::move(samples)));
            }
            return *endpoint ? AudioResult::kOk : AudioResult::kNoMemory;
        }
        const char* out = m_bFiles ? std::getenv("SOFTDIAL_AUDIO_OUT") : nullptr;
        if (out == nullptr || *out == '\0') {
            endpoint->reset(new (std::nothrow) SilenceEndpoint);
            return *endpoint ? AudioResult::kOk : AudioResult::kNoMemory;
        }
        const std::string path = std::string(out) + (index == 0 ? "/speaker.wav" : "/ring.wav");
        auto writer = std::make_unique<WavWriterEndpoint>(path, format.rate);
        if (!writer->Open()) return AudioResult::kError;
        *endpoint = std::move(writer);
        return AudioResult::kOk;
    }

    const bool m_bFiles;
};

} // namespace

void SetPacedAudioPlugged(bool plugged) {
    g_bUnplugged.store(!plugged, std::memory_order_release);
}

AudioBackend* NullAudioBackend() {
    static PacedBackend backend(false);
    return &backend;
}

AudioBackend* WavAudioBackend() {
    static PacedBackend backend(true);
    return &backend;
}

} // namespace platform
