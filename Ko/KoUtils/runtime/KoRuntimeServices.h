// What the component runtime needs of the error stack, the error sinks and the debugger
// output, gathered in one place so the runtime does not depend on their details.
#pragma once
#include <cstdint>

// Hands the calling thread's error stack to the sinks and empties it.
void KoRuntimeClearThreadStack();
// The last step of a library thread: clears and destroys the calling thread's error stack.
void KoRuntimeReleaseThreadStack();
// True when an error sink is loaded (the logging gate); FATAL lines are built only then.
bool KoRuntimeLoggingOn();
// One line to the error sinks (nothing when none is loaded).
void KoRuntimeLog(const char* text);
// The library's line for a caught exception: "FATAL: UNHANDLED EXCEPTION ON <file> LINE <n>".
void KoRuntimeLogUnhandled(const char* file, int line);
// A thread-level catch line: prefix followed by the thread id in decimal.
void KoRuntimeLogThreadFatal(const char* prefix, uint32_t threadId);
// One text to the debugger output (standard error).
void KoRuntimeDebugOutput(const char* text);

// Tests observe or replace the services; a null member keeps the built-in behaviour.
struct KoRuntimeHooks {
    void (*clearThreadStack)() = nullptr;
    void (*releaseThreadStack)() = nullptr;
    bool (*loggingOn)() = nullptr;
    void (*log)(const char* text) = nullptr;
    void (*debugOutput)(const char* text) = nullptr;
};
// Installs hooks (null: none). Not thread-safe: install before starting threads.
void KoSetRuntimeHooks(const KoRuntimeHooks* hooks);
