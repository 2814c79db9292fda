// The NAT-mode tests and the per-host default port that the SIP protocol, the RTP manager,
// the tunnel client and the NAT discovery share.
#pragma once
#include "KoIpAddress.h"
#include "KoTypes.h"

#include <cstdint>

// SIP runs through the tunnel (modes 8 and 9).
bool DovIsBurrowNATMode(DWORD mode);
// SIP and RTP run through the tunnel (mode 9).
bool DovIsBurrowRTPNATMode(DWORD mode);

// The per-host default port of address plus offset: 5000 + offset for a last octet of 0 or
// 255, else 6000 + offset + 18 k - 26536 c (mod 65536), with k numbering the last octets 1-254
// (odd ones first) and c the low three bits of the third octet, so neighbouring hosts behind
// one NAT get distinct ports. Offsets: 0 SIP, 2 RTP, 1 and 16 the NAT discovery sockets.
uint16_t DovDerivePortFromAddress(const CKoIPAddress& address, uint16_t offset);
