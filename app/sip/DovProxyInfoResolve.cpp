// CDovProxyInfo: the account's server addresses (address caches, RFC 3263 lookups), the NAT
// policies that depend on them, and the account's own contact and URI.
#include "DovProxyInfo.h"

#include "DovSIPDestinations.h"
#include "KoDns.h"

namespace {

bool IsBurrowNATMode(uint32_t natMode) {
    return natMode == 8 || natMode == 9;
}

// NAT modes in which the phone talks to its servers without help.
bool IsOpenNATMode(uint32_t natMode) {
    switch (natMode) {
    case 0:
    case 1:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 12:
        return true;
    default:
        return false;
    }
}

void CopyList(const CKoList<CKoIPAddress>& from, CKoList<CKoIPAddress>& to) {
    for (const CKoIPAddress& address : from)
        to.AddTail(address);
}

CKoString PortText(uint16_t port) {
    return port == 5060 ? CKoString() : CKoString(static_cast<unsigned>(port));
}

} // namespace

void CDovProxyInfo::ResolveBySRV(CKoList<CKoIPAddress>& out, bool useCache) {
    out.RemoveAll();
    if (useCache) {
        CopyList(m_ProxyAddressCache, out);
        if (!out.IsEmpty()) return;
    }
    m_ProxyAddressCache.RemoveAll();
    CKoList<CKoIPAddress> servers = DovGetSIPDNSServers();
    if (!m_cProxyServer.IsEmpty()) {
        DovResolveSIPServerText(m_cProxyServer, "_sip._udp.", servers, m_ProxyAddressCache);
        CopyList(m_ProxyAddressCache, out);
        if (!out.IsEmpty()) return;
    }
    // The domain's SIP service, or the domain itself when it publishes no SRV records.
    if (!m_cDomain.IsEmpty()) {
        DovResolveSIPServer(m_cDomain, 0, "_sip._udp.", servers, m_ProxyAddressCache);
        CopyList(m_ProxyAddressCache, out);
    }
}

void CDovProxyInfo::ResolveOutboundBySRV(CKoList<CKoIPAddress>& out, bool useCache) {
    out.RemoveAll();
    if (useCache) {
        CopyList(m_OutboundAddressCache, out);
        if (!out.IsEmpty()) return;
    }
    m_OutboundAddressCache.RemoveAll();
    CKoList<CKoIPAddress> servers = DovGetSIPDNSServers();
    if (!m_cOutboundSIPProxy.IsEmpty()) {
        DovResolveSIPServerText(m_cOutboundSIPProxy, "_sip._udp.", servers, m_OutboundAddressCache);
        CopyList(m_OutboundAddressCache, out);
        if (!out.IsEmpty()) return;
    }
    // Only a published outbound service counts: the domain's own address is no outbound proxy.
    if (!m_cDomain.IsEmpty()) {
        DovQuerySIPServiceSRV("_outboundsip._udp.", m_cDomain, servers, m_OutboundAddressCache);
        CopyList(m_OutboundAddressCache, out);
    }
}

bool CDovProxyInfo::IsServerAddress(const CKoIPAddress& address) {
    if (address.IsNull()) return false;
    CKoList<CKoIPAddress> servers(10);
    ResolveBySRV(servers, true);
    for (const CKoIPAddress& server : servers)
        if (server.GetAddress() == address.GetAddress()) return true;
    ResolveOutboundBySRV(servers, true);
    for (const CKoIPAddress& server : servers)
        if (server.GetAddress() == address.GetAddress()) return true;
    return false;
}

bool CDovProxyInfo::ShouldSendInternalIP(uint32_t natMode, const CKoIPAddress& server) {
    if (m_nSendInternalIP == 1) return true;
    if (m_nSendInternalIP == 0) return false;
    if (server.IsPrivate()) return true;
    if (natMode > 14) return true;
    if (IsOpenNATMode(natMode)) return false;
    CKoList<CKoIPAddress> outbound(10);
    ResolveOutboundBySRV(outbound, true);
    return !outbound.IsEmpty();
}

bool CDovProxyInfo::ShouldUseOutboundProxy(uint32_t natMode) {
    if (m_nShouldUseOutboundSIPProxy == 0) return false;
    CKoList<CKoIPAddress> outbound(10);
    ResolveOutboundBySRV(outbound, true);
    if (outbound.IsEmpty()) return false;
    if (m_nShouldUseOutboundSIPProxy == 1) return true;
    return !IsOpenNATMode(natMode);
}

CDovContact CDovProxyInfo::BuildAccountContact(uint32_t natMode, const CKoIPAddress& burrowSIP,
                                               const CKoIPAddress& local) const {
    CDovContact contact;
    contact.Clear();
    if (!IsValid()) return contact;
    uint16_t port = IsBurrowNATMode(natMode) ? burrowSIP.GetPort() : local.GetPort();
    CDovSIPURL url;
    url.m_cUser = m_cUsername;
    if (!m_cDomain.IsEmpty()) {
        // The address of record (RFC 3261 10.2): the domain names no port of this phone;
        // where the phone is reached is the Contact's business.
        url.m_cHost = m_cDomain;
    } else {
        url.m_cHost = burrowSIP.IsNull() ? local.ToString(false) : burrowSIP.ToString(false);
        url.m_cPort = PortText(port);
    }
    contact.m_URL = url;
    contact.m_cDisplayName = m_cDisplayName;
    return contact;
}

CDovSIPURL CDovProxyInfo::BuildLocalURL(uint32_t natMode, const CKoIPAddress& burrowSIP,
                                        const CKoIPAddress& publicAddress,
                                        const CKoIPAddress& local, bool rport,
                                        const CKoIPAddress& server, uint16_t mappedPort) {
    CDovSIPURL url;
    url.m_cUser = m_cUsername;
    uint16_t port = 0;
    if (IsBurrowNATMode(natMode)) {
        url.m_cHost = burrowSIP.ToString(false);
        port = burrowSIP.GetPort();
    } else if (ShouldSendInternalIP(natMode, server)) {
        url.m_cHost = local.ToString(false);
        port = local.GetPort();
    } else {
        url.m_cHost = publicAddress.ToString(false);
        port = mappedPort != 0 ? mappedPort : local.GetPort();
    }
    url.m_cPort = CKoString(static_cast<unsigned>(port));
    url.m_bForcePort = false;
    if (rport) url.SetParameter("rport", CKoString(), true);
    return url;
}
