// Windows published to other processes: a Unix socket per class in the private folder and a
// listener thread that checks each caller's user, reads one bounded request within a time
// limit and hands it to the window's owner thread.
#include "PlatformInstance.h"
#include "PlatformInstanceState.h"
#include "PlatformQueue.h"
#include "PlatformSocket.h"
#include "PlatformWindow.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using detail::Deadline;

// A caller writes its whole request as soon as it is connected; one that stays silent longer
// than this [ms] is cut off, so a few silent callers cannot keep a real one waiting until its
// own time limit runs out.
constexpr uint32_t kRequestLimitMs = 500;

struct Publication {
    WindowHandle window = nullptr;
    std::string socketPath;
    std::unique_ptr<NamedLock> guard; // held while the socket path is ours
    bool bound = false;
    int listenFd = -1;
    int stopFd = -1; // an eventfd, readable once the publication ends
    std::atomic<bool> stopping{false};
    std::thread listener;
};

struct Publications {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<Publication>> byWindow;
};

Publications& Table() {
    static Publications* table = new Publications;
    return *table;
}

uintptr_t Key(WindowHandle window) {
    return reinterpret_cast<uintptr_t>(window);
}

// A copy data record as the handler sees it, with the bytes it points to.
struct CopyDataHold {
    CopyDataRecord record;
    std::vector<unsigned char> bytes;
};

struct Request {
    uint32_t kind = 0;
    std::string name;
    std::vector<unsigned char> data; // the data and one zero byte after it
};

bool ReadU32(int fd, uint32_t* value, Deadline deadline, int stopFd) {
    uint32_t wire = 0;
    if (!detail::ReadFull(fd, &wire, sizeof wire, deadline, stopFd)) return false;
    *value = ntohl(wire);
    return true;
}

// One request; false for a short, oversize or unknown frame (each length is checked
// before anything is read into a buffer of that size).
bool ReadRequest(int fd, Request* request, Deadline deadline, int stopFd) {
    uint32_t nameLength = 0;
    uint32_t dataLength = 0;
    if (!ReadU32(fd, &request->kind, deadline, stopFd)) return false;
    if (request->kind != detail::kKindShowRaise && request->kind != detail::kKindCopyData)
        return false;
    if (!ReadU32(fd, &nameLength, deadline, stopFd) || nameLength > kMaxRemoteNameLength)
        return false;
    request->name.resize(nameLength);
    if (!detail::ReadFull(fd, request->name.data(), nameLength, deadline, stopFd)) return false;
    if (!ReadU32(fd, &dataLength, deadline, stopFd) || dataLength > kMaxRemoteDataLength)
        return false;
    request->data.assign(size_t{dataLength} + 1, 0);
    return detail::ReadFull(fd, request->data.data(), dataLength, deadline, stopFd);
}

// Carries a request to the window: true (with the handler's result for copy data) when
// show and raise was posted or the copy data's handler ran.
bool Deliver(Publication& publication, Request& request, intptr_t* result) {
    if (request.kind == detail::kKindShowRaise)
        return PostToWindow(publication.window, kMessageShowRaise, kShowNormal, 0);
    // The name travels as counted bytes; a zero inside would make it another name.
    if (request.name.empty() || request.name.find('\0') != std::string::npos) return false;
    uint32_t number = RegisterMessageName(request.name.c_str());
    if (number == 0) return false;
    auto hold = std::make_shared<CopyDataHold>();
    hold->bytes = std::move(request.data);
    hold->record.dwData = number;
    hold->record.cbData = static_cast<uint32_t>(hold->bytes.size() - 1);
    hold->record.lpData = hold->record.cbData != 0 ? hold->bytes.data() : nullptr;
    auto lParam = reinterpret_cast<intptr_t>(&hold->record);
    return detail::SendAndWait(publication.window, kMessageCopyData, 0, lParam, std::move(hold),
                               detail::SendLimitMs(), &publication.stopping, result);
}

void Answer(int fd, bool done, intptr_t result, int stopFd) {
    auto value = static_cast<uint64_t>(static_cast<int64_t>(result));
    uint32_t words[3] = {htonl(done ? detail::kStatusDone : detail::kStatusRefused),
                         htonl(done ? static_cast<uint32_t>(value >> 32) : 0),
                         htonl(done ? static_cast<uint32_t>(value) : 0)};
    static_assert(sizeof words == detail::kAnswerSize);
    (void)detail::WriteFull(fd, words, sizeof words, detail::DeadlineAfterMs(detail::IoLimitMs()),
                            stopFd);
}

