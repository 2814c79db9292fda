// CDovSIPRequest: one SIP transaction of a call, client (a request this side sends) or server
// (a request that arrived): its immediate answers, the reading of responses, the Digest
// challenge answer and the retransmission and time-out timers (RFC 3261 section 17).
#pragma once
#include "DovContact.h"
#include "DovSIPCommand.h"
#include "DovSIPURL.h"
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoString.h"

#include <cstdint>
#include <memory>

class CDovSIPCall;
class CDovSIPMessage;

enum ESIPRequestState : uint32_t {
    SIP_REQUEST_CLIENT = 1,
    SIP_REQUEST_CANCELLING = 3, // an INVITE of this side that is to be cancelled
    SIP_REQUEST_SERVER = 4,
};

// Owned by its call; used on the SIP component's thread only. Times are [ms] of the host's
// clock; a last send of 0 means the timer is stopped.
class CDovSIPRequest {
public:
    explicit CDovSIPRequest(CDovSIPCall* call);
    CDovSIPRequest(const CDovSIPRequest&) = delete;
    CDovSIPRequest& operator=(const CDovSIPRequest&) = delete;
    virtual ~CDovSIPRequest();

    // New branch ids and start values (no call, client, INVITE, no status).
    void Init();
    void Clear();

    bool IsClient() const {
        return m_dwState >= SIP_REQUEST_CLIENT && m_dwState <= SIP_REQUEST_CANCELLING;
    }
    bool IsServer() const { return m_dwState == SIP_REQUEST_SERVER; }
    bool HasFinalResponse() const {
        return m_dwStatus != 0 && (m_dwStatus < 100 || m_dwStatus > 199);
    }
    bool HasSuccess() const { return m_dwStatus >= 200 && m_dwStatus <= 299; }
    bool CarriesEndCommand() const { return m_Command.m_dwKind == SIP_COMMAND_END; }

    void OnMessage(const CDovSIPMessage& message, const CKoIPAddress& source);
    void OnRequest(const CDovSIPMessage& message, const CKoIPAddress& source);
    void OnResponse(const CDovSIPMessage& message, const CKoIPAddress& source);

    void ResetTimers() { m_qwLastSend = 0, m_qwResendInterval = 0; }
    void Tick(uint64_t now);
    bool IsTimedOut(uint64_t now, bool bye) const;
    bool IsProvisionalTimedOut(uint64_t now) const;
    bool IsResendDue(uint64_t now) const;
    bool IsTimerRunning() const { return m_qwLastSend != 0; }
    void MarkSent(uint64_t now);

    // Build and send what the state calls for; false (timer untouched) when nothing could
    // be sent, so a later tick tries again. method forces a CANCEL for a late provisional.
    bool SendRequest(uint32_t method = 0);
    bool SendResponse();

    // Server transactions: whether message is a retransmission of the request that opened
    // this one, or its CANCEL or the ACK of a failure (RFC 3261 section 17.2.3).
    bool MatchesServerRequest(const CDovSIPMessage& message, const CKoString& branch) const;

