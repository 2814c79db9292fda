// CDovAudioManager: opening the wave devices at a rate they take (probing when none is
// forced), reporting why they would not open, closing them when idle, the ring device, the
// buffers the devices hand back, and the rate converters.
#include "DovAudioManager.h"

#include "DovSettings.h"
#include "KoErrorSink.h"
#include "KoNumeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using platform::AudioDirection;
using platform::AudioResult;

namespace {

constexpr DWORD kProbeRates[] = {8000, 16000, 44100, 22050, 48000}; // [Hz] in probing order
constexpr uint64_t kParkMs = 250; // finished buffers are kept this long before they are freed

// The code NotifyAudioState carries for a device result.
DWORD AudioStateOf(AudioResult result) {
    switch (result) {
    case AudioResult::kOk:
        return 0;
    case AudioResult::kAllocated:
        return 1;
    case AudioResult::kBadDeviceId:
        return 2;
    case AudioResult::kNoDriver:
        return 3;
    case AudioResult::kNoMemory:
        return 4;
    case AudioResult::kBadFormat:
        return 5;
    default:
        return 6;
    }
}

DWORD ReadDeviceId(const CKoString& idKey, const CKoString& overrideKey, DWORD defaultId) {
    DWORD id = static_cast<DWORD>(DovGetSettingInt(idKey, static_cast<int32_t>(defaultId)));
    const CKoString text = DovGetSetting(overrideKey, "");
    int32_t overrideId = 0;
    if (text.GetLength() != 0 && id == platform::kAudioDefaultDevice &&
        CKoNumeric(text).GetInt32(&overrideId))
        id = static_cast<DWORD>(overrideId);
    return id;
}

// A device id that the backend does not list (a handset plug-in may name one of its own
// system's ids): the default device plays instead, and the log says so.
void LogMissingDevice(const char* role, DWORD id) {
    if (!KoErrorSinkIsLogging()) return;
    CKoString text;
    text.Format("CDovAudioManager: %s device %d is not present; the default device is used", role,
                static_cast<int32_t>(id));
    KoErrorSinkLog(text.GetString(), nullptr, 0);
}

// The forced rate, or the first probed rate the device takes (8000 Hz when none is).
DWORD ChooseRate(platform::AudioBackend* backend, AudioDirection direction, DWORD device,
                 const char* forceKey) {
    const DWORD forced = static_cast<DWORD>(DovGetSettingInt(forceKey, 0));
    if (forced != 0) return forced;
    for (DWORD rate : kProbeRates)
        if (backend->QueryFormat(direction, device, platform::AudioFormat{rate, 1, 16}) ==
            AudioResult::kOk)
            return rate;
    return 8000;
}

} // namespace

// ---- rate conversion

void CDovAudioManager::TRateConverter::Free() {
    if (m_pOutput != nullptr) KoFree(&m_pOutput);
    m_dwCapacity = 0;
    m_dwOutputCount = 0;
}

void CDovAudioManager::TRateConverter::Reset() {
    Free();
    *this = TRateConverter{};
}

void CDovAudioManager::TRateConverter::Set(DWORD inRate, DWORD outRate) {
    const double step = outRate != 0 ? static_cast<double>(inRate) / outRate : 0.0;
    m_dStep = std::isfinite(step) && step > 0.0 ? step : 1.0;
    m_dPosition += m_dStep;
}

DWORD CDovAudioManager::TRateConverter::Convert(const short* input, DWORD count, DWORD want) {
    if (m_pOutput == nullptr) {
        m_pOutput = static_cast<short*>(KoAlloc(want * sizeof(short)));
        if (m_pOutput == nullptr) return 0;
        m_dwCapacity = want;
        m_dwOutputCount = 0;
    }
    if (want > m_dwCapacity) want = m_dwCapacity;
    DWORD used = 0;
    while (m_dwOutputCount < want && used < count) {
        if (m_dPosition >= 1.0) {
            m_lPrevious = m_lCurrent;
            m_lCurrent = static_cast<int32_t>(input[used++]) * 65536;
            m_dPosition -= 1.0;
        } else {
            // The output is taken between the two input samples at the current position,
            // and only then does the position move on by one step: moving first would
            // reach past the current sample whenever the step is above 1 (down-sampling)
            // and extrapolate far out of range.
            const double value = m_lPrevious * (1.0 - m_dPosition) + m_lCurrent * m_dPosition;
            m_pOutput[m_dwOutputCount++] = static_cast<short>(static_cast<int64_t>(value) >> 16);
            m_dPosition += m_dStep;
        }
    }
    return used;
}

