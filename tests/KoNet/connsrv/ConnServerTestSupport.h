// Shared pieces of the connection server tests: the lines the test error sink reports,
// loopback peers, a reproducible payload with its SHA-1, and the count of open descriptors.
// Include in exactly one source file of a test program.
#pragma once
#include "../../support/FreePorts.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoSHA1.h"
#include "KoSocket.h"
#include "KoThread.h"
#include "PlatformQueue.h"
#include "PlatformRegistry.h"
#include "PlatformTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

constexpr uint32_t kLoopback = 0x7F000001;
// Every wait is bounded; this is only how long a broken test takes to fail [ms].
constexpr uint32_t kWaitMs = 30000;

// ---- lines of the test error sink

namespace connsrv_test {
inline std::mutex g_linesLock;
inline std::vector<std::string> g_lines;
} // namespace connsrv_test

extern "C" __attribute__((visibility("default"))) void ConnSrvTestSinkRecord(const char* line) {
    std::lock_guard guard(connsrv_test::g_linesLock);
    connsrv_test::g_lines.emplace_back(line);
}

inline std::vector<std::string> SinkLines() {
    std::lock_guard guard(connsrv_test::g_linesLock);
    return connsrv_test::g_lines;
}

inline void ClearSinkLines() {
    std::lock_guard guard(connsrv_test::g_linesLock);
    connsrv_test::g_lines.clear();
}

// The lines that start with prefix, in order.
inline std::vector<std::string> SinkLinesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : SinkLines())
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

// Loads the test error sink once per program, through a registry kept in a folder of its
// own, and unloads it at exit.
class TestErrorSink {
public:
    static void Load() { static TestErrorSink instance; }

private:
    TestErrorSink() {
        std::random_device random;
        m_folder = (std::filesystem::temp_directory_path() /
                    ("softdial-connsrv-" + std::to_string(random()) + std::to_string(random())))
                       .string();
        std::filesystem::create_directories(m_folder);
        setenv(platform::kRegistryFolderVariable, m_folder.c_str(), 1);
        const char* key = "SOFTWARE\\Test\\ConnSrvSink";
        std::string path = CONNSRV_TEST_SINK_PATH;
        EXPECT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, key, "sink",
                                          platform::kRegSz, path.data(), path.size()));
        KoSetErrorSinkKey(key);
        KoLoadErrorSinks();
        EXPECT_TRUE(KoErrorSinkIsLogging());
    }
    ~TestErrorSink() {
        KoUnloadErrorSinks();
        unsetenv(platform::kRegistryFolderVariable);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::string m_folder;
};

// ---- loopback peers

inline CKoIPAddress Loopback(uint16_t port) {
    return CKoIPAddress(kLoopback, port);
}

// A bound UDP socket of the test itself.
struct UdpPeer {
    CKoSocket socket;
    CKoIPAddress address;
    UdpPeer() {
        EXPECT_TRUE(socket.OpenDatagram(&(address = Loopback(0))));
        EXPECT_TRUE(socket.GetLocalAddress(&address));
    }
    ~UdpPeer() { socket.Close(); }
    void SendTo(const std::string& text, const CKoIPAddress& to) {
        EXPECT_TRUE(socket.SendTo(text.data(), static_cast<uint32_t>(text.size()), &to, 0));
    }
    // One datagram, or "" after the wait.
    std::string Receive(CKoIPAddress* from = nullptr) {
        if (KoSocketWaitRead(&socket, kWaitMs) != 1) return "";
        std::string buffer(70000, '\0');
        uint32_t got = 0;
        CKoIPAddress source;
        EXPECT_TRUE(
            socket.RecvFrom(buffer.data(), static_cast<int>(buffer.size()), &got, &source, 0));
        if (from != nullptr) *from = source;
        buffer.resize(got);
        return buffer;
    }
};

