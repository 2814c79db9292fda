// The CPU a running phone spends, measured from outside on the process: softdial headless on
// the null sound device, answering every call at once, under a sipp load of calls one after
// another (PCMU, speech streamed by sipp, then BYE), then OPTIONS; and at idle. When baresip
// is installed the same load runs against it (null audio through its aubridge device,
// automatic answer) and the ratio ours / baresip is reported. A second benchmark starts the
// program with a large settings file.
//
// CPU is the process's user + system time (its CPU clock, all threads, ended ones too). The
// idle rate measured before the load is taken off each load figure, so per call, per second
// of media and per OPTIONS count only what the load adds.
//
// With --benchmark_min_time below one second (the short runs of the test script) the load is
// cut to one short call and a few OPTIONS, so the program finishes in seconds; without sipp it
// prints a skip line and reports nothing.
#include "ChildProcess.h"
#include "FreePorts.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The load, full or cut for the short runs.
struct Load {
    int calls = 20;
    int mediaMs = 2000;
    int idleMs = 10000;
    int options = 400;
    int optionsPerSecond = 100;
    int hiveKeys = 20000;
    int settleMs = 2000; // before the load, and between the load and the idle time
};

Load g_load;

// Files are written and children started under this lock: a child forked while another
// thread holds a file open for writing inherits it, and a program copy still open for writing
// somewhere cannot be run (ETXTBSY).
std::mutex g_spawnLock;

bool OnPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// ---- G.711 mu-law (ITU-T G.711), for the speech sipp streams

