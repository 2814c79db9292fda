// The sound-card backend: PortAudio callback streams drive the buffer queues. Devices are
// numbered within a direction in PortAudio's order. PortAudio reads its device list only when
// it is initialised, so it is initialised again whenever the sound cards changed and no
// stream is open; a stream whose device went away is reported lost.
#include "PlatformAudioBackends.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <mutex>
#include <new>
#include <portaudio.h>

namespace platform {

namespace {

// ALSA reports every device it probes and cannot open; none of it is the user's business.
// Its own error handler takes the reports, so the process's standard error stays whole.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The sound cards present, one bit per card number below 64.
uint64_t SoundCards() {
    uint64_t cards = 0;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0)
        if (card < 64) cards |= uint64_t{1} << card;
    return cards;
}

// PortAudio's calls go through one lock: it is set up again between streams, and the
// device menus ask for devices from another thread than the audio manager's.
std::recursive_mutex& PortAudioLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::atomic<int> g_openStreams{0};

class PortAudioDriver final : public AudioDriver {
public:
    explicit PortAudioDriver(PaStream* stream) : m_pStream(stream) { ++g_openStreams; }
    ~PortAudioDriver() override {
        {
            std::lock_guard guard(PortAudioLock());
            Pa_CloseStream(m_pStream);
        }
        --g_openStreams;
    }
    AudioResult Start() override {
        std::lock_guard guard(PortAudioLock());
        const bool ok = Pa_StartStream(m_pStream) == paNoError;
        m_bStarted.store(ok, std::memory_order_release);
        return ok ? AudioResult::kOk : AudioResult::kError;
    }
    void Stop() override {
        std::lock_guard guard(PortAudioLock());
        m_bStarted.store(false, std::memory_order_release);
        if (Pa_IsStreamActive(m_pStream) == 1) Pa_StopStream(m_pStream);
    }
    // A started stream that is no longer active stopped on its own: its device failed or
    // was unplugged.
    bool Failed() const override {
        if (!m_bStarted.load(std::memory_order_acquire)) return false;
        std::lock_guard guard(PortAudioLock());
        return Pa_IsStreamActive(m_pStream) != 1;
    }

private:
    PaStream* m_pStream;
    std::atomic<bool> m_bStarted{false};
};

// The callback only moves samples between the device and the stream's queue.
int Callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags, void* user) {
    auto* stream = static_cast<AudioStream*>(user);
    if (input != nullptr)
        stream->Capture(static_cast<const int16_t*>(input), static_cast<uint32_t>(frames));
    if (output != nullptr)
        stream->Render(static_cast<int16_t*>(output), static_cast<uint32_t>(frames));
    return paContinue;
}

AudioResult ResultOf(PaError error) {
    switch (error) {
    case paNoError:
        return AudioResult::kOk;
    case paInvalidDevice:
        return AudioResult::kBadDeviceId;
    case paDeviceUnavailable:
        return AudioResult::kAllocated;
    case paInsufficientMemory:
        return AudioResult::kNoMemory;
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paInvalidChannelCount:
        return AudioResult::kBadFormat;
    default:
        return AudioResult::kError;
    }
}

class PortAudioBackendImpl final : public AudioBackend {
public:
    const char* Name() const override { return "portaudio"; }

    uint32_t DeviceCount(AudioDirection direction) override {
        std::lock_guard guard(PortAudioLock());
        if (!Initialise()) return 0;
        uint32_t count = 0;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i)
            count += Has(i, direction) ? 1 : 0;
        return count;
    }

    std::string DeviceName(AudioDirection direction, uint32_t device) override {
        std::lock_guard guard(PortAudioLock());
        uint32_t index = 0;
        if (Resolve(direction, device, &index) != AudioResult::kOk) return {};
        const PaDeviceInfo* info = Pa_GetDeviceInfo(static_cast<PaDeviceIndex>(index));
        return info != nullptr && info->name != nullptr ? info->name : "";
    }

