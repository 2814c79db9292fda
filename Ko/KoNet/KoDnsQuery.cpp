// CKoDns::QuerySRV: one SRV lookup over UDP, round robin over the given DNS servers, with
// the process-wide cache in front.
#include "KoAlloc.h"
#include "KoDns.h"
#include "KoNetInternal.h"
#include "KoSocket.h"
#include "PlatformResolver.h"

namespace {

constexpr uint16_t kDnsPort = 53;
constexpr uint32_t kResponseBuffer = 1024;
constexpr uint64_t kFailureLifetimeMs = 60000;

// Trailing dots of the service and leading and trailing dots of the domain go: the query
// name is always service "." domain, and "example.com." names the same domain.
void Trim(CKoString* service, CKoString* domain) {
    while (service->GetLength() > 0 && service->GetString()[service->GetLength() - 1] == '.')
        service->Truncate(service->GetLength() - 1);
    int lead = 0;
    while (lead < domain->GetLength() && domain->GetString()[lead] == '.')
        ++lead;
    if (lead > 0) *domain = domain->Mid(lead);
    while (domain->GetLength() > 0 && domain->GetString()[domain->GetLength() - 1] == '.')
        domain->Truncate(domain->GetLength() - 1);
}

// A query id from the random source that this lookup has not used yet (RFC 5452 9.2).
uint16_t NewQueryId(CKoListMap<unsigned short, unsigned long>* sentIds) {
    for (;;) {
        uint16_t id = 0;
        KoRandomBytes(&id, sizeof id);
        if (sentIds->GetNodeAt(id) == nullptr) return id;
    }
}

CKoIPAddress ServerAt(const CKoList<CKoIPAddress>& servers, uint32_t index) {
    auto* pos = servers.GetHeadPosition();
    for (uint32_t i = 0; i < index && pos != nullptr; ++i)
        servers.GetNext(pos);
    CKoIPAddress server = pos != nullptr ? servers.GetAt(pos) : CKoIPAddress();
    if (server.GetPort() == 0) server.SetPort(kDnsPort);
    return server;
}

// A response is taken only from the server its id was sent to (RFC 5452 9.1).
bool FromItsServer(const uint8_t* data, uint32_t length, const CKoIPAddress& from,
                   const CKoList<CKoIPAddress>& servers,
                   CKoListMap<unsigned short, unsigned long>* sentIds) {
    uint16_t id = 0;
    const uint8_t* p = data;
    if (!CKoDns::ReadU16(&p, &length, &id)) return false;
    auto* node = sentIds->GetNodeAt(id);
    if (node == nullptr) return true; // an unknown id is the reader's to refuse
    return ServerAt(servers, static_cast<uint32_t>(node->value)) == from;
}

enum class ETry { Next, Done, Fail };

struct TLookup {
    TLookup(const CKoString& n, const CKoList<CKoIPAddress>& s, CKoList<CKoIPAddress>* o,
            uint32_t w)
        : name(n), servers(s), out(o), waitMs(w) {}
    TLookup(const TLookup&) = delete;
    TLookup& operator=(const TLookup&) = delete;
    ~TLookup() { socket.Close(); } // the lookup's socket never outlives it

    const CKoString& name;
    const CKoList<CKoIPAddress>& servers;
    CKoList<CKoIPAddress>* out;
    uint32_t waitMs;
    CKoSocket socket;
    CKoListMap<unsigned short, unsigned long> sentIds{17, 10};
};

// Waits for and reads one datagram after a query.
ETry Receive(TLookup* l) {
    int ready = KoSocketWaitRead(&l->socket, l->waitMs);
    if (ready < 0) {
        l->socket.Close(); // a new socket on the next try
        return ETry::Next;
    }
    if (ready == 0) return ETry::Next;
    uint8_t buffer[kResponseBuffer] = {};
    uint32_t received = 0;
    CKoIPAddress from;
    if (!l->socket.RecvFrom(reinterpret_cast<char*>(buffer), sizeof buffer, &received, &from, 0) ||
        received == 0)
        return ETry::Next;
    if (!FromItsServer(buffer, received, from, l->servers, &l->sentIds)) return ETry::Next;
    bool ignored = false;
    bool failed = false;
    CKoDns::ParseSRVResponse(l->name, buffer, received, &l->sentIds, &ignored, &failed, l->out);
    if (ignored) return ETry::Next;
    if (failed) return ETry::Fail;
    return l->out->GetCount() > 0 ? ETry::Done : ETry::Next;
}

ETry OneTry(TLookup* l, uint32_t index) {
    if (!l->socket.IsValid() && !l->socket.Create(CKoSocket::kDatagram)) return ETry::Fail;
    const uint32_t count = l->servers.GetCount();
    const unsigned long serverIndex = index % count;
    CKoIPAddress server = ServerAt(l->servers, static_cast<uint32_t>(serverIndex));
    const uint16_t id = NewQueryId(&l->sentIds);
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    if (!CKoDns::BuildSRVQuery(id, l->name, &packet, &length)) return ETry::Fail;
    l->sentIds[id] = serverIndex;
    l->socket.SendTo(reinterpret_cast<const char*>(packet), length, &server,
                     0); // a lost query is a lost try
    KoFree(&packet);
    return Receive(l);
}

} // namespace

bool CKoDns::QuerySRV(const char* service, const char* domain, const CKoList<CKoIPAddress>* servers,
                      CKoList<CKoIPAddress>* out, uint32_t tries, uint32_t waitMs) {
    if (out == nullptr) return false;
    try {
        out->RemoveAll();
        if (service == nullptr || domain == nullptr || servers == nullptr ||
            servers->GetCount() == 0)
            return false;
        CKoString svc(service);
        CKoString dom(domain);
        Trim(&svc, &dom);
        if (svc.IsEmpty() || dom.IsEmpty()) return false;
        if (dom.Find(0, ':') >= 0 || platform::ParseIPv4Literal(dom.GetString(), nullptr))
            return false;
        const CKoString name = svc + "." + dom;
        CKoNetDNSSRVCache* cache = KoNetGetDNSSRVCache();
        if (cache->Lookup(name, out)) return true;
        if (tries == 0) tries = 2 * servers->GetCount();
        TLookup lookup(name, *servers, out, waitMs);
        ETry result = ETry::Next;
        for (uint32_t i = 0; i < tries && result == ETry::Next; ++i)
            result = OneTry(&lookup, i);
        if (result == ETry::Done) return true;
        out->RemoveAll();
        if (result == ETry::Next)
            cache->Insert(name, CKoNetDNSSRVCache::Now() + kFailureLifetimeMs, *out);
        return false;
    }
    KONET_CATCH_ALL(false)
}
