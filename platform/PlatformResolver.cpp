// IPv4 literals, getaddrinfo host lookups, getifaddrs for this machine's addresses and the
// nameserver lines of the resolver configuration.
#include "PlatformResolver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace platform {

namespace {

constexpr const char* kDefaultResolverConfig = "/etc/resolv.conf";
// A resolver configuration line longer than this is not a nameserver line.
constexpr size_t kMaxConfigLine = 1024;
// Upper bound on the addresses taken from one lookup.
constexpr size_t kMaxAddresses = 64;

std::atomic<HostLookupFn> g_hostLookup{nullptr};

std::mutex& ConfigMutex() {
    static std::mutex m;
    return m;
}

std::string& ConfigPath() {
    static std::string path = kDefaultResolverConfig;
    return path;
}

void AppendUnique(std::vector<uint32_t>* out, uint32_t address) {
    if (out->size() >= kMaxAddresses) return;
    if (std::find(out->begin(), out->end(), address) == out->end()) out->push_back(address);
}

bool SystemLookup(const char* host, std::vector<uint32_t>* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) return false;
    for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        if (entry->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in address{};
        std::memcpy(&address, entry->ai_addr, sizeof address);
        AppendUnique(out, address.sin_addr.s_addr);
    }
    freeaddrinfo(result);
    return !out->empty();
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The address text of a "nameserver" line, or "" for any other line.
std::string NameServerOf(const std::string& line) {
    static constexpr char kKeyword[] = "nameserver";
    constexpr size_t kKeywordLength = sizeof kKeyword - 1;
    if (line.compare(0, kKeywordLength, kKeyword) != 0) return {};
    size_t pos = kKeywordLength;
    if (pos >= line.size() || !IsBlank(line[pos])) return {};
    while (pos < line.size() && IsBlank(line[pos]))
        ++pos;
    size_t end = pos;
    while (end < line.size() && !IsBlank(line[end]) && line[end] != '#' && line[end] != ';')
        ++end;
    std::string text = line.substr(pos, end - pos);
    in_addr parsed{};
    // Only dotted IPv4 addresses: the network library has no IPv6.
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return {};
    return text;
}

} // namespace

bool ParseIPv4Literal(const char* text, uint32_t* addressNetOrder) {
    if (text == nullptr || *text == '\0') return false;
    in_addr parsed{};
    if (inet_aton(text, &parsed) == 0) return false;
    if (parsed.s_addr == INADDR_NONE) return false;
    if (addressNetOrder != nullptr) *addressNetOrder = parsed.s_addr;
    return true;
}

std::string FormatIPv4(uint32_t addressNetOrder) {
    const auto* b = reinterpret_cast<const uint8_t*>(&addressNetOrder);
    char text[16] = {};
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

bool ResolveHostIPv4(const char* host, std::vector<uint32_t>* out) {
    if (out == nullptr) return false;
    out->clear();
    if (host == nullptr || *host == '\0') return false;
    HostLookupFn lookup = g_hostLookup.load();
    if (lookup != nullptr) return lookup(host, out) && !out->empty();
    return SystemLookup(host, out);
}

void SetHostLookup(HostLookupFn lookup) {
    g_hostLookup.store(lookup);
}

bool LocalIPv4Addresses(std::vector<uint32_t>* out) {
    if (out == nullptr) return false;
    out->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        AppendUnique(out, address.sin_addr.s_addr);
    }
    freeifaddrs(list);
    return !out->empty();
}

bool ReadNameServers(const char* path, std::vector<std::string>* out) {
    if (out == nullptr || path == nullptr) return false;
    out->clear();
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
        if (line.size() > kMaxConfigLine) continue;
        std::string server = NameServerOf(line);
        if (!server.empty()) out->push_back(server);
    }
    return true;
}

// The file is read again only when its path, modification time, size or inode changed:
// callers may ask for every message they send.
bool SystemNameServers(std::vector<std::string>* out) {
    if (out == nullptr) return false;
    struct TCache {
        std::string path;
        struct stat status {};
        bool read = false;
        std::vector<std::string> servers;
    };
    static TCache cache;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    const std::string path = ConfigPath();
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        cache.read = false;
        out->clear();
        return false;
    }
    const bool same = cache.read && cache.path == path && cache.status.st_ino == status.st_ino &&
                      cache.status.st_size == status.st_size &&
                      cache.status.st_mtim.tv_sec == status.st_mtim.tv_sec &&
                      cache.status.st_mtim.tv_nsec == status.st_mtim.tv_nsec;
    if (!same) {
        cache.read = ReadNameServers(path.c_str(), &cache.servers);
        if (!cache.read) {
            out->clear();
            return false;
        }
        cache.path = path;
        cache.status = status;
    }
    *out = cache.servers;
    return true;
}

void SetResolverConfigPath(const char* path) {
    std::lock_guard<std::mutex> lock(ConfigMutex());
    ConfigPath() = path != nullptr ? path : kDefaultResolverConfig;
}

} // namespace platform
