// CDovMurmur, the Murmur audio-message client: it connects to a Murmur server only while it has
// business there, fetches the play list of short clips (announcements, advertisements, ring
// tones) with their text messages, reports the plays, downloads the missing clips into the
// local clip cache and hands finished clips to the audio manager.
#pragma once
#include "DovIfaceIDovAudioManager.h"
#include "DovIfaceIDovMurmur.h"
#include "DovIfaceIDovSIPUI.h"
#include "DovInterfaceMap.h"
#include "KoAudioCodec.h"
#include "KoConnectionServer.h"
#include "KoConnectionSink.h"
#include "KoLifeTime.h"
#include "KoList.h"
#include "KoListMap.h"
#include "KoNumberOccurranceTracker.h"
#include "KoSocketBuffer.h"
#include "KoTimer.h"
#include "PlatformFiles.h"

#include <cstdint>

class CKoMarshalMessage;
class CKoReceivedFrame;

// Connection states: 0 idle (no connection, or a connect under way), 1 connected (Version and
// Hello sent), 2 the server's Version received (Ready sent), 3 ready (play list asked for;
// play list, reports, downloads and pings).
enum EDovMurmurState : DWORD {
    eMurmurIdle = 0,
    eMurmurConnected = 1,
    eMurmurGotVersion = 2,
    eMurmurReady = 3,
};

