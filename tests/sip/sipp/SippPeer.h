// One sipp process (Debian's sip-tester) for one scenario on 127.0.0.1: started on a given
// port in a private folder, stopped by its pid when the test ends. With its message trace
// on, the test can read back every message sipp sent and received.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../support/ChildProcess.h"

namespace sipptest {

// How long a test waits for sipp to play its whole scenario: generous, for a loaded machine.
inline constexpr auto kSippLimit = std::chrono::seconds(60);

// When sipp gives up by itself: only so that it never outlives a test program that died
// before stopping it, so longer than ctest lets any program run. Shorter, it would quit in
// the middle of a slow run (a loaded machine) while the test still waits on its peer.
inline constexpr const char* kSippOwnLimit = "330s";

class SippPeer {
public:
    // extra: further sipp arguments (such as "-rsa" or "-d").
    SippPeer(const std::string& scenario, uint16_t port, std::vector<std::string> extra = {}) {
        char pattern[] = "/tmp/softdial_sippXXXXXX";
        m_folder = mkdtemp(pattern);
        std::ofstream(m_folder / "scenario.xml") << scenario;
        std::vector<std::string> args = {"sipp",
                                         "-sf",
                                         (m_folder / "scenario.xml").string(),
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(port),
                                         "-m",
                                         "1",
                                         "-nostdin",
                                         "-timeout",
                                         kSippOwnLimit,
                                         "-trace_msg",
                                         "-trace_err"};
        // sipp opens its media sockets even when it sends no media: audio and video RTP and
        // RTCP on four ports from this one, claimed like every other port so that they meet
        // neither the default of parallel tests nor the ports handed out next.
        args.insert(args.end(), {"-mp", std::to_string(test_support::ClaimLoopbackPorts(4, true))});
        args.insert(args.end(), extra.begin(), extra.end());
        m_process.Start(std::move(args), m_folder);
    }
    ~SippPeer() {
        m_process.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    SippPeer(const SippPeer&) = delete;
    SippPeer& operator=(const SippPeer&) = delete;

    // The exit status once sipp ended by itself within the wait, else -1.
    int Wait(std::chrono::milliseconds limit) {
        return m_process.Wait(limit, std::chrono::milliseconds(20));
    }
    bool Running() { return Wait(std::chrono::milliseconds(0)) == -1 && m_process.Running(); }

    // The text of sipp's files whose names end with suffix ("_messages.log", "_errors.log").
    std::string Log(const std::string& suffix) const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
            std::string name = entry.path().filename().string();
            if (name.size() < suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::ifstream in(entry.path());
            std::stringstream buffer;
            buffer << in.rdbuf();
            text += buffer.str();
        }
        return text;
    }

    // The messages sipp received, in order (each from its start line to its end).
    std::vector<std::string> Received() const { return Messages("message received ["); }
    std::vector<std::string> Sent() const { return Messages("message sent ("); }

private:
    std::vector<std::string> Messages(const std::string& mark) const {
        std::vector<std::string> messages;
        std::string log = Log("_messages.log");
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            size_t start = log.find('\n', at);
            if (start == std::string::npos) break;
            start = log.find_first_not_of('\n', start);
            if (start == std::string::npos) break;
            size_t end = log.find("\n-----", start);
            std::string message = log.substr(start, end == std::string::npos ? end : end - start);
            message.erase(std::remove(message.begin(), message.end(), '\r'), message.end());
            while (!message.empty() && message.back() == '\n')
                message.pop_back();
            messages.push_back(message);
        }
        return messages;
    }

public:
    // A port of 127.0.0.1 claimed for this test process.
    static uint16_t FreePort() { return test_support::FreeLoopbackPort(); }

private:
    std::filesystem::path m_folder;
    test_support::CChildProcess m_process;
};

} // namespace sipptest
