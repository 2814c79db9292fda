// Loading, broadcasting to and unloading the error sinks, and the FATAL line of the
// library's catch-all handlers.
#include "KoErrorSink.h"
#include "KoAlloc.h"
#include "KoString.h"
#include "PlatformLibrary.h"
#include "PlatformRegistry.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Keeps a linked list of diagnostic sinks, each obtained from its own dynamically loaded library,
// and passes log text, error elements and error stacks along it. The logging functions wrap their
// payload in a notifier on the stack, and KoForEachErrorSink applies that notifier to the nodes in
// order. Unloading is the same walk with a notifier that releases the sink and frees its node. The
// registry key has to be set before the one load the process makes, and a logging flag lets
// callers skip building text nobody would receive.
constexpr size_t kKeyUnits = 780; // terminator included

// The list is not locked: it is built on the main thread before other threads start and
// emptied when the program ends (see KoLoadErrorSinks).
STKoErrorSinkNode* g_pFirstSink = nullptr;
std::atomic<bool> g_bLoadedOnce{false};
// Relaxed access is enough because the flag only decides whether a line is worth building; the
// list itself is not published through it.
std::atomic<bool> g_bLogging{false};
std::string g_key = kKoDefaultErrorSinkKey;

// Set while a broadcast's catch writes its FATAL line, so a sink that throws on every call
// cannot make the line go round for ever.
thread_local bool t_bInFatal = false;

// Borrows both texts without copying, so they must live until the walk ends. A null second text
// becomes an empty one here, while the first must already be non-null, which KoErrorSinkLog sees
// to.
class CKoInternalNotifyMessageType : public IKoErrorSinkNotifier {
public:
    CKoInternalNotifyMessageType(const char* text, const char* text2, DWORD value)
        : m_pszText(text), m_pszText2(text2 ? text2 : ""), m_dwValue(value) {}
    void Notify(IKoErrorSink** sink) override {
        (*sink)->LogMessage(m_pszText, m_pszText2, m_dwValue);
    }

private:
    const char* m_pszText = nullptr;
    const char* m_pszText2 = nullptr;
    DWORD m_dwValue = 0;
};

// Notify has no general body: each payload type needs its own specialisation like the two below,
// and a new type without one fails to link.
template <class T> class CKoInternalNotifyType : public IKoErrorSinkNotifier {
public:
    explicit CKoInternalNotifyType(const T* payload) : m_pPayload(payload) {}
    void Notify(IKoErrorSink** sink) override;

private:
    const T* m_pPayload = nullptr;
};

template <> void CKoInternalNotifyType<STKoErrorStackElement>::Notify(IKoErrorSink** sink) {
    (*sink)->LogErrorElement(m_pPayload);
}
template <> void CKoInternalNotifyType<STKoErrorStack>::Notify(IKoErrorSink** sink) {
    (*sink)->LogErrorStack(m_pPayload);
}

// The two steps must stay in this order: the sink came out of the library, so it is released while
// that library is still loaded, and only then are the library and the node let go.
class CKoInternalNotifyRelease : public IKoErrorSinkNotifier {
public:
    void Notify(IKoErrorSink** sink) override {
        (*sink)->Release();
        *sink = nullptr;
    }
    void PostNotify(STKoErrorSinkNode** node) override {
        platform::LibraryFree((*node)->m_hModule);
        (*node)->m_hModule = nullptr;
        (*node)->m_pSink = nullptr;
        (*node)->m_pNext = nullptr;
        KoFree(node);
    }
};

// The key cut to the capacity of the original wide buffer.
std::string CutKey(const char* path) {
    char16_t* wide = KoUtf8ToWide(path);
    if (!wide) return {};
    // A path of 779 units passes whole. One of 1000 gets its zero at index 779, which keeps units
    // 0 to 778.
    if (KoWideLength(wide) >= kKeyUnits) wide[kKeyUnits - 1] = 0;
    char* utf8 = KoWideToUtf8(wide);
    std::string key = utf8 ? utf8 : "";
    KoFree(&wide);
    KoFree(&utf8);
    return key;
}

} // namespace

void KoSetErrorSinkKey(const char* path) {
    try {
        if (!path) return;
        g_key = CutKey(path);
    } catch (...) {
        KO_LOG_FATAL();
    }
}

// The pointer leads into g_key, so a later KoSetErrorSinkKey may invalidate it; copy the text to
// keep it.
const char* KoGetErrorSinkKey() {
    return g_key.c_str();
}

