// CDovAudioManager: the playout. Decoded audio waits per line in arrival order; each write
// keeps the speaker about the ideal fill ahead with received audio, clips and key tones, and
// pads down to the panic fill with tones or comfort noise; conferenced lines are mixed for
// the speaker and, without their own share, for each party's outgoing audio.
#include "DovAudioManager.h"

#include "KoCodec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kFrameBytes = CDovAudioManager::kFrameSamples * sizeof(short);
constexpr DWORD kFlushSamples = 4000;    // a line holding this much is flushed, not played late
constexpr DWORD kKeyToneDiscard = 16480; // [samples] received audio dropped under a key tone
constexpr DWORD kPanicStepMs = 10;
// Once the path has been clean for the shorten time, the target comes down a step this often.
constexpr uint64_t kShrinkStepMs = 250;
// A stretch later than this is the sender pausing (silence suppression), not jitter.
constexpr uint64_t kPauseMs = 400;
// How long a wait for late speech is filled from what came before; after that, comfort noise.
constexpr uint64_t kConcealWaitMs = 100;

// Process-wide, so arrival numbers stay unique across components and never repeat.
std::atomic<uint32_t> g_dwArrival{0};

short* NewFrame() {
    return static_cast<short*>(KoAlloc(kFrameBytes));
}

bool IsIncoming(DWORD state) {
    return state >= 3 && state <= 5;
}

} // namespace

DWORD CDovAudioManager::StoredSamples(const TLineInfo* line) {
    DWORD total = 0;
    for (const auto& node : line->m_mapPlayout)
        total += node.value2;
    return total;
}

void CDovAudioManager::FreePlayout(TLineInfo* line) {
    for (auto& node : line->m_mapPlayout)
        if (node.value1 != nullptr) KoFree(&node.value1);
    line->m_mapPlayout.RemoveAll();
}

HRESULT CDovAudioManager::Play(DWORD dwLine, short* pSamples, DWORD dwSamples) {
    TLineInfo* line = FindLine(dwLine);
    bool keep = !m_bClosing && dwSamples != 0 && (pSamples != nullptr || m_bUseConcealment) &&
                line != nullptr;
    uint32_t arrival = 0;
    if (keep) {
        arrival = ++g_dwArrival;
        keep = IsConferenceMode() ? line->m_bInConference != 0 : dwLine == m_dwFocusedLine;
    }
    // Silence the detector drops below still tells when the stream arrives.
    if (keep) NoteArrival(line, dwSamples, Now());
    if (keep && pSamples != nullptr) {
        int level = 0;
        keep = line->m_pSpeakerVox->IsVoice(pSamples, static_cast<int>(dwSamples), &level);
        SetSpeakerLevel(static_cast<DWORD>(std::max(level, 0)));
        line->m_bLastArrivalVoice = keep ? 1 : 0;
    }
    if (!keep) {
        if (pSamples != nullptr) KoFree(&pSamples);
        return S_OK;
    }
    try {
        line->m_mapPlayout.InsertAt(arrival, pSamples, dwSamples);
    } catch (const std::bad_alloc&) {
        if (pSamples != nullptr) KoFree(&pSamples);
        return S_OK;
    }
    WriteWaveOut(m_tSpeaker, Now(), false);
    if (StoredSamples(line) >= kFlushSamples) FreePlayout(line);
    return S_OK;
}

void CDovAudioManager::NoteArrival(TLineInfo* line, DWORD samples, uint64_t now) {
    const uint64_t last = line->m_qwLastArrival;
    const uint64_t expected = line->m_dwLastArrivalSamples / 8;
    line->m_qwLastArrival = now;
    line->m_dwLastArrivalSamples = samples;
    if (last == 0 || now < last) return;
    const uint64_t gap = now - last;
    if (gap <= expected || gap >= kPauseMs) return;
    // Meanwhile the speaker was padded by as much: a target that far ahead of the floor
    // would have had this stretch waiting in time, so the next one this late will.
    TAudioDevice& device = m_tSpeaker;
    const uint64_t late = gap - expected;
    if (late < kPanicStepMs) return;
    const uint64_t want =
        device.m_dwPanicFloorMs + (late + kPanicStepMs - 1) / kPanicStepMs * kPanicStepMs;
    device.m_qwPanicTime = now;
    if (want > device.m_dwPanicFillMs)
        device.m_dwPanicFillMs = static_cast<DWORD>(
            std::min<uint64_t>(want, std::max(m_dwPlayIdealFillMs, device.m_dwPanicFloorMs)));
}

