// Error sinks: optional diagnostic libraries listed in the machine registry hive; every log
// line, new error record and cleared error stack of the program goes to all of them.
#pragma once
#include "KoErrorSinkInterface.h"
#include "KoTypes.h"

// One loaded sink, in loading order.
struct STKoErrorSinkNode {
    void* m_hModule = nullptr; // the library (platform handle)
    IKoErrorSink* m_pSink = nullptr;
    STKoErrorSinkNode* m_pNext = nullptr;
};

// The visitor KoForEachErrorSink walks the list with.
class IKoErrorSinkNotifier {
public:
    virtual void PostNotify(STKoErrorSinkNode** node) { (void)node; }
    virtual void Notify(IKoErrorSink** sink) = 0;

protected:
    ~IKoErrorSinkNotifier() = default;
};

// The key under HKEY_LOCAL_MACHINE whose REG_SZ values are sink library paths, until
// KoSetErrorSinkKey replaces it.
inline constexpr const char* kKoDefaultErrorSinkKey = "Software\\ErrorSinks\\ErrorSinks";

// Replaces the key (UTF-8; cut to 779 UTF-16 units); null does nothing. Only a call before
// KoLoadErrorSinks has an effect on loading.
void KoSetErrorSinkKey(const char* path);
// The key KoLoadErrorSinks reads (UTF-8).
const char* KoGetErrorSinkKey();
// Loads the sinks listed under the key, in value index order, skipping values that are not
// REG_SZ. Only the first call in the process does anything. Main thread, before other
// threads start.
void KoLoadErrorSinks();
// Loads one library and takes its sink: a new node, or null (library missing, no export,
// or a null sink; the library is then unloaded again).
STKoErrorSinkNode* KoLoadErrorSink(const char* libraryPath);
// Releases every sink and unloads its library; the list stays empty for good.
void KoUnloadErrorSinks();

void KoForEachErrorSink(IKoErrorSinkNotifier* notifier);
// Broadcasts; any thread. A sink's exception ends that broadcast (with a FATAL line).
void KoErrorSinkLog(const char* text, const char* text2, DWORD value);
void KoErrorSinkLogElement(const STKoErrorStackElement* element);
void KoErrorSinkLogStack(const STKoErrorStack* stack);

// True while at least one sink is loaded. Everything that only builds text for the sinks
// tests this first, so logging costs one load when no sink is loaded.
bool KoErrorSinkIsLogging();

// The catch-all handlers' line: "FATAL: UNHANDLED EXCEPTION ON <file> LINE <line>", built and
// sent only while a sink is loaded. Use KO_LOG_FATAL() inside catch (...).
void KoErrorSinkLogFatal(const char* file, int line);
#define KO_LOG_FATAL() KoErrorSinkLogFatal(__FILE__, __LINE__)
