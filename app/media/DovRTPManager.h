// CDovRTPManager, the media transport component: per call line a pair of UDP sockets (RTP on
// an even port, RTCP on the next), the line's RTP session, the STUN-learned public port, and
// the routing of packets between the session, the codec manager, the sockets and the tunnel.
#pragma once
#include "DovIfaceIDovAudioManager.h"
#include "DovIfaceIDovBurrow.h"
#include "DovIfaceIDovCodecManager.h"
#include "DovIfaceIDovRTPManager.h"
#include "DovIfaceIDovSIPProtocol.h"
#include "DovIfaceIDovSIPUI.h"
#include "DovInterfaceMap.h"
#include "DovRTTPJitterBuffer.h"
#include "DovSTUNBindingClient.h"
#include "KoAlloc.h"
#include "KoConnectionServer.h"
#include "KoConnectionSink.h"
#include "KoLifeTime.h"
#include "KoListMap.h"
#include "KoTimer.h"

// Constructed on the main thread before any component thread exists, with no arguments and
// without calling another component; its proxy declarations then bind it to its thread,
// where every call, tick, socket event and lifetime phase runs (no lock is taken). Released
// with Unreference.
class CDovRTPManager : public CKoLifeTime,
                       public IKoTimerSink,
                       public IDovRTTPJitterBufferSink,
                       public CKoNothingIKoConnectionSink,
                       public IDovRTPManager {
public:
    static constexpr DWORD kTickMs = 60;
    static constexpr DWORD kEventTickMs = 10;      // [ms] pacing of key event packets
    static constexpr DWORD kMaxSocketRetries = 16; // port pairs tried before giving up
    static constexpr DWORD kRetryDelayMs = 50;
    // The line message of a call ended because no port pair could be opened.
    static constexpr DWORD kNoMediaPortsCode = 7; // a call that failed
    static constexpr const char* kNoMediaPortsText = "Call ended: no free media ports";
    static constexpr DWORD kLatchPackets = 3; // consecutive packets that move the peer
    // [ms] the source in use must be silent before another may take its place
    static constexpr DWORD kMoveAfterSilenceMs = 1000;

    // The binding client of a line's RTP socket: it sends through the manager's server.
    class CLineSTUNClient final : public CDovSTUNBindingClient {
    public:
        CDovRTPManager* m_pOwner = nullptr;

    protected:
        CKoList<CKoIPAddress> GetDNSServers() override;
        void SendTo(DWORD connectionId, const CKoIPAddress& to, uint8_t* data,
                    uint32_t length) override;
    };

    // One line named in StartRTP or SetState; owned by m_mapLines.
    struct TLineInfo {
        virtual ~TLineInfo();
        DWORD m_dwLine = 0;
        DWORD m_dwState = 0;
        CKoIPAddress m_addrPeerRTP, m_addrPeerRTCP;
        CKoIPAddress m_addrNegotiated; // the RTP address the peer's SDP gave
        DWORD m_dwRTPID = 0, m_dwRTCPID = 0;
        bool m_bRTPListening = false, m_bRTCPListening = false;
        bool m_bPortsConfirmed = false;
        WORD m_wLocalPort = 0, m_wPublicPort = 0;
        bool m_bBurrowRequested = false;
        WORD m_wBurrowPort = 0;
        CLineSTUNClient m_cSTUN;
        CDovRTTPJitterBuffer* m_pSession = nullptr;
        // Media source checks: media came from the peer address in use (it then stays
        // unless it falls silent), or a new source proves itself with consecutive packets of
        // one SSRC.
        bool m_bSourceLocked = false;
        uint64_t m_qwLastSourcePacket = 0; // [ms] media last came from the source in use
        CKoIPAddress m_addrCandidate;
        DWORD m_dwCandidateSSRC = 0, m_dwCandidatePackets = 0;
        // The peer address the line last opened its NAT path to with a keep-alive.
        CKoIPAddress m_addrPunched;
        // Reopening failed sockets waits for a tick instead of blocking the thread.
        DWORD m_dwRetries = 0;
        uint64_t m_qwRetryAt = 0; // [ms] 0: none due
    };

    CDovRTPManager();

    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CDovRTPManager)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
    KO_INTERFACE_MAP_ENTRY(IKoConnectionSink)
    KO_INTERFACE_MAP_ENTRY(IDovRTPManager)

    // IKoLifeTime: phase 1 looks up the peers, phase 2 reads the settings and starts the
    // tick; phase 5 ends every line and releases the peers.
    HRESULT Init(int phase) override;
    HRESULT Done(int phase) override;
    HRESULT NotifyTimeEvent(DWORD timerId, DWORD reason) override;

    // IKoConnectionSink (blocks handed in are freed here).
    HRESULT OnListening(DWORD dwID) override;
    HRESULT OnPacketArrivedFrom(DWORD dwID, CKoIPAddress cFrom, BYTE* pData,
                                DWORD dwLength) override;
    HRESULT OnClose(DWORD dwID) override;

    // IDovRTTPJitterBufferSink (the sessions' way out).
    void NotifyReceivedPayload(DWORD dwLine, DWORD dwPayloadType, DWORD dwTimestamp, BYTE* pPayload,
                               DWORD dwLength) override;
    void NotifySendRTPPacket(DWORD dwLine, BYTE* pPacket, DWORD dwLength) override;
    void NotifySendRTCPPacket(DWORD dwLine, BYTE* pPacket, DWORD dwLength) override;
    void NotifySealwireMode(DWORD dwLine, DWORD dwMode) override;
    DWORD GetSealwireAlgorithm() override { return m_dwSealwireAlgorithm; }

    // IDovRTPManager (buffers handed in are freed here or passed on).
    HRESULT StartRTP(DWORD dwLine) override;
    HRESULT StopRTP(DWORD dwLine) override;
    HRESULT SetState(DWORD dwLine, DWORD dwState) override;
    HRESULT NotifyLineHungUp(DWORD dwLine) override;
    HRESULT RequestDTMF(DWORD dwLine, DWORD dwEvent) override;
    HRESULT NotifyEncoded(DWORD dwLine, DWORD dwTimestamp, DWORD dwPayloadType, BYTE* pPayload,
                          DWORD dwLength, BYTE bMarker) override;
    HRESULT NotifyPayloadNumber(DWORD dwLine, DWORD dwSendPayload, DWORD dwInternalPayload,
                                DWORD dwReceivePayload) override;
    HRESULT NotifyPreferredCodecMagicNumber(DWORD dwLine, DWORD dwInternalPayload) override;
    HRESULT NotifyPeerRTPPort(DWORD dwLine, CKoIPAddress cPeer) override;
    HRESULT SetSecurityKey(DWORD dwLine, const char* pszKey) override;
    HRESULT NotifyReloadSettings() override;
    HRESULT NotifyNATMode(DWORD dwMode) override;
    HRESULT NotifyUseVarnNAT(BYTE bUse) override;
    HRESULT NotifyBurrowRTPPorts(DWORD dwLine, WORD wPort) override;
    HRESULT NotifyPacketArrivedFromBurrow(WORD wPort, DWORD dwLine, DWORD dwFromAddress,
                                          WORD wFromPort, BYTE* pPacket, DWORD dwLength) override;
    HRESULT NotifyKeepAliveDurationOkay(DWORD dwMilliseconds) override;
    HRESULT NotifyPeerTakesMedia(DWORD dwLine, BYTE bTakes) override;

    // Test seams, set before phase 2 (not owned): the millisecond clock, the timer of the
    // tick, the connection server, the local RTP address (port = the base port) and the
    // address the sockets bind (default 0.0.0.0).
    void SetClockForTest(uint64_t (*clock)()) { m_pfnClock = clock; }
    void SetTimerForTest(CKoTimer* timer) { m_pTimer = timer; }
    void SetConnectionServerForTest(CKoConnectionServer* server) { m_pServer = server; }
    void SetLocalRTPAddressForTest(const CKoIPAddress& address) {
        m_addrLocalForTest = address;
        m_bLocalForTest = true;
    }
    void SetBindAddressForTest(DWORD address) { m_dwBindAddress = address; }
    // Datagrams handed in on any line's sockets, whatever became of them (component thread).
    DWORD GetDatagramsArrived() const { return m_dwDatagramsArrived; }
    void SetDNSServersForTest(const CKoList<CKoIPAddress>& servers) {
        m_listDNSForTest = servers;
        m_bDNSForTest = true;
    }

    // State the tests look at (component thread).
    TLineInfo* FindLine(DWORD dwLine) const;
    DWORD GetNATMode() const { return m_dwNATMode; }

