// DovResolveSTUNServers: the configured STUN server names turned into addresses, by SRV
// record first and by host lookup as the fallback.
#include "DovSTUNServers.h"

#include "DovSettings.h"
#include "KoDns.h"

namespace {

constexpr uint32_t kSRVWaitMs = 800;

// Appends the addresses of one server name (RFC 3489 section 9: SRV "_stun._udp" first).
void AppendServer(const CKoString& name, const CKoList<CKoIPAddress>& dnsServers,
                  CKoList<CKoIPAddress>* out) {
    if (name.IsEmpty()) return;
    CKoList<CKoIPAddress> found(10);
    CKoDns::QuerySRV("_stun._udp.", name.GetString(), &dnsServers, &found, 0, kSRVWaitMs);
    if (found.IsEmpty()) CKoDns::Resolve(name.GetString(), &found, kDovSTUNDefaultPort, true);
    for (const CKoIPAddress& address : found)
        out->AddTail(address);
}

} // namespace

void DovResolveSTUNServers(const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>* out) {
    out->RemoveAll();
    CKoString primary = DovGetSetting("STUN:PrimarySTUNServer", "");
    if (primary.IsEmpty()) primary = DovGetSetting("burrow:BurrowHost", "");
    const CKoString secondary = DovGetSetting("STUN:SecondarySTUNServer", "");
    AppendServer(primary, dnsServers, out);
    AppendServer(secondary, dnsServers, out);
}
