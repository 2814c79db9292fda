// Where SIP requests go: the DNS servers the SIP code asks, and the resolution of a server
// name with an optional port by the rules of RFC 3263 section 4 (UDP only).
#pragma once
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoString.h"

#include <cstdint>

// A copy of the application module's DNS servers (taken under the module lock), or of the
// list installed with DovSetSIPDNSServers. Any thread.
CKoList<CKoIPAddress> DovGetSIPDNSServers();
// Replaces the module's list for the SIP code (tests); null restores it. Not thread-safe:
// call before the SIP code runs.
void DovSetSIPDNSServers(const CKoList<CKoIPAddress>* servers);

// Appends to out the addresses of a SIP server named host with port (0: none named), in the
// order to try them. RFC 3263 4.2: an IP address, or a name with an explicit port, is looked
// up directly (A records) on that port (5060 when none); a name without port is looked up
// by DNS SRV of service ("_sip._udp.") and keeps the ports of the SRV answers, and without
// SRV records it falls back to its A records on 5060. On a thread with a resolver
// (CDovSIPResolver::SetForThisThread) a name is looked up off that thread: the known answer
// is appended, or nothing while the lookup runs. Elsewhere it blocks on DNS.
void DovResolveSIPServer(const CKoString& host, uint16_t port, const char* service,
                         const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>& out);
// The same, always blocking on the calling thread (the resolver's worker).
void DovResolveSIPServerNow(const CKoString& host, uint16_t port, const char* service,
                            const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>& out);
// The SRV records of service in domain alone, into out (emptied first); off the thread as
// DovResolveSIPServer where a resolver is set.
void DovQuerySIPServiceSRV(const char* service, const CKoString& domain,
                           const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>& out);
// The same for "host[:port]" text.
void DovResolveSIPServerText(const CKoString& hostPort, const char* service,
                             const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>& out);
