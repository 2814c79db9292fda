// The requesting side of the hand-off between instances, and the socket helpers both sides
// share: exact reads and writes with a deadline, the peer's user, the published socket path.
#include "PlatformInstance.h"
#include "PlatformInstanceState.h"
#include "PlatformSocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace detail {
namespace {

std::atomic<uint32_t> g_ioLimitMs{5000};
std::atomic<uint32_t> g_sendLimitMs{10000};

int RemainingMs(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left.count());
}

// Waits until fd is ready for events; false on the deadline, an error or a readable stopFd.
bool WaitReady(int fd, short events, Deadline deadline, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        int ready = poll(fds, stopFd >= 0 ? 2 : 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0) return false;
        return fds[0].revents != 0;
    }
}

bool WouldBlock(ssize_t outcome) {
    return outcome < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

Deadline DeadlineAfterMs(uint32_t ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool ReadFull(int fd, void* buffer, size_t length, Deadline deadline, int stopFd) {
    auto* at = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        ssize_t got = recv(fd, at, length, 0);
        if (got > 0) {
            at += got;
            length -= static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // got == 0 is the end of the stream.
        if (!WouldBlock(got) || !WaitReady(fd, POLLIN, deadline, stopFd)) return false;
    }
    return true;
}

bool WriteFull(int fd, const void* buffer, size_t length, Deadline deadline, int stopFd) {
    const auto* at = static_cast<const unsigned char*>(buffer);
    while (length > 0) {
        ssize_t put = send(fd, at, length, MSG_NOSIGNAL);
        if (put > 0) {
            at += put;
            length -= static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (!WouldBlock(put) || !WaitReady(fd, POLLOUT, deadline, stopFd)) return false;
    }
    return true;
}

std::string PublishedSocketPath(const char* className) {
    if (className == nullptr || *className == '\0') return std::string();
    try {
        std::string folder = PrivateRuntimeFolder();
        if (folder.empty()) return std::string();
        std::string path = folder + "/" + EscapedFileName(className) + ".sock";
        if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return std::string();
        return path;
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

uint32_t IoLimitMs() {
    return g_ioLimitMs.load(std::memory_order_relaxed);
}

uint32_t SendLimitMs() {
    return g_sendLimitMs.load(std::memory_order_relaxed);
}

} // namespace detail

namespace {

using detail::Deadline;

// A connected, non-blocking socket to the class's listener, checked to run as our user;
// -1 when nobody answers.
int Connect(const char* className, uint32_t timeoutMs) {
    std::string path = detail::PublishedSocketPath(className);
    if (path.empty()) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A listener with a full backlog makes connect wait; the send timeout bounds that wait.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int connected = -1;
    do {
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    int flags = fcntl(fd, F_GETFL);
    if (connected != 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        !SocketPeerIsSameUser(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

void PutU32(std::vector<unsigned char>& out, uint32_t value) {
    uint32_t wire = htonl(value);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&wire);
    out.insert(out.end(), bytes, bytes + sizeof wire);
}

uint32_t GetU32(const unsigned char* in) {
    uint32_t wire = 0;
    std::memcpy(&wire, in, sizeof wire);
    return ntohl(wire);
}

// Sends one request and reads its answer; true when the listener reports it done.
bool Request(const char* className, uint32_t kind, const char* name, const void* data,
             uint32_t length, intptr_t* result) {
    size_t nameLength = name != nullptr ? std::strlen(name) : 0;
    if (nameLength > kMaxRemoteNameLength || length > kMaxRemoteDataLength ||
        (length != 0 && data == nullptr))
        return false;
    std::vector<unsigned char> frame;
    try {
        frame.reserve(12 + nameLength + length);
        PutU32(frame, kind);
        PutU32(frame, static_cast<uint32_t>(nameLength));
        frame.insert(frame.end(), name, name + nameLength);
        PutU32(frame, length);
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (length != 0) frame.insert(frame.end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The listener may first finish another requester's read, then waits for the handler.
    const uint64_t sum = 2 * uint64_t{detail::IoLimitMs()} + detail::SendLimitMs();
    const auto limit = static_cast<uint32_t>(sum < 0x7FFFFFFF ? sum : 0x7FFFFFFF);
    int fd = Connect(className, limit);
    if (fd < 0) return false;
    Deadline deadline = detail::DeadlineAfterMs(limit);
    unsigned char answer[detail::kAnswerSize] = {};
    bool answered = detail::WriteFull(fd, frame.data(), frame.size(), deadline, -1) &&
                    detail::ReadFull(fd, answer, sizeof answer, deadline, -1);
    close(fd);
    if (!answered || GetU32(answer) != detail::kStatusDone) return false;
    if (result != nullptr) {
        uint64_t value = (static_cast<uint64_t>(GetU32(answer + 4)) << 32) | GetU32(answer + 8);
        *result = static_cast<intptr_t>(static_cast<int64_t>(value));
    }
    return true;
}

} // namespace

bool RemoteWindowExists(const char* className) {
    int fd = Connect(className, detail::IoLimitMs());
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool RemoteShowAndRaise(const char* className) {
    return Request(className, detail::kKindShowRaise, nullptr, nullptr, 0, nullptr);
}

bool RemoteCopyData(const char* className, const char* messageName, const void* data,
                    uint32_t length, intptr_t* result) {
    if (messageName == nullptr || *messageName == '\0') return false;
    return Request(className, detail::kKindCopyData, messageName, data, length, result);
}

void SetRemoteTimeLimits(uint32_t ioMs, uint32_t sendMs) {
    detail::g_ioLimitMs.store(ioMs, std::memory_order_relaxed);
    detail::g_sendLimitMs.store(sendMs, std::memory_order_relaxed);
}

} // namespace platform