// Constructed on the main thread before any component thread exists, with no arguments and
// without calling another component; its proxy declarations then bind it to its thread,
// where every call, socket event, timer event, file operation and lifetime phase runs. No
// lock of its own. Released with Unreference.
class CDovMurmur : public CKoLifeTime,
                   public IKoTimerSink,
                   public CKoNothingIKoConnectionSink,
                   public IDovMurmur {
public:
    // Clip types and server file formats.
    static constexpr DWORD kTypeRingTone = 2;
    static constexpr DWORD kFormatULaw = 0;        // 8-bit mu-law at 8000 Hz, 160-byte frames
    static constexpr DWORD kFormatGSM = 3;         // GSM 06.10, 33-byte frames
    static constexpr DWORD kComplete = 0xFFFFFFFF; // bytes downloaded of a clip in the cache
    // Bytes of one decoded 20 ms frame in a clip file (160 samples, 16-bit little-endian).
    static constexpr DWORD kClipFrameBytes = 320;
    // The largest clip file taken [bytes]: the most the audio manager reads of a clip.
    static constexpr uint64_t kMaxClipFileBytes = 4u << 20;
    // Bytes of the clip file that a server file of size bytes decodes into (whole frames).
    static uint64_t DecodedClipSize(DWORD format, DWORD size);

    // One clip of the play list; owned by the play-list map.
    struct STPlayListEntry {
        STPlayListEntry() = default;
        ~STPlayListEntry(); // releases the decoder, aborts a download (partial file deleted)
        STPlayListEntry(const STPlayListEntry&) = delete;
        STPlayListEntry& operator=(const STPlayListEntry&) = delete;

        GUID m_tGroupID{};
        GUID m_tFileID{}; // key of the map; names the cache file
        bool m_bStale = false;
        CKoString m_cFriendlyName;
        DWORD m_dwType = 0;
        DWORD m_dwFormat = 0;
        DWORD m_dwSize = 0; // of the server's file [bytes]
        DWORD m_dwWeight = 0;
        DWORD m_dwPlaysRemaining[3] = {0, 0, 0}; // beginning, during, end
        DWORD m_dwBytesDownloaded = 0;           // of the server's file; kComplete when cached
        bool m_bRequestOutstanding = false;
        GUID m_tRequestID{};
        BYTE* m_pPartialFrame = nullptr; // KoAlloc block of 160 bytes, or null
        DWORD m_dwPartialFill = 0;
        platform::FileWriter m_file; // the open partial file
        CKoString m_cPath;           // partial file while downloading, clip when complete
        IKoAudioCodec* m_pDecoder = nullptr;
        DWORD m_dwPlaysToReport[3] = {0, 0, 0}; // beginning, during, end
        CKoString m_cMessageText;
        CKoString m_cMessageURL;
        DWORD m_dwMessageDisplayTime = 0; // [s]
        DWORD m_dwMessageFlags = 0;

        bool IsComplete() const { return m_dwBytesDownloaded == kComplete; }
        // Ends a download in progress: decoder, partial frame and file go, the partial file
        // is deleted, and the clip starts again from offset 0.
        void AbortDownload();
    };
    using CPlayList = CKoListMap<GUID, STPlayListEntry*>;

    CDovMurmur();

    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CDovMurmur)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
    KO_INTERFACE_MAP_ENTRY(IKoConnectionSink)
    KO_INTERFACE_MAP_ENTRY(IDovMurmur)

    // ---- IKoLifeTime: phase 1 finds the peers, 2 reads the settings and starts the timer,
    // 5 reports, says goodbye and lets everything go.
    HRESULT Init(int phase) override;
    HRESULT Done(int phase) override;

    // ---- IKoTimerSink: every event runs one tick.
    HRESULT NotifyTimeEvent(DWORD timerId, DWORD reason) override;

    // ---- IKoConnectionSink (buffers belong to the method)
    HRESULT OnConnection(DWORD id) override;
    HRESULT OnDataArrived(DWORD id, BYTE* data, DWORD length) override;
    HRESULT OnPacketArrivedFrom(DWORD id, CKoIPAddress from, BYTE* data, DWORD length) override;
    HRESULT OnDataSendReady(DWORD id) override;
    HRESULT OnClose(DWORD id) override;

    // ---- IDovMurmur
    HRESULT NotifyReloadSettings() override;
    HRESULT NotifyKeepAliveDurationOkay(DWORD milliseconds) override;
    HRESULT NotifyLinesActive(DWORD lines) override;
    HRESULT NotifyReportPlayed(GUID file, DWORD begin, DWORD during, DWORD end) override;
    HRESULT NotifyDisplayTextAd(GUID file) override;

    // ---- state, for diagnostics and tests (component thread)
    DWORD GetState() const { return m_dwState; }
    const CPlayList& GetPlayList() const { return m_mapPlayList; }
    bool IsPlayListReceived() const { return m_bPlayListReceived; }
    DWORD GetServerCount() const { return m_listServers.GetCount(); }
    const CKoIPAddress& GetCurrentServer() const { return m_addrServer; }
    uint64_t GetIdleSince() const { return m_ullIdleSince; }

    // The cache folder's path (canonical, '/' separated).
    CKoString GetCacheFolder();
    // The path of a clip file ("<folder>/<{GUID}>.vox") or of its partial file (".voxtmp"):
    // the name is made from the identifier's text alone, so it always lies in the folder.
    CKoString ClipPath(const GUID& file, bool partial);

    // The frame limit of this client: the most one receive area holds [bytes].
    static constexpr DWORD kMaxFrame = CKoSocketBuffer::kReceiveLimit;

protected:
    ~CDovMurmur() override;

    // ---- what the component stands on; tests replace these
    virtual uint64_t Now();                   // the 64-bit millisecond clock
    virtual void Pause(DWORD milliseconds);   // blocks the component's thread [ms]
    virtual CKoConnectionServer* GetServer(); // null: no sockets
    virtual DWORD AddPeriodicTimer(DWORD periodMs);
    virtual void KillPeriodicTimer(DWORD timerId);
    // The folder above the cache folder (local application data, else the program's folder).
    virtual CKoString GetCacheParent();
    // Bytes the user may still write on the volume of folder; 0 when unknown.
    virtual uint64_t FreeSpace(const CKoString& folder);

    // The phase work itself (Init and Done add the acknowledgement).
    void StartPhase1();
    void StartPhase2();
    void ShutdownPhase5();
    // Peers given directly, for an embedding without the registrar; each is referenced.
    void SetPeers(IDovAudioManager* audio, IDovSIPUI* ui);
    void ReleasePeers();

