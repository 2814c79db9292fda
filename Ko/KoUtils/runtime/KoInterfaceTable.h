// Component interfaces made from one table each (one line per method: slot, name, typed
// parameters): the abstract interface, its cross-thread proxy and stubs, a do-nothing
// implementation and a recording implementation for tests all come from that table.
//
// A table and its definition, once, in the interface's header:
//     #define KO_INTERFACE_TABLE_IKoExample(METHOD)
//         METHOD(6, NotifyLine, (DWORD, dwLine), (const char*, pszText))
//         METHOD(7, NotifyData, (DWORD, dwLine), (BYTE*, pData), (DWORD, dwSize))
//         METHOD(8, NotifyReload)
// (each line but the last ending in a backslash)
//     KO_DEFINE_INTERFACE(IKoExample, "{iid text}", "{registration key}" or nullptr)
// Slots run from 6 without gaps (checked at compile time). Adding a method is one line.
//
// What the definition makes for IKoExample:
//   IKoExample                 the interface (IKoReference slots 0-5, then the table's methods)
//   IIDTEXT_IKoExample, IID_IKoExample, KEYTEXT_IKoExample   identifier text and GUID, key
//   CKoProxyIKoExample         the proxy (CKoProxyOf<IKoExample>): each method copies its
//                              arguments into a stub (CKoProxyIKoExample::CKoStubNotifyLine)
//                              and posts it; a method without arguments posts the stub
//                              embedded in the proxy; every method returns S_OK at once
//   CKoNothingIKoExample       every method does nothing but free handed-over blocks
//   CKoRecordingIKoExample     every method records its call (CKoCallRecorder), then frees
//                              handed-over blocks
//   KoInterfaceInfo<IKoExample>   name, texts, method count, slots, method names, argument
//                              counts, the classes above
// The two implementations leave slots 0-5 open: combine them with a reference base, as
// CKoReferenced<CKoRecordingIKoExample> does, or with a component's CKoLifeTime.
//
// How arguments travel (KoStubArg, KoStub.h): numbers, GUIDs and CKoIPAddress values by
// value; const char* texts as the stub's own copy (null stays null), freed after the call;
// a pointer type declared a handed-over block (BYTE* and short*; an interface may add its
// own with KO_HANDED_BLOCK) travels as it is and belongs to the receiver, which frees it
// with KoFree or operator delete. A call whose stub cannot be allocated is lost: its
// handed-over blocks are freed, the loss is logged, and the caller still gets S_OK.
#pragma once
#include "KoAlloc.h"
#include "KoProxy.h"
#include "KoReference.h"
#include "KoStub.h"
#include "KoTypes.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

// ---- handed-over blocks

// Declares pointer type P a handed-over block: the receiver of a call owns it. BYTE* and
// short* are declared so in KoStub.h.
#define KO_HANDED_BLOCK(P)                                                                         \
    template <> struct KoStubArg<P> : KoStubHandedBlock<P> {}

template <class T>
inline constexpr bool KoIsHandedBlock = std::is_base_of_v<KoStubHandedBlock<T>, KoStubArg<T>>;

// What a receiver that keeps nothing does with an argument: frees a handed-over block.
template <class T> void KoReleaseReceived(T& value) {
    if constexpr (KoIsHandedBlock<T>) KoFree(&value);
}

// ---- the generated proxy method's body

// Writes the loss of a call (no memory for its stub) to the error sinks.
void KoLogLostCall(const char* interfaceName, const char* method);

// Makes the stub of Method with args and posts it to proxy's target; when the stub cannot
// be allocated the call is lost (handed-over blocks freed by the stub maker) and logged.
template <auto Method, class... P>
HRESULT KoPostProxyCall(CKoProxy* proxy, const char* interfaceName, const char* method,
                        P&&... args) {
    IKoStub* stub = CKoMethodStub<Method>::Create(std::forward<P>(args)...);
    if (stub == nullptr) KoLogLostCall(interfaceName, method);
    proxy->PostStub(stub); // a null stub is dropped by the target
    return S_OK;
}

