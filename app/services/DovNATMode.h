// The NAT/firewall modes the whole program speaks of, their display text keys, and the sink
// through which the NAT discovery engine talks to the component that owns it.
#pragma once
#include "KoIpAddress.h"
#include "KoTypes.h"

enum ENATMode : DWORD {
    NAT_MODE_OPEN_IP = 0,
    NAT_MODE_FULL_CONE_NAT = 1,
    NAT_MODE_RESTRICTED_CONE_NAT = 2,
    NAT_MODE_PORT_RESTRICTED_CONE_NAT = 3,
    NAT_MODE_SYMMETRIC_NAT = 4,
    NAT_MODE_RESTRICTED_FIREWALL = 5,
    NAT_MODE_SYMMETRIC_FIREWALL = 6,
    NAT_MODE_BLOCKED = 7,
    NAT_MODE_BURROW_WITHOUT_RTP = 8, // SIP through the tunnel, RTP direct
    NAT_MODE_BURROW_WITH_RTP = 9,    // SIP and RTP through the tunnel
    NAT_MODE_SINGLE_MAPPED_PORT_SYMMETRIC_NAT = 10,
    NAT_MODE_PORT_RESTRICTED_SINGLE_MAPPED_PORT_SYMMETRIC_NAT = 11,
    NAT_MODE_SINGLE_MAPPED_PORT_SYMMETRIC_FIREWALL = 12,
    NAT_MODE_PORT_RESTRICTED_SINGLE_MAPPED_PORT_SYMMETRIC_FIREWALL = 13,
    NAT_MODE_NOT_DISCOVERED = 14,
};

// The settings key of the mode's display text ("ui_messages:Firewall..."); "" for a number
// outside 0-14.
const char* DovGetFirewallTypeTextKey(DWORD mode);

// What the discovery engine asks of its owner. Plain slots without reference counting, called
// directly on the owner's thread.
class IDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink {
public:
    // The decided mode and the public address the first answer reported (may be empty).
    virtual void NotifyFirewallType(DWORD mode, const CKoIPAddress& mapped) = 0;
    // The owner's periodic timer period [ms]; 0 or more than 5000 gives 5000.
    virtual void RequestTimer(DWORD periodMs) = 0;
    // Sends a datagram from the first (false) or the second (true) discovery socket. buffer is
    // a KoAlloc block that belongs to the callee in every case.
    virtual void RequestSendTo(const CKoIPAddress& to, BYTE* buffer, DWORD length,
                               bool fromSecond) = 0;
    // A mapping was proven to stay open this long [ms].
    virtual void NotifyPortOpenDurationOkay(DWORD milliseconds) = 0;
    // The public address changed while the mapping was being refreshed.
    virtual void NotifyExternalAddressChanged() = 0;

protected:
    ~IDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink() = default;
};
