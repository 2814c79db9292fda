// CDovAudioManager, the sound device component: it opens the microphone, speaker and ring
// devices while anything needs them, polls them on its tick, hands each captured 20 ms frame
// to the codec manager, plays every line's decoded audio (mixed when lines are conferenced),
// and makes the tones, ring, audio tests and audio-message clips heard locally.
#pragma once
#include "DovIfaceIDovAudioManager.h"
#include "DovIfaceIDovCodecManager.h"
#include "DovIfaceIDovMurmur.h"
#include "DovIfaceIDovSIPProtocol.h"
#include "DovIfaceIDovSIPUI.h"
#include "DovInterfaceMap.h"
#include "KoLifeTime.h"
#include "KoList.h"
#include "KoListMap.h"
#include "KoSignalObjects.h"
#include "KoString.h"
#include "KoTimer.h"
#include "PlatformAudio.h"

// The sound backend that "settings:AudioBackend" names (SOFTDIAL_AUDIO winning): the audio
// manager opens its devices there, and the device menus list its devices. Any thread.
platform::AudioBackend* DovGetConfiguredAudioBackend();

// Constructed on the main thread before any component thread exists, with no arguments and
// without calling another component; its proxy declarations then bind it to its thread,
// where every call, tick and lifetime phase runs (no lock is taken). Released with
// Unreference.
class CDovAudioManager : public CKoLifeTime,
                         public IKoTimerSink,
                         public CKoNothingIDovAudioManager {
public:
    static constexpr DWORD kFrameSamples = 160; // [samples] one 20 ms frame at 8000 Hz
    static constexpr DWORD kNoLine = 0xFFFFFFFF;
    static constexpr DWORD kClipDone = 0xFFFFFFFF; // a clip position whose side has finished
    static constexpr DWORD kToneFrames = 30;       // frames in each call-progress tone table
    static constexpr DWORD kKeyToneFrames = 100;   // frames in each key tone table
    static constexpr DWORD kNoiseFrames = 7;
    static constexpr DWORD kMaxClipBytes = 4u << 20;  // larger clip files are refused
    static constexpr DWORD kMaxConferenceFrames = 25; // [frames] waiting per line, the oldest go
    static constexpr uint16_t kTestSound = 391;       // "INI" resources holding WAVE sounds
    static constexpr uint16_t kSecureOnSound = 393;
    static constexpr uint16_t kSecureOffSound = 394;
    static constexpr DWORD kWaveHeaderBytes = 44;
    static constexpr DWORD kFirstRetryMs = 1000;  // [ms] first wait after a device failed
    static constexpr DWORD kMaxRetryMs = 30000;   // [ms] the longest wait
    static constexpr DWORD kDeviceCheckMs = 1000; // [ms] between looks at the device list
    static constexpr DWORD kDeviceLostState = 3;  // audio state of a device that went away

    // A clip announced by the audio-message client; owned by m_mapClips until phase 5.
    struct STVoxSoundClip {
        GUID m_tGUID;
        DWORD m_dwKind = 0; // 2: a ring tone; else an advertisement
        DWORD m_dwWeight = 0;
        DWORD m_dwBeginPlays = 0, m_dwDuringPlays = 0, m_dwEndPlays = 0; // plays still allowed
        CKoString m_cPath;           // file in the clip cache: raw 16-bit 8000 Hz mono samples
        short* m_pSamples = nullptr; // KoAlloc block once loaded
        DWORD m_dwSamples = 0;       // [samples] whole 160-sample frames only
    };

    // Linear interpolation between the device rate and 8000 Hz, one block at a time.
    struct TRateConverter {
        DWORD m_dwRate = 8000;      // [Hz] the device's
        double m_dPosition = 1.0;   // between the previous and the current input sample
        double m_dStep = 1.0;       // input rate / output rate
        int32_t m_lPrevious = 0;    // sample × 65536
        int32_t m_lCurrent = 0;     // sample × 65536
        short* m_pOutput = nullptr; // KoAlloc block of m_dwCapacity samples, made on first use
        DWORD m_dwOutputCount = 0;  // [samples] held in m_pOutput
        DWORD m_dwCapacity = 0;     // [samples]

        void Reset();
        void Set(DWORD inRate, DWORD outRate);
        // Converts input until want output samples are held or the input is used up;
        // returns the input samples used. False-free: with no output block nothing is used.
        DWORD Convert(const short* input, DWORD count, DWORD want);
        // Hands the output block to the caller (who frees it with KoFree); null when none.
        short* TakeOutput();
        void Free();
    };

    // The speaker record (a speaker with a microphone) and the ring record (an output only).
    struct TAudioDevice {
        CDovAudioManager* m_pOwner = nullptr;
        IKoVox* m_pMicrophoneVox = nullptr; // speaker record only
        IKoAgc* m_pSpeakerAgc = nullptr;
        IKoAgc* m_pMicrophoneAgc = nullptr;
        BYTE m_bUseSpeakerAgc = 0;
        BYTE m_bUseMicrophoneAgc = 0;
        CKoString m_cSpeakerIDKey, m_cSpeakerOverrideKey, m_cMicrophoneIDKey,
            m_cMicrophoneOverrideKey;
        DWORD m_dwSpeakerID = platform::kAudioDefaultDevice;
        DWORD m_dwMicrophoneID = platform::kAudioDefaultDevice;
        BYTE m_bOpen = 0;
        BYTE m_bRingOnly = 0;
        platform::AudioStream* m_hWaveOut = nullptr;
        CKoList<platform::AudioBuffer*> m_listOutHeaders{10};
        CKoListMap<platform::AudioBuffer*, uint64_t> m_mapOutDone{307};
        platform::AudioStream* m_hWaveIn = nullptr;
        CKoList<platform::AudioBuffer*> m_listInHeaders{10};
        CKoListMap<platform::AudioBuffer*, uint64_t> m_mapInDone{307};
        // The playout target: how far ahead the later passes keep the speaker filled. It
        // starts at, and shrinks back to, m_dwPanicFloorMs; measured lateness raises it.
        uint64_t m_qwPanicTime = 0; // [ms] the target last rose (or last shrank a step)
        DWORD m_dwPanicFillMs = 0;  // [ms]
        DWORD m_dwPanicFloorMs = 0; // [ms]
        uint64_t m_qwIdleSince = 0; // [ms] 0: not noted
        // A device that went away or would not open is tried again at m_qwRetryAt, the wait
        // doubling from kFirstRetryMs to kMaxRetryMs, or as soon as the devices listed
        // change from m_dwCountsAtFailure; 0: no retry pending.
        uint64_t m_qwRetryAt = 0;      // [ms]
        DWORD m_dwRetryDelayMs = 0;    // [ms]
        DWORD m_dwCountsAtFailure = 0; // input count << 16 | output count
        uint64_t m_qwDeviceCheck = 0;  // [ms] devices last looked at
        void ClearRetry() {
            m_qwRetryAt = 0;
            m_dwRetryDelayMs = 0;
        }
        // Open on the default device because the configured one was missing: the configured
        // one is looked for again every kDeviceCheckMs.
        BYTE m_bFallback = 0;
        DWORD m_dwBlankSamples = 0;      // [samples] captured samples still to blank
        DWORD m_dwTalkReleaseFrames = 0; // frames since the push-to-talk key was let go
        DWORD m_dwCadenceFrame = 0, m_dwToneFrame = 0;
        TRateConverter m_tOutConverter; // 8000 Hz to the speaker rate
        TRateConverter m_tInConverter;  // microphone rate to 8000 Hz
    };

    // One started line; owned by m_mapLines.
    struct TLineInfo {
        IKoVox* m_pSpeakerVox = nullptr;
        IKoVox* m_pMicrophoneVox = nullptr;
        IKoConcealment* m_pConcealment = nullptr;
        DWORD m_dwLine = 0;
        CKoListMap2<unsigned long, short*, unsigned long> m_mapPlayout{17, 10};
        CKoList<short*> m_listConferenceFrames{10}; // 160-sample KoAlloc blocks
        DWORD m_dwDiscardSamples = 0;
        // The line's last stretch handed to Play and its length: the next one is late by
        // whatever it comes after more than that length.
        uint64_t m_qwLastArrival = 0;     // [ms] 0: none yet
        DWORD m_dwLastArrivalSamples = 0; // [samples]
        BYTE m_bLastArrivalVoice = 0;     // the speaker detector kept it
        DWORD m_dwPlayToneFrame = 0, m_dwRecordToneFrame = 0;
        uint64_t m_qwConnectTime = 0; // [ms] first reached state 16; 0 before
        uint64_t m_qwLastDuringAd = 0;
        STVoxSoundClip* m_pClip = nullptr; // not owned
        DWORD m_dwClipPlayFrame = 0, m_dwClipSendFrame = 0;
        CKoList<DWORD> m_listPlayTones{10}, m_listRecordTones{10};
        DWORD m_dwState = 0;
        BYTE m_bInConference = 0;
        DWORD m_dwSkippedSamples = 0; // captured samples not sent since the last Encode
        BYTE m_bSilenceReported = 1;
        BYTE m_bMixReady = 0;
        short m_sMixFrame[kFrameSamples] = {};
        DWORD m_dwSealwireMode = 0;
    };

    CDovAudioManager();

    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CDovAudioManager)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
    KO_INTERFACE_MAP_ENTRY(IDovAudioManager)

    // IKoLifeTime
    HRESULT Init(int phase) override;
    HRESULT Done(int phase) override;
    // IKoTimerSink: the tick, whichever timer fired.
    HRESULT NotifyTimeEvent(DWORD timerId, DWORD reason) override;
    // IDovAudioManager
    HRESULT Start(DWORD dwLine) override;
    HRESULT Stop(DWORD dwLine) override;
    HRESULT Focus(DWORD dwLine) override;
    HRESULT SetState(DWORD dwLine, DWORD dwState) override;
    HRESULT RequestMute(BYTE bMute) override;
    HRESULT RequestTalkPushed(BYTE bPushed) override;
    HRESULT RequestSpeakerVolumeLevel(DWORD dwPercent) override;
    HRESULT RequestMicrophoneVolumeLevel(DWORD dwPercent) override;
    HRESULT RequestSilenceDetectionLevel(DWORD dwLevel) override;
    HRESULT RequestEnableConferencing(BYTE bEnable) override;
    HRESULT RequestEnableConferencingForLine(DWORD dwLine, BYTE bEnable) override;
    HRESULT RequestForceLastWasVoice(DWORD dwLine, BYTE bFlag) override;
    HRESULT NotifyReloadSettings() override;
    HRESULT NotifyVoxSettings(DWORD dwBeginAdOneIn, DWORD dwEndAdOneIn,
                              DWORD dwFirstDuringAdSeconds, DWORD dwDuringAdSeconds) override;
    HRESULT Play(DWORD dwLine, short* pSamples, DWORD dwSamples) override;
    HRESULT PlayTone(DWORD dwLine, DWORD dwTone, BYTE bFlag) override;
    HRESULT RecordTone(DWORD dwLine, DWORD dwTone) override;
    HRESULT RequestAudioTest(DWORD dwTest) override;
    HRESULT NotifyAudioVoxAvailable(GUID guidClip, DWORD dwKind, DWORD dwWeight, DWORD dwBeginPlays,
                                    DWORD dwDuringPlays, DWORD dwEndPlays,
                                    const char* pszPath) override;
    HRESULT NotifySealwireAudioMode(DWORD dwLine, DWORD dwMode) override;

    // True when bytes hold a sound the component plays: a 44-byte WAVE header of mono
    // 16-bit PCM at 8000 Hz whose data chunk follows at once and fits in size [bytes].
    static bool IsPlayableWave(const BYTE* bytes, DWORD size);
    // The key table (0-11) that a tone number sounds as: 0-9 the digits, 10 star, 11 hash,
    // anything else key 1.
    static DWORD KeyIndexOf(DWORD dwTone);

    // Test seams, set before phase 2: the millisecond clock (default KoGetTickCount64),
    // the timer the tick is added to (default KoGetTimer()) and the sound devices (default
    // the backend that "settings:AudioBackend" and SOFTDIAL_AUDIO choose). Not owned.
    void SetClockForTest(uint64_t (*clock)()) { m_pfnClock = clock; }
    void SetTimerForTest(CKoTimer* timer) { m_pTimer = timer; }
    void SetAudioBackendForTest(platform::AudioBackend* backend) { m_pBackend = backend; }

    // State the tests look at (component thread).
    DWORD GetAudioState() const { return m_dwAudioState; }
    const TAudioDevice& GetSpeakerDevice() const { return m_tSpeaker; }
    const TAudioDevice& GetRingDevice() const { return m_tRing; }
    DWORD GetLineCount() const { return m_mapLines.GetCount(); }
    TLineInfo* FindLine(DWORD dwLine) const;
    bool HasDeviceTimer() const { return m_dwDeviceTimerID != 0; }
    DWORD GetAudioTest() const { return m_dwAudioTest; }
    DWORD GetFocusedLine() const { return m_dwFocusedLine; }
    STVoxSoundClip* FindClip(const GUID& guid) const;
    const STVoxSoundClip* GetRingToneClip() const { return m_pRingToneClip; }
    const STVoxSoundClip* GetEndClip() const { return m_pEndClip; }
    DWORD GetMicrophoneTestFrames() const { return m_listMicrophoneTestFrames.GetCount(); }
    const short* GetKeyToneFrame(DWORD key, DWORD frame) const { return m_sKeyTones[key][frame]; }
    const BYTE* GetSound(uint16_t id, DWORD* bytes) const;

