// ConfigureNetwork and the module's address fields.
#include "DovNetworkConfig.h"
#include "DovSettings.h"
#include "KoDns.h"
#include "KoSocket.h"

namespace {

constexpr uint16_t kDnsPort = 53;
constexpr uint16_t kDefaultSIPPort = 5060;
constexpr uint16_t kDefaultRTPPort = 6000;
constexpr uint32_t kLoopback = 0x7F000001; // 127.0.0.1

void SystemAddresses(CKoList<CKoIPAddress>* out) {
    CKoDns::Resolve("", out, 0, false);
}

void AppendAll(CKoList<CKoIPAddress>* to, const CKoList<CKoIPAddress>& from) {
    for (const CKoIPAddress& a : from)
        to->AddTail(a);
}

void AppendResolved(CKoList<CKoIPAddress>* servers, const char* key) {
    CKoString text = DovGetSetting(key, "");
    if (text.IsEmpty()) return;
    CKoList<CKoIPAddress> resolved(10);
    CKoDns::Resolve(text.GetString(), &resolved, kDnsPort, true);
    AppendAll(servers, resolved);
}

// The store's address and port readers, or their defaults while no store is installed.
void ReadAddress(const char* key, CKoIPAddress* address) {
    if (CDovSettingsStore* store = DovGetSettingsStore()) {
        store->GetSettingAddress(key, address, "0.0.0.0", 0);
    } else {
        address->Resolve("0.0.0.0", 0);
    }
}
void ReadPort(const char* key, CKoIPAddress* address, uint16_t defaultPort) {
    if (CDovSettingsStore* store = DovGetSettingsStore()) {
        store->GetSettingPort(key, address, defaultPort);
    } else if (address->GetPort() == 0) {
        address->SetPort(defaultPort);
    }
}

bool IsNullOrLoopback(const CKoIPAddress& a) {
    return a.IsNull() || a.GetAddress() == kLoopback;
}

} // namespace

struct CDovNetworkConfiguration::TResult {
    CKoList<CKoIPAddress> dnsServers{10};
    CKoIPAddress sip;
    CKoIPAddress rtp;
    bool manual = false;
    CKoIPAddress manualNAT;
};

CDovNetworkConfiguration::CDovNetworkConfiguration(CKoLock* lock)
    : m_pLock(lock != nullptr ? lock : &m_ownLock) {}

bool CDovNetworkConfiguration::ConfigureNetwork() {
    CKoSafeLock serial(&m_configureLock);
    TResult r;
    ReadDNSServers(&r.dnsServers);

    CKoIPAddress candidate;
    r.manual = DovGetSettingInt("hosts:AutoDetectNetworkSettings", 1) == 0;
    if (r.manual) {
        ReadAddress("hosts:ListenSIPAddress", &candidate);
        ReadAddress("hosts:ListenRTTPAddress", &r.rtp);
        ReadAddress("hosts:NATFirewallAddress", &r.manualNAT);
    }
    ReadPort("hosts:ListenSIPPort", &candidate, kDefaultSIPPort);
    ReadPort("hosts:ListenRTTPBasePort", &r.rtp, kDefaultRTPPort);

    bool secondPrivate = false;
    if (candidate.IsNull()) ChooseLocalAddress(&candidate, &secondPrivate);
    if (!IsNullOrLoopback(candidate)) r.sip = candidate;
    if (r.sip.GetPort() == 0)
        r.sip.SetPort(candidate.GetPort() != 0 ? candidate.GetPort() : kDefaultSIPPort);

    if (IsNullOrLoopback(r.sip) || secondPrivate) Probe(r.dnsServers, &r.sip);
    if (r.rtp.IsNull()) r.rtp.SetAddress(r.sip.GetAddress(), 0); // keeps its own port
    Publish(r);
    return true;
}