private:
    // ---- settings, connection, sending and receiving (DovMurmur.cpp)
    void ReadSettings();
    void LocateServers();
    void ConnectionStep();
    void RunTick();
    // Queues the message's frame; a frame that cannot be built or queued disconnects unless
    // the caller is disconnecting already.
    bool Send(CKoMarshalMessage* message, bool disconnectOnFailure = true);
    void SendBye();
    void CloseId(DWORD id, DWORD linger);
    void Diagnostic(const CKoString& text);
    void ReceiveLoop();

    // ---- login and dispatch (DovMurmurSession.cpp)
    void StartSession();
    // The frame's verdict: false disconnects.
    bool DispatchFrame(CKoReceivedFrame& frame);
    bool OnServerVersion(CKoReceivedFrame& frame);
    bool OnServerReady(CKoReceivedFrame& frame);
    bool OnServerDisconnect(CKoReceivedFrame& frame);

    // ---- play list, reports and text messages (DovMurmurPlayList.cpp)
    bool OnPlayListBegin(CKoReceivedFrame& frame);
    bool OnPlayListEntry(CKoReceivedFrame& frame);
    bool OnPlayListEnd(CKoReceivedFrame& frame);
    // Places a new entry before the first entry it goes before, else at the end.
    void InsertInOrder(STPlayListEntry* entry);
    void MoveToEnd(STPlayListEntry* entry);
    void DeleteEntry(const GUID& file);
    void DeleteAllEntries();
    STPlayListEntry* FindEntry(const GUID& file) const;
    void SendPlayReports();
    void StoreRemainingPlays(const STPlayListEntry* entry);

    // ---- downloads and the clip cache (DovMurmurCache.cpp)
    void DownloadStep();
    bool OnVOXFileData(CKoReceivedFrame& frame);
    // Feeds a chunk through the partial frame into the partial file; false aborts.
    bool WriteChunk(STPlayListEntry* entry, const BYTE* data, DWORD length);
    // Closes and moves the partial file into place; false when the clip must start again.
    bool FinishDownload(STPlayListEntry* entry);
    // A plain file at path of exactly the size the entry's server file decodes into.
    static bool IsWholeClip(const CKoString& path, const STPlayListEntry* entry);
    void AnnounceClip(const STPlayListEntry* entry);
    void ScanCache(bool clean);
    bool MakeCacheFolder();

    // peers (referenced in phase 1, released in phase 5)
    IDovAudioManager* m_pAudio = nullptr;
    IDovSIPUI* m_pUI = nullptr;
    DWORD m_dwTimerId = 0;
    bool m_bClosing = false;

    // settings copies
    bool m_bSettingsRead = false;
    CKoString m_strHost;
    bool m_bEnabled = false;
    CKoList<CKoIPAddress> m_listServers{10};
    DWORD m_dwServerIndex = 0;

    // connection record
    DWORD m_dwState = eMurmurIdle;
    CKoIPAddress m_addrServer;
    DWORD m_dwConnectionId = 0;
    DWORD m_dwConnectionGeneration = 0; // grows with every close: handlers notice a close
    CKoSocketBuffer m_buffer{CKoSocketBuffer::kReceiveLimit, CKoSocketBuffer::kSendLimit};
    CKoNumberOccurranceTracker m_tracker;
    BYTE m_byServerMajor = 0;
    BYTE m_byServerMinor = 0;
    uint64_t m_ullLastSend = 0;
    uint64_t m_ullLastReceive = 0;
    DWORD m_dwSequence = 0;
    bool m_bPlayListReceived = false;
    DWORD m_dwKeepAliveDuration = 0; // kept, not used
    DWORD m_dwActiveLines = 0;
    uint64_t m_ullLastChunkRequest = 0;
    DWORD m_dwSchedule[4] = {0, 0, 0, 0}; // begin every N calls, end every N, during after N s,
                                          // during every N s after the first
    CPlayList m_mapPlayList{17, 10};
    uint64_t m_ullIdleSince = 0;
};
