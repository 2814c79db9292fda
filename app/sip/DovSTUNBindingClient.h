// CDovSTUNBindingClient: learns the public port that a NAT gives one of the program's UDP
// sockets by sending STUN Binding Requests (RFC 3489) from that socket.
#pragma once
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoTypes.h"

#include <cstdint>

// Embedded by its owner (the SIP protocol component for its SIP socket, each RTP line record
// for the line's RTP socket) and touched only on the owner's thread. It owns no socket and no
// timer: the owner starts a run, calls OnTimer from its own tick with the socket's connection
// id and offers it every datagram that arrives on that socket.
//
// States: idle (not active, not failed, mapped port 0), running (active), succeeded (not
// active, mapped port set), failed (not active, failed). Clear or Reset returns to idle.
class CDovSTUNBindingClient {
public:
    CDovSTUNBindingClient();
    virtual ~CDovSTUNBindingClient();
    CDovSTUNBindingClient(const CDovSTUNBindingClient&) = delete;
    CDovSTUNBindingClient& operator=(const CDovSTUNBindingClient&) = delete;

    // Idle, no servers, a zero transaction id, 200 ms between requests, 5 tries per server.
    void Reset();
    // The same end state as Reset; owners call it before every Start, once they have taken
    // the result, and when the socket goes away.
    void Clear();
    // Begins a run: resolves the STUN servers of the settings (blocks on DNS) and reads the
    // resend period and the tries per server. The client stays idle, not failed, when the
    // module knows no DNS server; it runs even when no STUN server resolved (the first due
    // tick then fails the run).
    void Start();
    // Sends at most one Binding Request, from the socket connectionId, when one is due.
    // now: the 64-bit millisecond tick [ms]. Nothing while not running or for id 0.
    void OnTimer(uint64_t now, DWORD connectionId);
    // True when data is the run's Binding Response from one of its servers: the mapped port is
    // taken and the run ends (the owner drops the datagram). False for anything else, which
    // the owner handles as usual; nothing changes then. The caller keeps data.
    bool HandleResponse(const CKoIPAddress& sender, const BYTE* data, DWORD length);

    // Read by the owner.
    bool m_bActive = false;
    bool m_bFailed = false;
    uint16_t m_wMappedPort = 0; // host order; 0 while none

protected:
    // ---- what the client stands on; tests replace these
    // A copy of the module's DNS servers (taken under the module lock).
    virtual CKoList<CKoIPAddress> GetDNSServers();
    // Sends one datagram from the socket connectionId through the module's connection server,
    // which takes data (a KoAlloc block; freed here when there is no server).
    virtual void SendTo(DWORD connectionId, const CKoIPAddress& to, uint8_t* data, uint32_t length);

private:
    uint32_t m_dwRequests = 0; // tries used in this run: requests sent and servers skipped
    CKoList<CKoIPAddress> m_listServers{10};
    uint8_t m_TransactionID[16] = {};
    uint32_t m_dwResendPeriod = 200; // [ms]
    uint32_t m_dwTriesPerServer = 5;
    uint64_t m_ullLastSend = 0; // [ms]; 0 before the first send
};
