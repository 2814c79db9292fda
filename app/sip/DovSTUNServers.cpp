// DovResolveSTUNServers: the configured STUN server names turned into addresses, by SRV
// record first and by host lookup as the fallback.
#include "DovSTUNServers.h"

#include "DovSIPDestinations.h"
#include "DovSettings.h"

namespace {

// Appends the addresses of one server name (RFC 3489 section 9: SRV "_stun._udp" first).
// On the SIP thread both lookups run off it (what is known yet is taken).
void AppendServer(const CKoString& name, const CKoList<CKoIPAddress>& dnsServers,
                  CKoList<CKoIPAddress>* out) {
    if (name.IsEmpty()) return;
    CKoList<CKoIPAddress> found(10);
    DovQuerySIPServiceSRV("_stun._udp.", name, dnsServers, found);
    if (found.IsEmpty())
        DovResolveSIPServer(name, kDovSTUNDefaultPort, "_stun._udp.", dnsServers, found);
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
