// CKoDns host resolution: host texts to address lists, an address refreshed from its host
// text, the choice of this machine's address and the system's DNS servers.
#include "KoAlloc.h"
#include "KoDns.h"
#include "KoNetInternal.h"
#include "PlatformResolver.h"

#include <string>
#include <vector>

namespace {

// Turns host texts into lists of IPv4 endpoints. The other resolving calls feed CKoDns::Resolve a
// text and pick from the list it fills: ResolveAddress takes the head, GetLocalAddress passes an
// empty text to get this machine's own addresses and lets ChooseLocalAddress filter them, and
// GetDNSServers merges the results for each system server. Resolve empties its output list first,
// while GetDNSServers appends to what the caller already has.
constexpr uint16_t kDnsPort = 53;

bool RandomBit() {
    uint8_t b = 0;
    KoRandomBytes(&b, 1);
    return (b & 1u) != 0;
}

bool Contains(const CKoList<CKoIPAddress>& list, const CKoIPAddress& address) {
    return list.Find(address) != nullptr;
}

} // namespace

void CKoDns::Resolve(const char* text, CKoList<CKoIPAddress>* out, uint16_t defaultPort,
                     bool shuffle) {
    if (out == nullptr) return;
    try {
        out->RemoveAll();
        CKoString host;
        CKoString portText;
        KoNetSplitHostPort(text, &host, &portText);
        uint16_t port = defaultPort;
        // The default is assigned again so that nothing a failed parse leaves in port survives.
        // With default 53, "ns1" gets 53 and "ns1:5353" gets 5353.
        if (portText.IsEmpty() || !KoNetParsePort(portText, &port)) port = defaultPort;
        uint32_t literal = 0;
        if (!host.IsEmpty() && platform::ParseIPv4Literal(host.GetString(), &literal)) {
            CKoIPAddress address;
            // The literal goes in unswapped because this field holds network order; SetAddress
            // would swap it.
            address.GetSockAddr()->address = literal;
            address.SetPort(port);
            address.SetHostNameText(host.GetString());
            out->AddTail(address);
            return;
        }
        std::vector<uint32_t> found;
        if (host.IsEmpty()) {
            platform::LocalIPv4Addresses(&found);
        } else {
            platform::ResolveHostIPv4(host.GetString(), &found);
        }
        for (uint32_t netOrder : found) {
            CKoIPAddress address;
            address.GetSockAddr()->address = netOrder;
            address.SetPort(port);
            address.SetHostNameText(host.GetString());
            // One random bit per address picks the end it joins, which spreads load but not
            // evenly: of A, B, C, the last one, C, leads half the time, A and B a quarter each.
            if (shuffle && RandomBit()) {
                out->AddHead(address);
            } else {
                out->AddTail(address);
            }
        }
    }
    KONET_CATCH_ALL()
}

// Resolves the host text again, or the dotted quad when there is none. Port 0 keeps the current
// port, and on failure the address stays as it was.
bool CKoDns::ResolveAddress(CKoIPAddress* address, uint16_t port) {
    if (address == nullptr) return false;
    try {
        if (port == 0) port = address->GetPort();
        CKoString text = address->ToHostString(false);
        CKoList<CKoIPAddress> list(10);
        Resolve(text.GetString(), &list, port, true);
        if (list.GetCount() == 0) return false;
        *address = list.GetHead();
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoDns::GetLocalPublicAddress(CKoIPAddress* out, uint16_t port, bool* secondFound) {
    return GetLocalAddress(out, port, true, secondFound);
}

bool CKoDns::GetLocalPrivateAddress(CKoIPAddress* out, uint16_t port, bool* secondFound) {
    return GetLocalAddress(out, port, false, secondFound);
}

bool CKoDns::GetLocalAddress(CKoIPAddress* out, uint16_t port, bool wantPublic, bool* secondFound) {
    if (out == nullptr) return false;
    try {
        if (secondFound != nullptr) *secondFound = false;
        out->Clear();
        CKoList<CKoIPAddress> list(10);
        Resolve("", &list, port, false);
        return ChooseLocalAddress(list, out, wantPublic, secondFound);
    }
    KONET_CATCH_ALL(false)
}

bool CKoDns::ChooseLocalAddress(const CKoList<CKoIPAddress>& addresses, CKoIPAddress* out,
                                bool wantPublic, bool* secondFound) {
    if (secondFound != nullptr) *secondFound = false;
    out->Clear();
    bool found = false;
    bool loopbackSeen = false;
    for (const CKoIPAddress& a : addresses) {
        if (a.IsNull()) continue;
        if (a.IsLoopback()) {
            // The first loopback address stands in for a private one until one is found.
            if (!loopbackSeen && !wantPublic && !found) *out = a;
            loopbackSeen = true;
            continue;
        }
        // IsPrivate is false for link-local addresses, so without this skip they would pass as
        // public.
        if (a.IsLinkLocal()) continue;
        if (a.IsPrivate() == wantPublic) continue;
        if (!found) {
            *out = a;
        } else if (secondFound != nullptr) {
            *secondFound = true;
        }
        found = true;
    }
    return !out->IsNull();
}

bool CKoDns::GetDNSServers(CKoList<CKoIPAddress>* servers) {
    if (servers == nullptr) return false;
    // Declared outside the try so that the handler can still report servers added before an
    // exception.
    bool appended = false;
    try {
        std::vector<std::string> system;
        platform::SystemNameServers(&system);
        for (const std::string& piece : system) {
            if (piece.empty()) continue;
            CKoList<CKoIPAddress> resolved(10);
            Resolve(piece.c_str(), &resolved, kDnsPort, true);
            for (const CKoIPAddress& a : resolved) {
                // Duplicates are skipped, so false can also mean that no server was new.
                if (Contains(*servers, a)) continue;
                servers->AddTail(a);
                appended = true;
            }
        }
        return appended;
    }
    KONET_CATCH_ALL(appended)
}
