// The fixture of the call tests against sipp: the SIP component on its thread beside the
// test driver's stand-ins, with the lines and messages the tests look at.
#pragma once
#include "../driver/SipDriver.h"
#include "SippMessages.h"

#include <chrono>
#include <string>
#include <vector>

namespace sipptest {

constexpr DWORD kNoLine = 0xFFFFFFFF;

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
