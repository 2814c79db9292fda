// CDovAudioManager: construction, lifetime phases, settings, the tick, the per-line records,
// the line states and the level reports.
#include "DovAudioManager.h"

#include "DovSettings.h"
#include "KoProxyRegistrar.h"

#include <new>

namespace {

// The ring override key is the one the handset host writes, spelt as the speaker's and the
// microphone's are.
constexpr char kRingOverrideKey[] = "settings:RingTemporyAudioDeviceIDOverride";
// At 8000 Hz this is 120 ms, or six 160-sample frames.
constexpr DWORD kForceVoiceSamples = 960;
constexpr DWORD kTickMs = 1000;
// A non-zero meter that nobody has set for longer than this is dropped to 0 by the tick, so a
// level does not stay displayed after its audio stops.
constexpr uint64_t kLevelTimeoutMs = 10000;
constexpr DWORD kStateRinging = 5;      // an incoming call rings
constexpr DWORD kStateDialingReady = 7; // an outgoing call waits for the audio manager

template <class I> I* LookupPeer(const char* key) {
    auto* peer = static_cast<I*>(KoGetProxyRegistrar()->LookupProxy(key));
    if (peer != nullptr) peer->Reference();
    return peer;
}

// Nulls the caller's pointer through the reference, so a second release does nothing. Phase 5 and
// the destructor both rely on that.
template <class I> void ReleasePeer(I*& peer) {
    if (peer != nullptr) peer->Unreference();
    peer = nullptr;
}

// The value passes through a signed integer, so a negative setting wraps: -1 becomes 4294967295.
// An upper limit, like the one on the panic fill, therefore catches negative values too.
DWORD SettingDword(const char* key, DWORD defaultValue) {
    return static_cast<DWORD>(DovGetSettingInt(key, static_cast<int32_t>(defaultValue)));
}

} // namespace

CDovAudioManager::CDovAudioManager() {
    BuildToneTables();
    InitDevice(m_tSpeaker, false);
    InitDevice(m_tRing, true);
}

CDovAudioManager::~CDovAudioManager() {
    // Phase 5 normally did all of this; a component released without it still frees all.
    m_bClosing = 1;
    StopDeviceTimer();
    CloseWaveDevices(m_tSpeaker);
    CloseWaveDevices(m_tRing);
    ReleasePeers();
    // The map holds bare pointers, so the lines are destroyed before the entries go. After a
    // normal phase 5 the map is already empty and the loop does nothing.
    for (auto& node : m_mapLines)
        DestroyLine(node.value);
    m_mapLines.RemoveAll();
    FreeMicrophoneTestFrames();
    DestroyClips();
    // Done does not make this call or the two below it, so they have work to do even after a
    // normal phase 5.
    FreeSounds();
    FreeDevice(m_tSpeaker);
    FreeDevice(m_tRing);
}

// Phase 1 only collects the peers; settings and the tick wait for phase 2. Every phase is passed
// on to the base class.
HRESULT CDovAudioManager::Init(int phase) {
    if (phase == 1) {
        m_pSIPProtocol = LookupPeer<IDovSIPProtocol>(KEYTEXT_IDovSIPProtocol);
        m_pCodecManager = LookupPeer<IDovCodecManager>(KEYTEXT_IDovCodecManager);
        m_pUI = LookupPeer<IDovSIPUI>(KEYTEXT_IDovSIPUI);
        m_pMurmur = LookupPeer<IDovMurmur>(KEYTEXT_IDovMurmur);
    } else if (phase == 2) {
        LoadAudioSettings();
        // A timer handed in through SetTimerForTest before this phase is kept.
        if (m_pTimer == nullptr) m_pTimer = KoGetTimer();
        m_dwTickTimerID = m_pTimer->SetTimer(&m_proxyIKoTimerSink, kTickMs, true);
    }
    return CKoLifeTime::Init(phase);
}