protected:
    ~CDovAudioManager() override;

private:
    // Settings and lifetime (DovAudioManager.cpp).
    void LoadAudioSettings();
    void ReleasePeers();
    void DestroyLine(TLineInfo* line);
    bool IsConferenceMode() const;
    void SetMicrophoneLevel(DWORD level);
    void SetSpeakerLevel(DWORD level);
    void ReportLevels();
    uint64_t Now() const { return m_pfnClock(); }

    // Devices (DovAudioDevices.cpp).
    void InitDevice(TAudioDevice& device, bool ring);
    void LoadGainSettings(TAudioDevice& device);
    void FreeDevice(TAudioDevice& device);
    // The result of the opening; kOk also when the record has nothing to open.
    platform::AudioResult OpenWaveDevices(TAudioDevice& device);
    platform::AudioResult OpenStreams(TAudioDevice& device);
    platform::AudioBackend* Backend() const;
    // Devices listed now: input count << 16 | output count.
    DWORD DeviceCounts() const;
    void ScheduleRetry(TAudioDevice& device, uint64_t now);
    bool RetryDue(TAudioDevice& device, uint64_t now);
    // Open: the device went away, or the configured one came back.
    void CheckDevices(TAudioDevice& device, uint64_t now);
    void ReopenSpeaker(uint64_t now);
    void CloseWaveDevices(TAudioDevice& device);
    // Resets, reclaims and closes whatever streams the record holds.
    void CloseStreams(TAudioDevice& device);
    void ReclaimBuffers(TAudioDevice& device, bool output, bool all);
    void UpdateRing();
    void CheckIdle();
    bool DevicesNeeded() const;
    void StopDeviceTimer();
    void ForceLinesToVoice(bool dropConferenceFrames);

    // Playout (DovAudioPlayout.cpp).
    void WriteWaveOut(TAudioDevice& device, uint64_t now, bool force);
    // A stretch of the line arrived at now: lateness measured against the previous one
    // raises the speaker's playout target.
    void NoteArrival(TLineInfo* line, DWORD samples, uint64_t now);
    // Gain, volume and rate conversion of one frame, then into the device; false when the
    // write must stop for this round. The frame is consumed.
    bool WriteFrame(TAudioDevice& device, short* frame, DWORD& queued);
    // A new 160-sample KoAlloc frame to play, or null; must: the pass has to produce one.
    short* TakeFrame(TAudioDevice& device, bool must, bool low, DWORD queued, DWORD& ready);
    short* LineSource(TAudioDevice& device, bool must);
    short* Fallback(TAudioDevice& device, bool must);
    short* ConferenceMix(bool must, bool below, DWORD& ready);
    void FillFromPlayout(TLineInfo* line, short* frame);
    void FillMixFrame(TLineInfo* line);
    void AddConferenceFrame(TLineInfo* line, short* frame);
    static DWORD StoredSamples(const TLineInfo* line);
    static void FreePlayout(TLineInfo* line);

    // Tones, ring and the audio tests (DovAudioTones.cpp, DovAudioTuning.cpp).
    void BuildToneTables();
    void NoiseFrame(short* frame) const;
    void ProgressFrame(TAudioDevice& device, const short (*table)[kFrameSamples], short* frame);
    void KeyToneFrame(DWORD& counter, DWORD tone, short* frame);
    void RingbackCadence(TAudioDevice& device, short* frame);
    void BusyCadence(TAudioDevice& device, short* frame, DWORD on, DWORD period);
    void DoubleBeepCadence(TAudioDevice& device, short* frame);
    // False (nothing written, nothing advanced) when the sound is not loaded.
    bool SoundCadence(TAudioDevice& device, const BYTE* sound, DWORD bytes, short* frame);
    // The tone of a line state; false when the state has none (the fallback plays).
    bool StateTone(TAudioDevice& device, const TLineInfo* line, short* frame);
    void RingToneOrRingback(TAudioDevice& device, DWORD& position, short* frame);
    void CallWaitingTone(TAudioDevice& device, short* frame);
    short* TestSource(TAudioDevice& device, bool must, DWORD queued);
    void SwitchMicrophoneTest(uint64_t now);
    void CalibrationStep(DWORD level);
    void RecordTestFrame(short*& frame);
    void StopAudioTest();
    void LoadSound(uint16_t id, BYTE*& sound, DWORD& bytes);
    void FreeSounds();
    void FreeMicrophoneTestFrames();

    // Clips (DovAudioClips.cpp).
    void ChooseRingTone();
    STVoxSoundClip* ChooseClip(DWORD moment);
    bool LoadClip(STVoxSoundClip* clip);
    // Copies frame position of the clip into frame and advances position; true after its
    // last frame (position back at 0). An unloaded clip gives zeros and never ends.
    static bool ReadClipFrame(const STVoxSoundClip* clip, DWORD& position, short* frame);
    void ReadLineClip(TLineInfo* line, bool send, short* frame);
    void FinishLineClip(TLineInfo* line);
    void ReportPlayed(STVoxSoundClip* clip, DWORD moment);
    void ShowTextAd(const STVoxSoundClip* clip);
    // The end clip's next frame; queued [samples at rate Hz] are still ahead of it.
    void EndClipFrame(short* frame, DWORD queued, DWORD rate);
    // Notes that a last frame with queued [samples at rate Hz] ahead of it was written.
    void KeepOpenUntilHeard(DWORD queued, DWORD rate);
    void CheckDuringClip(uint64_t now);
    void DestroyClips();

    // Capture (DovAudioCapture.cpp).
    void ProcessWaveIn(TAudioDevice& device);
    bool QueueInputBuffers(TAudioDevice& device);
    void ProcessFrame(TAudioDevice& device, short* frame);
    // Puts the line's clip or in-band key tone in place of the captured frame; false when
    // the line sends neither.
    bool ReplaceWithOutgoing(TLineInfo* line, short* frame);
    void SendConference(bool silent, const short* frame);
    void SendFocused(short* frame, bool silent);
    void SendFrame(TLineInfo* line, short* frame);
    void WithholdFrame(TLineInfo* line);
    IKoVox* NewMicrophoneVox(DWORD level) const;

    IDovSIPProtocol* m_pSIPProtocol = nullptr;
    IDovCodecManager* m_pCodecManager = nullptr;
    IDovSIPUI* m_pUI = nullptr;
    IDovMurmur* m_pMurmur = nullptr;
    DWORD m_dwTickTimerID = 0;
    DWORD m_dwDeviceTimerID = 0;
    CKoTimer::CKoTimerThread* m_pDeviceTimerThread = nullptr;
    TAudioDevice m_tSpeaker;
    TAudioDevice m_tRing;
    DWORD m_dwFocusedLine = kNoLine;
    BYTE m_bClosing = 0;
    BYTE m_bMute = 0;
    BYTE m_bTransmitSilence = 0;
    DWORD m_dwSpeakerLevel = 100;    // [percent]
    DWORD m_dwMicrophoneLevel = 100; // [percent]
    short m_sSilentFrame[kFrameSamples] = {};
    short m_sNoiseFrames[kNoiseFrames][kFrameSamples] = {};
    short m_sKeyTones[12][kKeyToneFrames][kFrameSamples] = {};
    short m_sRingbackTone[kToneFrames][kFrameSamples] = {};
    short m_sBusyTone[kToneFrames][kFrameSamples] = {};
    short m_sDialTone[kToneFrames][kFrameSamples] = {};
    CKoListMap<unsigned long, TLineInfo*> m_mapLines{17, 10};
    uint64_t m_qwLastOpenAttempt = 0; // [ms]
    BYTE m_bPushToTalk = 0, m_bTalkPushed = 0, m_bPushToTalkSilenceSpeaker = 0,
         m_bUseConcealment = 0;
    DWORD m_dwSilenceHangoverMs = 500;
    uint64_t m_qwLastLevelReport = 0;
    DWORD m_dwMicrophoneMeter = 0, m_dwSpeakerMeter = 0;
    DWORD m_dwReportedMicrophoneMeter = 0, m_dwReportedSpeakerMeter = 0;
    BYTE m_bLevelsReported = 0;
    uint64_t m_qwMicrophoneMeterTime = 0, m_qwSpeakerMeterTime = 0;
    DWORD m_dwUpdateMetersMs = 500;
    DWORD m_dwPlayIncreasePanicMs = 30, m_dwPlayPanicFillConferenceMs = 180;
    DWORD m_dwPlayIdealFillMs = 210, m_dwPlayPanicShortenMs = 20000;
    BYTE m_bConferencing = 0;
    DWORD m_dwDelayStopMs = 0;
    DWORD m_dwKeyToneLength = 800;
    DWORD m_dwMeterSkipFrames = 0, m_dwCalibrationFrames = 0, m_dwCalibrationLevel = 0;
    DWORD m_dwAudioTest = 0;
    BYTE m_bAudioTestOn = 0, m_bMicrophoneTestRecording = 0;
    uint64_t m_qwMicrophoneTestPhase = 0;           // [ms]
    CKoList<short*> m_listMicrophoneTestFrames{10}; // 160-sample KoAlloc blocks
    DWORD m_dwAudioState = 6;
    BYTE* m_pTestSound = nullptr; // KoAlloc blocks of the WAVE resources, null when not loaded
    DWORD m_dwTestSoundBytes = 0;
    BYTE* m_pSecureOnSound = nullptr;
    DWORD m_dwSecureOnSoundBytes = 0;
    BYTE* m_pSecureOffSound = nullptr;
    DWORD m_dwSecureOffSoundBytes = 0;
    DWORD m_dwBeginAdOneIn = 0, m_dwEndAdOneIn = 0, m_dwFirstDuringAdSeconds = 0,
          m_dwDuringAdSeconds = 0;
    STVoxSoundClip* m_pRingToneClip = nullptr; // not owned
    DWORD m_dwRingToneSpeakerFrame = 0, m_dwRingToneRingFrame = 0;
    STVoxSoundClip* m_pEndClip = nullptr; // not owned; waits for the last line to go
    DWORD m_dwEndClipFrame = 0;
    // [ms] when the last frame of the end clip or of the ring-tone preview leaves the
    // speaker; the devices stay open until then.
    uint64_t m_qwLastFrameHeardAt = 0;
    uint64_t m_qwLastDuringAd = 0, m_qwLastDuringAdCheck = 0; // [ms]
    CKoListMap<GUID, STVoxSoundClip*> m_mapClips{17, 10};

    uint64_t (*m_pfnClock)() = KoGetTickCount64;
    CKoTimer* m_pTimer = nullptr;                 // null: KoGetTimer()
    platform::AudioBackend* m_pBackend = nullptr; // null: chosen at each opening
};