void KoLoadErrorSinks() {
    try {
        // The flag is taken before the registry is read, so a failed enumeration also uses up the
        // only attempt.
        if (g_bLoadedOnce.exchange(true)) return;
        std::vector<platform::RegValueInfo> values;
        if (!platform::RegEnumValues(platform::RegHive::LocalMachine, g_key, &values)) return;
        // Points at the link to fill next, not at a node, so an empty list and a longer one are
        // appended to alike and loading order is kept.
        STKoErrorSinkNode** tail = &g_pFirstSink;
        while (*tail)
            tail = &(*tail)->m_pNext;
        for (const auto& value : values) {
            if (value.type != platform::kRegSz) continue;
            uint32_t type = 0;
            std::string path;
            if (!platform::RegGetValue(platform::RegHive::LocalMachine, g_key, value.name, &type,
                                       &path) ||
                type != platform::kRegSz) {
                break; // changed under our feet: stop as a failed read does
            }
            path = path.c_str(); // a text ends at its first zero
            // A library that gives no sink is passed over, and the remaining values are still
            // tried.
            if (STKoErrorSinkNode* node = KoLoadErrorSink(path.c_str())) {
                *tail = node;
                tail = &node->m_pNext;
            }
        }
    } catch (...) {
        KO_LOG_FATAL();
    }
}

STKoErrorSinkNode* KoLoadErrorSink(const char* libraryPath) {
    try {
        platform::LibraryHandle module = platform::LibraryLoad(libraryPath);
        if (!module) return nullptr;
        auto factory =
            reinterpret_cast<PFN_KoGetErrorSink>(platform::LibrarySymbol(module, "KoGetErrorSink"));
        IKoErrorSink* sink = factory ? factory() : nullptr;
        if (!sink) {
            platform::LibraryFree(module);
            return nullptr;
        }
        g_bLogging.store(true, std::memory_order_relaxed);
        // KoAlloc returns raw memory and no constructor runs, so each field has to be assigned
        // before the node is linked.
        auto* node = static_cast<STKoErrorSinkNode*>(KoAlloc(sizeof(STKoErrorSinkNode)));
        if (!node) {
            sink->Release();
            platform::LibraryFree(module);
            return nullptr;
        }
        node->m_hModule = module;
        node->m_pSink = sink;
        node->m_pNext = nullptr;
        return node;
    } catch (...) {
        KO_LOG_FATAL();
        return nullptr;
    }
}

void KoUnloadErrorSinks() {
    try {
        // Nobody is listening any more: the handlers stop building their lines.
        g_bLogging.store(false, std::memory_order_relaxed);
        CKoInternalNotifyRelease release;
        KoForEachErrorSink(&release);
        // The walk has freed the nodes, so a head left in place would send the next broadcast into
        // freed memory.
        g_pFirstSink = nullptr;
    } catch (...) {
        KO_LOG_FATAL();
    }
}

void KoForEachErrorSink(IKoErrorSinkNotifier* notifier) {
    try {
        STKoErrorSinkNode* node = g_pFirstSink;
        while (node) {
            // Read before the notifier runs, because the PostNotify of the release notifier frees
            // the node.
            STKoErrorSinkNode* next = node->m_pNext;
            if (node->m_pSink) {
                // Passes the address of the node's own field, which lets the release notifier
                // clear it.
                notifier->Notify(&node->m_pSink);
                notifier->PostNotify(&node);
            }
            node = next;
        }
    } catch (...) {
        // The FATAL line is itself a broadcast. If a sink throws on an element and again on that
        // line, the inner walk finds the flag set and returns quietly, and the outer one then
        // clears it.
        if (!t_bInFatal) {
            t_bInFatal = true;
            KO_LOG_FATAL();
            t_bInFatal = false;
        }
    }
}

void KoErrorSinkLog(const char* text, const char* text2, DWORD value) {
    CKoInternalNotifyMessageType notifier(text ? text : "", text2, value);
    KoForEachErrorSink(&notifier);
}

void KoErrorSinkLogElement(const STKoErrorStackElement* element) {
    CKoInternalNotifyType<STKoErrorStackElement> notifier(element);
    KoForEachErrorSink(&notifier);
}

void KoErrorSinkLogStack(const STKoErrorStack* stack) {
    CKoInternalNotifyType<STKoErrorStack> notifier(stack);
    KoForEachErrorSink(&notifier);
}

bool KoErrorSinkIsLogging() {
    return g_bLogging.load(std::memory_order_relaxed);
}

// The macro supplies the file and line of the catch block, so the text names the handler that
// caught the exception, not the place that threw it.
void KoErrorSinkLogFatal(const char* file, int line) {
    if (!KoErrorSinkIsLogging()) return;
    try {
        std::string text = "FATAL: UNHANDLED EXCEPTION ON ";
        text += file ? file : "";
        text += " LINE ";
        text += std::to_string(line);
        KoErrorSinkLog(text.c_str(), nullptr, 0);
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}