short* CDovAudioManager::TRateConverter::TakeOutput() {
    short* output = m_pOutput;
    m_pOutput = nullptr;
    m_dwCapacity = 0;
    m_dwOutputCount = 0;
    return output;
}

// ---- device records

void CDovAudioManager::LoadGainSettings(TAudioDevice& device) {
    if (device.m_bRingOnly) {
        device.m_bUseSpeakerAgc = 0;
        device.m_bUseMicrophoneAgc = 0;
        return;
    }
    if (device.m_pSpeakerAgc != nullptr) device.m_pSpeakerAgc->Release();
    if (device.m_pMicrophoneAgc != nullptr) device.m_pMicrophoneAgc->Release();
    device.m_bUseSpeakerAgc = DovGetSettingInt("settings:UseSpeakerAGC", 0) != 0;
    device.m_bUseMicrophoneAgc = DovGetSettingInt("settings:UseMicrophoneAGC", 0) != 0;
    float speaker = 0.8f;
    float microphone = 0.8f;
    CKoNumeric(DovGetSetting("settings:SpeakerAGCLevel", "0.8")).GetFloat(&speaker);
    CKoNumeric(DovGetSetting("settings:MicrophoneAGCLevel", "0.8")).GetFloat(&microphone);
    device.m_pSpeakerAgc = KoCreateAgc(speaker);
    device.m_pMicrophoneAgc = KoCreateAgc(microphone);
}

void CDovAudioManager::FreeDevice(TAudioDevice& device) {
    if (device.m_pMicrophoneVox != nullptr) device.m_pMicrophoneVox->Release();
    if (device.m_pSpeakerAgc != nullptr) device.m_pSpeakerAgc->Release();
    if (device.m_pMicrophoneAgc != nullptr) device.m_pMicrophoneAgc->Release();
    device.m_pMicrophoneVox = nullptr;
    device.m_pSpeakerAgc = nullptr;
    device.m_pMicrophoneAgc = nullptr;
    device.m_tInConverter.Free();
    device.m_tOutConverter.Free();
}

AudioResult CDovAudioManager::OpenWaveDevices(TAudioDevice& device) {
    if (device.m_bOpen) return AudioResult::kOk;
    const DWORD none =
        device.m_bRingOnly ? platform::kAudioNoDevice : platform::kAudioDefaultDevice;
    device.m_dwSpeakerID = ReadDeviceId(device.m_cSpeakerIDKey, device.m_cSpeakerOverrideKey, none);
    device.m_dwMicrophoneID =
        ReadDeviceId(device.m_cMicrophoneIDKey, device.m_cMicrophoneOverrideKey, none);
    // A ring device that is the speaker itself rings through the speaker's own playout.
    if (device.m_bRingOnly && (device.m_dwSpeakerID == platform::kAudioNoDevice ||
                               device.m_dwSpeakerID == m_tSpeaker.m_dwSpeakerID))
        return AudioResult::kOk;
    AudioResult result = AudioResult::kOk;
    bool ready = true;
    if (m_pTimer == nullptr) m_pTimer = KoGetTimer();
    if (m_pDeviceTimerThread == nullptr) {
        m_pDeviceTimerThread = m_pTimer->StartThread(20, platform::kPriorityNormal);
        ready = m_pDeviceTimerThread != nullptr;
    }
    if (ready && m_dwDeviceTimerID == 0)
        m_dwDeviceTimerID = m_pTimer->SetTimer(&m_proxyIKoTimerSink, 20, true);
    if (ready && m_bClosing) {
        CloseWaveDevices(device);
        return AudioResult::kOk;
    }
    if (ready)
        ready = device.m_pSpeakerAgc != nullptr && device.m_pMicrophoneAgc != nullptr &&
                m_pCodecManager != nullptr &&
                (device.m_bRingOnly || device.m_pMicrophoneVox != nullptr);
    if (ready) result = OpenStreams(device);
    if (device.m_bRingOnly) return result;
    m_dwAudioState = AudioStateOf(result);
    if (result != AudioResult::kOk && m_pSIPProtocol != nullptr)
        m_pSIPProtocol->NotifyAudioState(m_dwAudioState);
    return result;
}