// A listening TCP socket of the test itself. receiveBuffer [bytes] (0: the system's) holds
// down what the accepted sockets take in while the test does not read.
struct TcpListener {
    CKoSocket socket;
    CKoIPAddress address;
    explicit TcpListener(int receiveBuffer = 0) {
        EXPECT_TRUE(socket.OpenListener(&(address = Loopback(0))));
        EXPECT_TRUE(socket.GetLocalAddress(&address));
        if (receiveBuffer != 0) {
            EXPECT_TRUE(socket.SetOption(platform::sockopt::kSolSocket,
                                         platform::sockopt::kSoRcvBuf, &receiveBuffer,
                                         sizeof receiveBuffer));
        }
    }
    ~TcpListener() { socket.Close(); }
    CKoSocket Accept() {
        CKoSocket accepted;
        CKoIPAddress peer;
        if (KoSocketWaitRead(&socket, kWaitMs) == 1) {
            EXPECT_TRUE(socket.Accept(&accepted, &peer));
        }
        return accepted;
    }
};

// How a peer's reading ended.
enum class ReadEnd { EndOfStream, Reset, Timeout, Enough };

// Reads until the end of the stream (or want bytes, when not 0), handing each piece to
// take. pauseEvery: after that many bytes the reader sleeps a millisecond (a slow reader).
inline ReadEnd ReadStream(CKoSocket& socket, const std::function<void(const char*, uint32_t)>& take,
                          size_t want = 0, size_t pauseEvery = 0, uint32_t readSize = 65536) {
    std::vector<char> buffer(readSize);
    size_t total = 0, sincePause = 0;
    for (;;) {
        if (want != 0 && total >= want) return ReadEnd::Enough;
        if (KoSocketWaitRead(&socket, kWaitMs) != 1) return ReadEnd::Timeout;
        uint32_t got = 0;
        if (!socket.Recv(buffer.data(), readSize, &got, 0)) {
            return platform::SocketLastError() == platform::wsa::kEWOULDBLOCK ? ReadEnd::Timeout
                                                                              : ReadEnd::Reset;
        }
        if (got == 0) return ReadEnd::EndOfStream;
        take(buffer.data(), got);
        total += got;
        sincePause += got;
        if (pauseEvery != 0 && sincePause >= pauseEvery) {
            sincePause = 0;
            platform::SleepMs(1);
        }
    }
}

// Writes all of data to a non-blocking socket, waiting while it is full.
inline bool WriteAll(CKoSocket& socket, const char* data, size_t size) {
    size_t done = 0;
    uint64_t idleSince = platform::MonotonicMs();
    while (done < size) {
        uint32_t sent = 0;
        uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size - done, 65536));
        if (!socket.Send(data + done, piece, &sent, 0)) return false;
        done += sent;
        if (sent != 0) {
            idleSince = platform::MonotonicMs();
        } else {
            if (platform::MonotonicMs() - idleSince > kWaitMs) return false;
            platform::SleepMs(1);
        }
    }
    return true;
}

// ---- payloads

// size reproducible bytes (xorshift), different for each seed.
inline std::string Payload(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

// A KoAlloc copy for handing to the server.
inline uint8_t* Block(const std::string& bytes) {
    auto* block = static_cast<uint8_t*>(KoAlloc(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

class Sha1 {
public:
    Sha1() { KoSHA1Reset(&m_context); }
    void Add(const void* data, size_t size) { KoSHA1Input(&m_context, data, size); }
    std::string Hex() {
        uint8_t digest[20] = {};
        KoSHA1Result(&m_context, digest);
        std::string out;
        char pair[3];
        for (uint8_t b : digest) {
            std::snprintf(pair, sizeof pair, "%02x", b);
            out += pair;
        }
        return out;
    }

private:
    KoSHA1Context m_context;
};

inline std::string Sha1Of(const std::string& bytes) {
    Sha1 digest;
    digest.Add(bytes.data(), bytes.size());
    return digest.Hex();
}

// ---- descriptors

inline size_t OpenDescriptorCount() {
    std::error_code ignored;
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd", ignored),
                      std::filesystem::directory_iterator()));
}
