// Ports for the peers a test starts or configures later (sipp, Kamailio, stund, a softdial
// process, a component told its port). A port handed out is claimed for the life of the test
// process with a lock file, so tests running in parallel never get the same one, and it lies
// below the kernel's ephemeral range, so that no socket bound to port 0 anywhere on the machine
// can take it between the claim and its use.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace test_support {

namespace free_ports_detail {

// Nothing on any address holds the port, for UDP nor TCP.
inline bool Unused(uint16_t port) {
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (!bound) return false;
    }
    return true;
}

// Claims the port for this process: the lock is held until the process ends (the descriptor
// is never closed; close-on-exec keeps it out of the peers the test starts).
inline bool Claim(uint16_t port) {
    static const std::filesystem::path folder = [] {
        std::filesystem::path f = std::filesystem::temp_directory_path() / "softdial-test-ports";
        std::error_code ignored;
        std::filesystem::create_directories(f, ignored);
        std::filesystem::permissions(f, std::filesystem::perms::all, ignored);
        return f;
    }();
    const std::string file = (folder / std::to_string(port)).string();
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true;
}

// [first, last]: the ports below the ephemeral range the kernel binds port 0 from.
inline std::pair<uint32_t, uint32_t> Range() {
    uint32_t low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    if (low > 12000) return {10000, low - 1};
    return {high + 1, 65535}; // an unusual set-up: above the range instead
}

} // namespace free_ports_detail

// The first of count consecutive ports (an even first one when even), free on every address
// for UDP and TCP and claimed for this process; 0 when none is left.
inline uint16_t ClaimLoopbackPorts(uint32_t count, bool even) {
    static std::mutex lock;
    static uint32_t next = 0;
    std::lock_guard guard(lock);
    const auto [first, last] = free_ports_detail::Range();
    const uint32_t span = last - first + 1;
    if (next == 0) next = static_cast<uint32_t>(getpid()) * 7919u; // processes start apart
    for (uint32_t tried = 0; tried < span; tried += count) {
        uint32_t port = first + next % span;
        next += count;
        if (even) port &= ~1u;
        if (port < first || port + count - 1 > last) continue;
        bool ok = true;
        for (uint32_t i = 0; i < count && ok; ++i)
            ok = free_ports_detail::Unused(static_cast<uint16_t>(port + i));
        for (uint32_t i = 0; i < count && ok; ++i)
            ok = free_ports_detail::Claim(static_cast<uint16_t>(port + i));
        if (ok) return static_cast<uint16_t>(port);
    }
    return 0;
}

// A port for UDP and TCP on 127.0.0.1 (or any address) that no other test will be given.
inline uint16_t FreeLoopbackPort() {
    return ClaimLoopbackPorts(1, false);
}

// An even port whose successor is free too (RTP and RTCP).
inline uint16_t FreeLoopbackPortPair() {
    return ClaimLoopbackPorts(2, true);
}

// The base port of a softdial process under test: each of its six lines opens the next even
// pair when the one before is taken, so all twelve ports are claimed, lest a line step onto a
// port another test holds.
inline uint16_t FreeMediaBasePort() {
    return ClaimLoopbackPorts(12, true);
}

} // namespace test_support
