// CDovAudioManager: the capture path. Finished microphone buffers become 160-sample frames
// at 8000 Hz, pass gain control, push-to-talk, mute, volume and silence detection, and go to
// the codec manager for the focused line or for every conferenced line; withheld frames are
// counted so the encoder's timestamps step over the gap.
#include "DovAudioManager.h"

#include "KoCodec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kFrameBytes = CDovAudioManager::kFrameSamples * sizeof(short);
constexpr DWORD kCaptureQueueMs = 1800; // [ms] of audio kept queued in the microphone
constexpr DWORD kTalkReleaseFrames = 7; // six frames still go after push-to-talk is let go
constexpr DWORD kStateSessionProgress = 10;
constexpr DWORD kStateConnected = 16;

short* NewFrame() {
    return static_cast<short*>(KoAlloc(kFrameBytes));
}

} // namespace

void CDovAudioManager::ProcessWaveIn(TAudioDevice& device) {
    if (!device.m_bOpen || device.m_hWaveIn == nullptr) return;
    TRateConverter& converter = device.m_tInConverter;
    while (!device.m_listInHeaders.IsEmpty()) {
        platform::AudioBuffer* buffer = device.m_listInHeaders.GetHead();
        if ((buffer->dwFlags.load() & platform::kAudioBufferDone) == 0) break;
        device.m_listInHeaders.RemoveHead();
        short* data = buffer->pSamples;
        const DWORD count = std::min<DWORD>(buffer->dwRecorded, kFrameSamples);
        device.m_hWaveIn->Unprepare(buffer);
        delete buffer;
        if (converter.m_dwRate == 8000) {
            // At the system's rate the buffer itself is the frame.
            if (count == kFrameSamples)
                ProcessFrame(device, data);
            else
                KoFree(&data);
            continue;
        }
        for (DWORD used = 0; used < count;) {
            const DWORD step = converter.Convert(data + used, count - used, kFrameSamples);
            used += step;
            if (converter.m_dwOutputCount == kFrameSamples)
                ProcessFrame(device, converter.TakeOutput());
            else if (step == 0)
                break; // no output block could be made: this round's rest is lost
        }
        KoFree(&data);
    }
    QueueInputBuffers(device);
}

bool CDovAudioManager::QueueInputBuffers(TAudioDevice& device) {
    const DWORD target = (device.m_tInConverter.m_dwRate / 1000) * kCaptureQueueMs / kFrameSamples;
    while (device.m_listInHeaders.GetCount() < target) {
        auto* buffer = new (std::nothrow) platform::AudioBuffer;
        short* data = NewFrame();
        if (buffer == nullptr || data == nullptr) {
            delete buffer;
            if (data != nullptr) KoFree(&data);
            return false;
        }
        buffer->pSamples = data;
        buffer->dwSamples = kFrameSamples;
        if (device.m_hWaveIn->Prepare(buffer) != platform::AudioResult::kOk) {
            KoFree(&buffer->pSamples);
            delete buffer;
            return false;
        }
        // A buffer the device did not take is never finished: kept in the list it would
        // stop every later buffer from being read, so it is freed instead.
        if (device.m_hWaveIn->Queue(buffer) != platform::AudioResult::kOk) {
            device.m_hWaveIn->Unprepare(buffer);
            KoFree(&buffer->pSamples);
            delete buffer;
            return false;
        }
        device.m_listInHeaders.AddTail(buffer);
    }
    return true;
}

// One captured frame (160 samples at 8000 Hz, a KoAlloc block that this call hands on or
// frees).
void CDovAudioManager::ProcessFrame(TAudioDevice& device, short* frame) {
    if (device.m_bUseMicrophoneAgc && device.m_pMicrophoneAgc != nullptr)
        device.m_pMicrophoneAgc->Process(frame, kFrameSamples);
    bool allowed = true;
    if (m_bPushToTalk && !m_bTalkPushed) {
        if (device.m_dwTalkReleaseFrames < kTalkReleaseFrames) ++device.m_dwTalkReleaseFrames;
        allowed = device.m_dwTalkReleaseFrames < kTalkReleaseFrames;
    }
    bool blank = m_bMute || device.m_dwBlankSamples > 0 || !allowed;
    if (blank) device.m_dwBlankSamples -= std::min(device.m_dwBlankSamples, kFrameSamples);
    if (m_dwMicrophoneLevel != 100) {
        // Saturated: a level above 100 % must not wrap loud samples round.
        for (DWORD i = 0; i < kFrameSamples; ++i) {
            const int64_t v = static_cast<int64_t>(frame[i]) * m_dwMicrophoneLevel / 100;
            frame[i] = static_cast<short>(std::clamp<int64_t>(v, -32768, 32767));
        }
    }
    if (!IsConferenceMode()) {
        TLineInfo* line = FindLine(m_dwFocusedLine);
        if (line != nullptr && ReplaceWithOutgoing(line, frame)) blank = false;
    }
    // Calibration measures the microphone even while it is muted, but what it hears of a
    // muted microphone is never sent: the frame goes on as silence.
    const bool measureOnly = blank && m_dwCalibrationFrames > 0;
    if (measureOnly) blank = false;
    bool silent = false;
    IKoVox* vox = device.m_pMicrophoneVox;
    if (!blank) {
        int level = 0;
        silent = vox != nullptr && !vox->IsVoice(frame, kFrameSamples, &level);
        if (m_dwMeterSkipFrames > 0)
            --m_dwMeterSkipFrames;
        else if (m_dwCalibrationFrames > 0)
            CalibrationStep(static_cast<DWORD>(std::max(level, 0)));
        SetMicrophoneLevel(static_cast<DWORD>(std::max(level, 0)));
        if (measureOnly) {
            std::memcpy(frame, m_sSilentFrame, kFrameBytes);
            silent = true;
        }
    } else {
        const bool hangover = vox != nullptr && vox->Silence(kFrameSamples);
        silent = !hangover;
        if (hangover || m_bTransmitSilence) std::memcpy(frame, m_sSilentFrame, kFrameBytes);
        SetMicrophoneLevel(0);
    }
    RecordTestFrame(frame);
    if (m_mapLines.IsEmpty()) {
        if (frame != nullptr) KoFree(&frame);
        return;
    }
    if (IsConferenceMode()) {
        SendConference(silent, frame);
        KoFree(&frame);
        return;
    }
    SendFocused(frame, silent);
}

