// The servers of the local-address probe: the tunnel service's SRV targets and the configured
// probe server.
#include "DovNetworkConfig.h"
#include "DovSettings.h"
#include "KoDns.h"

namespace {

constexpr uint16_t kTunnelPort = 13838;
constexpr uint16_t kProbePort = 80;
constexpr uint32_t kSRVWaitMs = 800;

void AppendAll(CKoList<CKoIPAddress>* to, const CKoList<CKoIPAddress>& from) {
    for (const CKoIPAddress& a : from)
        to->AddTail(a);
}

// The SRV targets of service in the tunnel host's domain, else the host itself (RFC 2782
// leaves the fallback to the client).
void AppendTunnelServers(const char* service, const CKoString& host,
                         const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>* out) {
    CKoList<CKoIPAddress> found(10);
    if (!CKoDns::QuerySRV(service, host.GetString(), &dnsServers, &found, 0, kSRVWaitMs) ||
        found.GetCount() == 0) {
        CKoDns::Resolve(host.GetString(), &found, kTunnelPort, true);
    }
    AppendAll(out, found);
}

} // namespace

void DovCollectLocalIPProbeAddresses(const CKoList<CKoIPAddress>& dnsServers,
                                     CKoList<CKoIPAddress>* out) {
    if (out == nullptr) return;
    out->RemoveAll();
    CKoString probe = DovGetSetting("STUN:DiscoverLocalIPServer", "");
    CKoString tunnel = DovGetSetting("burrow:BurrowHost", "");
    if (!tunnel.IsEmpty()) {
        AppendTunnelServers("_burrow._tcp.", tunnel, dnsServers, out);
        AppendTunnelServers("_sealwire._tcp.", tunnel, dnsServers, out);
    }
    if (!probe.IsEmpty()) {
        CKoList<CKoIPAddress> found(10);
        CKoDns::Resolve(probe.GetString(), &found, kProbePort, true);
        AppendAll(out, found);
    }
}
