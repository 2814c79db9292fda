// The buffer-queue engine shared by every sound backend, the backends' common open and
// close steps, the choice of backend, and the hand-driven test devices.
#include "PlatformAudio.h"
#include "PlatformAudioBackends.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {

AudioStream::AudioStream(AudioDirection direction, const AudioFormat& format)
    : m_eDirection(direction), m_tFormat(format) {}

AudioStream::~AudioStream() {
    if (m_pDriver) m_pDriver->Stop();
}

AudioResult AudioStream::Attach(std::unique_ptr<AudioDriver> driver) {
    m_pDriver = std::move(driver);
    return m_pDriver ? m_pDriver->Start() : AudioResult::kError;
}

AudioResult AudioStream::Prepare(AudioBuffer* buffer) {
    if (buffer == nullptr || (buffer->pSamples == nullptr && buffer->dwSamples != 0))
        return AudioResult::kError;
    buffer->dwFlags.fetch_or(kAudioBufferPrepared, std::memory_order_acq_rel);
    return AudioResult::kOk;
}

AudioResult AudioStream::Unprepare(AudioBuffer* buffer) {
    if (buffer == nullptr) return AudioResult::kError;
    if ((buffer->dwFlags.load(std::memory_order_acquire) & kAudioBufferQueued) != 0)
        return AudioResult::kStillPlaying;
    buffer->dwFlags.fetch_and(~kAudioBufferPrepared, std::memory_order_acq_rel);
    return AudioResult::kOk;
}

AudioResult AudioStream::Queue(AudioBuffer* buffer) {
    if (buffer == nullptr) return AudioResult::kError;
    const uint32_t flags = buffer->dwFlags.load(std::memory_order_acquire);
    if ((flags & kAudioBufferPrepared) == 0) return AudioResult::kUnprepared;
    if ((flags & kAudioBufferQueued) != 0) return AudioResult::kStillPlaying;
    const uint32_t tail = m_dwTail.load(std::memory_order_relaxed);
    if (tail - m_dwHead.load(std::memory_order_acquire) >= kRingSize) return AudioResult::kNoMemory;
    buffer->dwRecorded = 0;
    buffer->dwFlags.store(kAudioBufferPrepared | kAudioBufferQueued, std::memory_order_release);
    m_ring[tail & (kRingSize - 1)] = buffer;
    m_dwQueued.fetch_add(buffer->dwSamples, std::memory_order_acq_rel);
    m_dwTail.store(tail + 1, std::memory_order_release);
    return AudioResult::kOk;
}

AudioResult AudioStream::Start() {
    if (m_eDirection != AudioDirection::kInput) return AudioResult::kError;
    m_bStarted.store(true, std::memory_order_release);
    return AudioResult::kOk;
}

AudioResult AudioStream::Pause() {
    if (m_eDirection != AudioDirection::kOutput) return AudioResult::kError;
    m_bPaused.store(true, std::memory_order_release);
    return AudioResult::kOk;
}

AudioResult AudioStream::Restart() {
    if (m_eDirection != AudioDirection::kOutput) return AudioResult::kError;
    m_bPaused.store(false, std::memory_order_release);
    return AudioResult::kOk;
}

AudioResult AudioStream::Reset() {
    // The driver is held while the queue is emptied, so it never sees a half-reset queue.
    if (m_pDriver) m_pDriver->Stop();
    const uint32_t tail = m_dwTail.load(std::memory_order_acquire);
    for (uint32_t i = m_dwHead.load(std::memory_order_acquire); i != tail; ++i) {
        AudioBuffer* buffer = m_ring[i & (kRingSize - 1)];
        const bool front = i == m_dwHead.load(std::memory_order_relaxed);
        if (m_eDirection == AudioDirection::kInput) buffer->dwRecorded = front ? m_dwOffset : 0;
        buffer->dwFlags.store(kAudioBufferPrepared | kAudioBufferDone, std::memory_order_release);
    }
    m_dwHead.store(tail, std::memory_order_release);
    m_dwOffset = 0;
    m_dwQueued.store(0, std::memory_order_release);
    m_bStarted.store(false, std::memory_order_release);
    m_bPaused.store(false, std::memory_order_release);
    return m_pDriver ? m_pDriver->Start() : AudioResult::kOk;
}

AudioBuffer* AudioStream::Front() const {
    const uint32_t head = m_dwHead.load(std::memory_order_relaxed);
    if (head == m_dwTail.load(std::memory_order_acquire)) return nullptr;
    return m_ring[head & (kRingSize - 1)];
}