HRESULT CDovAudioManager::Done(int phase) {
    // The flag makes the teardown run once, however often phase 5 is announced.
    if (phase == 5 && !m_bClosing) {
        if (m_pTimer != nullptr && m_dwTickTimerID != 0) m_pTimer->KillTimer(m_dwTickTimerID);
        m_dwTickTimerID = 0;
        StopDeviceTimer();
        // Set once the timers are stopped and before anything is freed: from here on the line and
        // request calls return without touching the records.
        m_bClosing = 1;
        CloseWaveDevices(m_tSpeaker);
        CloseWaveDevices(m_tRing);
        ReleasePeers();
        for (auto& node : m_mapLines)
            DestroyLine(node.value);
        m_mapLines.RemoveAll();
        FreeMicrophoneTestFrames();
        // The clips go after the lines, because a line's m_pClip points into them without owning
        // them.
        DestroyClips();
    }
    return CKoLifeTime::Done(phase);
}

void CDovAudioManager::ReleasePeers() {
    ReleasePeer(m_pSIPProtocol);
    ReleasePeer(m_pCodecManager);
    ReleasePeer(m_pUI);
    ReleasePeer(m_pMurmur);
}

// Runs in phase 2 and again on each reload, so it has to work during a call. The silence hangover
// must be read before NewMicrophoneVox is called, which uses the member.
void CDovAudioManager::LoadAudioSettings() {
    m_bPushToTalk = DovGetSettingInt("settings:PushToTalk", 0) != 0;
    m_bPushToTalkSilenceSpeaker = DovGetSettingInt("settings:PushToTalkSilenceSpeaker", 0) != 0;
    // With push-to-talk off, a key still noted as pushed and the release counts must not linger,
    // and silencing the speaker is forced off whatever its own setting says.
    if (!m_bPushToTalk) {
        m_bTalkPushed = 0;
        m_tSpeaker.m_dwTalkReleaseFrames = 0;
        m_tRing.m_dwTalkReleaseFrames = 0;
        m_bPushToTalkSilenceSpeaker = 0;
    }
    m_bUseConcealment = DovGetSettingInt("settings:UseConcealment", 0) != 0;
    m_dwSilenceHangoverMs = SettingDword("settings:ThresholdSilenceUntilStopTransmitting", 500);
    m_dwUpdateMetersMs = SettingDword("settings:UpdateAudioMetersInMilliseconds", 500);
    m_bTransmitSilence = DovGetSettingInt("settings:TransmitSilence", 0) != 0;
    m_dwPlayPanicShortenMs = SettingDword("settings:PlayPanicShortenWhenAudioOkayFor", 3000);
    m_dwPlayIncreasePanicMs = SettingDword("settings:PlayIncreasePanicWhenSamplesBelow", 30);
    const char* panicKey = "settings:PlayPanicFillWhenBufferSamplesBelow";
    DWORD panicFill = SettingDword(panicKey, 80);
    // A value above 1000 ms is not used: its override is removed and the setting read again. With
    // 5000 in the override and nothing else set, the result is the default 80.
    if (panicFill > 1000) {
        DovRemoveSettingOverride(panicKey);
        panicFill = SettingDword(panicKey, 80);
    }
    // The setting is the floor the target comes back to; what a call learned is not kept,
    // or one bad path would make every later call late from its first word.
    for (TAudioDevice* device : {&m_tSpeaker, &m_tRing}) {
        device->m_dwPanicFillMs = panicFill;
        device->m_dwPanicFloorMs = panicFill;
    }
    m_dwPlayPanicFillConferenceMs =
        SettingDword("settings:PlayPanicFillConferenceWhenBufferSamplesBelow", 80);
    m_dwPlayIdealFillMs = SettingDword("settings:PlayIdealBufferSamplesFill", 210);
    m_dwDelayStopMs = SettingDword("settings:DelayStopAudioInMilliseconds", 0);
    IKoVox* vox = NewMicrophoneVox(SettingDword("settings:SilenceDetectionLevel", 75));
    // Without a detector the capture path cannot run: the old one stays when no new one
    // can be made.
    if (vox != nullptr) {
        // The old detector is released only once its replacement exists, so the pointer goes
        // straight from one usable detector to the next.
        if (m_tSpeaker.m_pMicrophoneVox != nullptr) m_tSpeaker.m_pMicrophoneVox->Release();
        m_tSpeaker.m_pMicrophoneVox = vox;
        vox->ForceLastWasVoice(true, kForceVoiceSamples);
    }
    // The default of 800 samples is 100 ms, five frames.
    m_dwKeyToneLength = SettingDword("settings:DTMFToneLengthInSamples", 800);
    LoadGainSettings(m_tSpeaker);
    LoadGainSettings(m_tRing);
}

