// CDovBurrow, the Burrow tunnel client: when the NAT mode calls for it, SIP (and RTP) travel
// as datagrams inside a TCP connection to a relay server that lends the program public UDP
// ports; the same connection can carry a relay over UDP once the server's redirect port is
// proven to reach us.
#pragma once
#include "DovDiscoverFirewallType.h"
#include "DovIfaceIDovBurrow.h"
#include "DovIfaceIDovRTPManager.h"
#include "DovIfaceIDovSIPProtocol.h"
#include "DovIfaceIDovSIPUI.h"
#include "DovInterfaceMap.h"
#include "DovNATMode.h"
#include "KoConnectionServer.h"
#include "KoConnectionSink.h"
#include "KoLifeTime.h"
#include "KoList.h"
#include "KoListMap.h"
#include "KoNumberOccurranceTracker.h"
#include "KoSocketBuffer.h"
#include "KoTimer.h"

#include <cstdint>

class CKoMarshalMessage;
class CKoReceivedFrame;

// Connection states: 0 idle (no connection, or one not yet made), 1 connected with Version and
// Hello sent, 2 the server's Version received, 3 its Challenge answered, 4 its ChallengeReply
// accepted and our Ready sent, 5 ready (the server's Ready received).
enum EDovBurrowState : DWORD {
    eBurrowIdle = 0,
    eBurrowConnected = 1,
    eBurrowGotVersion = 2,
    eBurrowAnsweredChallenge = 3,
    eBurrowSentReady = 4,
    eBurrowReady = 5,
};

// Constructed on the main thread before any component thread exists, with no arguments and
// without calling another component; its proxy declarations then bind it to its thread,
// where every call, socket event, timer event and lifetime phase runs. No lock of its own.
// Released with Unreference.
class CDovBurrow : public CKoLifeTime,
                   public IKoTimerSink,
                   public IKoConnectionSink,
                   public IDovBurrow,
                   public IDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink {
public:
    CDovBurrow();

    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CDovBurrow)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
    KO_INTERFACE_MAP_ENTRY(IKoConnectionSink)
    KO_INTERFACE_MAP_ENTRY(IDovBurrow)

    // ---- IKoLifeTime: phase 1 finds the peers, 2 reads the settings and starts the timer,
    // 5 says goodbye to the server and lets everything go.
    HRESULT Init(int phase) override;
    HRESULT Done(int phase) override;

    // ---- IKoTimerSink: every event runs one tick.
    HRESULT NotifyTimeEvent(DWORD timerId, DWORD reason) override;

    // ---- IKoConnectionSink (buffers belong to the method)
    HRESULT OnListening(DWORD id) override;
    HRESULT OnConnection(DWORD id) override;
    HRESULT OnAccept(DWORD id, DWORD acceptedId, CKoIPAddress from, DWORD socket) override;
    HRESULT OnDataArrived(DWORD id, BYTE* data, DWORD length) override;
    HRESULT OnPacketArrivedFrom(DWORD id, CKoIPAddress from, BYTE* data, DWORD length) override;
    HRESULT OnDataSendReady(DWORD id) override;
    HRESULT OnClose(DWORD id) override;
    HRESULT OnAdoptSocket(DWORD id, DWORD socket) override;

    // ---- IDovBurrow
    HRESULT NotifyDiscoverNAT() override;
    HRESULT NotifyReloadSettings() override;
    HRESULT NotifyNATMode(DWORD mode) override;
    HRESULT NotifyRequestSIPPort() override;
    HRESULT NotifyRequestRTPPorts(DWORD line) override;
    HRESULT NotifyRequestClosePort(WORD port) override;
    HRESULT NotifySendPacket(WORD fromPort, DWORD toAddress, WORD toPort, BYTE* packet,
                             DWORD length) override;
    HRESULT RequestEngageSealwire(const char* text, GUID guid) override;

    // ---- the discovery engine's sink
    void NotifyFirewallType(DWORD mode, const CKoIPAddress& mapped) override;
    void RequestTimer(DWORD periodMs) override;
    void RequestSendTo(const CKoIPAddress& to, BYTE* buffer, DWORD length,
                       bool fromSecond) override;
    void NotifyPortOpenDurationOkay(DWORD milliseconds) override;
    void NotifyExternalAddressChanged() override;

    // ---- state, for diagnostics and tests (component thread)
    DWORD GetState() const { return m_dwState; }
    bool IsNATModeKnown() const { return m_bNATModeKnown; }
    DWORD GetNATModeInForce() const { return m_dwNATMode; }
    WORD GetSIPPort() const { return m_wSIPPort; }
    // The line an RTP port of the server belongs to; false when the port is not in the map.
    bool LookupRTPPort(WORD port, DWORD* line) const;
    DWORD GetRTPPortCount() const { return m_mapRTPPorts.GetCount(); }
    bool HasRedirectTestPassed() const { return m_bRedirectTestPassed; }
    bool HasBindTestPassed() const { return m_bBindTestPassed; }
    DWORD GetServerCount() const { return m_listServers.GetCount(); }
    const CKoIPAddress& GetDiscoveryAddress(int socket) const { return m_addrDiscovery[socket]; }
    bool AreDiscoverySocketsListening() const { return m_bDiscoveryListening; }
    const GUID& GetSessionID() const { return m_guidSession; }
    bool HasKeys() const { return !m_strSendKey.IsEmpty() || !m_strReceiveKey.IsEmpty(); }
    const CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN& GetDiscovery() const {
        return m_discovery;
    }

    // The frame limit of this client: the most one receive area holds, so whatever it builds
    // the server can take, and a header announcing more is refused at once [bytes].
    static constexpr DWORD kMaxFrame = CKoSocketBuffer::kReceiveLimit;