    CDovSIPCall* m_pCall = nullptr;
    uint32_t m_dwCSeq = 0;
    uint32_t m_dwState = SIP_REQUEST_CLIENT;
    uint32_t m_dwMethod = 2; // INVITE
    CKoString m_cMethod;     // the method text of a request outside the method table
    uint32_t m_dwStatus = 0;
    uint32_t m_dwReceivedStatus = 0; // the final code as received (m_dwStatus is normalised)
    uint32_t m_dwMinExpires = 0;     // [s] Min-Expires of a 423 answer (0: none)
    CDovContact m_RemoteParty;
    CDovContact m_LocalParty;
    CKoList<CDovSIPURL> m_Vias{10};
    CKoList<CDovContact> m_RouteSet{10};
    CDovContact m_RemoteTarget;
    CDovContact m_RedirectTarget;
    CKoIPAddress m_addrPeer;
    CKoString m_cBody;
    uint64_t m_qwLastSend = 0;
    uint64_t m_qwResendInterval = 0;
    uint64_t m_qwLastArrival = 0;
    bool m_bSendAuthorization = false;
    bool m_bSendProxyAuthorization = false;
    CKoString m_cRealm, m_cNonce, m_cOpaque, m_cQop, m_cAlgorithm;
    uint32_t m_dwSerial = 0;
    CDovSIPCommand m_Command;
    CKoString m_cReasonPhrase;
    CKoString m_cBranch;
    CKoString m_cSecondBranch; // the ACK of a 2xx is a transaction of its own
    bool m_bAckReceived = false;
    bool m_bCancelAnswerDue = false;
    bool m_bGlare = false;
    bool m_bForeignTag = false;
    bool m_bHoldAnswer = false;
    CKoList<CDovSIPURL> m_CancelVias{10};
    CDovContact m_FinalTo;

    // Server transactions: the top Via of the request as received (RFC 3261 17.2.3).
    CKoString m_cReceivedBranch;
    CKoString m_cReceivedSentBy;
    bool m_bOpenedCall = false; // the first request of a call: its final answer may end it
    // Client transactions.
    bool m_bLocalFinal = false;     // the final status was set here (time-out), not received
    bool m_bLateCancelSent = false; // a provisional after that got its CANCEL
    CKoIPAddress m_addrSentTo;      // where the request last went
    CKoString m_cCNonce;            // client nonce of the credentials; empty: a fresh one
    CDovSIPURL m_SentContact;       // the Contact the request carried
    CKoIPAddress m_addrSeenAs;      // a REGISTER's 2xx: our address as the server saw it

private:
    void AnswerByMethod(const CDovSIPMessage& message);
    uint32_t InviteStatus(const CDovSIPMessage& message, bool& report);
    void SetStatus(uint32_t status, bool report);
    void OnCancelRequest(const CDovSIPMessage& message, const CKoIPAddress& source);
    void TakeResponse(const CDovSIPMessage& message, const CKoIPAddress& source, bool toCancel);
    void TakeOwnBindingExpires(const CDovSIPMessage& message);
    void TakeSeenAddress(const CDovSIPMessage& message);
    void OnLateSuccess(const CDovSIPMessage& message);
    void OnChallenge(const CDovSIPMessage& message, bool toCancel);
    void OnRedirect(bool toCancel);
    void OnFinalFailure(bool toCancel);
    bool MayAnswerChallenge(const CKoString& realm) const;
    bool MayFollowRedirect() const;
    void Report();
    void Repost(const CDovSIPCommand& command);
    void TickClient(uint64_t now);
    void TickServer(uint64_t now);
    void TimeOut(uint64_t now);
    void AddCredentials(CDovSIPMessage& message, const CKoString& method);
    // The request as first sent: a retransmission repeats it byte for byte (RFC 3261
    // 17.1.2.2), whatever changed in the account or the addresses since.
    std::unique_ptr<CDovSIPMessage> m_pSent;
    uint32_t m_dwSentMethod = 0;
    void AddMethodHeaders(CDovSIPMessage& message, uint32_t method,
                          const CKoIPAddress& destination);
};

// The Allow header of this user agent's answers to OPTIONS and of its 405s.
constexpr const char* kDovSIPAllowedMethods = "INVITE,ACK,BYE,CANCEL,OPTIONS,REFER,NOTIFY";

// Adds "received" with the source's address to the top Via when its host differs (RFC 3261
// section 18.2.1); rport values are left to the transport.
void DovAddViaReceived(CKoList<CDovSIPURL>& vias, const CKoIPAddress& source);

// "call-id;to-tag=x;from-tag=y" taken apart; false when a part is missing.
bool DovSplitReplaces(const CKoString& text, CKoString& callID, CKoString& toTag,
                      CKoString& fromTag);
