// CKoIPAddress::Resolve: host or host:port to the first address the resolver gives.
#include "CKoDns.h"
#include "CKoIpAddress.h"
#include "KoNetInternal.h"

// Looks up the host part and takes over the first result, then settles the port. The old address
// is cleared first, so a false return, from an empty list or an exception, does not bring it back.
bool CKoIPAddress::Resolve(const char* text, uint16_t defaultPort) {
    try {
        Clear();
        CKoString host;
        CKoString portText;
        KoNetSplitHostPort(text, &host, &portText);
        SetHostNameText(host.GetString());
        CKoList<CKoIPAddress> list(10);
        CKoDns::Resolve(host.GetString(), &list, defaultPort, true);
        if (list.GetCount() == 0) return false;
        *this = list.GetHead();
        if (defaultPort != 0) SetPort(defaultPort);
        uint16_t port = 0;
        // Last, so a port in the text wins: "host:8080" with default 80 gives 8080, while port 0
        // or an unreadable one leaves 80.
        if (!portText.IsEmpty() && KoNetParsePort(portText, &port) && port != 0) SetPort(port);
        return true;
    }
    KONET_CATCH_ALL(false)
}
