// The sound-card backend: PortAudio callback streams drive the buffer queues. Devices are
// numbered within a direction in PortAudio's order; ALSA's and the sound servers' start-up
// chatter on stderr is kept out of the program's output.
#include "PlatformAudioBackends.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <new>
#include <portaudio.h>
#include <unistd.h>

namespace platform {

namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class PortAudioDriver final : public AudioDriver {
public:
    explicit PortAudioDriver(PaStream* stream) : m_pStream(stream) {}
    ~PortAudioDriver() override { Pa_CloseStream(m_pStream); }
    AudioResult Start() override {
        return Pa_StartStream(m_pStream) == paNoError ? AudioResult::kOk : AudioResult::kError;
    }
    void Stop() override {
        if (Pa_IsStreamActive(m_pStream) == 1) Pa_StopStream(m_pStream);
    }

private:
    PaStream* m_pStream;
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
        if (!Initialise()) return 0;
        uint32_t count = 0;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i)
            count += Has(i, direction) ? 1 : 0;
        return count;
    }

    std::string DeviceName(AudioDirection direction, uint32_t device) override {
        uint32_t index = 0;
        if (Resolve(direction, device, &index) != AudioResult::kOk) return {};
        const PaDeviceInfo* info = Pa_GetDeviceInfo(static_cast<PaDeviceIndex>(index));
        return info != nullptr && info->name != nullptr ? info->name : "";
    }

protected:
    // The index here is PortAudio's own device index.
    AudioResult Resolve(AudioDirection direction, uint32_t device, uint32_t* index) override {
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
        PaStreamParameters params = Parameters(direction, index);
        const bool input = direction == AudioDirection::kInput;
        return ResultOf(Pa_IsFormatSupported(input ? &params : nullptr, input ? nullptr : &params,
                                             format.rate));
    }

    AudioResult MakeDriver(AudioDirection direction, uint32_t index, const AudioFormat& format,
                           AudioStream* stream, std::unique_ptr<AudioDriver>* driver) override {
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

    // PortAudio is set up once, on first use. ALSA reports every device it probes and
    // cannot open on stderr, and sound servers print their own attempts; none of it is the
    // user's business, so stderr points at /dev/null while the devices are probed.
    bool Initialise() {
        std::call_once(m_once, [this] {
            snd_lib_error_set_handler(QuietAlsa);
            const int saved = dup(STDERR_FILENO);
            const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (saved >= 0 && quiet >= 0) dup2(quiet, STDERR_FILENO);
            m_bReady = Pa_Initialize() == paNoError;
            if (saved >= 0 && quiet >= 0) dup2(saved, STDERR_FILENO);
            if (quiet >= 0) close(quiet);
            if (saved >= 0) close(saved);
        });
        return m_bReady;
    }

    std::once_flag m_once;
    bool m_bReady = false;
};

} // namespace

AudioBackend* PortAudioBackend() {
    static PortAudioBackendImpl backend;
    return &backend;
}

} // namespace platform