void CDovAudioManager::WriteWaveOut(TAudioDevice& device, uint64_t now, bool force) {
    if (!device.m_bOpen || device.m_hWaveOut == nullptr) return;
    ReclaimBuffers(device, true, false);
    DWORD queued = 0;
    for (platform::AudioBuffer* buffer : device.m_listOutHeaders)
        queued += buffer->dwSamples;
    const DWORD rate = device.m_tOutConverter.m_dwRate;
    const DWORD k = rate / 1000;
    if (!force && queued <= k * m_dwPlayIncreasePanicMs) {
        // The speaker itself nearly ran dry: the writes come too late for this target.
        if (device.m_dwPanicFillMs < std::max(m_dwPlayIdealFillMs, device.m_dwPanicFloorMs))
            device.m_dwPanicFillMs += kPanicStepMs;
        device.m_qwPanicTime = now;
    } else if (device.m_qwPanicTime + m_dwPlayPanicShortenMs < now &&
               device.m_dwPanicFillMs > device.m_dwPanicFloorMs) {
        // Clean for the shorten time: down a step now and every kShrinkStepMs while it
        // stays clean. Only the padding follows the target, so what is queued drains in
        // the silences the detector drops, never by cutting received audio.
        device.m_dwPanicFillMs -=
            std::min(device.m_dwPanicFillMs - device.m_dwPanicFloorMs, kPanicStepMs);
        device.m_qwPanicTime =
            now - std::min<uint64_t>(now, m_dwPlayPanicShortenMs) + kShrinkStepMs;
    }
    // The rate itself, not k: true whenever the panic fill is above 0.
    bool low = static_cast<uint64_t>(queued) < static_cast<uint64_t>(rate) * device.m_dwPanicFillMs;
    DWORD ready = 0;
    // First pass: what there is to play, up to the ideal fill.
    bool later = false;
    while (queued < k * m_dwPlayIdealFillMs) {
        short* frame = TakeFrame(device, false, low, queued, ready);
        if (frame == nullptr) {
            later = queued < k * device.m_dwPanicFillMs;
            break;
        }
        if (!WriteFrame(device, frame, queued)) return;
    }
    if (!later) return;
    // Later passes: tones or noise, only down to the panic fill.
    low = true;
    while (queued < k * device.m_dwPanicFillMs) {
        short* frame = TakeFrame(device, low, low, queued, ready);
        if (frame == nullptr || !WriteFrame(device, frame, queued)) return;
    }
}

bool CDovAudioManager::WriteFrame(TAudioDevice& device, short* frame, DWORD& queued) {
    if (m_bTalkPushed && m_bPushToTalkSilenceSpeaker) std::memset(frame, 0, kFrameBytes);
    if (device.m_bUseSpeakerAgc && device.m_pSpeakerAgc != nullptr)
        device.m_pSpeakerAgc->Process(frame, kFrameSamples);
    if (!device.m_bRingOnly && m_dwSpeakerLevel != 100) {
        // Saturated: a level above 100 % must not wrap loud samples round.
        for (DWORD i = 0; i < kFrameSamples; ++i) {
            const int64_t v = static_cast<int64_t>(frame[i]) * m_dwSpeakerLevel / 100;
            frame[i] = static_cast<short>(std::clamp<int64_t>(v, -32768, 32767));
        }
    }
    DWORD samples = kFrameSamples;
    TRateConverter& converter = device.m_tOutConverter;
    if (converter.m_dwRate != 8000) {
        const DWORD perMs = converter.m_dwRate / 1000;
        converter.Convert(frame, kFrameSamples, kFrameSamples / 8 * perMs + perMs);
        KoFree(&frame);
        samples = converter.m_dwOutputCount;
        frame = converter.TakeOutput();
        if (frame == nullptr || samples == 0) {
            if (frame != nullptr) KoFree(&frame);
            return false;
        }
    }
    auto* buffer = new (std::nothrow) platform::AudioBuffer;
    if (buffer == nullptr) {
        KoFree(&frame);
        return false;
    }
    buffer->pSamples = frame;
    buffer->dwSamples = samples;
    buffer->pUser = frame;
    platform::AudioStream* stream = device.m_hWaveOut;
    if (stream->Prepare(buffer) != platform::AudioResult::kOk) {
        KoFree(&buffer->pSamples);
        delete buffer;
        return false;
    }
    // A buffer the device did not take would never be finished and would hold up every
    // later one in the reclaim, so it goes at once.
    if (stream->Queue(buffer) != platform::AudioResult::kOk) {
        stream->Unprepare(buffer);
        KoFree(&buffer->pSamples);
        delete buffer;
        return false;
    }
    device.m_listOutHeaders.AddTail(buffer);
    queued += samples;
    return true;
}