platform::AudioBackend* DovGetConfiguredAudioBackend() {
    return platform::GetAudioBackend(
        DovGetSetting("settings:AudioBackend", "portaudio").GetString());
}

platform::AudioBackend* CDovAudioManager::Backend() const {
    return m_pBackend != nullptr ? m_pBackend : DovGetConfiguredAudioBackend();
}

DWORD CDovAudioManager::DeviceCounts() const {
    platform::AudioBackend* backend = Backend();
    return (backend->DeviceCount(AudioDirection::kInput) << 16) |
           (backend->DeviceCount(AudioDirection::kOutput) & 0xFFFF);
}

AudioResult CDovAudioManager::OpenStreams(TAudioDevice& device) {
    platform::AudioBackend* backend = Backend();
    const bool capture = !device.m_bRingOnly;
    const DWORD inputs = backend->DeviceCount(AudioDirection::kInput);
    const DWORD outputs = backend->DeviceCount(AudioDirection::kOutput);
    if (capture && inputs == 0) return AudioResult::kNoDriver;
    if (outputs == 0) return AudioResult::kNoDriver;
    // A configured speaker or microphone that is missing from the device list (a headset
    // unplugged) gives way to the default device; the tick takes it again once it is listed.
    DWORD speakerID = device.m_dwSpeakerID;
    DWORD microphoneID = device.m_dwMicrophoneID;
    device.m_bFallback = 0;
    if (capture && speakerID != platform::kAudioDefaultDevice && speakerID >= outputs) {
        LogMissingDevice("speaker", speakerID);
        speakerID = platform::kAudioDefaultDevice;
        device.m_bFallback = 1;
    }
    if (capture && microphoneID != platform::kAudioDefaultDevice && microphoneID >= inputs) {
        LogMissingDevice("microphone", microphoneID);
        microphoneID = platform::kAudioDefaultDevice;
        device.m_bFallback = 1;
    }
    device.m_tInConverter.Reset();
    device.m_tOutConverter.Reset();
    const DWORD speakerRate =
        ChooseRate(backend, AudioDirection::kOutput, speakerID, "settings:ForceSpeakerHzRate");
    const DWORD microphoneRate = capture ? ChooseRate(backend, AudioDirection::kInput, microphoneID,
                                                      "settings:ForceMicrophoneHzRate")
                                         : 8000;
    device.m_tOutConverter.m_dwRate = speakerRate;
    device.m_tOutConverter.Set(8000, speakerRate);
    device.m_tInConverter.m_dwRate = microphoneRate;
    device.m_tInConverter.Set(microphoneRate, 8000);
    AudioResult result = AudioResult::kOk;
    if (capture)
        result = backend->Open(AudioDirection::kInput, microphoneID,
                               platform::AudioFormat{microphoneRate, 1, 16}, &device.m_hWaveIn);
    if (result == AudioResult::kOk)
        result = backend->Open(AudioDirection::kOutput, speakerID,
                               platform::AudioFormat{speakerRate, 1, 16}, &device.m_hWaveOut);
    device.m_qwPanicTime = Now();
    if (result == AudioResult::kOk) {
        device.m_bOpen = 1;
        device.m_qwIdleSince = 0;
        result = device.m_hWaveOut->Pause();
        if (result == AudioResult::kOk) {
            if (capture) ProcessWaveIn(device);
            WriteWaveOut(device, Now(), true);
            result = device.m_hWaveOut->Restart();
        }
        if (result == AudioResult::kOk && capture) result = device.m_hWaveIn->Start();
        if (result == AudioResult::kOk && capture && m_pSIPProtocol != nullptr)
            m_pSIPProtocol->NotifyAudioState(0);
    }
    if (result != AudioResult::kOk) {
        // Whatever did open goes again; the record stays closed.
        CloseStreams(device);
    }
    return result;
}