void AudioStream::FinishFront() {
    const uint32_t head = m_dwHead.load(std::memory_order_relaxed);
    AudioBuffer* buffer = m_ring[head & (kRingSize - 1)];
    buffer->dwFlags.store(kAudioBufferPrepared | kAudioBufferDone, std::memory_order_release);
    m_dwOffset = 0;
    m_dwHead.store(head + 1, std::memory_order_release);
}

void AudioStream::Capture(const int16_t* samples, uint32_t count) {
    if (!m_bStarted.load(std::memory_order_acquire)) return;
    while (count > 0) {
        AudioBuffer* buffer = Front();
        if (buffer == nullptr) return;
        const uint32_t n = std::min(count, buffer->dwSamples - m_dwOffset);
        if (n > 0) std::memcpy(buffer->pSamples + m_dwOffset, samples, n * sizeof(int16_t));
        m_dwOffset += n;
        samples += n;
        count -= n;
        m_dwQueued.fetch_sub(n, std::memory_order_acq_rel);
        if (m_dwOffset >= buffer->dwSamples) {
            buffer->dwRecorded = buffer->dwSamples;
            FinishFront();
        }
    }
}

void AudioStream::Render(int16_t* out, uint32_t count) {
    if (m_bPaused.load(std::memory_order_acquire)) {
        std::memset(out, 0, count * sizeof(int16_t));
        return;
    }
    while (count > 0) {
        AudioBuffer* buffer = Front();
        if (buffer == nullptr) {
            std::memset(out, 0, count * sizeof(int16_t));
            return;
        }
        const uint32_t n = std::min(count, buffer->dwSamples - m_dwOffset);
        if (n > 0) std::memcpy(out, buffer->pSamples + m_dwOffset, n * sizeof(int16_t));
        m_dwOffset += n;
        out += n;
        count -= n;
        m_dwQueued.fetch_sub(n, std::memory_order_acq_rel);
        if (m_dwOffset >= buffer->dwSamples) FinishFront();
    }
}

// ---- backends

AudioResult AudioBackend::Resolve(AudioDirection direction, uint32_t device, uint32_t* index) {
    if (device == kAudioNoDevice) return AudioResult::kBadDeviceId;
    const uint32_t count = DeviceCount(direction);
    if (count == 0) return AudioResult::kNoDriver;
    if (device == kAudioDefaultDevice) device = 0;
    if (device >= count) return AudioResult::kBadDeviceId;
    *index = device;
    return AudioResult::kOk;
}

AudioResult AudioBackend::QueryFormat(AudioDirection direction, uint32_t device,
                                      const AudioFormat& format) {
    uint32_t index = 0;
    AudioResult result = Resolve(direction, device, &index);
    if (result != AudioResult::kOk) return result;
    if (format.channels != 1 || format.bits != 16 || format.rate == 0)
        return AudioResult::kBadFormat;
    return Query(direction, index, format);
}

AudioResult AudioBackend::Open(AudioDirection direction, uint32_t device, const AudioFormat& format,
                               AudioStream** stream) {
    if (stream == nullptr) return AudioResult::kError;
    *stream = nullptr;
    uint32_t index = 0;
    AudioResult result = Resolve(direction, device, &index);
    if (result != AudioResult::kOk) return result;
    if (format.channels != 1 || format.bits != 16 || format.rate == 0)
        return AudioResult::kBadFormat;
    result = Query(direction, index, format);
    if (result != AudioResult::kOk) return result;
    std::unique_ptr<AudioStream> made(new (std::nothrow) AudioStream(direction, format));
    if (!made) return AudioResult::kNoMemory;
    std::unique_ptr<AudioDriver> driver;
    result = MakeDriver(direction, index, format, made.get(), &driver);
    if (result != AudioResult::kOk) return result;
    result = made->Attach(std::move(driver));
    if (result != AudioResult::kOk) return result;
    *stream = made.release();
    return AudioResult::kOk;
}

AudioResult AudioBackend::Close(AudioStream* stream) {
    if (stream == nullptr) return AudioResult::kError;
    if (stream->QueuedSamples() > 0) return AudioResult::kStillPlaying;
    delete stream;
    return AudioResult::kOk;
}

AudioBackend* GetAudioBackend(const char* name) {
    const char* chosen = std::getenv("SOFTDIAL_AUDIO");
    auto is = [](const char* text, const char* what) {
        return text != nullptr && std::strcmp(text, what) == 0;
    };
    if (!is(chosen, "portaudio") && !is(chosen, "null") && !is(chosen, "wav")) chosen = name;
    if (is(chosen, "null")) return NullAudioBackend();
    if (is(chosen, "wav")) return WavAudioBackend();
    return PortAudioBackend();
}