short* CDovAudioManager::TakeFrame(TAudioDevice& device, bool must, bool low, DWORD queued,
                                   DWORD& ready) {
    if (device.m_bRingOnly) {
        if (!low) return nullptr;
        short* frame = NewFrame();
        if (frame != nullptr) RingToneOrRingback(device, m_dwRingToneRingFrame, frame);
        return frame;
    }
    if (m_bAudioTestOn) return TestSource(device, must, queued);
    if (m_mapLines.IsEmpty()) {
        if (!must) return nullptr;
        short* frame = NewFrame();
        if (frame == nullptr) return nullptr;
        if (m_pEndClip != nullptr)
            EndClipFrame(frame, queued, device.m_tOutConverter.m_dwRate);
        else
            NoiseFrame(frame);
        return frame;
    }
    if (IsConferenceMode()) {
        const DWORD k = device.m_tOutConverter.m_dwRate / 1000;
        return ConferenceMix(must, queued < k * m_dwPlayPanicFillConferenceMs, ready);
    }
    return LineSource(device, must);
}

short* CDovAudioManager::LineSource(TAudioDevice& device, bool must) {
    TLineInfo* line = FindLine(m_dwFocusedLine);
    if (line == nullptr) return Fallback(device, must);
    if (line->m_pClip != nullptr && line->m_dwClipPlayFrame != kClipDone) {
        short* frame = NewFrame();
        if (frame != nullptr) ReadLineClip(line, false, frame);
        return frame;
    }
    if (!line->m_listPlayTones.IsEmpty()) {
        short* frame = NewFrame();
        if (frame == nullptr) return nullptr;
        if (line->m_dwPlayToneFrame == 0) line->m_dwDiscardSamples = kKeyToneDiscard;
        KeyToneFrame(line->m_dwPlayToneFrame, line->m_listPlayTones.GetHead(), frame);
        if (line->m_dwPlayToneFrame == 0) line->m_listPlayTones.RemoveHead();
        // What arrives under a local key tone is the far end's echo of it: dropped.
        while (line->m_dwDiscardSamples > 0 && !line->m_mapPlayout.IsEmpty()) {
            auto* oldest = line->m_mapPlayout.GetHeadPosition();
            line->m_dwDiscardSamples -=
                std::min<DWORD>(line->m_dwDiscardSamples, static_cast<DWORD>(oldest->value2));
            if (oldest->value1 != nullptr) KoFree(&oldest->value1);
            line->m_mapPlayout.RemoveAt(oldest);
        }
        return frame;
    }
    if (StoredSamples(line) >= kFrameSamples) {
        short* frame = NewFrame();
        if (frame == nullptr) return nullptr;
        FillFromPlayout(line, frame);
        CallWaitingTone(device, frame);
        return frame;
    }
    if (!must) return nullptr;
    short* frame = NewFrame();
    if (frame == nullptr) return nullptr;
    const uint64_t now = Now();
    if (m_bUseConcealment && line->m_bLastArrivalVoice && now >= line->m_qwLastArrival &&
        now - line->m_qwLastArrival < kConcealWaitMs) {
        // Speech is late, not over: the wait sounds like a lost stretch would, not like the
        // hiss of an empty line.
        line->m_pConcealment->Conceal(frame, kFrameSamples);
        return frame;
    }
    if (StateTone(device, line, frame)) return frame;
    KoFree(&frame);
    return Fallback(device, must);
}

void CDovAudioManager::FillFromPlayout(TLineInfo* line, short* frame) {
    DWORD filled = 0;
    while (filled < kFrameSamples && !line->m_mapPlayout.IsEmpty()) {
        auto* entry = line->m_mapPlayout.GetHeadPosition();
        const DWORD n = std::min<DWORD>(entry->value2, kFrameSamples - filled);
        if (entry->value1 == nullptr) {
            line->m_pConcealment->Conceal(frame + filled, n);
        } else {
            if (m_bUseConcealment) line->m_pConcealment->Store(entry->value1, n);
            std::memcpy(frame + filled, entry->value1, n * sizeof(short));
        }
        filled += n;
        entry->value2 -= n;
        if (entry->value2 == 0) {
            if (entry->value1 != nullptr) KoFree(&entry->value1);
            line->m_mapPlayout.RemoveAt(entry);
        } else if (entry->value1 != nullptr) {
            std::memmove(entry->value1, entry->value1 + n, entry->value2 * sizeof(short));
        }
    }
}

void CDovAudioManager::CallWaitingTone(TAudioDevice& device, short* frame) {
    bool any = false;
    bool every = true;
    for (const auto& node : m_mapLines) {
        const bool incoming = IsIncoming(node.value->m_dwState);
        any = any || incoming;
        every = every && incoming;
    }
    if (!any) return;
    short tone[kFrameSamples];
    if (every)
        RingbackCadence(device, tone);
    else
        DoubleBeepCadence(device, tone);
    KoMixSamples(frame, frame, tone, kFrameSamples);
}

