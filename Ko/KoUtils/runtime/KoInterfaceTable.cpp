// The shared pieces of the generated interfaces: the lost-call line and the call recorder.
#include "KoInterfaceTable.h"

#include "KoRuntimeServices.h"
#include "PlatformQueue.h"

#include <cstdio>

// Reports calls that were lost for want of memory and keeps the records of recording
// implementations. Record takes argument texts, such as those the KoRecord helpers build, and
// appends one entry under m_lock. The readers take the same lock and hand back copies, so a caller
// can examine them while other threads go on recording.
void KoLogLostCall(const char* interfaceName, const char* method) {
    if (!KoRuntimeLoggingOn()) return;
    // Memory ran out: the line is built on the stack.
    char line[192];
    // A line too long for the buffer is cut off, still terminated.
    std::snprintf(line, sizeof line, "OUT OF MEMORY: call %s::%s lost",
                  interfaceName != nullptr ? interfaceName : "?", method != nullptr ? method : "?");
    KoRuntimeLog(line);
}

// ---- recording

std::string CKoRecordedCall::Text() const {
    std::string text = pszMethod;
    text += '(';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i != 0) text += ", ";
        text += args[i];
    }
    text += ')';
    return text;
}

std::vector<CKoRecordedCall> CKoCallRecorder::Calls() const {
    std::lock_guard guard(m_lock);
    return m_calls;
}

size_t CKoCallRecorder::CallCount() const {
    std::lock_guard guard(m_lock);
    return m_calls.size();
}

std::vector<std::string> CKoCallRecorder::Texts() const {
    std::lock_guard guard(m_lock);
    std::vector<std::string> texts;
    texts.reserve(m_calls.size());
    for (const CKoRecordedCall& call : m_calls)
        texts.push_back(call.Text());
    return texts;
}

void CKoCallRecorder::Clear() {
    std::lock_guard guard(m_lock);
    m_calls.clear();
}

void CKoCallRecorder::Record(int slot, const char* method, std::vector<std::string> args) {
    CKoRecordedCall call;
    call.nSlot = slot;
    // Only the pointer is kept, so the name must outlive the record; the generated methods pass
    // string literals.
    call.pszMethod = method;
    call.dwThreadId = platform::CurrentThreadId();
    call.args = std::move(args);
    // The entry is filled before locking to keep the lock short. Calls from several threads are
    // therefore ordered by who gets the lock first.
    std::lock_guard guard(m_lock);
    m_calls.push_back(std::move(call));
}

std::string KoRecordTextOf(const char* text) {
    if (text == nullptr) return "null";
    // The quotes tell a text reading null from a null pointer.
    return std::string("\"") + text + "\"";
}

std::string KoRecordGuidText(const GUID& guid) {
    // The registry form takes 38 characters and a terminator, so it fits.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string KoRecordPointerText(const void* pointer) {
    if (pointer == nullptr) return "null";
    char text[24];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}
