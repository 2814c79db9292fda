// An error-sink library for the tests: it reports every call it receives, as one line, to the
// test program that loaded it. Built as A, B, NULL (declines), NOEXPORT (no factory) and THROW
// (throws from every log call after reporting it).
#include "KoErrorSinkInterface.h"

#include <cstdio>
#include <stdexcept>
#include <string>

extern "C" void SoftdialSinkTestRecord(const char* line); // exported by the test program

namespace {

#if defined(TEST_SINK_A)
constexpr const char* kName = "A";
#elif defined(TEST_SINK_B)
constexpr const char* kName = "B";
#elif defined(TEST_SINK_NULL)
constexpr const char* kName = "NULL";
#elif defined(TEST_SINK_THROW)
constexpr const char* kName = "THROW";
#else
constexpr const char* kName = "NOEXPORT";
#endif

void Record(const std::string& what) {
    SoftdialSinkTestRecord((std::string(kName) + ":" + what).c_str());
#if defined(TEST_SINK_THROW)
    if (what != "release" && what != "factory" && what != "unloaded")
        throw std::runtime_error(what);
#endif
}

std::string Text(const char* text) {
    return text ? text : "(null)";
}

std::string Hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", value);
    return buffer;
}

class TestSink : public IKoErrorSink {
public:
    void Release() override { Record("release"); }
    void Reserved() override { Record("reserved"); }
    void LogMessage(const char* text, const char* text2, DWORD value) override {
        Record("message:" + Text(text) + "|" + Text(text2) + "|" + std::to_string(value));
    }
    void LogErrorElement(const STKoErrorStackElement* e) override {
        Record("element:" + Hex(static_cast<uint32_t>(e->m_hrCode)) + "|" +
               std::to_string(e->m_dwLevel) + "|" + Text(e->m_pszDetail) + "|" +
               Text(e->m_pszDescription));
    }
    void LogErrorStack(const STKoErrorStack* s) override {
        std::string line = "stack:" + std::to_string(s->m_dwCount);
        for (const STKoErrorStackElement* e = s->m_pFirst; e; e = e->m_pNext) {
            line.append(1, '|').append(Hex(static_cast<uint32_t>(e->m_hrCode)));
        }
        Record(line);
    }
};

#if !defined(TEST_SINK_NOEXPORT) && !defined(TEST_SINK_NULL)
TestSink g_sink; // what the factory hands out
#endif

// Tells the test when the loader unloads this library.
struct UnloadWitness {
    ~UnloadWitness() { Record("unloaded"); }
} g_witness;

} // namespace

#if !defined(TEST_SINK_NOEXPORT)
extern "C" __attribute__((visibility("default"))) IKoErrorSink* KoGetErrorSink() {
    Record("factory");
#if defined(TEST_SINK_NULL)
    return nullptr;
#else
    return &g_sink;
#endif
}
#endif
