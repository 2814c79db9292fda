// Host names and addresses from the system: IPv4 literals, the system resolver, this
// machine's own IPv4 addresses and the system's DNS servers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Parses an IPv4 literal the way inet_addr does (dotted forms of one to four parts,
// decimal, octal or hexadecimal parts). Gives the address in network byte order; false
// for a text that is not one and for 255.255.255.255, which inet_addr cannot tell from
// its error value.
bool ParseIPv4Literal(const char* text, uint32_t* addressNetOrder);

// Formats an address in network byte order as a dotted quad.
std::string FormatIPv4(uint32_t addressNetOrder);

// The IPv4 addresses of a host name through the system resolver (getaddrinfo, safe from
// any thread), in the resolver's order without repeats, network byte order. Blocks until
// the resolver answers. False when the name does not resolve.
bool ResolveHostIPv4(const char* host, std::vector<uint32_t>* out);

// Replaces the system resolver for ResolveHostIPv4 (tests, so that no query leaves the
// machine); null restores it.
using HostLookupFn = bool (*)(const char* host, std::vector<uint32_t>* out);
void SetHostLookup(HostLookupFn lookup);

// This machine's IPv4 addresses: every address of an interface that is up, loopback
// included, in the system's interface order, network byte order.
bool LocalIPv4Addresses(std::vector<uint32_t>* out);

// The IPv4 "nameserver" entries of the resolver configuration, as texts, in file order.
// IPv6 entries, comments and other keywords are skipped. False when the file cannot be
// read.
bool ReadNameServers(const char* path, std::vector<std::string>* out);
// The same from the configured path ("/etc/resolv.conf" unless replaced).
bool SystemNameServers(std::vector<std::string>* out);
// Replaces the path SystemNameServers reads (tests); null restores the default.
void SetResolverConfigPath(const char* path);

} // namespace platform