bool CDovAudioManager::ReplaceWithOutgoing(TLineInfo* line, short* frame) {
    // A clip playing on the line goes to the far end in place of the microphone; key tones
    // wait for it to end.
    if (line->m_pClip != nullptr) {
        if (line->m_dwClipSendFrame == kClipDone) return false;
        ReadLineClip(line, true, frame);
        return true;
    }
    if (line->m_listRecordTones.IsEmpty()) return false;
    KeyToneFrame(line->m_dwRecordToneFrame, line->m_listRecordTones.GetHead(), frame);
    if (line->m_dwRecordToneFrame == 0) line->m_listRecordTones.RemoveHead();
    return true;
}

void CDovAudioManager::SendConference(bool silent, const short* frame) {
    for (auto& node : m_mapLines) {
        TLineInfo* line = node.value;
        if (!line->m_bInConference) continue;
        short* buffer = NewFrame();
        if (buffer == nullptr) continue;
        if (!silent) std::memcpy(buffer, frame, kFrameBytes);
        if (!line->m_listConferenceFrames.IsEmpty()) {
            short* mix = line->m_listConferenceFrames.RemoveHead();
            KoMixSamples(buffer, buffer, mix, kFrameSamples);
            KoFree(&mix);
            SendFrame(line, buffer);
        } else if (!silent || m_bTransmitSilence ||
                   line->m_pMicrophoneVox->IsVoice(buffer, kFrameSamples, nullptr)) {
            SendFrame(line, buffer);
        } else {
            WithholdFrame(line);
            KoFree(&buffer);
        }
    }
}

void CDovAudioManager::SendFocused(short* frame, bool silent) {
    const bool sendable = m_dwFocusedLine != kNoLine && (!silent || m_bTransmitSilence);
    TLineInfo* line = FindLine(m_dwFocusedLine);
    if (line == nullptr) {
        KoFree(&frame);
        return;
    }
    // While the far end only gives early media, it hears silence from us.
    if (line->m_dwState == kStateSessionProgress) std::memcpy(frame, m_sSilentFrame, kFrameBytes);
    if (sendable &&
        (line->m_dwState == kStateConnected || line->m_dwState == kStateSessionProgress)) {
        SendFrame(line, frame);
        return;
    }
    WithholdFrame(line);
    KoFree(&frame);
}

void CDovAudioManager::SendFrame(TLineInfo* line, short* frame) {
    if (m_pCodecManager == nullptr) {
        KoFree(&frame);
        return;
    }
    m_pCodecManager->Encode(line->m_dwLine, frame, kFrameSamples, line->m_dwSkippedSamples);
    line->m_dwSkippedSamples = 0;
    // The next withheld frame starts a new silent stretch.
    line->m_bSilenceReported = 0;
}

void CDovAudioManager::WithholdFrame(TLineInfo* line) {
    // The encoder hears of each silent stretch once, at its start, so a part-filled packet
    // leaves at once and the next payload is marked as a new talk spurt.
    if (!line->m_bSilenceReported && m_pCodecManager != nullptr)
        m_pCodecManager->SilenceStarted(line->m_dwLine);
    line->m_bSilenceReported = 1;
    line->m_dwSkippedSamples += kFrameSamples;
}

HRESULT CDovAudioManager::RequestSilenceDetectionLevel(DWORD dwLevel) {
    if (m_bClosing) return S_OK;
    // A detector that cannot be made again leaves the old one in place (the capture path
    // needs one) and ends the walk.
    IKoVox* vox = NewMicrophoneVox(dwLevel);
    if (vox == nullptr) return S_OK;
    if (m_tSpeaker.m_pMicrophoneVox != nullptr) m_tSpeaker.m_pMicrophoneVox->Release();
    m_tSpeaker.m_pMicrophoneVox = vox;
    vox->ForceLastWasVoice(true, 0);
    for (auto& node : m_mapLines) {
        vox = NewMicrophoneVox(dwLevel);
        if (vox == nullptr) return S_OK;
        node.value->m_pMicrophoneVox->Release();
        node.value->m_pMicrophoneVox = vox;
        vox->ForceLastWasVoice(true, 0);
    }
    return S_OK;
}
