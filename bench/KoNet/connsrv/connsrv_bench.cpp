// The connection server's speed over loopback: a UDP echo of 172-byte packets (an RTP
// packet of a 20 ms G.711 frame) at 300 packets/s (round trip p50 and p99) and at
// saturation (packets/s), each beside a plain blocking-socket echo in the same run, and a
// 64 MiB TCP transfer through a component's socket buffer and the server's write requests.
#include "KoAlloc.h"
#include "KoConnectionServer.h"
#include "KoConnectionSink.h"
#include "KoSocket.h"
#include "KoSocketBuffer.h"
#include "KoThread.h"
#include "PlatformThread.h"
#include "PlatformTime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kPacketSize = 172;
constexpr uint64_t kWaitNs = 10'000'000'000ull; // a broken run gives up after this

uint64_t NowNs() {
    return platform::MonotonicNs();
}

double PercentileUs(std::vector<uint64_t> samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    size_t index = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return static_cast<double>(samples[std::min(index, samples.size() - 1)]) / 1000.0;
}

// ---- a component: a queue thread, and the component's IKoConnectionSink reached through
// its proxy, as every component of the program is

class ComponentSink : public IKoConnectionSink, public CKoReference {
public:
    KO_REFERENCE_FACE()

    // Run on the component's thread; set before the server may call.
    std::function<void(uint32_t)> onListening, onConnection, onSendReady;
    std::function<void(uint32_t, const uint8_t*, uint32_t)> onData;

    ComponentSink() : m_thread(new CKoQueueThread) {
        m_thread->Start(INFINITE, 0);
        m_proxy.SetTarget(static_cast<IKoConnectionSink*>(this), static_cast<CKoReference*>(this),
                          nullptr, m_thread->GetThreadId());
    }
    // What the server gets.
    IKoConnectionSink* Proxy() { return m_proxy.GetInterfaceFace(); }
    // After the server has stopped: runs what is still queued, then ends the thread.
    void StopThread() {
        m_thread->Stop(INFINITE);
        m_thread->Unreference();
        m_thread = nullptr;
    }

    HRESULT OnListening(DWORD id) override { return Call(onListening, id); }
    HRESULT OnConnection(DWORD id) override { return Call(onConnection, id); }
    HRESULT OnAccept(DWORD, DWORD, CKoIPAddress, DWORD) override { return S_OK; }
    HRESULT OnDataArrived(DWORD id, BYTE* data, DWORD length) override {
        return Data(id, data, length);
    }
    HRESULT OnPacketArrivedFrom(DWORD id, CKoIPAddress, BYTE* data, DWORD length) override {
        return Data(id, data, length);
    }
    HRESULT OnDataSendReady(DWORD id) override { return Call(onSendReady, id); }
    HRESULT OnClose(DWORD) override { return S_OK; }
    HRESULT OnAdoptSocket(DWORD, DWORD) override { return S_OK; }

private:
    static HRESULT Call(const std::function<void(uint32_t)>& handler, uint32_t id) {
        if (handler) handler(id);
        return S_OK;
    }
    HRESULT Data(uint32_t id, BYTE* data, DWORD length) {
        if (onData) onData(id, data, length);
        KoFree(&data);
        return S_OK;
    }

    CKoQueueThread* m_thread = nullptr;
    CKoProxyIKoConnectionSink m_proxy;
};