void CDovAudioManager::CloseWaveDevices(TAudioDevice& device) {
    if (!device.m_bOpen) return;
    CloseStreams(device);
    if (&device == &m_tSpeaker) StopDeviceTimer();
}

void CDovAudioManager::CloseStreams(TAudioDevice& device) {
    if (device.m_hWaveOut != nullptr) device.m_hWaveOut->Reset();
    if (device.m_hWaveIn != nullptr) device.m_hWaveIn->Reset();
    ReclaimBuffers(device, true, true);
    ReclaimBuffers(device, false, true);
    platform::AudioBackend::Close(device.m_hWaveOut);
    platform::AudioBackend::Close(device.m_hWaveIn);
    device.m_hWaveOut = nullptr;
    device.m_hWaveIn = nullptr;
    device.m_bOpen = 0;
}

void CDovAudioManager::StopDeviceTimer() {
    if (m_pTimer != nullptr && m_dwDeviceTimerID != 0) m_pTimer->KillTimer(m_dwDeviceTimerID);
    m_dwDeviceTimerID = 0;
    if (m_pTimer != nullptr && m_pDeviceTimerThread != nullptr)
        m_pTimer->StopThread(m_pDeviceTimerThread);
    m_pDeviceTimerThread = nullptr;
}

void CDovAudioManager::ReclaimBuffers(TAudioDevice& device, bool output, bool all) {
    CKoList<platform::AudioBuffer*>& queued =
        output ? device.m_listOutHeaders : device.m_listInHeaders;
    CKoListMap<platform::AudioBuffer*, uint64_t>& parked =
        output ? device.m_mapOutDone : device.m_mapInDone;
    platform::AudioStream* stream = output ? device.m_hWaveOut : device.m_hWaveIn;
    const uint64_t now = Now();
    while (!queued.IsEmpty()) {
        platform::AudioBuffer* buffer = queued.GetHead();
        if (!all && (buffer->dwFlags.load() & platform::kAudioBufferDone) == 0) break;
        queued.RemoveHead();
        parked.InsertAt(buffer, now);
    }
    for (auto it = parked.GetHeadPosition(); it != nullptr;) {
        auto* node = it;
        parked.GetNextNode(it);
        if (!all && now - node->value <= kParkMs) continue;
        platform::AudioBuffer* buffer = node->key;
        if (stream != nullptr) stream->Unprepare(buffer);
        KoFree(&buffer->pSamples);
        delete buffer;
        parked.RemoveAt(node);
    }
    // Only the microphone's queue holds what the conference frames wait for; the ring
    // device has none, so its failures leave them alone.
    if (!output && all && !device.m_bRingOnly) ForceLinesToVoice(true);
}

void CDovAudioManager::ForceLinesToVoice(bool dropConferenceFrames) {
    for (auto& node : m_mapLines) {
        TLineInfo* line = node.value;
        if (dropConferenceFrames) {
            for (short*& frame : line->m_listConferenceFrames)
                KoFree(&frame);
            line->m_listConferenceFrames.RemoveAll();
        }
        line->m_pMicrophoneVox->ForceLastWasVoice(true, 960);
    }
}

void CDovAudioManager::UpdateRing() {
    if (m_bClosing) return;
    bool ringing = false;
    for (auto& node : m_mapLines)
        ringing = ringing || node.value->m_dwState == 5;
    if (!ringing) {
        CloseWaveDevices(m_tRing);
        m_tRing.ClearRetry();
        return;
    }
    const uint64_t now = Now();
    if (m_tRing.m_bOpen) {
        CheckDevices(m_tRing, now);
        return;
    }
    // A ring device that fails is not tried on every tick: each try probes up to five
    // rates on the audio thread.
    if (!RetryDue(m_tRing, now)) return;
    if (OpenWaveDevices(m_tRing) != AudioResult::kOk) {
        ScheduleRetry(m_tRing, now);
    } else {
        m_tRing.ClearRetry();
    }
}

