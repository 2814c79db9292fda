// Debian's Kamailio as registrar and record-routing proxy on 127.0.0.1 for the tests:
// kamailio.cfg beside this file, a db_text subscriber table written to a private folder, started in
// the foreground in its own process group and stopped by that group's id (its worker processes go
// with it).
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>

#include "../../support/LoopbackUDP.h"

namespace kamailiotest {

class KamailioPeer {
public:
    static constexpr const char* kKamailio = "/usr/sbin/kamailio";
    static bool Available() { return access(kKamailio, X_OK) == 0; }

    using TSubscriber = std::pair<std::string, std::string>; // user, password

    // One subscriber (user, password) of domain; a REGISTER asking for less than
    // minExpires [s] is answered 423.
    KamailioPeer(uint16_t port, const std::string& user, const std::string& domain,
                 const std::string& password, uint32_t minExpires)
        : KamailioPeer(port, {{user, password}}, domain, minExpires) {}

    // Several subscribers of domain, in the table's order; listening on host at port.
    KamailioPeer(uint16_t port, const std::vector<TSubscriber>& subscribers,
                 const std::string& domain, uint32_t minExpires,
                 const std::string& host = "127.0.0.1") {
        char pattern[] = "/tmp/softdial_kamailioXXXXXX";
        m_folder = mkdtemp(pattern);
        std::filesystem::create_directories(m_folder / "db");
        std::ofstream(m_folder / "db" / "version")
            << "id(int,auto) table_name(string) table_version(int) \n0:subscriber:7\n";
        std::ofstream table(m_folder / "db" / "subscriber");
        table << "id(int,auto) username(string) domain(string) password(string) \n";
        for (size_t i = 0; i < subscribers.size(); ++i)
            table << i + 1 << ":" << subscribers[i].first << ":" << domain << ":"
                  << subscribers[i].second << "\n";
        table.close();
        std::vector<std::string> args = {kKamailio,
                                         "-f",
                                         std::string(SOFTDIAL_TEST_DATA) +
                                             "/../sip/kamailio/kamailio.cfg",
                                         "-DD",
                                         "-E",
                                         "-l",
                                         "udp:" + host + ":" + std::to_string(port),
                                         "-A",
                                         "DBURL=\"text://" + (m_folder / "db").string() + "\"",
                                         "-A",
                                         "MINEXPIRES=" + std::to_string(minExpires),
                                         "-Y",
                                         m_folder.string(),
                                         "-P",
                                         (m_folder / "kamailio.pid").string(),
                                         "-w",
                                         m_folder.string()};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The child of a process with other threads may only make async-signal-safe calls
        // until exec: an allocation there can wait for ever on a lock another thread held at
        // the fork, so the log's path is made before.
        const std::string logPath = (m_folder / "kamailio.log").string();
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_RDWR);
            int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, 0);
            dup2(log, 1);
            dup2(log, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (m_pid > 0) setpgid(m_pid, m_pid); // whichever of the two runs first
        m_port = port;
    }
    ~KamailioPeer() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    KamailioPeer(const KamailioPeer&) = delete;
    KamailioPeer& operator=(const KamailioPeer&) = delete;

    bool Started() const { return m_pid > 0; }
    // Waits until Kamailio, started on 127.0.0.1, answers an OPTIONS there (30 s at most): it
    // reads its modules and starts its workers before it listens, and a request sent before
    // is lost, which a slow machine turns into a retransmission timer's wait or a time-out.
    bool Answering() const {
        if (!Started()) return false;
        test_support::CLoopbackUDP probe;
        const std::string from = "127.0.0.1:" + std::to_string(probe.Port());
        const std::string options =
            "OPTIONS sip:bindings@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + from +
            ";branch=z9hG4bKready" + std::to_string(probe.Port()) +
            "\r\nFrom: <sip:ready@127.0.0.1>;tag=1\r\nTo: <sip:bindings@127.0.0.1>\r\n"
            "Call-ID: ready" +
            std::to_string(probe.Port()) +
            "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            probe.SendTo(m_port, options);
            if (probe.ReceiveText(200).rfind("SIP/2.0 200 ", 0) == 0) return true;
        }
        return false;
    }
    // What Kamailio wrote (its log goes to stderr with -E).
    std::string Log() const {
        std::ifstream in(m_folder / "kamailio.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // SIGTERM lets the main process end its workers; SIGKILL to the group after 3 s.
    void Stop() {
        if (m_pid <= 0) return;
        kill(-m_pid, SIGTERM);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(-m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-m_pid, SIGKILL); // any worker left behind
        m_pid = -1;
    }

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

} // namespace kamailiotest