// ---- recording, for tests

// One call as a recorder saw it: arguments as texts (numbers in decimal, texts quoted or
// null, GUIDs in registry form, addresses as a.b.c.d:port, pointers in hexadecimal).
struct CKoRecordedCall {
    int nSlot = 0;
    const char* pszMethod = "";
    uint32_t dwThreadId = 0;
    std::vector<std::string> args;
    // "Method(arg, arg)"
    std::string Text() const;
};

// The records of a recording implementation; safe to read from any thread.
class CKoCallRecorder {
public:
    CKoCallRecorder() = default;
    CKoCallRecorder(const CKoCallRecorder&) = delete;
    CKoCallRecorder& operator=(const CKoCallRecorder&) = delete;

    std::vector<CKoRecordedCall> Calls() const;
    size_t CallCount() const;
    // The Text() of every call, in call order.
    std::vector<std::string> Texts() const;
    void Clear();

protected:
    ~CKoCallRecorder() = default;
    void Record(int slot, const char* method, std::vector<std::string> args);

private:
    mutable std::mutex m_lock;
    std::vector<CKoRecordedCall> m_calls;
};

std::string KoRecordTextOf(const char* text);
std::string KoRecordGuidText(const GUID& guid);
std::string KoRecordPointerText(const void* pointer);

