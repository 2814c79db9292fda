// CKoDns: host resolution through the system resolver, this machine's own addresses, the
// system's DNS servers, and the DNS SRV client (RFC 2782) over UDP with its cache.
#pragma once
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoListMap.h"
#include "KoLock.h"
#include "KoString.h"

#include <cstdint>

// Static functions only; everything runs on the calling thread and host lookups block.
class CKoDns {
public:
    // Empties out, then fills it with the addresses of host or host:port: an IPv4 literal
    // gives itself; a name its addresses from the system resolver; an empty host this
    // machine's addresses. The port is the port text when it parses, else defaultPort.
    // Every element carries the host text as its host name. With shuffle each element goes
    // to the head or the tail of the list at random.
    static void Resolve(const char* text, CKoList<CKoIPAddress>* out, uint16_t defaultPort,
                        bool shuffle);
    // Resolves address again from its own host text (or dotted quad) and keeps the first
    // result; port 0 keeps the address's port. False leaves the address as it was.
    static bool ResolveAddress(CKoIPAddress* address, uint16_t port);

    // One of this machine's addresses with the given port: the first public one, or the
    // first private one (the first loopback address when there is none). secondFound (may
    // be null) tells that a second matching address exists.
    static bool GetLocalPublicAddress(CKoIPAddress* out, uint16_t port, bool* secondFound);
    static bool GetLocalPrivateAddress(CKoIPAddress* out, uint16_t port, bool* secondFound);
    static bool GetLocalAddress(CKoIPAddress* out, uint16_t port, bool wantPublic,
                                bool* secondFound);
    // The choice of GetLocalAddress over a given list of addresses, in list order.
    static bool ChooseLocalAddress(const CKoList<CKoIPAddress>& addresses, CKoIPAddress* out,
                                   bool wantPublic, bool* secondFound);

    // Appends the system's DNS servers (port 53) that servers does not hold yet; servers
    // already in the list keep their places. True when at least one was appended.
    static bool GetDNSServers(CKoList<CKoIPAddress>* servers);

    // SRV lookup of service.domain (for example "_sip._udp." and "example.com"): the
    // answer from the cache, or from the servers in round robin, tries queries in all (0:
    // twice the server count), each followed by a wait of up to waitMs [ms]. out receives
    // the target addresses in the order to try them (priority, then weight). True when the
    // answer came from the cache or a response gave at least one address. Blocks.
    static bool QuerySRV(const char* service, const char* domain,
                         const CKoList<CKoIPAddress>* servers, CKoList<CKoIPAddress>* out,
                         uint32_t tries, uint32_t waitMs);

    // One SRV query (RFC 1035 4.1) for name with recursion desired. *packet is a KoAlloc
    // block the caller frees. False (packet null, length 0) for a name that cannot be
    // written: an empty label, a label over 63 bytes or a name over 255 bytes.
    static bool BuildSRVQuery(uint16_t id, const CKoString& name, uint8_t** packet,
                              uint32_t* length);

    // Reads one response to the query for name. sentIds holds the ids sent (value: index
    // of the server the query went to). ignored: not an answer to take (unknown id, not a
    // response, malformed). failed: the server answered with an error (cached as a
    // failure for 60 s). Otherwise out receives the ordered addresses and the cache the
    // answer. Never reads outside data[0, length).
    static void ParseSRVResponse(const CKoString& name, const uint8_t* data, uint32_t length,
                                 CKoListMap<unsigned short, unsigned long>* sentIds, bool* ignored,
                                 bool* failed, CKoList<CKoIPAddress>* out);

    // Readers over a position and a remaining byte count inside a message.
    // ReadName follows compression pointers (RFC 1035 4.1.4) within message[0, length),
    // takes at most 255 labels and pointers and gives "" for a malformed or over-long name;
    // the caller's position moves over the name's bytes at that position only.
    static CKoString ReadName(const uint8_t* message, uint32_t messageLength, const uint8_t** pos,
                              uint32_t* remaining);
    // Big-endian numbers; false (nothing changed) when too few bytes remain.
    static bool ReadU16(const uint8_t** pos, uint32_t* remaining, uint16_t* value);
    static bool ReadU32(const uint8_t** pos, uint32_t* remaining, uint32_t* value);
};

// The process-wide SRV cache: query name (case-blind) -> expiry and the ordered target
// addresses; an empty list is a cached failure. Safe from any thread.
class CKoNetDNSSRVCache : public CKoLock {
public:
    using ClockFn = uint64_t (*)();

    CKoNetDNSSRVCache();
    ~CKoNetDNSSRVCache() override;

    // A copy of the entry's addresses when it exists and has not expired; false leaves out
    // untouched.
    bool Lookup(const CKoString& name, CKoList<CKoIPAddress>* out);
    // expiry 0 removes the entry; otherwise the entry is created or replaced with expiry
    // [ms of the clock] and a copy of addresses. Expired entries are dropped on the way.
    void Insert(const CKoString& name, uint64_t expiry, const CKoList<CKoIPAddress>& addresses);
    // Entries held, expired ones included.
    uint32_t GetCount();

    // The cache's clock [ms]: KoGetTickCount64 unless replaced (tests); null restores it.
    static void SetClock(ClockFn clock);
    static uint64_t Now();

private:
    struct STKoDNSSRVEntry {
        uint64_t expiry = 0;
        CKoList<CKoIPAddress> addresses{10};
        STKoDNSSRVEntry() = default;
        STKoDNSSRVEntry(const STKoDNSSRVEntry& other) { *this = other; }
        STKoDNSSRVEntry& operator=(const STKoDNSSRVEntry& other);
    };

    CKoListMap<CKoString, STKoDNSSRVEntry> m_map;
};

// The one cache of the process.
CKoNetDNSSRVCache* KoNetGetDNSSRVCache();