void CDovAudioManager::ScheduleRetry(TAudioDevice& device, uint64_t now) {
    device.m_dwRetryDelayMs = device.m_dwRetryDelayMs == 0
                                  ? kFirstRetryMs
                                  : std::min(device.m_dwRetryDelayMs * 2, kMaxRetryMs);
    device.m_qwRetryAt = now + device.m_dwRetryDelayMs;
    device.m_dwCountsAtFailure = DeviceCounts();
    device.m_qwDeviceCheck = now;
}

// Due when the wait is over, or at once when a device came or went since the failure (a
// headset plugged back in is taken without waiting out the back-off).
bool CDovAudioManager::RetryDue(TAudioDevice& device, uint64_t now) {
    if (device.m_qwRetryAt == 0 || now >= device.m_qwRetryAt) return true;
    if (now - device.m_qwDeviceCheck < kDeviceCheckMs) return false;
    device.m_qwDeviceCheck = now;
    return DeviceCounts() != device.m_dwCountsAtFailure;
}

void CDovAudioManager::CheckDevices(TAudioDevice& device, uint64_t now) {
    const bool lost = (device.m_hWaveOut != nullptr && device.m_hWaveOut->IsLost()) ||
                      (device.m_hWaveIn != nullptr && device.m_hWaveIn->IsLost());
    if (lost) {
        CloseStreams(device);
        if (device.m_bRingOnly) {
            ScheduleRetry(device, now);
            return;
        }
        // The user is told; the call carries on at once on the default device if there
        // is one.
        m_dwAudioState = kDeviceLostState;
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyAudioState(m_dwAudioState);
        device.m_dwRetryDelayMs = 0;
        ReopenSpeaker(now);
        return;
    }
    if (!device.m_bFallback || now - device.m_qwDeviceCheck < kDeviceCheckMs) return;
    device.m_qwDeviceCheck = now;
    // The configured device is back (or the sound cards changed, which PortAudio sees only
    // once its streams are closed): open again, on it when it is there.
    platform::AudioBackend* backend = Backend();
    const bool back = backend->DevicesChanged() ||
                      (device.m_dwSpeakerID != platform::kAudioDefaultDevice &&
                       device.m_dwSpeakerID < backend->DeviceCount(AudioDirection::kOutput)) ||
                      (device.m_dwMicrophoneID != platform::kAudioDefaultDevice &&
                       device.m_dwMicrophoneID < backend->DeviceCount(AudioDirection::kInput));
    if (!back) return;
    CloseStreams(device);
    ReopenSpeaker(now);
}

void CDovAudioManager::ReopenSpeaker(uint64_t now) {
    m_qwLastOpenAttempt = now;
    if (OpenWaveDevices(m_tSpeaker) == AudioResult::kOk && m_tSpeaker.m_bOpen) {
        m_tSpeaker.ClearRetry();
        m_tSpeaker.m_qwDeviceCheck = now;
    } else {
        ScheduleRetry(m_tSpeaker, now);
    }
}

void CDovAudioManager::CheckIdle() {
    // A device that is needed again is no longer idle, so the next idle spell waits the
    // whole delay again.
    if (DevicesNeeded()) {
        m_tSpeaker.m_qwIdleSince = 0;
        return;
    }
    if (m_dwDelayStopMs == 0) {
        CloseWaveDevices(m_tSpeaker);
        return;
    }
    const uint64_t now = Now();
    if (m_tSpeaker.m_qwIdleSince == 0) m_tSpeaker.m_qwIdleSince = now;
    if (now - m_tSpeaker.m_qwIdleSince >= m_dwDelayStopMs) {
        m_tSpeaker.m_qwIdleSince = 0;
        CloseWaveDevices(m_tSpeaker);
    }
}