// Converts the hangover from milliseconds to samples at 8 per millisecond: 500 ms gives 4000.
IKoVox* CDovAudioManager::NewMicrophoneVox(DWORD level) const {
    return KoCreateVox(static_cast<int>(m_dwSilenceHangoverMs * 8), static_cast<int>(level));
}

// Both the one-second timer and the 20 ms device timer end up here, so the slower jobs are paced
// by the clock and not by counting ticks. A closed speaker is first opened if something needs it;
// capture, playout and the meters run only with the speaker open.
HRESULT CDovAudioManager::NotifyTimeEvent(DWORD /*timerId*/, DWORD /*reason*/) {
    if (m_bClosing) return S_OK;
    const uint64_t now = Now();
    if (!m_tSpeaker.m_bOpen) {
        if (!DevicesNeeded()) {
            m_tSpeaker.ClearRetry();
            // A device lost during the call left the 20 ms timer running.
            if (m_dwDeviceTimerID != 0 && !m_tRing.m_bOpen) StopDeviceTimer();
        } else if (m_tSpeaker.m_qwRetryAt != 0) {
            // A device that went away during a call is tried again backing off.
            if (RetryDue(m_tSpeaker, now)) {
                ReopenSpeaker(now);
                UpdateRing();
            }
        } else if (now - m_qwLastOpenAttempt > 4000) {
            // Noted before the opening, so a failed attempt also waits: after one at 10000 ms,
            // this branch tries again only later than 14000 ms.
            m_qwLastOpenAttempt = now;
            OpenWaveDevices(m_tSpeaker);
            UpdateRing();
        }
        if (!m_tSpeaker.m_bOpen) return S_OK;
    } else {
        // CheckDevices and CheckIdle can each close the speaker, which is why m_bOpen is read
        // again after both.
        CheckDevices(m_tSpeaker, now);
        if (!m_tSpeaker.m_bOpen) return S_OK;
        UpdateRing();
        CheckIdle();
        if (!m_tSpeaker.m_bOpen) return S_OK;
    }
    ProcessWaveIn(m_tSpeaker);
    WriteWaveOut(m_tSpeaker, now, false);
    WriteWaveOut(m_tRing, now, false);
    SwitchMicrophoneTest(now);
    // Both intervals must be non-zero for clips during a call. The time check keeps this to about
    // once a second even when the tick comes every 20 ms.
    if (m_dwFirstDuringAdSeconds != 0 && m_dwDuringAdSeconds != 0 &&
        now - m_qwLastDuringAdCheck > 1000) {
        CheckDuringClip(now);
        m_qwLastDuringAdCheck = now;
    }
    if (m_dwReportedMicrophoneMeter != 0 || m_dwReportedSpeakerMeter != 0) {
        // The setter stamps a new time, and the test for a non-zero meter keeps the timeout from
        // firing again on a level already at 0.
        if (now - m_qwMicrophoneMeterTime > kLevelTimeoutMs && m_dwMicrophoneMeter != 0)
            SetMicrophoneLevel(0);
        if (now - m_qwSpeakerMeterTime > kLevelTimeoutMs && m_dwSpeakerMeter != 0)
            SetSpeakerLevel(0);
    }
    return S_OK;
}

// Besides lines and an audio test, a chosen end clip keeps the devices wanted, and so does sound
// already queued: m_qwLastFrameHeardAt lies in the future until the last frame has left the
// speaker.
bool CDovAudioManager::DevicesNeeded() const {
    return !m_mapLines.IsEmpty() || m_dwAudioTest != 0 || m_pEndClip != nullptr ||
           Now() < m_qwLastFrameHeardAt;
}

// The time is stamped even when the level is unchanged, so a steady level that keeps being set
// does not time out.
void CDovAudioManager::SetMicrophoneLevel(DWORD level) {
    m_dwMicrophoneMeter = level;
    m_qwMicrophoneMeterTime = Now();
    ReportLevels();
}

void CDovAudioManager::SetSpeakerLevel(DWORD level) {
    m_dwSpeakerMeter = level;
    m_qwSpeakerMeterTime = Now();
    ReportLevels();
}

