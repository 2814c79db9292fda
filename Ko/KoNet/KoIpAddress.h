// CKoIPAddress, the one IPv4 endpoint value of the program: address and port in the
// layout the socket calls take, plus the host text the address came from.
#pragma once
#include "KoString.h"
#include "PlatformSocket.h"

#include <cstdint>

// A plain value. Every number passed in or returned is in host byte order; the object
// keeps network order inside. Copies are deep (the host text is never shared after a copy),
// so a copy may be handed to another thread. An object belongs to one thread at a time.
class CKoIPAddress {
public:
    CKoIPAddress(uint32_t address = 0, uint16_t port = 0); // NOLINT: numbers convert
    CKoIPAddress(const CKoIPAddress& other);
    CKoIPAddress& operator=(const CKoIPAddress& other);
    ~CKoIPAddress();

    // Address 0.0.0.0, port 0, no host text.
    void Clear();

    uint32_t GetAddress() const;
    // Sets the address; the port only when port is not 0. The host text stays.
    void SetAddress(uint32_t address, uint16_t port);
    uint16_t GetPort() const;
    void SetPort(uint16_t port); // 0 included

    bool IsNull() const;  // address 0.0.0.0, whatever the port
    bool IsEmpty() const; // address 0.0.0.0 and port 0
    // Address and port; host texts are not compared.
    bool operator==(const CKoIPAddress& other) const;
    bool operator!=(const CKoIPAddress& other) const { return !(*this == other); }

    bool IsLoopback() const;  // 127.0.0.0/8
    bool IsLinkLocal() const; // 169.254.0.0/16, never for a null or loopback address
    // 10/8, 172.16/12, 192.168/16 and 90.0.0.0-90.0.255.255; never for a null or loopback
    // address.
    bool IsPrivate() const;

    // Dotted quad; with withPort and a non-zero port, ":" and the port follow.
    CKoString ToString(bool withPort) const;
    // The host text when there is one, else the dotted quad; the same port rule.
    CKoString ToHostString(bool withPort) const;
    const CKoString& GetHostName() const { return m_strHostName; }

    // Parses host or host:port (split at the last ':') into the host text and the port
    // without resolving; the address is not touched. A port text that does not parse
    // leaves the port; no port text sets defaultPort when it is not 0.
    void SetHostName(const char* text, uint16_t defaultPort);
    // Stores text as the host text as it stands (no port parsing).
    void SetHostNameText(const char* text);
    // Parses host or host:port, resolves the host (blocking) and keeps the first result.
    // False, with address and port 0, when the host does not resolve.
    bool Resolve(const char* text, uint16_t defaultPort);

    // The 16-byte socket address the socket calls take as it stands.
    platform::SockAddrIn* GetSockAddr() { return &m_sockAddr; }
    const platform::SockAddrIn* GetSockAddr() const { return &m_sockAddr; }

private:
    platform::SockAddrIn m_sockAddr;
    CKoString m_strHostName;
};
static_assert(sizeof(platform::SockAddrIn) == 16);