protected:
    // The index here is PortAudio's own device index.
    AudioResult Resolve(AudioDirection direction, uint32_t device, uint32_t* index) override {
        std::lock_guard guard(PortAudioLock());
        if (device == kAudioNoDevice) return AudioResult::kBadDeviceId;
        if (!Initialise() || DeviceCount(direction) == 0) return AudioResult::kNoDriver;
        if (device == kAudioDefaultDevice) {
            const PaDeviceIndex d = direction == AudioDirection::kInput
                                        ? Pa_GetDefaultInputDevice()
                                        : Pa_GetDefaultOutputDevice();
            if (d == paNoDevice) return AudioResult::kNoDriver;
            *index = static_cast<uint32_t>(d);
            return AudioResult::kOk;
        }
        uint32_t n = 0;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
            if (!Has(i, direction)) continue;
            if (n++ == device) {
                *index = static_cast<uint32_t>(i);
                return AudioResult::kOk;
            }
        }
        return AudioResult::kBadDeviceId;
    }

    AudioResult Query(AudioDirection direction, uint32_t index,
                      const AudioFormat& format) override {
        std::lock_guard guard(PortAudioLock());
        PaStreamParameters params = Parameters(direction, index);
        const bool input = direction == AudioDirection::kInput;
        return ResultOf(Pa_IsFormatSupported(input ? &params : nullptr, input ? nullptr : &params,
                                             format.rate));
    }

    AudioResult MakeDriver(AudioDirection direction, uint32_t index, const AudioFormat& format,
                           AudioStream* stream, std::unique_ptr<AudioDriver>* driver) override {
        std::lock_guard guard(PortAudioLock());
        PaStreamParameters params = Parameters(direction, index);
        const bool input = direction == AudioDirection::kInput;
        PaStream* pa = nullptr;
        const PaError error =
            Pa_OpenStream(&pa, input ? &params : nullptr, input ? nullptr : &params, format.rate,
                          paFramesPerBufferUnspecified, paNoFlag, Callback, stream);
        if (error != paNoError) return ResultOf(error);
        driver->reset(new (std::nothrow) PortAudioDriver(pa));
        if (!*driver) {
            Pa_CloseStream(pa);
            return AudioResult::kNoMemory;
        }
        return AudioResult::kOk;
    }

private:
    static bool Has(PaDeviceIndex i, AudioDirection direction) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr) return false;
        return (direction == AudioDirection::kInput ? info->maxInputChannels
                                                    : info->maxOutputChannels) > 0;
    }

    static PaStreamParameters Parameters(AudioDirection direction, uint32_t index) {
        PaStreamParameters params{};
        params.device = static_cast<PaDeviceIndex>(index);
        params.channelCount = 1;
        params.sampleFormat = paInt16;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(params.device);
        if (info != nullptr)
            params.suggestedLatency = direction == AudioDirection::kInput
                                          ? info->defaultLowInputLatency
                                          : info->defaultLowOutputLatency;
        return params;
    }

    // Sets PortAudio up on first use, and again when the sound cards changed while no stream
    // is open (PortAudio cannot take a new list under open streams). Under the lock.
    bool Initialise() {
        if (m_bTried && (g_openStreams.load() > 0 || SoundCards() == m_qwCards)) return m_bReady;
        if (!m_bTried) snd_lib_error_set_handler(QuietAlsa);
        if (m_bReady) Pa_Terminate();
        m_bTried = true;
        m_qwCards = SoundCards();
        m_bReady = Pa_Initialize() == paNoError;
        return m_bReady;
    }

public:
    bool DevicesChanged() override {
        std::lock_guard guard(PortAudioLock());
        return m_bTried && SoundCards() != m_qwCards;
    }

private:
    bool m_bTried = false;
    bool m_bReady = false;
    uint64_t m_qwCards = 0; // the sound cards PortAudio's list was read with
};

} // namespace

AudioBackend* PortAudioBackend() {
    static PortAudioBackendImpl backend;
    return &backend;
}

} // namespace platform
