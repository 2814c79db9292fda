// CDovAudioManager: opening the wave devices at a rate they take (probing when none is
// forced), reporting why they would not open, closing them when idle, the ring device, the
// buffers the devices hand back, and the rate converters.
#include "DovAudioManager.h"

#include "DovSettings.h"
#include "KoNumeric.h"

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

void CDovAudioManager::OpenWaveDevices(TAudioDevice& device) {
    if (device.m_bOpen) return;
    const DWORD none =
        device.m_bRingOnly ? platform::kAudioNoDevice : platform::kAudioDefaultDevice;
    device.m_dwSpeakerID = ReadDeviceId(device.m_cSpeakerIDKey, device.m_cSpeakerOverrideKey, none);
    device.m_dwMicrophoneID =
        ReadDeviceId(device.m_cMicrophoneIDKey, device.m_cMicrophoneOverrideKey, none);
    // A ring device that is the speaker itself rings through the speaker's own playout.
    if (device.m_bRingOnly && (device.m_dwSpeakerID == platform::kAudioNoDevice ||
                               device.m_dwSpeakerID == m_tSpeaker.m_dwSpeakerID))
        return;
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
        return;
    }
    if (ready)
        ready = device.m_pSpeakerAgc != nullptr && device.m_pMicrophoneAgc != nullptr &&
                m_pCodecManager != nullptr &&
                (device.m_bRingOnly || device.m_pMicrophoneVox != nullptr);
    if (ready) result = OpenStreams(device);
    if (device.m_bRingOnly) return;
    m_dwAudioState = AudioStateOf(result);
    if (result != AudioResult::kOk && m_pSIPProtocol != nullptr)
        m_pSIPProtocol->NotifyAudioState(m_dwAudioState);
}

platform::AudioBackend* DovGetConfiguredAudioBackend() {
    return platform::GetAudioBackend(
        DovGetSetting("settings:AudioBackend", "portaudio").GetString());
}

AudioResult CDovAudioManager::OpenStreams(TAudioDevice& device) {
    platform::AudioBackend* backend =
        m_pBackend != nullptr ? m_pBackend : DovGetConfiguredAudioBackend();
    const bool capture = !device.m_bRingOnly;
    if (capture && backend->DeviceCount(AudioDirection::kInput) == 0) return AudioResult::kNoDriver;
    if (backend->DeviceCount(AudioDirection::kOutput) == 0) return AudioResult::kNoDriver;
    device.m_tInConverter.Reset();
    device.m_tOutConverter.Reset();
    const DWORD speakerRate = ChooseRate(backend, AudioDirection::kOutput, device.m_dwSpeakerID,
                                         "settings:ForceSpeakerHzRate");
    const DWORD microphoneRate =
        capture ? ChooseRate(backend, AudioDirection::kInput, device.m_dwMicrophoneID,
                             "settings:ForceMicrophoneHzRate")
                : 8000;
    device.m_tOutConverter.m_dwRate = speakerRate;
    device.m_tOutConverter.Set(8000, speakerRate);
    device.m_tInConverter.m_dwRate = microphoneRate;
    device.m_tInConverter.Set(microphoneRate, 8000);
    AudioResult result = AudioResult::kOk;
    if (capture)
        result = backend->Open(AudioDirection::kInput, device.m_dwMicrophoneID,
                               platform::AudioFormat{microphoneRate, 1, 16}, &device.m_hWaveIn);
    if (result == AudioResult::kOk)
        result = backend->Open(AudioDirection::kOutput, device.m_dwSpeakerID,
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
    if (!output && all) ForceLinesToVoice(true);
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
    if (ringing)
        OpenWaveDevices(m_tRing);
    else
        CloseWaveDevices(m_tRing);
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
