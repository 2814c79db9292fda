// Runs Debian's sipp (sip-tester) as a child process on 127.0.0.1 with a scenario written to
// a temporary file, waits for it with a bound and stops it by its pid; its statistics file
// gives the counts of its calls once it has ended.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "../../support/ChildProcess.h"

namespace sipdriver {

class CSippRunner {
public:
    static constexpr const char* kSipp = "/usr/bin/sipp";
    static bool Available() { return access(kSipp, X_OK) == 0; }

    ~CSippRunner() { Stop(); }

    // Starts sipp with the scenario text against 127.0.0.1:target from 127.0.0.1:localPort,
    // with further arguments (-m, -r ...). False when it cannot be started.
    bool Start(const std::string& scenario, uint16_t target, uint16_t localPort,
               const std::vector<std::string>& extra) {
        m_folder = std::filesystem::temp_directory_path() /
                   ("softdial-sipp-" + std::to_string(getpid()) + "-" + std::to_string(localPort));
        std::filesystem::create_directories(m_folder);
        std::ofstream(m_folder / "scenario.xml") << scenario;
        std::vector<std::string> args = {kSipp,
                                         "127.0.0.1:" + std::to_string(target),
                                         "-sf",
                                         (m_folder / "scenario.xml").string(),
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(localPort),
                                         "-nostdin",
                                         "-timeout_error",
                                         "-trace_err",
                                         "-error_file",
                                         (m_folder / "errors.log").string(),
                                         "-trace_stat",
                                         "-stf",
                                         (m_folder / "stats.csv").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return m_process.Start(std::move(args), m_folder);
    }

    // Waits up to timeoutMs [ms] for sipp to end; its exit status, or -1 (then it is killed).
    int Wait(int timeoutMs) {
        if (!m_process.Running()) return -1;
        int status = m_process.Wait(std::chrono::milliseconds(timeoutMs));
        if (m_process.Running()) Stop();
        return status;
    }

    // Waits up to timeoutMs [ms] for sipp to end and leaves it running otherwise; its exit
    // status, or -1 while it runs.
    int Poll(int timeoutMs) { return m_process.Wait(std::chrono::milliseconds(timeoutMs)); }

    void Stop() {
        m_process.Stop();
        if (!m_folder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_folder, ec);
            m_folder.clear();
        }
    }

    // What sipp wrote to its error file (read before Stop).
    std::string Errors() const {
        std::ifstream file(m_folder / "errors.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // A cumulative counter of sipp's last statistics line ("SuccessfulCall(C)",
    // "FailedCall(C)", "Retransmissions(C)"), written when sipp ends (read before Stop); -1
    // when there is no such column.
    long Counter(const std::string& name) const {
        std::ifstream file(m_folder / "stats.csv");
        std::string header, line, last;
        std::getline(file, header);
        while (std::getline(file, line))
            if (!line.empty()) last = line;
        std::vector<std::string> names = Fields(header), values = Fields(last);
        for (size_t i = 0; i < names.size() && i < values.size(); ++i)
            if (names[i] == name) return std::strtol(values[i].c_str(), nullptr, 10);
        return -1;
    }

private:
    static std::vector<std::string> Fields(const std::string& line) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ';');)
            fields.push_back(field);
        return fields;
    }

    test_support::CChildProcess m_process;
    std::filesystem::path m_folder;
};

// A UAC that sends one OPTIONS per call and expects 200.
inline std::string SippOptionsScenario() {
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
  <send retrans="500"><![CDATA[

      OPTIONS sip:alice@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag[call_number]
      To: <sip:alice@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

    ]]></send>
  <recv response="200" />
</scenario>
)";
}

} // namespace sipdriver
