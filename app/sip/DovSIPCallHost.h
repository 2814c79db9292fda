// CDovSIPCallHost: what the dialog and transaction layer needs of the SIP component that
// owns it (accounts, addresses, the socket, the SDP writer, lines and results), and the
// timer settings of that layer. The SIP component implements it; tests fake it.
#pragma once
#include "DovContact.h"
#include "DovSIPURL.h"
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoString.h"

#include <cstdint>

class CDovProxyInfo;
class CDovSIPCall;
class CDovSIPMessage;
class CDovSIPRequest;

// Retransmission and time-out values [ms]. The constructor gives the values the component
// reads when a key is absent; Load reads the "settings:" keys.
struct TDovSIPTimerSettings {
    uint32_t m_dwResendAfter = 900;               // first resend interval, doubled per send
    uint32_t m_dwTimeOutAfter = 4000;             // no response this long after the last send
    uint32_t m_dwTimeOutByeAfter = 2000;          // the same for an end command and a CANCEL
    uint32_t m_dwTimeOutProvisionalAfter = 60000; // non-INVITE with only a provisional answer
    uint32_t m_dwWaitAfterProvisional = 10000;    // no resend this long after a provisional

    void Load();
};

// Every call runs on the SIP component's thread; nothing here is called from elsewhere.
class CDovSIPCallHost {
public:
    virtual ~CDovSIPCallHost() = default;

    // The clock of the layer [ms]: KoGetTickCount64 in the component.
    virtual uint64_t GetNow() = 0;
    virtual const TDovSIPTimerSettings& GetTimerSettings() = 0;
    virtual bool UseCompactSIPMessages() = 0;
    virtual bool UseRPort() = 0;
    virtual uint32_t GetNATMode() = 0;
    // The request counter of the component: incremented for every new client transaction.
    virtual uint32_t NextRequestSerial() = 0;

    // The account record of index account, or null (no default record).
    virtual CDovProxyInfo* GetAccountRecord(int account) = 0;
    virtual CDovContact GetLocalContact(int account) = 0;
    virtual CDovSIPURL GetLocalURL(int account, bool rport, const CKoIPAddress& server) = 0;
    // Where a client transaction's request (with method) or a server transaction's answer
    // goes; a null address when nothing resolves.
    virtual CKoIPAddress GetRequestDestination(CDovSIPRequest& request, uint32_t method) = 0;
    virtual CKoIPAddress GetResponseDestination(CDovSIPRequest& request) = 0;
    // Writes the message and sends it as one datagram.
    virtual void SendMessage(CDovSIPMessage& message, const CKoIPAddress& destination) = 0;
    // Writes the SDP offer or answer of the call into message (nothing without a line).
    virtual void WriteSDP(CDovSIPMessage& message, CDovSIPCall& call, bool hold,
                          const CKoIPAddress& server) = 0;
    // A transaction's status changed in a way the component acts on.
    virtual void OnRequestResult(CDovSIPCall& call, CDovSIPRequest& request) = 0;

    virtual bool HasFreeLine() = 0;
    virtual bool MustRefuseNewCall(int account) = 0;
    virtual bool HasLineForCall(const CKoString& callID) = 0;
    virtual CDovSIPCall* FindCallByCallID(const CKoString& callID) = 0;
    // A copy of the DNS servers to ask.
    virtual CKoList<CKoIPAddress> GetDNSServers() = 0;
};
