// DovResolveSTUNServers: the STUN servers of the settings as addresses, for the binding client
// of the SIP and RTP sockets and for the NAT discovery of the tunnel client.
#pragma once
#include "KoIpAddress.h"
#include "KoList.h"

// The default STUN port (RFC 3489 section 8.1).
constexpr uint16_t kDovSTUNDefaultPort = 3478;

// Empties out, then fills it with the addresses of "STUN:PrimarySTUNServer" (or, when that is
// empty, of the tunnel host "burrow:BurrowHost") followed by those of "STUN:SecondarySTUNServer".
// Each name is looked up as the DNS SRV name "_stun._udp." on it through dnsServers (800 ms per
// wait), and, when that gives nothing, as a host with an optional ":port" (default 3478,
// shuffled). An empty out means that no server resolved. Blocks the calling thread on DNS.
void DovResolveSTUNServers(const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>* out);