protected:
    ~CDovRTPManager() override;

private:
    TLineInfo* FindOrCreateLine(DWORD dwLine);
    TLineInfo* FindSocket(DWORD dwID) const;
    void DestroyLine(TLineInfo* line);
    void UpdateTickTimer();
    void ReadSettings();
    void ReleasePeers();
    uint64_t Now() const { return m_pfnClock(); }
    CKoConnectionServer* Server() const;
    CKoIPAddress LocalRTPAddress() const;
    void ReportReady(TLineInfo* line);
    void PunchHole(TLineInfo* line);
    void OpenSockets(TLineInfo* line);
    void CloseSockets(TLineInfo* line);
    void RetrySockets(TLineInfo* line);
    void GiveUpSockets(TLineInfo* line);
    void TickLine(TLineInfo* line, uint64_t now);
    bool AcceptRTPSource(TLineInfo* line, const CKoIPAddress& from, const BYTE* data, DWORD length);
    void AcceptRTCPSource(TLineInfo* line, const CKoIPAddress& from);
    void PumpEvents();
    void StopEventTimer();

    IDovAudioManager* m_pAudio = nullptr; // proxies, referenced in phase 1
    IDovCodecManager* m_pCodec = nullptr;
    IDovSIPProtocol* m_pSIP = nullptr;
    IDovSIPUI* m_pUI = nullptr;
    IDovBurrow* m_pBurrow = nullptr;
    bool m_bShuttingDown = false;
    DWORD m_dwTimerID = 0;   // the tick, running while a line exists
    bool m_bTicking = false; // started (phase 2)
    DWORD m_dwEventTimerID = 0;
    CKoListMap<unsigned long, TLineInfo*> m_mapLines{17, 10};   // owns the records
    CKoListMap<unsigned long, TLineInfo*> m_mapSockets{17, 10}; // connection id -> line
    bool m_bObeyReverseMapping = true;
    bool m_bSendRTCP = true;
    bool m_bBindListenAddress = false; // the addresses are set by hand: bind the sockets there
    DWORD m_dwSealwireAlgorithm = 5;
    DWORD m_dwNATMode = 0;
    bool m_bUseVarnNAT = false;
    DWORD m_dwDatagramsArrived = 0;

    uint64_t (*m_pfnClock)() = KoGetTickCount64;
    CKoTimer* m_pTimer = nullptr;             // null: KoGetTimer()
    CKoConnectionServer* m_pServer = nullptr; // null: the module's
    CKoIPAddress m_addrLocalForTest;
    bool m_bLocalForTest = false;
    DWORD m_dwBindAddress = 0; // set by a test: wins over the listening address
    CKoList<CKoIPAddress> m_listDNSForTest{10};
    bool m_bDNSForTest = false;
};
