// CDovSIPURL::Resolve: where a request for this URI goes over UDP.
#include "DovSIPURL.h"

#include "CKoDns.h"
#include "KoNumeric.h"

namespace {

// The host's first address with port, or a null address.
CKoIPAddress ResolveHost(const CKoString& name, uint16_t port) {
    CKoList<CKoIPAddress> addresses;
    CKoDns::Resolve(name.GetString(), &addresses, port, true);
    CKoIPAddress address;
    if (!addresses.IsEmpty()) address = addresses.GetHead();
    if (!address.IsNull()) address.SetPort(port);
    return address;
}

} // namespace

CKoIPAddress CDovSIPURL::Resolve(const CKoList<CKoIPAddress>& dnsServers) const {
    CKoString maddr = GetParameter("maddr");
    const CKoString& target = maddr.IsEmpty() ? m_cHost : maddr;
    uint16_t port = 0;
    bool hasPort = !m_cPort.IsEmpty() && CKoNumeric(m_cPort).GetUInt16(&port) && port != 0;
    CKoIPAddress address;
    CKoList<CKoIPAddress> answers;
    if (!target.IsEmpty() &&
        CKoDns::QuerySRV("_sip._udp.", target.GetString(), &dnsServers, &answers, 0, 800) &&
        !answers.IsEmpty()) {
        address = answers.GetHead();
        if (hasPort) address.SetPort(port);
    } else if (!target.IsEmpty()) {
        if (!hasPort) port = 5060;
        address = ResolveHost(target, port);
        if (address.IsNull() && !maddr.IsEmpty() && !m_cHost.IsEmpty()) address = ResolveHost(m_cHost, port);
    }
    if (address.IsNull()) address.Clear();
    return address;
}