short* CDovAudioManager::Fallback(TAudioDevice& device, bool must) {
    if (!must) return nullptr;
    short* frame = NewFrame();
    if (frame == nullptr) return nullptr;
    bool any = false;
    bool every = true;
    for (const auto& node : m_mapLines) {
        const bool incoming = IsIncoming(node.value->m_dwState);
        any = any || incoming;
        every = every && incoming;
    }
    if (!any)
        NoiseFrame(frame);
    else if (every)
        RingToneOrRingback(device, m_dwRingToneSpeakerFrame, frame);
    else
        DoubleBeepCadence(device, frame);
    return frame;
}

short* CDovAudioManager::ConferenceMix(bool must, bool below, DWORD& ready) {
    if (m_mapLines.IsEmpty()) return must ? NewFrame() : nullptr;
    DWORD members = 0;
    DWORD readyNow = 0;
    for (auto& node : m_mapLines) {
        TLineInfo* line = node.value;
        if (!line->m_bInConference) continue;
        ++members;
        line->m_bMixReady = StoredSamples(line) >= kFrameSamples;
        if (line->m_bMixReady) ++readyNow;
    }
    if (readyNow == 0) return must ? NewFrame() : nullptr;
    if (readyNow < members) {
        // A silent party (its audio dropped by its detector) holds the mix back until the
        // speaker runs low.
        if (!must && !below) return nullptr;
        if (ready == 0) {
            ready = readyNow;
        } else if (ready != readyNow) {
            ready = readyNow;
            if (!must) return nullptr;
        }
    }
    short* output = NewFrame();
    if (output == nullptr) return nullptr;
    for (auto& node : m_mapLines) {
        TLineInfo* line = node.value;
        if (!line->m_bInConference || !line->m_bMixReady) continue;
        FillMixFrame(line);
        KoMixSamples(output, output, line->m_sMixFrame, kFrameSamples);
    }
    // Each party's outgoing audio gets the others' share, never its own.
    for (auto& node : m_mapLines) {
        TLineInfo* member = node.value;
        if (!member->m_bInConference) continue;
        short* mix = NewFrame();
        if (mix == nullptr) continue;
        bool contributed = false;
        for (auto& other : m_mapLines) {
            TLineInfo* party = other.value;
            if (party == member || !party->m_bInConference || !party->m_bMixReady) continue;
            KoMixSamples(mix, mix, party->m_sMixFrame, kFrameSamples);
            contributed = true;
        }
        if (contributed)
            AddConferenceFrame(member, mix);
        else
            KoFree(&mix);
    }
    return output;
}

void CDovAudioManager::FillMixFrame(TLineInfo* line) {
    DWORD filled = 0;
    while (filled < kFrameSamples && !line->m_mapPlayout.IsEmpty()) {
        auto* entry = line->m_mapPlayout.GetHeadPosition();
        if (entry->value1 == nullptr) {
            auto* made = static_cast<short*>(KoAlloc(entry->value2 * sizeof(short)));
            if (made == nullptr) break;
            line->m_pConcealment->Conceal(made, entry->value2);
            entry->value1 = made;
        }
        // The whole remainder is history for the concealment, here whatever the setting.
        line->m_pConcealment->Store(entry->value1, entry->value2);
        const DWORD n = std::min<DWORD>(entry->value2, kFrameSamples - filled);
        std::memcpy(line->m_sMixFrame + filled, entry->value1, n * sizeof(short));
        filled += n;
        entry->value2 -= n;
        if (entry->value2 == 0) {
            KoFree(&entry->value1);
            line->m_mapPlayout.RemoveAt(entry);
        } else {
            std::memmove(entry->value1, entry->value1 + n, entry->value2 * sizeof(short));
        }
    }
    if (filled < kFrameSamples)
        std::memset(line->m_sMixFrame + filled, 0, (kFrameSamples - filled) * sizeof(short));
}

void CDovAudioManager::AddConferenceFrame(TLineInfo* line, short* frame) {
    // One mix is added per round and one taken per captured frame; when the two clocks drift
    // apart the oldest mixes go, so the delay they add stays bounded.
    while (line->m_listConferenceFrames.GetCount() >= kMaxConferenceFrames) {
        short* oldest = line->m_listConferenceFrames.RemoveHead();
        KoFree(&oldest);
    }
    try {
        line->m_listConferenceFrames.AddTail(frame);
    } catch (const std::bad_alloc&) {
        KoFree(&frame);
    }
}