void CDovAudioManager::ReportLevels() {
    if (m_pUI == nullptr) return;
    const uint64_t now = Now();
    // The first report passes at once; later ones need more than the interval. With 500 ms and a
    // pass at 1000, a call at 1500 is refused and one at 1501 goes through.
    if (m_bLevelsReported && now - m_qwLastLevelReport <= m_dwUpdateMetersMs) return;
    m_bLevelsReported = 1;
    // Stamped before the comparison below, so a pass that finds nothing changed also starts a new
    // interval.
    m_qwLastLevelReport = now;
    if (m_dwMicrophoneMeter == m_dwReportedMicrophoneMeter &&
        m_dwSpeakerMeter == m_dwReportedSpeakerMeter)
        return;
    m_dwReportedMicrophoneMeter = m_dwMicrophoneMeter;
    m_dwReportedSpeakerMeter = m_dwSpeakerMeter;
    m_pUI->NotifyLevels(m_dwSpeakerMeter, m_dwMicrophoneMeter);
}

// Gives null for kNoLine as well as for a line not started, so callers need one test for both.
CDovAudioManager::TLineInfo* CDovAudioManager::FindLine(DWORD dwLine) const {
    TLineInfo* line = nullptr;
    if (dwLine == kNoLine || !m_mapLines.Lookup(dwLine, line)) return nullptr;
    return line;
}

// Conferencing must be on, and either no line has the focus or the focused one belongs to the
// conference. A focus left on a stopped line finds no record and counts as not conferenced.
bool CDovAudioManager::IsConferenceMode() const {
    if (!m_bConferencing) return false;
    const TLineInfo* focused = FindLine(m_dwFocusedLine);
    return m_dwFocusedLine == kNoLine || (focused != nullptr && focused->m_bInConference);
}

// Accepts a half-built line, since Start hands one over when a detector or the concealment could
// not be made. It leaves the map alone, so the caller removes the entry, and it leaves m_pClip,
// which the line does not own.
void CDovAudioManager::DestroyLine(TLineInfo* line) {
    for (auto& node : line->m_mapPlayout)
        if (node.value1 != nullptr) KoFree(&node.value1);
    for (short*& frame : line->m_listConferenceFrames)
        KoFree(&frame);
    if (line->m_pSpeakerVox != nullptr) line->m_pSpeakerVox->Release();
    if (line->m_pMicrophoneVox != nullptr) line->m_pMicrophoneVox->Release();
    if (line->m_pConcealment != nullptr) line->m_pConcealment->Release();
    delete line;
}

// Returns S_OK even when no line was made; FindLine tells whether it exists. Starting a line twice
// leaves the running one untouched.
HRESULT CDovAudioManager::Start(DWORD dwLine) {
    if (m_bClosing || dwLine == kNoLine || FindLine(dwLine) != nullptr) return S_OK;
    // If this opening fails the line is still added, and the tick tries again because a line in
    // the map makes the devices needed.
    if (m_mapLines.IsEmpty()) OpenWaveDevices(m_tSpeaker);
    auto* line = new (std::nothrow) TLineInfo;
    if (line == nullptr) return S_OK;
    line->m_dwLine = dwLine;
    const int hangover = static_cast<int>(m_dwSilenceHangoverMs * 8);
    line->m_pSpeakerVox =
        KoCreateVox(hangover, DovGetSettingInt("settings:SpeakerSilenceDetectionLevel", 75));
    line->m_pMicrophoneVox =
        KoCreateVox(hangover, DovGetSettingInt("settings:SilenceDetectionLevel", 75));
    line->m_pConcealment = KoCreateConcealment(960, 6000);
    // All three objects or no line: SetState and RequestForceLastWasVoice use the line's
    // microphone detector without testing it for null.
    if (line->m_pSpeakerVox == nullptr || line->m_pMicrophoneVox == nullptr ||
        line->m_pConcealment == nullptr) {
        DestroyLine(line);
        return S_OK;
    }
    line->m_pMicrophoneVox->ForceLastWasVoice(true, kForceVoiceSamples);
    m_mapLines.InsertAt(dwLine, line);
    return S_OK;
}

