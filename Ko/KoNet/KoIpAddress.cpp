// CKoIPAddress: storage, comparison, address classes, text forms and name resolution.
#include "KoIpAddress.h"
#include "KoDns.h"
#include "KoNetByteOrder.h"
#include "KoNetInternal.h"

namespace {

// Holds address and port in network order inside m_sockAddr, so the socket calls can take it
// directly, and swaps at the accessors. The class tests and text forms work on the host-order
// value from GetAddress. CKoDns writes resolved addresses straight through GetSockAddr, without a
// swap. The host text is independent of the address: SetAddress leaves it alone, and comparison
// ignores it. Resolve hands the host to CKoDns::Resolve and copies the head of the returned list
// into this object.
constexpr uint16_t kAfInet = 2;

// Both ends are inclusive and in host order.
struct Range {
    uint32_t low;
    uint32_t high;
};

constexpr Range kLinkLocal = {0xA9FE0000, 0xA9FEFFFF}; // 169.254/16, RFC 3927
// The private test keeps a fourth range besides the RFC 1918 blocks: 90.0.0.0-90.0.255.255
// is treated as private by the local-address choice.
constexpr Range kPrivate[] = {
    {0x0A000000, 0x0AFFFFFF}, // 10/8
    {0xAC100000, 0xAC1FFFFF}, // 172.16/12
    {0xC0A80000, 0xC0A8FFFF}, // 192.168/16
    {0x5A000000, 0x5A00FFFF}, // 90.0/16
};

bool InRange(uint32_t address, const Range& r) {
    return address >= r.low && address <= r.high;
}

} // namespace

CKoIPAddress::CKoIPAddress(uint32_t address, uint16_t port) {
    m_sockAddr.family = kAfInet;
    m_sockAddr.address = KoHtonl(address);
    m_sockAddr.port = port != 0 ? KoHtons(port) : 0;
}

CKoIPAddress::CKoIPAddress(const CKoIPAddress& other) {
    *this = other;
}

CKoIPAddress& CKoIPAddress::operator=(const CKoIPAddress& other) {
    // Without this check, self-assignment would empty the host text before copying it.
    if (this == &other) return *this;
    m_sockAddr.family = kAfInet;
    m_sockAddr.address = other.m_sockAddr.address;
    m_sockAddr.port = other.m_sockAddr.port;
    // A private copy of the text: addresses cross threads as copies, and buffers shared
    // between threads would race on their reference counts.
    m_strHostName.Empty();
    if (!other.m_strHostName.IsEmpty()) m_strHostName = CKoString(other.m_strHostName.GetString());
    return *this;
}

CKoIPAddress::~CKoIPAddress() {
    Clear();
}

// The family stays set, so a cleared object is still a well-formed IPv4 socket address.
void CKoIPAddress::Clear() {
    m_sockAddr.family = kAfInet;
    m_sockAddr.address = 0;
    m_sockAddr.port = 0;
    m_strHostName.Empty();
}

uint32_t CKoIPAddress::GetAddress() const {
    return KoNtohl(m_sockAddr.address);
}

void CKoIPAddress::SetAddress(uint32_t address, uint16_t port) {
    m_sockAddr.address = KoHtonl(address);
    if (port != 0) m_sockAddr.port = KoHtons(port);
}

uint16_t CKoIPAddress::GetPort() const {
    return KoNtohs(m_sockAddr.port);
}

void CKoIPAddress::SetPort(uint16_t port) {
    m_sockAddr.port = KoHtons(port);
}

bool CKoIPAddress::IsNull() const {
    return m_sockAddr.address == 0;
}

// Goes through operator==, so an object that has just a host text still counts as empty.
bool CKoIPAddress::IsEmpty() const {
    return *this == CKoIPAddress();
}

bool CKoIPAddress::operator==(const CKoIPAddress& other) const {
    return m_sockAddr.address == other.m_sockAddr.address &&
           m_sockAddr.port == other.m_sockAddr.port;
}

bool CKoIPAddress::IsLoopback() const {
    return (GetAddress() >> 24) == 127;
}

bool CKoIPAddress::IsLinkLocal() const {
    if (IsNull() || IsLoopback()) return false;
    return InRange(GetAddress(), kLinkLocal);
}

bool CKoIPAddress::IsPrivate() const {
    if (IsNull() || IsLoopback()) return false;
    const uint32_t address = GetAddress();
    for (const Range& r : kPrivate) {
        if (InRange(address, r)) return true;
    }
    return false;
}

CKoString CKoIPAddress::ToString(bool withPort) const {
    try {
        const uint32_t a = GetAddress();
        CKoString text;
        // For example, 0xC0A80105 gives 192.168.1.5.
        text.Format("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
        if (withPort && m_sockAddr.port != 0)
            text += CKoString(":") + static_cast<unsigned>(GetPort());
        return text;
    }
    KONET_CATCH_ALL(CKoString())
}

CKoString CKoIPAddress::ToHostString(bool withPort) const {
    try {
        // The host text wins even if SetAddress has changed the address since.
        if (m_strHostName.IsEmpty()) return ToString(withPort);
        CKoString text = m_strHostName;
        if (withPort && m_sockAddr.port != 0)
            text += CKoString(":") + static_cast<unsigned>(GetPort());
        return text;
    }
    KONET_CATCH_ALL(CKoString())
}

void CKoIPAddress::SetHostName(const char* text, uint16_t defaultPort) {
    try {
        CKoString host;
        CKoString portText;
        KoNetSplitHostPort(text, &host, &portText);
        SetHostNameText(host.GetString());
        // A port text that fails to parse does not fall back to defaultPort, unlike in
        // CKoDns::Resolve.
        if (!portText.IsEmpty()) {
            uint16_t port = 0;
            if (KoNetParsePort(portText, &port)) SetPort(port);
        } else if (defaultPort != 0) {
            SetPort(defaultPort);
        }
    }
    KONET_CATCH_ALL()
}

void CKoIPAddress::SetHostNameText(const char* text) {
    m_strHostName.Empty();
    if (text != nullptr && *text != '\0') m_strHostName = CKoString(text);
}

// Host or host:port to the first address the resolver gives.
bool CKoIPAddress::Resolve(const char* text, uint16_t defaultPort) {
    try {
        Clear();
        CKoString host;
        CKoString portText;
        KoNetSplitHostPort(text, &host, &portText);
        // Set before resolving, so the host text survives a failure and CKoDns::ResolveAddress can
        // try it again later.
        SetHostNameText(host.GetString());
        CKoList<CKoIPAddress> list(10);
        // Just the host is passed, so the port from the text has to be applied afterwards. An
        // empty host yields one of this machine's addresses.
        CKoDns::Resolve(host.GetString(), &list, defaultPort, true);
        if (list.GetCount() == 0) return false;
        *this = list.GetHead();
        if (defaultPort != 0) SetPort(defaultPort);
        uint16_t port = 0;
        // Runs last so that a port in the text beats the default: with default 80, "game:9000"
        // ends with 9000, while "game:0" keeps 80.
        if (!portText.IsEmpty() && KoNetParsePort(portText, &port) && port != 0) SetPort(port);
        return true;
    }
    KONET_CATCH_ALL(false)
}