// The record text of one argument. Types beyond numbers, texts, GUIDs and pointers provide
// KoRecordValueText(const T&) beside their declaration (found by argument lookup).
template <class T> std::string KoRecordArgText(const T& value) {
    if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        return KoRecordTextOf(value);
    } else if constexpr (std::is_pointer_v<T>) {
        return KoRecordPointerText(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "1" : "0";
    } else if constexpr (std::is_enum_v<T> || (std::is_integral_v<T> && std::is_signed_v<T>)) {
        return std::to_string(static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(static_cast<unsigned long long>(value));
    } else if constexpr (std::is_same_v<T, GUID>) {
        return KoRecordGuidText(value);
    } else {
        return KoRecordValueText(value);
    }
}

// A complete object of a do-nothing or recording implementation: slots 0-5 reach its own
// reference count. Create with new and drop with Unreference.
template <class Implementation> class CKoReferenced : public Implementation, public CKoReference {
public:
    KO_REFERENCE_FACE()
    // The interface face as the IKoReference a proxy is bound to (SetTarget's first argument).
    IKoReference* GetInterfaceReference() {
        return static_cast<typename Implementation::Interface*>(this);
    }
    IKoReference* GetReferenceFace() { return static_cast<CKoReference*>(this); }
    ~CKoReferenced() override = default;
};

// ---- facts of an interface

template <class I> struct KoInterfaceInfo; // specialised by KO_DEFINE_INTERFACE

consteval bool KoSlotsRunFromSix(const int* slots, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (slots[i] != static_cast<int>(6 + i)) return false;
    return true;
}

// ---- preprocessor machinery

#define KO_PP_CAT(a, b) KO_PP_CAT_I(a, b)
#define KO_PP_CAT_I(a, b) a##b
#define KO_PP_FIRST(a, ...) a
// 1 when arguments follow, 0 for none.
#define KO_PP_HAS_ARGS(...) KO_PP_FIRST(__VA_OPT__(1, ) 0)
#define KO_PP_COUNT(...) KO_PP_COUNT_I(__VA_ARGS__, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define KO_PP_COUNT_I(_1, _2, _3, _4, _5, _6, _7, _8, _9, n, ...) n

// m applied to each (type, name) pair, the results joined by commas.
#define KO_PP_LIST(m, ...) KO_PP_CAT(KO_PP_LIST_, KO_PP_COUNT(__VA_ARGS__))(m, __VA_ARGS__)
#define KO_PP_LIST_1(m, a) m a
#define KO_PP_LIST_2(m, a, ...) m a, KO_PP_LIST_1(m, __VA_ARGS__)
#define KO_PP_LIST_3(m, a, ...) m a, KO_PP_LIST_2(m, __VA_ARGS__)
#define KO_PP_LIST_4(m, a, ...) m a, KO_PP_LIST_3(m, __VA_ARGS__)
#define KO_PP_LIST_5(m, a, ...) m a, KO_PP_LIST_4(m, __VA_ARGS__)
#define KO_PP_LIST_6(m, a, ...) m a, KO_PP_LIST_5(m, __VA_ARGS__)
#define KO_PP_LIST_7(m, a, ...) m a, KO_PP_LIST_6(m, __VA_ARGS__)
#define KO_PP_LIST_8(m, a, ...) m a, KO_PP_LIST_7(m, __VA_ARGS__)
#define KO_PP_LIST_9(m, a, ...) m a, KO_PP_LIST_8(m, __VA_ARGS__)

// m applied to each pair, the results side by side (statements).
#define KO_PP_EACH(m, ...) KO_PP_CAT(KO_PP_EACH_, KO_PP_COUNT(__VA_ARGS__))(m, __VA_ARGS__)
#define KO_PP_EACH_1(m, a) m a
#define KO_PP_EACH_2(m, a, ...) m a KO_PP_EACH_1(m, __VA_ARGS__)
#define KO_PP_EACH_3(m, a, ...) m a KO_PP_EACH_2(m, __VA_ARGS__)
#define KO_PP_EACH_4(m, a, ...) m a KO_PP_EACH_3(m, __VA_ARGS__)
#define KO_PP_EACH_5(m, a, ...) m a KO_PP_EACH_4(m, __VA_ARGS__)
#define KO_PP_EACH_6(m, a, ...) m a KO_PP_EACH_5(m, __VA_ARGS__)
#define KO_PP_EACH_7(m, a, ...) m a KO_PP_EACH_6(m, __VA_ARGS__)
#define KO_PP_EACH_8(m, a, ...) m a KO_PP_EACH_7(m, __VA_ARGS__)
#define KO_PP_EACH_9(m, a, ...) m a KO_PP_EACH_8(m, __VA_ARGS__)

#define KO_PP_PARAM(type, name) type name
#define KO_PP_NAME(type, name) name
#define KO_PP_RECORD_TEXT(type, name) KoRecordArgText<type>(name)
#define KO_PP_RELEASE(type, name) KoReleaseReceived<type>(name);

// The parameter list of a table line's pairs (empty for none).
#define KO_PP_PARAMS(...) __VA_OPT__(KO_PP_LIST(KO_PP_PARAM, __VA_ARGS__))

// ---- generators, one per table line

#define KO_GEN_ABSTRACT(slot, Name, ...) virtual HRESULT Name(KO_PP_PARAMS(__VA_ARGS__)) = 0;

#define KO_GEN_SLOT(slot, Name, ...) slot,
#define KO_GEN_NAME(slot, Name, ...) #Name,
#define KO_GEN_ARG_COUNT(slot, Name, ...) (0 __VA_OPT__(+KO_PP_COUNT(__VA_ARGS__))),

#define KO_GEN_PROXY(slot, Name, ...)                                                              \
    KO_PP_CAT(KO_GEN_PROXY_, KO_PP_HAS_ARGS(__VA_ARGS__))(slot, Name __VA_OPT__(, ) __VA_ARGS__)
#define KO_GEN_PROXY_1(slot, Name, ...)                                                            \
    using CKoStub##Name = CKoMethodStub<&Interface::Name>;                                         \
    HRESULT Name(KO_PP_LIST(KO_PP_PARAM, __VA_ARGS__)) override {                                  \
        return KoPostProxyCall<&Interface::Name>(this, kInterfaceName, #Name,                      \
                                                 KO_PP_LIST(KO_PP_NAME, __VA_ARGS__));             \
    }
#define KO_GEN_PROXY_0(slot, Name)                                                                 \
    using CKoStub##Name = CKoEmbeddedStub<&Interface::Name>;                                       \
    HRESULT Name() override {                                                                      \
        PostStub(&m_stub##Name);                                                                   \
        return S_OK;                                                                               \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    CKoStub##Name m_stub##Name;                                                                    \
                                                                                                   \
public:

#define KO_GEN_NOTHING(slot, Name, ...)                                                            \
    HRESULT Name(KO_PP_PARAMS(__VA_ARGS__)) override {                                             \
        __VA_OPT__(KO_PP_EACH(KO_PP_RELEASE, __VA_ARGS__))                                         \
        return S_OK;                                                                               \
    }

#define KO_GEN_RECORDING(slot, Name, ...)                                                          \
    HRESULT Name(KO_PP_PARAMS(__VA_ARGS__)) override {                                             \
        Record(slot, #Name, {__VA_OPT__(KO_PP_LIST(KO_PP_RECORD_TEXT, __VA_ARGS__))});             \
        __VA_OPT__(KO_PP_EACH(KO_PP_RELEASE, __VA_ARGS__))                                         \
        return S_OK;                                                                               \
    }

// ---- the definition of one interface from its table KO_INTERFACE_TABLE_<I>

// clang-format off
// An interface name is a class name: it cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)

#define KO_DEFINE_INTERFACE(I, iidText, keyText)                                                   \
    class I : public IKoReference {                                                                \
    public:                                                                                        \
        KO_INTERFACE_TABLE_##I(KO_GEN_ABSTRACT)                                                    \
                                                                                                   \
    protected:                                                                                     \
        ~I() = default;                                                                            \
    };                                                                                             \
    inline constexpr char IIDTEXT_##I[] = iidText;                                                 \
    inline constexpr IID IID_##I = KoGuidFromText(IIDTEXT_##I);                                    \
    inline constexpr const char* KEYTEXT_##I = keyText;                                            \
                                                                                                   \
    class CKoProxy##I : public CKoProxyOf<I> {                                                     \
    public:                                                                                        \
        using Interface = I;                                                                       \
        static constexpr const char* kInterfaceName = #I;                                          \
        CKoProxy##I() : CKoProxyOf<I>(IIDTEXT_##I) {}                                              \
        KO_INTERFACE_TABLE_##I(KO_GEN_PROXY)                                                       \
    };                                                                                             \
                                                                                                   \
    class CKoNothing##I : public I {                                                               \
    public:                                                                                        \
        using Interface = I;                                                                       \
        KO_INTERFACE_TABLE_##I(KO_GEN_NOTHING)                                                     \
                                                                                                   \
    protected:                                                                                     \
        ~CKoNothing##I() = default;                                                                \
    };                                                                                             \
                                                                                                   \
    class CKoRecording##I : public I, public CKoCallRecorder {                                     \
    public:                                                                                        \
        using Interface = I;                                                                       \
        KO_INTERFACE_TABLE_##I(KO_GEN_RECORDING)                                                   \
                                                                                                   \
    protected:                                                                                     \
        ~CKoRecording##I() = default;                                                              \
    };                                                                                             \
                                                                                                   \
    template <> struct KoInterfaceInfo<I> {                                                        \
        using Proxy = CKoProxy##I;                                                                 \
        using Nothing = CKoNothing##I;                                                             \
        using Recording = CKoRecording##I;                                                         \
        static constexpr const char* kName = #I;                                                   \
        static constexpr const char* kIIDText = IIDTEXT_##I;                                       \
        static constexpr const char* kKeyText = keyText;                                           \
        static constexpr int kSlots[] = {KO_INTERFACE_TABLE_##I(KO_GEN_SLOT)};                     \
        static constexpr const char* kMethodNames[] = {KO_INTERFACE_TABLE_##I(KO_GEN_NAME)};       \
        static constexpr int kArgCounts[] = {KO_INTERFACE_TABLE_##I(KO_GEN_ARG_COUNT)};            \
        static constexpr size_t kMethodCount = sizeof kSlots / sizeof kSlots[0];                   \
    };                                                                                             \
    static_assert(KoSlotsRunFromSix(KoInterfaceInfo<I>::kSlots, KoInterfaceInfo<I>::kMethodCount), \
                  "the slots of " #I " must run from 6 without gaps")
// NOLINTEND(bugprone-macro-parentheses)
// clang-format on