HRESULT CDovAudioManager::Stop(DWORD dwLine) {
    TLineInfo* line = FindLine(dwLine);
    if (m_bClosing || line == nullptr) return S_OK;
    // Taken out of the map before it is destroyed, so no lookup can return a freed line; CheckIdle
    // then sees the lines that remain.
    m_mapLines.Remove(dwLine);
    DestroyLine(line);
    CheckIdle();
    return S_OK;
}

HRESULT CDovAudioManager::Focus(DWORD dwLine) {
    if (m_bClosing || dwLine == m_dwFocusedLine) return S_OK;
    // Read before the focus changes, for the comparison further down.
    const bool wasConference = IsConferenceMode();
    if (dwLine == kNoLine) {
        m_dwFocusedLine = kNoLine;
        return S_OK;
    }
    TLineInfo* line = FindLine(dwLine);
    if (line == nullptr) return S_OK;
    // Audio and tones stored so far are dropped, so the newly focused line starts with what
    // arrives from now on and not with a backlog.
    for (auto& node : line->m_mapPlayout)
        if (node.value1 != nullptr) KoFree(&node.value1);
    line->m_mapPlayout.RemoveAll();
    line->m_listPlayTones.RemoveAll();
    line->m_listRecordTones.RemoveAll();
    line->m_dwPlayToneFrame = 0;
    line->m_dwRecordToneFrame = 0;
    if (m_tSpeaker.m_pMicrophoneVox != nullptr)
        m_tSpeaker.m_pMicrophoneVox->ForceLastWasVoice(true, kForceVoiceSamples);
    m_dwFocusedLine = dwLine;
    // For example, with conferencing on, moving from no focus to a line outside the conference
    // turns the mode from true to false and triggers this.
    if (IsConferenceMode() != wasConference) ForceLinesToVoice(true);
    WriteWaveOut(m_tSpeaker, Now(), true);
    return S_OK;
}

HRESULT CDovAudioManager::SetState(DWORD dwLine, DWORD dwState) {
    TLineInfo* line = FindLine(dwLine);
    // A repeated state is ignored, so it cannot restart a clip or the ring from its beginning.
    if (m_bClosing || line == nullptr || line->m_dwState == dwState) return S_OK;
    line->m_dwState = dwState;
    if (dwState == kStateRinging) {
        m_dwRingToneSpeakerFrame = 0;
        m_dwRingToneRingFrame = 0;
        ChooseRingTone();
    } else if (dwState == kStateDialingReady) {
        // An advertisement may open the call; without one the call goes ahead at once.
        STVoxSoundClip* clip = ChooseClip(0);
        if (clip != nullptr) {
            // Hearing the clip and sending it advance separately, so each has its own position.
            // The SIP peer is not told at this point, unlike on the branch without a clip.
            line->m_pClip = clip;
            line->m_dwClipPlayFrame = 0;
            line->m_dwClipSendFrame = 0;
        } else if (m_pSIPProtocol != nullptr) {
            m_pSIPProtocol->NotifyAudioAdBeginPlayed(dwLine);
        }
    }
    if (dwState == 10 || dwState == 16) {
        // Chosen ahead of time and replaced on each entry to either state; null when no clip is
        // picked. While set, it keeps DevicesNeeded true even after the last line has gone.
        m_pEndClip = ChooseClip(2);
        m_dwEndClipFrame = 0;
    }
    if (dwState == 16 && line->m_qwConnectTime == 0) line->m_qwConnectTime = Now();
    if (dwState == 10 || dwState == 16) {
        if (dwLine == m_dwFocusedLine && m_tSpeaker.m_pMicrophoneVox != nullptr)
            m_tSpeaker.m_pMicrophoneVox->ForceLastWasVoice(true, kForceVoiceSamples);
        line->m_pMicrophoneVox->ForceLastWasVoice(true, kForceVoiceSamples);
    }
    return S_OK;
}

HRESULT CDovAudioManager::RequestMute(BYTE bMute) {
    if (!m_bClosing) m_bMute = bMute != 0;
    return S_OK;
}

HRESULT CDovAudioManager::RequestTalkPushed(BYTE bPushed) {
    if (m_bClosing) return S_OK;
    // Any non-zero value counts as pushed. The release counts restart on both press and release.
    m_bTalkPushed = bPushed != 0;
    m_tSpeaker.m_dwTalkReleaseFrames = 0;
    m_tRing.m_dwTalkReleaseFrames = 0;
    return S_OK;
}

