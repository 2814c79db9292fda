// The network configuration of the application module: the local SIP and RTP addresses the
// program listens on, the public (NAT firewall) address it advertises, and the DNS servers
// of its SRV queries, from the "DNS:" and "hosts:" settings or by automatic detection.
#pragma once
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoLock.h"

// Owned by the application module. The getters and setter take the module lock and may run
// on any thread; values come out as copies that share nothing with the fields.
class CDovNetworkConfiguration {
public:
    // This machine's interface addresses, in the system's order (tests replace it).
    using LocalAddressesFn = void (*)(CKoList<CKoIPAddress>* out);

    // lock: the module lock that guards the fields (it must outlive this object); null gives
    // the object a lock of its own.
    explicit CDovNetworkConfiguration(CKoLock* lock = nullptr);
    CDovNetworkConfiguration(const CDovNetworkConfiguration&) = delete;
    CDovNetworkConfiguration& operator=(const CDovNetworkConfiguration&) = delete;

    // Works the addresses and the DNS server list out again from the settings (always true).
    // Blocks while it resolves names, queries DNS and probes servers, without holding the
    // module lock; the new values are published together under it. Runs of several threads
    // follow one another.
    bool ConfigureNetwork();

    CKoIPAddress GetListenSIPAddress() const;
    CKoIPAddress GetListenRTPAddress() const;
    CKoIPAddress GetNATFirewallAddress() const;
    // Replaces the public address (the tunnel client sets what its server reports).
    void SetNATFirewallAddress(const CKoIPAddress& address);
    // A copy of the DNS servers: no duplicates, no 0.0.0.0.
    CKoList<CKoIPAddress> GetDNSServers() const;

    // null restores the interfaces of the system.
    void SetLocalAddressSource(LocalAddressesFn source);

private:
    struct TResult;
    void ReadDNSServers(CKoList<CKoIPAddress>* servers) const;
    void ChooseLocalAddress(CKoIPAddress* candidate, bool* secondPrivate) const;
    void Probe(const CKoList<CKoIPAddress>& dnsServers, CKoIPAddress* sip) const;
    void Publish(const TResult& result);

    CKoLock m_ownLock;
    CKoLock* m_pLock = nullptr;
    CKoLock m_configureLock; // one ConfigureNetwork at a time
    LocalAddressesFn m_pLocalAddresses = nullptr;
    CKoIPAddress m_addrListenSIP;
    CKoIPAddress m_addrListenRTP;
    CKoIPAddress m_addrNATFirewall;
    CKoList<CKoIPAddress> m_listDNSServers;
};

// The servers of the local-address probe, in the order to try them: the "_burrow._tcp." and
// then the "_sealwire._tcp." SRV targets of "burrow:BurrowHost" (each falling back to the
// host itself on port 13838), then "STUN:DiscoverLocalIPServer" (port 80 unless given).
// out is emptied first. Blocks on DNS.
void DovCollectLocalIPProbeAddresses(const CKoList<CKoIPAddress>& dnsServers,
                                     CKoList<CKoIPAddress>* out);