protected:
    ~CDovBurrow() override;

    // ---- what the component stands on; tests replace these
    // The 64-bit millisecond clock.
    virtual uint64_t Now();
    // Blocks the component's thread [ms].
    virtual void Pause(DWORD milliseconds);
    // The connection server of the module (null: no sockets).
    virtual CKoConnectionServer* GetServer();
    // Adds the repeating timer (id, 0 when none) and removes it.
    virtual DWORD AddPeriodicTimer(DWORD periodMs);
    virtual void KillPeriodicTimer(DWORD timerId);
    // Starts the NAT discovery engine; its mode comes back through the sink.
    virtual void StartDiscovery();
    // The module's local SIP address (the discovery sockets' ports derive from it), the address
    // a discovery socket binds (0.0.0.0 with its port), and where the public address goes.
    virtual CKoIPAddress GetLocalSIPAddress();
    virtual CKoIPAddress GetDiscoveryBindAddress(const CKoIPAddress& socketAddress);
    virtual void SetNATFirewallAddress(const CKoIPAddress& address);

    // The phase work itself (Init and Done add the acknowledgement).
    void StartPhase1();
    void StartPhase2();
    void ShutdownPhase5();
    // Peers given directly, for an embedding without the registrar; each is referenced.
    void SetPeers(IDovSIPProtocol* sip, IDovRTPManager* rtp, IDovSIPUI* ui);
    void ReleasePeers();