HRESULT CDovAudioManager::RequestSpeakerVolumeLevel(DWORD dwPercent) {
    // Stored as given, with no limit applied here: 150 stays 150.
    if (!m_bClosing) m_dwSpeakerLevel = dwPercent;
    return S_OK;
}

HRESULT CDovAudioManager::RequestMicrophoneVolumeLevel(DWORD dwPercent) {
    if (!m_bClosing) m_dwMicrophoneLevel = dwPercent;
    return S_OK;
}

HRESULT CDovAudioManager::RequestEnableConferencing(BYTE bEnable) {
    if (m_bClosing) return S_OK;
    // Must come before m_bConferencing changes, because IsConferenceMode reads it. Enabling always
    // clears the focus; disabling keeps it when the focused line was outside the conference.
    if (bEnable || IsConferenceMode()) m_dwFocusedLine = kNoLine;
    m_bConferencing = bEnable != 0;
    // Every switch empties the conference, so lines have to be added again afterwards with
    // RequestEnableConferencingForLine, which does nothing while conferencing is off.
    for (auto& node : m_mapLines)
        node.value->m_bInConference = 0;
    return S_OK;
}

HRESULT CDovAudioManager::RequestEnableConferencingForLine(DWORD dwLine, BYTE bEnable) {
    TLineInfo* line = FindLine(dwLine);
    if (!m_bClosing && m_bConferencing && line != nullptr) line->m_bInConference = bEnable != 0;
    return S_OK;
}

HRESULT CDovAudioManager::RequestForceLastWasVoice(DWORD dwLine, BYTE bFlag) {
    TLineInfo* line = FindLine(dwLine);
    if (m_bClosing || line == nullptr) return S_OK;
    // The focused line has two detectors to set, the speaker record's and its own; other lines
    // have just their own.
    if (dwLine == m_dwFocusedLine && m_tSpeaker.m_pMicrophoneVox != nullptr)
        m_tSpeaker.m_pMicrophoneVox->ForceLastWasVoice(bFlag != 0, kForceVoiceSamples);
    line->m_pMicrophoneVox->ForceLastWasVoice(bFlag != 0, kForceVoiceSamples);
    return S_OK;
}

HRESULT CDovAudioManager::NotifyReloadSettings() {
    if (!m_bClosing) LoadAudioSettings();
    return S_OK;
}

HRESULT CDovAudioManager::NotifyVoxSettings(DWORD dwBeginAdOneIn, DWORD dwEndAdOneIn,
                                            DWORD dwFirstDuringAdSeconds, DWORD dwDuringAdSeconds) {
    if (m_bClosing) return S_OK;
    m_dwBeginAdOneIn = dwBeginAdOneIn;
    m_dwEndAdOneIn = dwEndAdOneIn;
    // A zero in either of these two intervals turns off the tick's check for clips during a call.
    m_dwFirstDuringAdSeconds = dwFirstDuringAdSeconds;
    m_dwDuringAdSeconds = dwDuringAdSeconds;
    return S_OK;
}

// Meant to run once per record, from the constructor: a second run would overwrite the gain
// controls without releasing them.
void CDovAudioManager::InitDevice(TAudioDevice& device, bool ring) {
    device.m_pOwner = this;
    device.m_bRingOnly = ring;
    device.m_cSpeakerIDKey = ring ? "settings:RingAudioDeviceID" : "settings:SpeakerAudioDeviceID";
    device.m_cSpeakerOverrideKey =
        ring ? kRingOverrideKey : "settings:SpeakerTemporyAudioDeviceIDOverride";
    // The ring record is output only, so its microphone keys simply repeat the ring device's.
    device.m_cMicrophoneIDKey =
        ring ? "settings:RingAudioDeviceID" : "settings:MicrophoneAudioDeviceID";
    device.m_cMicrophoneOverrideKey =
        ring ? kRingOverrideKey : "settings:MicrophoneTemporyAudioDeviceIDOverride";
    device.m_pSpeakerAgc = KoCreateAgc(0.8f);
    device.m_pMicrophoneAgc = KoCreateAgc(0.8f);
    LoadGainSettings(device);
}
