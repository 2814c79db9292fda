// CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN: the NAT discovery engine. It finds,
// with RFC 3489 Binding Requests, which kind of NAT or firewall stands in front of the
// program, its public address, and how long a public mapping stays open without traffic.
#pragma once
#include "DovNATMode.h"
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoString.h"

#include <cstdint>

class CDovSTUNMessage;

// A plain member of the tunnel client, used on that component's thread only; no lock. It owns
// no socket and no timer: the owner (the sink) sends its datagrams from two UDP sockets, runs
// OnTimer from its periodic timer at the period the engine asks for, and hands it the answers
// from addresses that IsServerAddress accepts.
//
// Steps: 0 idle; 1 the first test towards each server in turn; 2 to 12 the tests that decide
// the mode; 13 to 15 the endless port-lifetime cycle (refresh, wait, test from the second
// socket), which ends when a lifetime test gets no answer.
class CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN {
public:
    // sink: the owner, which outlives the engine.
    explicit CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN(
        IDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink* sink);
    virtual ~CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN() = default;
    CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN(
        const CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN&) = delete;
    CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN&
    operator=(const CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN&) = delete;

    // Idle, counters and times 0, 200 ms between requests, 5 requests per step, no forced mode.
    void Reset();
    // Reads the keep-alive interval to test first, the server names, the resend period, the
    // requests per step and the forced mode; resolves the servers again (blocks on DNS) when a
    // name or the forced mode changed.
    void ReadSettings();
    // Starts from step 1 (at any time) and asks for a 50 ms timer.
    void Start();
    // One step of the engine; now: the 64-bit millisecond clock [ms].
    void OnTimer(uint64_t now);
    // An answer that arrived on one of the owner's sockets, bound to localAddress, at now (the
    // clock of OnTimer) [ms]. The caller keeps data; anything that is not the current step's
    // answer is ignored.
    void OnResponse(const CKoIPAddress& localAddress, const BYTE* data, DWORD length, uint64_t now);
    // Whether answers from address (address and port) are taken; never for port 0.
    bool IsServerAddress(const CKoIPAddress& address) const;

    // For diagnostics and tests.
    DWORD GetStep() const { return m_dwStep; }
    uint64_t GetIntervalUnderTest() const { return m_ullIntervalUnderTest; }
    DWORD GetLastProvenInterval() const { return m_dwLastProven; }
    const CKoIPAddress& GetMappedAddress() const { return m_addrMapped; }
    DWORD GetServerCount() const { return m_listServers.GetCount(); }
    // The interval that follows a proven one [ms].
    static uint64_t GrowInterval(uint64_t interval);
    // The public address an echo page's body names ("Your ip is " and a dotted address, or a
    // bare host); an empty address when it names none. Resolves names (blocks).
    static CKoIPAddress ParseEchoBody(const char* body, DWORD length);

protected:
    // ---- what the engine stands on; tests replace these
    // A copy of the module's DNS servers.
    virtual CKoList<CKoIPAddress> GetDNSServers();
    // This machine's addresses.
    virtual void GetLocalAddresses(CKoList<CKoIPAddress>* out);
    // One GET of url; on true *body is a KoAlloc block the caller frees. Blocks.
    virtual bool FetchURL(const CKoString& url, BYTE** body, DWORD* length);

private:
    enum EOutcome : uint8_t { eEnter, eFinish };
    struct TAction {
        EOutcome outcome;
        DWORD value; // the step entered or the mode finished
    };
    struct TRow {
        TAction differs;
        TAction same;
        TAction timeout;
    };
    static const TRow kDecisions[11]; // steps 2 to 12

    void EnterStep(DWORD step, uint64_t now);
    void Finish(DWORD mode, uint64_t now);
    void Act(const TAction& action, uint64_t now);
    void OnStepTimeout(uint64_t now);
    void SendRequest(uint64_t now);
    bool BuildRequest(const CKoIPAddress& server, CKoIPAddress* destination,
                      CDovSTUNMessage* message) const;
    void NoServerLeft(uint64_t now);
    void OnFirstAnswer(const CKoIPAddress& localAddress, const CDovSTUNMessage& answer,
                       uint64_t now);
    void OnLifetimeAnswer(const CDovSTUNMessage& answer, uint64_t now);
    bool IsLocal(uint32_t address, const CKoIPAddress& localAddress);
    void AddAnswerAddress(const CKoIPAddress& address);
    bool CurrentServer(CKoIPAddress* server) const;
    void NewTransactionID();
    void HTTPFallback();
    void ReadKeepAliveInterval();

    IDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink* m_pSink = nullptr;
    DWORD m_dwStep = 0;
    uint64_t m_ullIntervalUnderTest = 0; // [ms]
    uint64_t m_ullLastStep13 = 0;        // [ms]
    DWORD m_dwLastProven = 0;            // [ms]
    DWORD m_dwRequests = 0;              // sent in the current step
    uint64_t m_ullLastSend = 0;          // [ms]; 0: never
    uint8_t m_TransactionID[16] = {};
    DWORD m_dwResendPeriod = 200; // [ms]
    DWORD m_dwRequestsPerStep = 5;
    int32_t m_lForcedMode = -1; // -1: discover
    CKoString m_strPrimary;
    CKoString m_strSecondary;
    bool m_bNamesRead = false;
    DWORD m_dwServerIndex = 0;
    CKoList<CKoIPAddress> m_listServers{10};
    CKoIPAddress m_addrMapped;  // the first answer's MAPPED-ADDRESS, or the echo page's
    CKoIPAddress m_addrChanged; // the first answer's CHANGED-ADDRESS
    CKoList<CKoIPAddress> m_listAnswerAddresses{10};
};