uint8_t MuLaw(int16_t sample) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int s = sample;
    const int sign = s < 0 ? 0x80 : 0;
    if (s < 0) s = -s;
    if (s > kClip) s = kClip;
    s += kBias;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (s >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

void Put32(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string* out, uint16_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
}

// The first ms of the speech fixture (8 kHz mono 16-bit) as a mu-law WAV file, repeated
// when the fixture is shorter.
bool WriteSpeech(const fs::path& file, int ms) {
    std::ifstream in(SOFTDIAL_TEST_DATA "/speech_en_8k.wav", std::ios::binary);
    std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Walk the chunks to "data"; every length is checked against the file's size.
    size_t at = 12;
    std::string pcm;
    while (at + 8 <= wav.size()) {
        uint32_t size = 0;
        std::memcpy(&size, wav.data() + at + 4, 4);
        if (size > wav.size() - at - 8) return false;
        if (wav.compare(at, 4, "data") == 0) {
            pcm = wav.substr(at + 8, size);
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (pcm.size() < 2) return false;
    const size_t samples = size_t(ms) * 8;
    std::string law;
    for (size_t i = 0; i < samples; ++i) {
        int16_t s = 0;
        std::memcpy(&s, pcm.data() + (i * 2) % (pcm.size() & ~size_t{1}), 2);
        law.push_back(static_cast<char>(MuLaw(s)));
    }
    std::string out = "RIFF";
    Put32(&out, uint32_t(4 + 26 + 8 + law.size()));
    out += "WAVEfmt ";
    Put32(&out, 18);
    Put16(&out, 7); // mu-law
    Put16(&out, 1);
    Put32(&out, 8000);
    Put32(&out, 8000);
    Put16(&out, 1);
    Put16(&out, 8);
    Put16(&out, 0);
    out += "data";
    Put32(&out, uint32_t(law.size()));
    out += law;
    std::ofstream(file, std::ios::binary) << out;
    return true;
}

// ---- sipp scenarios

std::string Send(const std::string& lines, bool retransmit) {
    return std::string("  <send") + (retransmit ? " retrans=\"500\"" : "") + "><![CDATA[\n" +
           lines + "\n  ]]></send>\n";
}

const char* const kDialogHead =
    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]load[call_number]\n";

// A call of mediaMs: INVITE with PCMU only, the speech streamed once the call is answered,
// then BYE.
std::string CallScenario(int mediaMs) {
    const std::string contact = "      Contact: <sip:sipp@[local_ip]:[local_port]>\n"
                                "      Max-Forwards: 70\n";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"calls\">\n" +
           Send("      INVITE sip:bob@[remote_ip]:[remote_port] SIP/2.0\n" +
                    std::string(kDialogHead) +
                    "      To: <sip:bob@[remote_ip]:[remote_port]>\n      Call-ID: [call_id]\n"
                    "      CSeq: 1 INVITE\n" +
                    contact +
                    "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
                    "      v=0\n      o=sipp 1 1 IN IP4 [local_ip]\n      s=-\n"
                    "      c=IN IP4 [media_ip]\n      t=0 0\n"
                    "      m=audio [rtpstream_audio_port] RTP/AVP 0\n"
                    "      a=rtpmap:0 PCMU/8000",
                true) +
           "  <recv response=\"100\" optional=\"true\" />\n"
           "  <recv response=\"180\" optional=\"true\" />\n"
           "  <recv response=\"183\" optional=\"true\" />\n"
           "  <recv response=\"200\" rrs=\"true\" />\n" +
           Send("      ACK [next_url] SIP/2.0\n" + std::string(kDialogHead) +
                    "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 1 ACK\n" + contact +
                    "      Content-Length: 0",
                false) +
           "  <nop><action><exec rtp_stream=\"speech.wav,1,0\" /></action></nop>\n"
           "  <pause milliseconds=\"" +
           std::to_string(mediaMs) + "\" />\n" +
           Send("      BYE [next_url] SIP/2.0\n" + std::string(kDialogHead) +
                    "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 2 BYE\n" + contact +
                    "      Content-Length: 0",
                true) +
           "  <recv response=\"200\" />\n</scenario>\n";
}

std::string OptionsScenario() {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"options\">\n" +
           Send("      OPTIONS sip:bob@[remote_ip]:[remote_port] SIP/2.0\n" +
                    std::string(kDialogHead) +
                    "      To: <sip:bob@[remote_ip]:[remote_port]>\n      Call-ID: [call_id]\n"
                    "      CSeq: 1 OPTIONS\n      Max-Forwards: 70\n      Content-Length: 0",
                true) +
           "  <recv response=\"200\" />\n</scenario>\n";
}

// ---- the phone under load

// One phone process with its output read on a thread, so its start can be waited for.
class Phone {
public:
    Phone(std::vector<std::string> args, std::vector<std::string> env, const fs::path& folder) {
        std::lock_guard spawn(g_spawnLock);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& a : args)
            argv.push_back(a.data());
        for (auto& e : env)
            envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            if (chdir(folder.c_str()) != 0) _exit(126);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        m_reader = std::thread([this, fd = fds[0]] {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard guard(m_lock);
                // Only the start matters; a chatty phone must not fill the memory.
                if (m_output.size() < (1u << 20)) m_output.append(buffer, size_t(n));
            }
            close(fd);
        });
    }
    ~Phone() {
        Stop();
        if (m_reader.joinable()) m_reader.join();
    }
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    bool WaitFor(const std::string& text, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            {
                std::lock_guard guard(m_lock);
                if (m_output.find(text) != std::string::npos) return true;
            }
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // [ms] the user + system CPU of every thread the process ran so far.
    double CpuMs() const {
        clockid_t clock = 0;
        timespec ts{};
        if (m_pid <= 0 || clock_getcpuclockid(m_pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
            return 0;
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }
    // SIGTERM, then SIGKILL when it has not ended after 30 s.
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
            if (Clock::now() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
    }
    std::string Output() {
        std::lock_guard guard(m_lock);
        return m_output;
    }

private:
    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::string m_output;
};

struct Figures {
    double idleMsPerSecond = 0;
    double msPerCall = 0; // idle taken off
    double msPerMediaSecond = 0;
    double usPerOptions = 0; // idle taken off
    double rawMsPerCall = 0; // as measured
    bool ok = false;
    std::string error;
};

// A private folder, removed with everything in it.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/softdial_cpuXXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// Runs sipp with the scenario against address:port until it ends; true when every call
// succeeded (sipp's exit status 0).
bool RunSipp(const Folder& folder, const std::string& scenario, const std::string& target,
             const std::vector<std::string>& extra, std::chrono::seconds limit) {
    std::unique_lock spawn(g_spawnLock);
    const fs::path file = folder.Path() / "scenario.xml";
    std::ofstream(file) << scenario;
    std::vector<std::string> args = {"sipp",
                                     "-sf",
                                     file.string(),
                                     "-i",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(test_support::FreeLoopbackPort()),
                                     "-mp",
                                     std::to_string(test_support::ClaimLoopbackPorts(4, true)),
                                     "-nostdin",
                                     "-timeout",
                                     std::to_string(limit.count()) + "s",
                                     "-timeout_error"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(target);
    test_support::CChildProcess sipp;
    if (!sipp.Start(args, folder.Path())) return false;
    spawn.unlock();
    return sipp.Wait(std::chrono::milliseconds(limit) + std::chrono::seconds(30),
                     std::chrono::milliseconds(20)) == 0;
}

void Settle(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Idle, calls, OPTIONS against a phone that listens on target.
// Calls, OPTIONS, then idle: the idle rate is measured last, once the start's own work
// (network discovery, the first registration, settings written) is long over.
Figures Measure(Phone& phone, const Folder& folder, const std::string& target) {
    Figures f;
    Settle(g_load.settleMs);
    bool written = false;
    {
        std::lock_guard spawn(g_spawnLock);
        written = WriteSpeech(folder.Path() / "speech.wav", g_load.mediaMs);
    }
    if (!written) {
        f.error = "the speech fixture cannot be read";
        return f;
    }
    auto start = Clock::now();
    double cpu = phone.CpuMs();
    if (!RunSipp(folder, CallScenario(g_load.mediaMs), target,
                 {"-m", std::to_string(g_load.calls), "-l", "1"},
                 std::chrono::seconds(60 + g_load.calls * 10))) {
        f.error = "a call failed";
        return f;
    }
    const double callsCpu = phone.CpuMs() - cpu;
    const double callsWall = std::chrono::duration<double>(Clock::now() - start).count();

    Settle(500);
    start = Clock::now();
    cpu = phone.CpuMs();
    if (!RunSipp(folder, OptionsScenario(), target,
                 {"-m", std::to_string(g_load.options), "-r",
                  std::to_string(g_load.optionsPerSecond), "-l", "20"},
                 std::chrono::seconds(60))) {
        f.error = "an OPTIONS was not answered";
        return f;
    }
    const double optionsCpu = phone.CpuMs() - cpu;
    const double optionsWall = std::chrono::duration<double>(Clock::now() - start).count();

    Settle(g_load.settleMs);
    start = Clock::now();
    cpu = phone.CpuMs();
    Settle(g_load.idleMs);
    f.idleMsPerSecond =
        (phone.CpuMs() - cpu) / std::chrono::duration<double>(Clock::now() - start).count();

    f.rawMsPerCall = callsCpu / g_load.calls;
    f.msPerCall = (callsCpu - f.idleMsPerSecond * callsWall) / g_load.calls;
    f.msPerMediaSecond = f.msPerCall / (g_load.mediaMs / 1000.0);
    f.usPerOptions = (optionsCpu - f.idleMsPerSecond * optionsWall) * 1000.0 / g_load.options;
    f.ok = true;
    return f;
}

// softdial's world: a copy of the program beside its configuration file, private XDG and
// registry folders, on a loopback address of its own (127.0.0.1 would make it look for one).
class SoftdialWorld {
public:
    // address: a loopback address of its own, so that two programs never share a port.
    explicit SoftdialWorld(const char* binary = SOFTDIAL_BINARY,
                           const std::string& address = "127.0.0.2")
        : m_address(address) {
        std::lock_guard spawn(g_spawnLock);
        for (const char* sub : {"bin", "config", "data", "runtime", "registry"})
            fs::create_directories(m_root.Path() / sub);
        fs::permissions(m_root.Path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(binary, m_root.Path() / "bin" / "softdial");
        m_port = test_support::FreeLoopbackPort();
        std::ofstream(m_root.Path() / "bin" / "Calderix.ini")
            << "[general]\nUsername=bob\nDisplayName=bob\nDomain=" << m_address
            << "\nDirectDialIP=1\n[settings]\nAutoAnswerEnabled=1\nSecondsUntilAutoAnswer=0\n"
               "[custom_login]\nServer=\n[audio_tuning_wizard]\nShownAudioTuningWizardOnce=1\n"
               "[STUN]\nForceFirewallType=0\nDiscoverLocalIPServer=\n[burrow]\nBurrowHost=\n"
               "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress="
            << m_address << "\nListenRTTPAddress=" << m_address << "\nListenSIPPort=" << m_port
            << "\nListenRTTPBasePort=" << test_support::FreeLoopbackPortPair()
            << "\n[g711u]\nEnabled=1\n";
    }
    std::unique_ptr<Phone> Start() const {
        const std::string root = m_root.Path().string();
        return std::make_unique<Phone>(
            std::vector<std::string>{root + "/bin/softdial", "-headless"},
            std::vector<std::string>{
                "PATH=/usr/bin:/bin", "HOME=" + root, "XDG_CONFIG_HOME=" + root + "/config",
                "XDG_DATA_HOME=" + root + "/data", "XDG_RUNTIME_DIR=" + root + "/runtime",
                "SOFTDIAL_REGISTRY_DIR=" + root + "/registry", "QT_QPA_PLATFORM=offscreen",
                "SOFTDIAL_AUDIO=null"},
            m_root.Path());
    }
    std::string Target() const { return m_address + ":" + std::to_string(m_port); }
    fs::path Registry() const { return m_root.Path() / "registry"; }

private:
    std::string m_address;
    Folder m_root;
    uint16_t m_port = 0;
};

Figures MeasureSoftdial(const char* binary, const std::string& address) {
    SoftdialWorld world(binary, address);
    std::unique_ptr<Phone> phone = world.Start();
    Figures f;
    if (!phone->WaitFor("Registered", std::chrono::seconds(60))) {
        f.error = "softdial did not start: " + phone->Output();
        return f;
    }
    Folder sipp;
    return Measure(*phone, sipp, world.Target());
}

Figures MeasureBaresip() {
    Folder root;
    const uint16_t port = test_support::FreeLoopbackPort();
    const uint16_t rtp = test_support::ClaimLoopbackPorts(20, true);
    std::unique_lock spawn(g_spawnLock);
    std::ofstream(root.Path() / "config")
        << "poll_method epoll\nsip_listen 127.0.0.1:" << port
        << "\naudio_player aubridge,nil\naudio_source aubridge,nil\naudio_alert aubridge,nil\n"
           "rtp_ports "
        << rtp << "-" << rtp + 19
        << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aubridge.so\n"
           "module_app account.so\n";
    std::ofstream(root.Path() / "accounts")
        << "<sip:bob@127.0.0.1>;regint=0;answermode=auto;audio_codecs=pcmu\n";
    spawn.unlock();
    const std::string folder = root.Path().string();
    Phone phone({"/usr/bin/baresip", "-f", folder}, {"PATH=/usr/bin:/bin", "HOME=" + folder},
                root.Path());
    Figures f;
    if (!phone.WaitFor("baresip is ready", std::chrono::seconds(60))) {
        f.error = "baresip did not start: " + phone.Output();
        return f;
    }
    Folder sipp;
    return Measure(phone, sipp, "127.0.0.1:" + std::to_string(port));
}

void Report(benchmark::State& state, const char* who, const Figures& f) {
    state.counters[std::string(who) + "_ms_call"] = f.msPerCall;
    state.counters[std::string(who) + "_ms_media_s"] = f.msPerMediaSecond;
    state.counters[std::string(who) + "_us_options"] = f.usPerOptions;
    state.counters[std::string(who) + "_idle_ms_s"] = f.idleMsPerSecond;
    std::printf("%-8s CPU per call %.1f ms (as measured %.1f), per media second %.1f ms, "
                "per OPTIONS %.0f us, idle %.2f ms/s\n",
                who, f.msPerCall, f.rawMsPerCall, f.msPerMediaSecond, f.usPerOptions,
                f.idleMsPerSecond);
}

// The phones run side by side, each under its own sipp, so that the load of a shared
// machine falls on all of them alike. SOFTDIAL_BENCH_BEFORE may name another build of the
// program (an earlier one) to measure beside them.
void CallLoad(benchmark::State& state) {
    if (!OnPath("sipp")) {
        std::printf("skipped: sipp is not installed\n");
        state.SkipWithError("sipp is not installed");
        for (auto _ : state) {
        }
        return;
    }
    const char* before = std::getenv("SOFTDIAL_BENCH_BEFORE");
    if (before != nullptr && *before == '\0') before = nullptr;
    const bool compare = OnPath("baresip");
    Figures ours;
    Figures earlier;
    Figures theirs;
    for (auto _ : state) {
        std::vector<std::thread> runs;
        runs.emplace_back([&] { ours = MeasureSoftdial(SOFTDIAL_BINARY, "127.0.0.2"); });
        if (before != nullptr)
            runs.emplace_back([&] { earlier = MeasureSoftdial(before, "127.0.0.3"); });
        if (compare) runs.emplace_back([&] { theirs = MeasureBaresip(); });
        for (std::thread& run : runs)
            run.join();
    }
    if (!ours.ok) return state.SkipWithError(("softdial: " + ours.error).c_str());
    std::printf("load: %d calls one after another, %d ms of PCMU speech each; %d OPTIONS at "
                "%d/s; idle over %d ms\n",
                g_load.calls, g_load.mediaMs, g_load.options, g_load.optionsPerSecond,
                g_load.idleMs);
    Report(state, "softdial", ours);
    if (before != nullptr) {
        if (!earlier.ok) return state.SkipWithError(("before: " + earlier.error).c_str());
        Report(state, "before", earlier);
    }
    if (!compare) {
        std::printf("skipped: baresip is not installed, no comparison\n");
        return;
    }
    if (!theirs.ok) return state.SkipWithError(("baresip: " + theirs.error).c_str());
    Report(state, "baresip", theirs);
    state.counters["ratio_call"] = ours.msPerCall / theirs.msPerCall;
    std::printf("ratio softdial / baresip per call: %.2f\n", ours.msPerCall / theirs.msPerCall);
    if (before != nullptr) {
        state.counters["ratio_call_before"] = earlier.msPerCall / theirs.msPerCall;
        std::printf("ratio before / baresip per call: %.2f\n",
                    earlier.msPerCall / theirs.msPerCall);
    }
}

// ---- start-up with a large settings file

// A user hive of keys keys beside the program's own settings, about 50 bytes a key.
void WriteLargeHive(const fs::path& file, int keys) {
    std::string text = "; softdial registry 1\n[SOFTWARE]\n[SOFTWARE\\Bench]\n";
    char line[96];
    for (int i = 0; i < keys; ++i) {
        std::snprintf(line, sizeof line, "[SOFTWARE\\Bench\\k%06d]\n\"v\"=dword:%08x\n", i, i);
        text += line;
    }
    std::ofstream(file, std::ios::binary) << text;
    chmod(file.c_str(), 0600);
}

struct StartFigures {
    double ms = 0;    // from the start to its components started
    double cpuMs = 0; // CPU spent by then
    bool ok = false;
};

StartFigures StartOnce(const char* binary, int keys) {
    StartFigures f;
    SoftdialWorld world(binary);
    if (keys > 0) WriteLargeHive(world.Registry() / "user.reg", keys);
    const auto start = Clock::now();
    std::unique_ptr<Phone> phone = world.Start();
    if (!phone->WaitFor("components started", std::chrono::seconds(120))) return f;
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.cpuMs = phone->CpuMs();
    f.ok = true;
    return f;
}

// Started one after the other (a start is mostly one thread's work); with
// SOFTDIAL_BENCH_BEFORE the earlier build starts right after, on the same hive.
void StartupLargeHive(benchmark::State& state) {
    const int keys = int(state.range(0)) != 0 ? g_load.hiveKeys : 0;
    const char* before = std::getenv("SOFTDIAL_BENCH_BEFORE");
    if (before != nullptr && *before == '\0') before = nullptr;
    StartFigures ours;
    StartFigures earlier;
    for (auto _ : state) {
        ours = StartOnce(SOFTDIAL_BINARY, keys);
        if (!ours.ok) return state.SkipWithError("softdial did not start");
        state.SetIterationTime(ours.ms / 1000.0);
        if (before != nullptr) earlier = StartOnce(before, keys);
    }
    state.counters["keys"] = keys;
    state.counters["start_ms"] = ours.ms;
    state.counters["start_cpu_ms"] = ours.cpuMs;
    if (before != nullptr && earlier.ok) {
        state.counters["before_start_ms"] = earlier.ms;
        state.counters["before_start_cpu_ms"] = earlier.cpuMs;
    }
}

} // namespace

BENCHMARK(CallLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// 0: the settings the program writes itself; 1: a large hive beside them.
BENCHMARK(StartupLargeHive)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
    // The test script's short runs ask for a hundredth of a second per benchmark.
    for (int i = 1; i < argc; ++i) {
        const char* flag = "--benchmark_min_time=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0 &&
            std::atof(argv[i] + std::strlen(flag)) < 1.0)
            g_load = Load{1, 500, 300, 10, 50, 2000, 200};
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