// ---- hand-driven test devices

class ManualAudioBackend::Driver final : public AudioDriver {
public:
    Driver(ManualAudioBackend* backend, AudioStream* stream)
        : m_pBackend(backend), m_pStream(stream) {}
    ~Driver() override { m_pBackend->Forget(m_pStream); }
    AudioResult Start() override { return AudioResult::kOk; }
    void Stop() override {}
    bool Failed() const override { return m_pBackend->IsLost(m_pStream); }

private:
    ManualAudioBackend* m_pBackend;
    AudioStream* m_pStream;
};

uint32_t ManualAudioBackend::DeviceCount(AudioDirection direction) {
    std::lock_guard guard(m_lock);
    return SideOf(direction).count;
}

std::string ManualAudioBackend::DeviceName(AudioDirection direction, uint32_t device) {
    return std::string(direction == AudioDirection::kInput ? "manual in " : "manual out ") +
           std::to_string(device);
}

void ManualAudioBackend::SetDeviceCount(AudioDirection direction, uint32_t count) {
    std::lock_guard guard(m_lock);
    SideOf(direction).count = count;
}

void ManualAudioBackend::SetRates(AudioDirection direction, std::vector<uint32_t> rates) {
    std::lock_guard guard(m_lock);
    SideOf(direction).rates = std::move(rates);
}

void ManualAudioBackend::SetOpenFailure(AudioDirection direction, AudioResult result) {
    std::lock_guard guard(m_lock);
    SideOf(direction).failure = result;
}

void ManualAudioBackend::LoseStreams(AudioDirection direction) {
    std::lock_guard guard(m_lock);
    Side& side = SideOf(direction);
    for (const auto& entry : side.streams)
        side.lost.push_back(entry.first);
}

bool ManualAudioBackend::IsLost(AudioStream* stream) {
    std::lock_guard guard(m_lock);
    for (Side* side : {&m_input, &m_output})
        if (std::find(side->lost.begin(), side->lost.end(), stream) != side->lost.end())
            return true;
    return false;
}

std::vector<AudioStream*> ManualAudioBackend::Streams(AudioDirection direction) {
    std::lock_guard guard(m_lock);
    std::vector<AudioStream*> streams;
    for (const auto& entry : SideOf(direction).streams)
        streams.push_back(entry.first);
    return streams;
}

std::vector<uint32_t> ManualAudioBackend::StreamDevices(AudioDirection direction) {
    std::lock_guard guard(m_lock);
    std::vector<uint32_t> devices;
    for (const auto& entry : SideOf(direction).streams)
        devices.push_back(entry.second);
    return devices;
}

uint32_t ManualAudioBackend::AttemptCount(AudioDirection direction) {
    std::lock_guard guard(m_lock);
    return SideOf(direction).attempts;
}

uint32_t ManualAudioBackend::OpenCount(AudioDirection direction) {
    std::lock_guard guard(m_lock);
    return SideOf(direction).opened;
}

AudioResult ManualAudioBackend::Query(AudioDirection direction, uint32_t /*index*/,
                                      const AudioFormat& format) {
    std::lock_guard guard(m_lock);
    const std::vector<uint32_t>& rates = SideOf(direction).rates;
    if (rates.empty() || std::find(rates.begin(), rates.end(), format.rate) != rates.end())
        return AudioResult::kOk;
    return AudioResult::kBadFormat;
}

AudioResult ManualAudioBackend::MakeDriver(AudioDirection direction, uint32_t index,
                                           const AudioFormat& /*format*/, AudioStream* stream,
                                           std::unique_ptr<AudioDriver>* driver) {
    std::lock_guard guard(m_lock);
    Side& side = SideOf(direction);
    ++side.attempts;
    if (side.failure != AudioResult::kOk) return side.failure;
    driver->reset(new (std::nothrow) Driver(this, stream));
    if (!*driver) return AudioResult::kNoMemory;
    side.streams.emplace_back(stream, index);
    ++side.opened;
    return AudioResult::kOk;
}

void ManualAudioBackend::Forget(AudioStream* stream) {
    std::lock_guard guard(m_lock);
    for (Side* side : {&m_input, &m_output}) {
        auto& streams = side->streams;
        streams.erase(std::remove_if(streams.begin(), streams.end(),
                                     [stream](const auto& entry) { return entry.first == stream; }),
                      streams.end());
        side->lost.erase(std::remove(side->lost.begin(), side->lost.end(), stream),
                         side->lost.end());
    }
}

} // namespace platform