private:
    // ---- settings and servers (DovBurrow.cpp)
    void ReadSettings();
    void LocateServers();
    void ReopenDiscoverySockets();
    void RunTick();

    // ---- connection and sending (DovBurrowConnection.cpp)
    void CloseAndReconnect();
    // Builds the frame of message under the next sequence number and the keys in force; null
    // when it cannot be built.
    BYTE* BuildFrame(CKoMarshalMessage* message, DWORD* length);
    bool SendTCP(CKoMarshalMessage* message);
    bool SendUDP(CKoMarshalMessage* message);
    void CloseId(DWORD id);
    bool IsPeersPresent() const {
        return m_pSIP != nullptr && m_pRTP != nullptr && m_pUI != nullptr;
    }
    void Diagnostic(const CKoString& text);

    // ---- login and the receive loop (DovBurrowLogin.cpp)
    void StartLogin();
    void ReceiveLoop();
    // The frame's verdict: false closes and reconnects.
    bool DispatchFrame(CKoReceivedFrame& frame);
    bool OnServerVersion(CKoReceivedFrame& frame);
    bool OnServerChallenge(CKoReceivedFrame& frame);
    bool OnServerChallengeReply(CKoReceivedFrame& frame);
    bool OnServerReady(CKoReceivedFrame& frame);
    bool OnServerDisconnect(CKoReceivedFrame& frame);
    // The digest (MD5 for algorithm 1, SHA-1 for 6) of first, ":" and second into out; its
    // length. DigestText: its lower-case hexadecimal text.
    static DWORD Digest(DWORD algorithm, const BYTE* first, DWORD firstLength,
                        const CKoString& second, BYTE out[20]);
    static CKoString DigestText(DWORD algorithm, const CKoString& first, const CKoString& second);
    static CKoString NewToken();
    // Forgets the keys and the client challenge (wiped first).
    void ForgetKeys();

    // ---- relay services (DovBurrowRelay.cpp)
    void DecideNATMode(DWORD mode);
    void PublishPublicAddress();
    bool OnReplyPortRequest(CKoReceivedFrame& frame);
    bool OnPacketArrived(CKoReceivedFrame& frame);
    bool OnReplyTestUDPRedirect(CKoReceivedFrame& frame);
    void OnReplyBindTest(CKoReceivedFrame& frame);
    bool OnServerSupport(CKoReceivedFrame& frame);
    bool OnSealwireKey(CKoReceivedFrame& frame);
    void RunRedirectTests();
    void OnRelayedDatagram(const CKoIPAddress& from, const BYTE* data, DWORD length);
    void ResetRelayTests();

    // peers (referenced in phase 1, released in phase 5)
    IDovSIPProtocol* m_pSIP = nullptr;
    IDovRTPManager* m_pRTP = nullptr;
    IDovSIPUI* m_pUI = nullptr;
    DWORD m_dwTimerId = 0;

    bool m_bShuttingDown = false;
    bool m_bSealwireServiceMode = false; // never switched on

    // settings copies
    bool m_bSettingsRead = false;
    CKoString m_strBurrowHost;
    int32_t m_lUseBurrow = -1;
    int32_t m_lForceRTPBurrow = -1;
    DWORD m_dwChallengeAlgorithm = 1;
    DWORD m_dwEncryptSetting = 0;
    DWORD m_dwAlgorithmInForce = 0; // of the current connection

    CKoList<CKoIPAddress> m_listServers{10};
    DWORD m_dwServerIndex = 0;

    // NAT state
    bool m_bNATModeKnown = false;
    DWORD m_dwNATMode = 0;          // in force
    DWORD m_dwLastGivenMode = 0;    // as discovery (or a peer) gave it
    CKoIPAddress m_addrMapped;      // reported by discovery
    DWORD m_dwPortOpenDuration = 0; // [ms], 0 until proven
    uint64_t m_ullLastIPAddressChanged = 0;
    bool m_bIPAddressChangedOnce = false;

    // discovery sockets and the engine that uses them
    CKoIPAddress m_addrDiscovery[2];
    DWORD m_dwDiscoveryId[2] = {0, 0};
    bool m_bDiscoveryListening = false;
    DWORD m_dwReopenCount = 0;
    CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN m_discovery{this};

    // connection record
    DWORD m_dwState = eBurrowIdle;
    CKoIPAddress m_addrServer;
    DWORD m_dwConnectionId = 0;
    DWORD m_dwConnectionGeneration = 0; // grows with every close: handlers notice a close
    CKoSocketBuffer m_buffer{CKoSocketBuffer::kReceiveLimit, CKoSocketBuffer::kSendLimit};
    BYTE m_byServerMajor = 0;
    BYTE m_byServerMinor = 0;
    bool m_bServerSupportsSealwire = false;
    bool m_bRefusePlain = false;
    bool m_bTCPSentOnce = false;
    uint64_t m_ullLastTCPSend = 0;
    uint64_t m_ullLastTCPData = 0;
    uint64_t m_ullLastUDPSend = 0;
    DWORD m_dwSequence = 0;
    DWORD m_dwHelloAlgorithm = 0;
    CKoString m_strClientChallenge; // 32 text bytes
    CKoString m_strReceiveKey;
    CKoString m_strSendKey;
    GUID m_guidSession{};
    WORD m_wUDPRedirectPort = 0;
    CKoNumberOccurranceTracker m_tracker;

    // relay state
    WORD m_wSIPPort = 0;
    CKoListMap<WORD, DWORD> m_mapRTPPorts{17, 10};
    GUID m_guidRedirectTest{};
    GUID m_guidBindTest{};
    bool m_bRedirectTestPassed = false;
    bool m_bBindTestPassed = false;
    DWORD m_dwRedirectTests = 0;
    DWORD m_dwBindTests = 0;
    uint64_t m_ullLastTest = 0;
    bool m_bTestedOnce = false;
};
