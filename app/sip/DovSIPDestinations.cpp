// The DNS servers of the SIP code and the RFC 3263 resolution of server names.
#include "DovSIPDestinations.h"

#include "DovNetworkConfig.h"
#include "DovSIPResolver.h"
#include "DovSoftdialModule.h"
#include "KoDns.h"
#include "KoNumeric.h"
#include "PlatformResolver.h"

#include <memory>

namespace {

std::unique_ptr<CKoList<CKoIPAddress>> g_pServers;

void Append(CKoList<CKoIPAddress>& out, const CKoList<CKoIPAddress>& more) {
    for (const CKoIPAddress& address : more)
        out.AddTail(address);
}

} // namespace

CKoList<CKoIPAddress> DovGetSIPDNSServers() {
    if (g_pServers) return *g_pServers;
    CDovSoftdialModule* module = DovGetModule();
    if (module == nullptr) return CKoList<CKoIPAddress>(10);
    return module->GetNetworkConfiguration().GetDNSServers();
}

void DovSetSIPDNSServers(const CKoList<CKoIPAddress>* servers) {
    if (servers == nullptr)
        g_pServers.reset();
    else
        g_pServers = std::make_unique<CKoList<CKoIPAddress>>(*servers);
}

void DovResolveSIPServerNow(const CKoString& host, uint16_t port, const char* service,
                            const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>& out) {
    if (host.IsEmpty()) return;
    uint32_t literal = 0;
    bool isAddress = platform::ParseIPv4Literal(host.GetString(), &literal);
    CKoList<CKoIPAddress> found(10);
    if (port == 0 && !isAddress) {
        CKoDns::QuerySRV(service, host.GetString(), &dnsServers, &found, 0, 800);
        if (!found.IsEmpty()) {
            Append(out, found);
            return;
        }
    }
    CKoDns::Resolve(host.GetString(), &found, port == 0 ? 5060 : port, true);
    for (CKoIPAddress& address : found)
        if (!address.IsNull()) out.AddTail(address);
}

void DovResolveSIPServer(const CKoString& host, uint16_t port, const char* service,
                         const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>& out) {
    if (host.IsEmpty()) return;
    uint32_t literal = 0;
    CDovSIPResolver* resolver = CDovSIPResolver::ForThisThread();
    // An address needs no DNS and is taken at once.
    if (resolver == nullptr || platform::ParseIPv4Literal(host.GetString(), &literal)) {
        DovResolveSIPServerNow(host, port, service, dnsServers, out);
        return;
    }
    resolver->Find(host, port, service, false, dnsServers, out);
}

void DovQuerySIPServiceSRV(const char* service, const CKoString& domain,
                           const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>& out) {
    out.RemoveAll();
    if (CDovSIPResolver* resolver = CDovSIPResolver::ForThisThread()) {
        resolver->Find(domain, 0, service, true, dnsServers, out);
        return;
    }
    CKoList<CKoIPAddress> servers = dnsServers;
    CKoDns::QuerySRV(service, domain.GetString(), &servers, &out, 0, 800);
}

void DovResolveSIPServerText(const CKoString& hostPort, const char* service,
                             const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>& out) {
    CKoString host = hostPort;
    uint16_t port = 0;
    int colon = hostPort.Find(-2, ':', false, false);
    if (colon >= 0) {
        host = hostPort.Left(colon);
        CKoNumeric(hostPort.Mid(colon + 1)).GetUInt16(&port);
    }
    DovResolveSIPServer(host, port, service, dnsServers, out);
}
