// CDovSIPURL::Resolve: where a request for this URI goes over UDP.
#include "DovSIPURL.h"

#include "DovSIPDestinations.h"
#include "KoNumeric.h"

// RFC 3263 section 4: a URI that names its port (or an IP address) is looked up directly;
// one without goes through DNS SRV and keeps the answer's port, and a name without SRV
// records still resolves on 5060. A port of "5060" that only SetDefaults put there is no
// named port.
CKoIPAddress CDovSIPURL::Resolve(const CKoList<CKoIPAddress>& dnsServers) const {
    CKoString maddr = GetParameter("maddr");
    uint16_t port = 0;
    bool named = m_bForcePort || (!m_cPort.IsEmpty() && m_cPort.Compare("5060") != 0);
    if (!named || !CKoNumeric(m_cPort).GetUInt16(&port)) port = 0;
    CKoList<CKoIPAddress> addresses(10);
    DovResolveSIPServer(maddr.IsEmpty() ? m_cHost : maddr, port, "_sip._udp.", dnsServers,
                        addresses);
    if (addresses.IsEmpty() && !maddr.IsEmpty())
        DovResolveSIPServer(m_cHost, port, "_sip._udp.", dnsServers, addresses);
    CKoIPAddress address;
    if (!addresses.IsEmpty()) address = addresses.GetHead();
    if (address.IsNull()) address.Clear();
    return address;
}
