// The runtime's error-stack, error-sink and debugger-output services.
#include "KoRuntimeServices.h"

#include "KoErrorSink.h"
#include "KoErrorStack.h"
#include "PlatformProcess.h"

#include <atomic>
#include <string>

namespace {
// Only the pointer is kept, so the installed structure must stay alive until it is replaced and no
// thread still uses it.
std::atomic<const KoRuntimeHooks*> g_hooks{nullptr};

// Each service loads the pointer once and works on that copy, so its null test and its call see
// the same structure.
const KoRuntimeHooks* Hooks() {
    return g_hooks.load(std::memory_order_acquire);
}
} // namespace

void KoSetRuntimeHooks(const KoRuntimeHooks* hooks) {
    g_hooks.store(hooks, std::memory_order_release);
}

void KoRuntimeClearThreadStack() {
    const KoRuntimeHooks* hooks = Hooks();
    if (hooks != nullptr && hooks->clearThreadStack != nullptr) {
        hooks->clearThreadStack();
        return;
    }
    CKoErrorStack::ClearThreadStack();
}

// CKoThread calls this after its body has returned, when the thread object may already be deleted,
// so it must not depend on that object.
void KoRuntimeReleaseThreadStack() {
    const KoRuntimeHooks* hooks = Hooks();
    if (hooks != nullptr && hooks->releaseThreadStack != nullptr) {
        hooks->releaseThreadStack();
        return;
    }
    CKoErrorStack::ReleaseThreadStack();
}

bool KoRuntimeLoggingOn() {
    const KoRuntimeHooks* hooks = Hooks();
    if (hooks != nullptr && hooks->loggingOn != nullptr) return hooks->loggingOn();
    return KoErrorSinkIsLogging();
}

void KoRuntimeLog(const char* text) {
    // The gate comes before the log hook: a hook set without loggingOn receives text only while
    // the error sink reports logging.
    if (text == nullptr || !KoRuntimeLoggingOn()) return;
    const KoRuntimeHooks* hooks = Hooks();
    if (hooks != nullptr && hooks->log != nullptr) {
        hooks->log(text);
        return;
    }
    KoErrorSinkLog(text, nullptr, 0);
}

// Called from catch blocks, so an exception from building or logging the text is swallowed here
// instead of escaping the handler.
void KoRuntimeLogUnhandled(const char* file, int line) {
    if (!KoRuntimeLoggingOn()) return;
    try {
        std::string text = "FATAL: UNHANDLED EXCEPTION ON ";
        text += file != nullptr ? file : "";
        text += " LINE ";
        text += std::to_string(line);
        KoRuntimeLog(text.c_str());
    } catch (...) {
        // Out of memory while reporting: nothing more can be done.
    }
}

void KoRuntimeLogThreadFatal(const char* prefix, uint32_t threadId) {
    if (!KoRuntimeLoggingOn()) return;
    try {
        // A prefix ending in "thread ID: " with id 42 gives "thread ID: 42"; no separator is
        // added.
        std::string text = prefix != nullptr ? prefix : "";
        text += std::to_string(threadId);
        KoRuntimeLog(text.c_str());
    } catch (...) {
    }
}

void KoRuntimeDebugOutput(const char* text) {
    // Unlike KoRuntimeLog, this does not ask the logging gate, so the text goes out even when no
    // sink is loaded.
    if (text == nullptr) return;
    const KoRuntimeHooks* hooks = Hooks();
    if (hooks != nullptr && hooks->debugOutput != nullptr) {
        hooks->debugOutput(text);
        return;
    }
    platform::DebugOutput(text);
}
