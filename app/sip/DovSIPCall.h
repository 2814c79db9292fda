// CDovSIPCall: one dialog per Call-ID (calls and the dialogs of registrations) with its
// transactions and its queue of commands: it matches arriving messages to transactions,
// starts queued commands one transaction at a time and reports results to its owner.
#pragma once
#include "DovContact.h"
#include "DovSIPCallHost.h"
#include "DovSIPCommand.h"
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoString.h"

#include <cstdint>

class CDovSIPMessage;
class CDovSIPRequest;

// At most this many calls that peers opened live at once in the SIP component: a flood of
// requests with new Call-IDs must not grow memory without bound. The calls the user places
// and the registration dialogs are not counted.
constexpr uint32_t kDovMaxLiveCalls = 512;
// At most this many refused calls of peers wait at once for the ACK of their refusal (RFC
// 3261 section 17.2.1): they keep their records until it comes or the wait ends, beside
// the live calls, so that a peer slow to ACK still gets a lost refusal again; a flood that
// never ACKs is bounded here.
constexpr uint32_t kDovMaxRefusalsAwaitingAck = 8 * kDovMaxLiveCalls;

// Owned by the SIP component (its Call-ID map), used on its thread only; no locks. The
// fields are read and written directly by the transaction layer.
class CDovSIPCall {
public:
    // host must outlive the call. Takes the destinations known at once; names not yet
    // known are looked up off the SIP thread and taken when a request is sent.
    CDovSIPCall(CDovSIPCallHost* host, int account, const CKoString& callID);
    CDovSIPCall(const CDovSIPCall&) = delete;
    CDovSIPCall& operator=(const CDovSIPCall&) = delete;
    virtual ~CDovSIPCall();

    // Scalars back to their start: flags, times, a random first CSeq.
    void Reset();
    // Finishes the call and deletes its transactions and queued commands, then Reset.
    void Cleanup();
    // Fills the destination list from the account's servers (what is known of them).
    void ResolveDestinations();

    // One arriving message of this Call-ID from source.
    void OnMessage(const CDovSIPMessage& message, const CKoIPAddress& source);
    // The component's way to ask for a request or an answer.
    void PostCommand(const CDovSIPCommand& command);
    void RunCommands();
    void CancelPendingInvite();
    void StartNextCommand();
    // Starts a BYE at once, outside the queue: the dialog that a 2xx set up after this side
    // had given the INVITE up (CANCEL or time-out) is ended again (RFC 3261 section 15).
    void StartByeForLateAnswer();

    // Runs the transactions' timers [ms]; with sweep, every 2000 ms also the sweep.
    void Tick(uint64_t now, bool sweep);
    void Sweep(uint64_t now);
    void ReportResult(CDovSIPRequest& request);
    bool IsDeletable(uint64_t now) const;
    // A final answer of ours to an INVITE is sent, and resent, until its ACK arrives or the
    // wait for it ends (RFC 3261 section 17.2.1): until then the record must stay.
    bool AwaitsAck() const;
    // RFC 3891 section 3: a Replaces names this dialog when its to-tag is our tag and its
    // from-tag the peer's.
    bool MatchesReplaces(const CKoString& toTag, const CKoString& fromTag) const;

    CDovSIPCallHost* GetHost() const { return m_pHost; }
    uint64_t Now() const { return m_pHost->GetNow(); }
    static CKoString NewTag();

    CDovSIPCallHost* m_pHost = nullptr;
    int m_nAccount = -1;
    bool m_bEnding = false;
    bool m_bFinished = false;
    bool m_bOpenedByPeer = false; // made for a request that arrived, not by this side
    uint64_t m_qwLastArrival = 0;
    uint64_t m_qwLastSweep = 0;
    uint64_t m_qwGraceStart = 0;
    CKoString m_cCallID;
    CDovContact m_RemoteParty;
    CDovContact m_LocalParty;
    uint32_t m_dwLocalCSeq = 0;
    uint32_t m_dwRemoteCSeq = 0xFFFFFFFF; // none yet
    CKoIPAddress m_addrCurrentServer;
    CKoList<CKoIPAddress> m_Destinations{10};
    CKoList<CDovContact> m_RouteSet{10};
    CDovContact m_RemoteTarget;
    CKoString m_cSDPHash;
    uint32_t m_dwSDPSessionID = 0;
    uint32_t m_dwSDPVersion = 0;
    CKoList<CDovSIPRequest*> m_Requests{10}; // oldest first; owned
    CKoList<CDovSIPCommand> m_Commands{10};

private:
    CDovSIPRequest* FindTransaction(const CDovSIPMessage& message, bool rfc3261Branch) const;
    CDovSIPRequest* OpenServerTransaction(const CDovSIPMessage& message,
                                          const CKoIPAddress& source);
    void TakeDialogState(CDovSIPRequest& request, const CDovSIPMessage& message);
    void StartCommand(const CDovSIPCommand& command);
    bool HasRunningEndCommand() const;
    // The newest incoming INVITE of this dialog that waits for the user's answer, or null.
    CDovSIPRequest* RingingServerInvite() const;
    CDovSIPRequest* NewestUnmarked() const;
    void DeleteRequests();
};