// A flag one thread sets and another waits for (bounded).
class Signal {
public:
    void Set() {
        std::lock_guard guard(m_lock);
        m_set = true;
        m_changed.notify_all();
    }
    bool Wait() {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::nanoseconds(kWaitNs), [&] { return m_set; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set = false;
};

// ---- the echo peer

class UdpEchoPeer {
public:
    UdpEchoPeer() {
        CKoIPAddress local(kLoopback, 0);
        m_socket.OpenDatagram(&local);
        m_socket.GetLocalAddress(&m_address);
        m_thread = std::thread([this] { Run(); });
    }
    ~UdpEchoPeer() {
        m_stop = true;
        m_thread.join();
        m_socket.Close();
    }
    const CKoIPAddress& Address() const { return m_address; }

private:
    void Run() {
        std::vector<char> buffer(2048);
        while (!m_stop) {
            if (KoSocketWaitRead(&m_socket, 50) != 1) continue;
            uint32_t got = 0;
            CKoIPAddress from;
            if (m_socket.RecvFrom(buffer.data(), static_cast<int>(buffer.size()), &got, &from, 0) &&
                got != 0)
                m_socket.SendTo(buffer.data(), got, &from, 0);
        }
    }
    CKoSocket m_socket;
    CKoIPAddress m_address;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

uint8_t* Packet(uint64_t stampNs) {
    auto* block = static_cast<uint8_t*>(KoAlloc(kPacketSize));
    std::memcpy(block, &stampNs, sizeof stampNs);
    return block;
}

uint64_t StampOf(const void* data) {
    uint64_t stamp = 0;
    std::memcpy(&stamp, data, sizeof stamp);
    return stamp;
}

// ---- the two clients of the echo

// A UDP connection of the server with a component that notes each echo's round trip.
struct ServerClient {
    CKoConnectionServer* server = new CKoConnectionServer;
    ComponentSink* sink = new ComponentSink;
    uint32_t id = 0;
    std::mutex lock;
    std::vector<uint64_t> rtts;
    std::atomic<uint64_t> echoes{0};

    ServerClient() {
        server->Start(0);
        Signal listening;
        sink->onListening = [&](uint32_t) { listening.Set(); };
        sink->onData = [this](uint32_t, const uint8_t* data, uint32_t length) {
            if (length < sizeof(uint64_t)) return;
            uint64_t rtt = NowNs() - StampOf(data);
            std::lock_guard guard(lock);
            rtts.push_back(rtt);
            echoes.fetch_add(1, std::memory_order_release);
        };
        id = server->NewConnectionID();
        server->ListenPackets(id, CKoIPAddress(kLoopback, FreeUdpPort()), sink->Proxy());
        listening.Wait();
    }
    ~ServerClient() {
        server->Stop();
        sink->StopThread();
        server->Unreference();
        sink->Unreference();
    }
    void Send(const CKoIPAddress& to) { server->WriteTo(id, to, Packet(NowNs()), kPacketSize); }
    static uint16_t FreeUdpPort() {
        CKoSocket probe;
        CKoIPAddress local(kLoopback, 0), bound;
        probe.OpenDatagram(&local);
        probe.GetLocalAddress(&bound);
        probe.Close();
        return bound.GetPort();
    }
};

// A plain socket that sends and then blocks for the echo.
struct PlainClient {
    CKoSocket socket;
    std::vector<char> buffer = std::vector<char>(2048);
    PlainClient() {
        CKoIPAddress local(kLoopback, 0);
        socket.OpenDatagram(&local);
    }
    ~PlainClient() { socket.Close(); }
    void Send(const CKoIPAddress& to) {
        uint64_t stamp = NowNs();
        char packet[kPacketSize] = {};
        std::memcpy(packet, &stamp, sizeof stamp);
        socket.SendTo(packet, kPacketSize, &to, 0);
    }
    // The round trip of the next echo [ns]; 0 when none came.
    uint64_t Receive(uint32_t waitMs) {
        if (KoSocketWaitRead(&socket, waitMs) != 1) return 0;
        uint32_t got = 0;
        CKoIPAddress from;
        if (!socket.RecvFrom(buffer.data(), static_cast<int>(buffer.size()), &got, &from, 0) ||
            got < 8)
            return 0;
        return NowNs() - StampOf(buffer.data());
    }
};

// ---- 300 packets/s

constexpr int kPacedCount = 900; // 3 s
constexpr uint64_t kPacedIntervalNs = 1'000'000'000ull / 300;

std::vector<uint64_t> PacedPlain(const CKoIPAddress& echo) {
    PlainClient client;
    std::vector<uint64_t> rtts;
    uint64_t next = NowNs();
    for (int i = 0; i < kPacedCount; ++i) {
        platform::SleepUntilNs(next);
        next += kPacedIntervalNs;
        client.Send(echo);
        if (uint64_t rtt = client.Receive(1000)) rtts.push_back(rtt);
    }
    return rtts;
}

std::vector<uint64_t> PacedServer(const CKoIPAddress& echo) {
    ServerClient client;
    uint64_t next = NowNs();
    for (int i = 0; i < kPacedCount; ++i) {
        platform::SleepUntilNs(next);
        next += kPacedIntervalNs;
        client.Send(echo);
    }
    const uint64_t deadline = NowNs() + 1'000'000'000ull;
    while (client.echoes.load(std::memory_order_acquire) < static_cast<uint64_t>(kPacedCount) &&
           NowNs() < deadline)
        platform::SleepMs(1);
    std::lock_guard guard(client.lock);
    return client.rtts;
}

void BM_UdpEcho300pps(benchmark::State& state) {
    UdpEchoPeer echo;
    for (auto _ : state) {
        std::vector<uint64_t> plain = PacedPlain(echo.Address());
        std::vector<uint64_t> served = PacedServer(echo.Address());
        state.counters["plain_p50_us"] = PercentileUs(plain, 0.50);
        state.counters["plain_p99_us"] = PercentileUs(plain, 0.99);
        state.counters["server_p50_us"] = PercentileUs(served, 0.50);
        state.counters["server_p99_us"] = PercentileUs(served, 0.99);
        state.counters["p50_ratio"] =
            PercentileUs(served, 0.50) / std::max(PercentileUs(plain, 0.50), 0.001);
        state.counters["server_lost"] =
            static_cast<double>(kPacedCount) - static_cast<double>(served.size());
    }
}
BENCHMARK(BM_UdpEcho300pps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- saturation: a window of packets in flight, for one second

constexpr uint64_t kSaturationNs = 1'000'000'000ull;
constexpr uint64_t kWindow = 32;

double SaturatedPlain(const CKoIPAddress& echo) {
    PlainClient client;
    uint64_t sent = 0, received = 0;
    const uint64_t start = NowNs();
    while (NowNs() - start < kSaturationNs) {
        while (sent - received < kWindow) {
            client.Send(echo);
            ++sent;
        }
        if (client.Receive(100) != 0)
            ++received;
        else
            received = sent; // lost: do not stall the window
    }
    return static_cast<double>(received) * 1e9 / static_cast<double>(NowNs() - start);
}

double SaturatedServer(const CKoIPAddress& echo) {
    ServerClient client;
    uint64_t sent = 0;
    const uint64_t start = NowNs();
    uint64_t lastProgress = start;
    uint64_t lastEchoes = 0;
    while (NowNs() - start < kSaturationNs) {
        uint64_t echoes = client.echoes.load(std::memory_order_acquire);
        if (echoes != lastEchoes) {
            lastEchoes = echoes;
            lastProgress = NowNs();
        } else if (NowNs() - lastProgress > 100'000'000ull) {
            sent = echoes; // lost: do not stall the window
        }
        if (sent - echoes < kWindow) {
            client.Send(echo);
            ++sent;
        } else {
            std::this_thread::yield();
        }
    }
    return static_cast<double>(client.echoes.load()) * 1e9 / static_cast<double>(NowNs() - start);
}

void BM_UdpEchoSaturation(benchmark::State& state) {
    UdpEchoPeer echo;
    for (auto _ : state) {
        double plain = SaturatedPlain(echo.Address());
        double served = SaturatedServer(echo.Address());
        state.counters["plain_pps"] = plain;
        state.counters["server_pps"] = served;
        state.counters["server_to_plain"] = served / std::max(plain, 1.0);
    }
}
BENCHMARK(BM_UdpEchoSaturation)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 64 MiB through a component's socket buffer

void BM_TcpBulkExternalSend(benchmark::State& state) {
    const uint32_t maxChunk = static_cast<uint32_t>(state.range(0));
    constexpr size_t kTotal = 64u << 20;
    std::string payload(maxChunk, 'x');
    for (auto _ : state) {
        CKoSocket listener;
        CKoIPAddress address(kLoopback, 0);
        listener.OpenListener(&address);
        listener.GetLocalAddress(&address);
        std::atomic<size_t> received{0};
        Signal done;
        std::thread reader([&] {
            if (KoSocketWaitRead(&listener, 10000) != 1) return;
            CKoSocket peer;
            CKoIPAddress from;
            listener.Accept(&peer, &from);
            std::vector<char> buffer(1 << 16);
            while (received < kTotal) {
                if (KoSocketWaitRead(&peer, 10000) != 1) break;
                uint32_t got = 0;
                if (!peer.Recv(buffer.data(), static_cast<uint32_t>(buffer.size()), &got, 0) ||
                    got == 0)
                    break;
                received += got;
            }
            peer.Close();
            done.Set();
        });

        CKoConnectionServer* server = new CKoConnectionServer;
        server->Start(0);
        ComponentSink* sink = new ComponentSink;
        CKoSocketBuffer* buffer = new CKoSocketBuffer; // the component's, used on its thread
        size_t queued = 0;
        auto pump = [&](uint32_t id) {
            while (queued < kTotal && buffer->CanSend(maxChunk) &&
                   buffer->GetSendLength() < 4 * maxChunk) {
                const uint32_t n =
                    static_cast<uint32_t>(std::min<size_t>(maxChunk, kTotal - queued));
                buffer->ExternalAsyncSend(server, id,
                                          reinterpret_cast<const uint8_t*>(payload.data()), n, 0);
                queued += n;
            }
            buffer->ExternalAsyncSend(server, id, nullptr, 0, maxChunk);
        };
        sink->onConnection = pump;
        sink->onSendReady = pump;
        const uint64_t start = NowNs();
        const uint32_t id = server->NewConnectionID();
        server->Connect(id, address, sink->Proxy());
        done.Wait();
        const uint64_t elapsed = NowNs() - start;
        reader.join();
        server->Stop();
        sink->StopThread(); // no pump runs after this
        server->Unreference();
        sink->Unreference();
        buffer->Unreference();
        listener.Close();
        state.counters["MB_per_s"] =
            static_cast<double>(received.load()) / 1e6 / (static_cast<double>(elapsed) / 1e9);
        state.counters["complete"] = received.load() == kTotal ? 1 : 0;
    }
}
BENCHMARK(BM_TcpBulkExternalSend)
    ->Arg(30720)
    ->Arg(65536)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
