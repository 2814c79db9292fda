// An error-sink library for the connection server tests: every log line and every new error
// record becomes one text line, handed to the test program that loaded it.
#include "KoErrorSinkInterface.h"

#include <cstdio>
#include <string>

extern "C" void ConnSrvTestSinkRecord(const char* line); // exported by the test program

namespace {

class TestSink : public IKoErrorSink {
public:
    void Release() override {}
    void Reserved() override {}
    void LogMessage(const char* text, const char* text2, DWORD value) override {
        std::string line = "message:" + std::string(text ? text : "");
        if (text2 != nullptr && *text2 != '\0')
            line.append(1, '|').append(text2).append(1, '|').append(std::to_string(value));
        ConnSrvTestSinkRecord(line.c_str());
    }
    void LogErrorElement(const STKoErrorStackElement* e) override {
        char code[16];
        std::snprintf(code, sizeof code, "%08x", static_cast<uint32_t>(e->m_hrCode));
        std::string line = "element:" + std::string(code) + "|" + std::to_string(e->m_dwLevel) +
                           "|" + (e->m_pszDetail ? e->m_pszDetail : "(null)");
        ConnSrvTestSinkRecord(line.c_str());
    }
    void LogErrorStack(const STKoErrorStack*) override {}
};

TestSink g_sink;

} // namespace

extern "C" __attribute__((visibility("default"))) IKoErrorSink* KoGetErrorSink() {
    return &g_sink;
}