void Serve(Publication& publication, int fd) {
    Request request;
    intptr_t result = 0;
    bool done = false;
    try {
        uint32_t limit = std::min(detail::IoLimitMs(), kRequestLimitMs);
        done = ReadRequest(fd, &request, detail::DeadlineAfterMs(limit), publication.stopFd) &&
               Deliver(publication, request, &result);
    } catch (const std::bad_alloc&) {
        done = false;
    }
    Answer(fd, done, result, publication.stopFd);
}

// True when the publication ends; waits ms [ms] at most.
bool Stopped(const Publication& publication, int ms) {
    pollfd stop = {publication.stopFd, POLLIN, 0};
    return poll(&stop, 1, ms) > 0;
}

// The listener thread: one connection at a time, each bounded by the time limits (the
// request by the short kRequestLimitMs).
void Listen(Publication* publication) {
    for (;;) {
        pollfd fds[2] = {{publication->listenFd, POLLIN, 0}, {publication->stopFd, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents != 0) return;
        int fd = accept4(publication->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors leaves the caller queued: back off instead of spinning.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED &&
                Stopped(*publication, 100))
                return;
            continue;
        }
        if (SocketPeerIsSameUser(fd)) Serve(*publication, fd);
        close(fd);
    }
}

// Ends a publication: the listener first, then the socket file, then the guard lock.
void End(Publication& publication) {
    if (publication.listener.joinable()) {
        publication.stopping.store(true);
        uint64_t one = 1;
        (void)!write(publication.stopFd, &one, sizeof one);
        detail::CancelSendsTo(publication.window);
        publication.listener.join();
    }
    if (publication.bound) (void)unlink(publication.socketPath.c_str());
    if (publication.listenFd >= 0) close(publication.listenFd);
    if (publication.stopFd >= 0) close(publication.stopFd);
    publication.listenFd = -1;
    publication.stopFd = -1;
    publication.bound = false;
    publication.guard.reset();
}

// Frees the socket path for us: a socket file nobody answers on was left by a process that
// ended without removing it. False when a listener answers there.
bool ClearStaleSocket(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    bool answered =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return !answered && unlink(path.c_str()) == 0;
}

bool OpenListener(Publication& publication) {
    publication.listenFd = SocketListenLocal(publication.socketPath.c_str(), 8);
    if (publication.listenFd == kInvalidSocket) return false;
    publication.bound = true;
    publication.stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return publication.stopFd >= 0;
}

bool Start(Publication& publication, const char* className) {
    publication.socketPath = detail::PublishedSocketPath(className);
    if (publication.socketPath.empty()) return false;
    bool busy = false;
    publication.guard = detail::LockFileAt(publication.socketPath + ".lock", &busy);
    if (!publication.guard || !ClearStaleSocket(publication.socketPath) ||
        !OpenListener(publication))
        return false;
    try {
        publication.listener = std::thread(Listen, &publication);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

} // namespace

bool PublishWindow(WindowHandle window, const char* className) {
    if (window == nullptr || WindowThreadId(window) != CurrentThreadId()) return false;
    Publications& table = Table();
    std::shared_ptr<Publication> publication;
    try {
        {
            std::lock_guard guard(table.lock);
            if (table.byWindow.count(Key(window)) != 0) return false;
        }
        publication = std::make_shared<Publication>();
        publication->window = window;
        if (Start(*publication, className)) {
            std::lock_guard guard(table.lock);
            table.byWindow.emplace(Key(window), publication);
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    if (publication) End(*publication);
    return false;
}

void UnpublishWindow(WindowHandle window) {
    std::shared_ptr<Publication> publication;
    {
        Publications& table = Table();
        std::lock_guard guard(table.lock);
        auto found = table.byWindow.find(Key(window));
        if (found == table.byWindow.end()) return;
        publication = std::move(found->second);
        table.byWindow.erase(found);
    }
    End(*publication);
}

namespace detail {

void UnpublishGoneWindow(WindowHandle window) {
    UnpublishWindow(window);
}

} // namespace detail
} // namespace platform
