// The fixture of the call tests against sipp: the SIP component on its thread beside the
// test driver's stand-ins, with the lines and messages the tests look at, and the reading of
// the messages sipp traced.
#pragma once
#include "../driver/SipDriver.h"

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace sipptest {

constexpr DWORD kNoLine = 0xFFFFFFFF;
constexpr auto kSippLimit = std::chrono::seconds(60);

inline std::string Header(const std::string& message, const std::string& name) {
    std::smatch match;
    std::regex pattern("\\n" + name + ":[ \\t]*([^\\r\\n]*)", std::regex::icase);
    return std::regex_search(message, match, pattern) ? match[1].str() : "";
}

inline std::string StartLine(const std::string& message) {
    return message.substr(0, message.find_first_of("\r\n"));
}

inline std::string Method(const std::string& message) {
    return message.substr(0, message.find(' '));
}

// Whether the message holds the line (a header or a body line) as a whole line.
inline bool HasLine(const std::string& message, const std::string& line) {
    for (size_t at = message.find("\n" + line); at != std::string::npos;
         at = message.find("\n" + line, at + 1)) {
        const size_t end = at + 1 + line.size();
        if (end == message.size() || message[end] == '\n') return true;
    }
    return false;
}

inline std::string Branch(const std::string& message) {
    std::smatch match;
    std::string via = Header(message, "Via");
    return std::regex_search(via, match, std::regex("branch=([^;]+)")) ? match[1].str() : "";
}

// The o= version of an SDP body.
inline unsigned long OriginVersion(const std::string& message) {
    std::smatch match;
    std::regex pattern("\\no=\\S+ \\d+ (\\d+) IN IP4");
    return std::regex_search(message, match, pattern) ? std::stoul(match[1].str()) : 0;
}

class SippCallFixture : public sipdriver::SipDriverFixture {
protected:
    // The line the UI was first told a state for (an incoming call's line), or kNoLine.
    DWORD IncomingLine() const {
        for (const CKoRecordedCall& call : ui->Calls())
            if (call.pszMethod == std::string("NotifyLineState") && call.args[2] == "3")
                return DWORD(std::stoul(call.args[0]));
        return kNoLine;
    }
    bool Reaches(DWORD line, int state, int timeoutMs = 8000) const {
        return Until(
            [&] {
                for (int s : UIStates(line))
                    if (s == state) return true;
                return false;
            },
            timeoutMs);
    }
    bool HungUp(DWORD line) const {
        return Until(
            [&] { return !Calls(ui, "NotifyLineHungUp(" + std::to_string(line) + ")").empty(); });
    }
    // The UI's line messages (third argument, quotes removed).
    std::vector<std::string> LineMessages() const {
        std::vector<std::string> texts;
        for (const CKoRecordedCall& call : ui->Calls())
            if (call.pszMethod == std::string("NotifyLineMessage"))
                texts.push_back(call.args[2].substr(1, call.args[2].size() - 2));
        return texts;
    }
    // Places a call on line 1 as the UI does: the line is taken first, then dialled.
    void Dial(const std::string& target) {
        sip->RequestLineSelect(1);
        sip->RequestCall(1, target.c_str(), 0, nullptr);
    }
    static std::vector<std::string> Methods(const std::vector<std::string>& messages) {
        std::vector<std::string> methods;
        for (const std::string& message : messages)
            methods.push_back(message.rfind("SIP/2.0 ", 0) == 0 ? message.substr(8, 3)
                                                                : Method(message));
        return methods;
    }
};

} // namespace sipptest