// Configured servers first, then the system's, then the provider's; each once, none 0.0.0.0.
void CDovNetworkConfiguration::ReadDNSServers(CKoList<CKoIPAddress>* servers) const {
    CKoList<CKoIPAddress> all(10);
    AppendResolved(&all, "DNS:PrimaryDNSServer");
    AppendResolved(&all, "DNS:SecondaryDNSServer");
    CKoDns::GetDNSServers(&all);
    AppendResolved(&all, "DNS:ProviderDNSServer");
    servers->RemoveAll();
    for (const CKoIPAddress& a : all) {
        if (!a.IsNull() && servers->Find(a) == nullptr) servers->AddTail(a);
    }
}

// The first public interface address, else the first private one (the loopback address when
// there is none), with the candidate's port. secondPrivate tells that the machine has two or
// more private addresses, so the one taken may not be the one its traffic leaves by.
void CDovNetworkConfiguration::ChooseLocalAddress(CKoIPAddress* candidate,
                                                  bool* secondPrivate) const {
    CKoList<CKoIPAddress> interfaces(10);
    LocalAddressesFn source = m_pLocalAddresses != nullptr ? m_pLocalAddresses : SystemAddresses;
    source(&interfaces);
    uint16_t port = candidate->GetPort();
    CKoIPAddress publicAddress;
    CKoIPAddress privateAddress;
    CKoDns::ChooseLocalAddress(interfaces, &publicAddress, true, nullptr);
    CKoDns::ChooseLocalAddress(interfaces, &privateAddress, false, secondPrivate);
    *candidate = publicAddress.IsNull() ? privateAddress : publicAddress;
    candidate->SetPort(port);
}

// The local address the system picks for a TCP connection to a known server: the first that
// connects gives the SIP address its address (the port stays).
void CDovNetworkConfiguration::Probe(const CKoList<CKoIPAddress>& dnsServers,
                                     CKoIPAddress* sip) const {
    CKoList<CKoIPAddress> servers(10);
    DovCollectLocalIPProbeAddresses(dnsServers, &servers);
    for (const CKoIPAddress& server : servers) {
        CKoSocket socket;
        CKoIPAddress local;
        bool found = socket.Create(CKoSocket::kStream) && socket.Connect(&server) &&
                     socket.GetLocalAddress(&local) && !local.IsNull();
        socket.Close();
        if (found) {
            sip->SetAddress(local.GetAddress(), 0);
            return;
        }
    }
}

void CDovNetworkConfiguration::Publish(const TResult& r) {
    CKoSafeLock lock(m_pLock);
    m_listDNSServers = r.dnsServers;
    m_addrListenSIP = r.sip;
    m_addrListenRTP = r.rtp;
    // In manual mode the configured public address replaces the current one unless it is
    // 0.0.0.0; automatic mode keeps what the tunnel client may have set.
    if (r.manual && !r.manualNAT.IsNull()) m_addrNATFirewall = r.manualNAT;
    if (m_addrNATFirewall.IsNull()) {
        uint16_t port =
            m_addrNATFirewall.GetPort() != 0 ? m_addrNATFirewall.GetPort() : r.sip.GetPort();
        m_addrNATFirewall.SetAddress(r.sip.GetAddress(), 0);
        m_addrNATFirewall.SetPort(port);
    }
}

CKoIPAddress CDovNetworkConfiguration::GetListenSIPAddress() const {
    CKoSafeLock lock(m_pLock);
    return m_addrListenSIP;
}

CKoIPAddress CDovNetworkConfiguration::GetListenRTPAddress() const {
    CKoSafeLock lock(m_pLock);
    return m_addrListenRTP;
}

CKoIPAddress CDovNetworkConfiguration::GetNATFirewallAddress() const {
    CKoSafeLock lock(m_pLock);
    return m_addrNATFirewall;
}

void CDovNetworkConfiguration::SetNATFirewallAddress(const CKoIPAddress& address) {
    CKoSafeLock lock(m_pLock);
    m_addrNATFirewall = address;
}

CKoList<CKoIPAddress> CDovNetworkConfiguration::GetDNSServers() const {
    CKoSafeLock lock(m_pLock);
    return m_listDNSServers;
}

void CDovNetworkConfiguration::SetLocalAddressSource(LocalAddressesFn source) {
    CKoSafeLock serial(&m_configureLock);
    m_pLocalAddresses = source;
}
