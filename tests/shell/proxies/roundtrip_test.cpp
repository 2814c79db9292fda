// Every method of every interface, generated from the tables: a call through the proxy runs
// on the target's thread with equal arguments (texts copied, null apart from empty, blocks
// handed over, addresses by value), and every method returns S_OK even when its stub cannot
// be allocated. A method added to a table is covered here without a change.
#include "AllInterfaces.h"
#include "ProxyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace {

// Makes the arguments of one call, different for every slot and position, and lets go of
// the caller's copies once the call returned.
class ArgSource {
public:
    explicit ArgSource(int slot) : m_dwSlot(static_cast<uint32_t>(slot)) {}
    ~ArgSource() { LetGo(); }
    ArgSource(const ArgSource&) = delete;
    ArgSource& operator=(const ArgSource&) = delete;

    template <class T> T Make() {
        uint32_t n = Next();
        if constexpr (std::is_same_v<T, const char*>) {
            return MakeText(n);
        } else if constexpr (std::is_pointer_v<T>) {
            // A handed-over block: the receiver frees it.
            size_t size = sizeof(std::remove_pointer_t<T>) * (1 + n % 16);
            auto* block = static_cast<BYTE*>(KoAlloc(size));
            for (size_t i = 0; i < size; ++i)
                block[i] = static_cast<BYTE>(n + i);
            return reinterpret_cast<T>(block);
        } else if constexpr (std::is_same_v<T, GUID>) {
            GUID guid{};
            guid.Data1 = n;
            guid.Data2 = static_cast<uint16_t>(n >> 7);
            guid.Data3 = static_cast<uint16_t>(n >> 13);
            for (int i = 0; i < 8; ++i)
                guid.Data4[i] = static_cast<uint8_t>(n >> (3 * i));
            return guid;
        } else if constexpr (std::is_same_v<T, CKoIPAddress>) {
            return CKoIPAddress(n, static_cast<uint16_t>(n >> 16 | 1));
        } else {
            return static_cast<T>(n);
        }
    }

    // The caller changes its address once the call returned; the receiver must not see it.
    template <class T> void Scribble(T& value) {
        if constexpr (std::is_same_v<T, CKoIPAddress>) value.SetAddress(0x0A0B0C0D, 9);
    }

    // Overwrites and frees the caller's texts.
    void LetGo() {
        for (char* text : m_texts) {
            std::memset(text, 'X', std::strlen(text));
            KoFree(&text);
        }
        m_texts.clear();
    }

private:
    uint32_t Next() { return (++m_dwIndex * 0x9E3779B1u) ^ (m_dwSlot * 0x85EBCA77u); }

    // Null, empty, plain and UTF-8 texts in turn.
    const char* MakeText(uint32_t n) {
        switch ((m_dwSlot + m_dwIndex) % 4) {
        case 0:
            return nullptr;
        case 1:
            return Keep("");
        case 2:
            return Keep(("text " + std::to_string(n)).c_str());
        default:
            return Keep(("Gr\xC3\xBC\xC3\x9F"
                         "e \xE2\x82\xAC" +
                         std::to_string(m_dwSlot))
                            .c_str());
        }
    }
    const char* Keep(const char* text) {
        m_texts.push_back(KoStrDup(text));
        return m_texts.back();
    }

    uint32_t m_dwSlot = 0;
    uint32_t m_dwIndex = 0;
    std::vector<char*> m_texts;
};

// One interface's proxy bound to a recording target on a thread of its own.
template <class I> struct RoundTrip {
    using Info = KoInterfaceInfo<I>;
    TestThread thread;
    CKoReferenced<typename Info::Recording> target;
    typename Info::Proxy proxy;
    I* face = proxy.GetInterfaceFace();
    bool bStubsFail = false;
    std::vector<std::string> expected;
    size_t nCalls = 0;

    RoundTrip() {
        proxy.SetTarget(target.GetInterfaceReference(), target.GetReferenceFace(), nullptr,
                        thread.Id());
    }
    // A call with arguments whose stub cannot be allocated never arrives; one without
    // arguments needs no allocation and always does.
    void Expect(const char* method, bool hasArgs, std::vector<std::string> args) {
        ++nCalls;
        if (bStubsFail && hasArgs) return;
        CKoRecordedCall call;
        call.pszMethod = method;
        call.args = std::move(args);
        expected.push_back(call.Text());
    }
    void Check() {
        thread.Drain();
        EXPECT_EQ(target.Texts(), expected);
        for (const CKoRecordedCall& call : target.Calls())
            EXPECT_EQ(call.dwThreadId, thread.Id()) << call.Text();
    }
};

#define ROUND_TRIP_DECLARE(type, name) type name = src.Make<type>();
#define ROUND_TRIP_SCRIBBLE(type, name) src.Scribble(name);

#define ROUND_TRIP_CALL(slot, Name, ...)                                                           \
    {                                                                                              \
        ArgSource src(slot);                                                                       \
        __VA_OPT__(KO_PP_EACH(ROUND_TRIP_DECLARE, __VA_ARGS__))                                    \
        rt.Expect(#Name, KO_PP_HAS_ARGS(__VA_ARGS__),                                              \
                  {__VA_OPT__(KO_PP_LIST(KO_PP_RECORD_TEXT, __VA_ARGS__))});                       \
        EXPECT_EQ(rt.face->Name(__VA_OPT__(KO_PP_LIST(KO_PP_NAME, __VA_ARGS__))), S_OK) << #Name;  \
        __VA_OPT__(KO_PP_EACH(ROUND_TRIP_SCRIBBLE, __VA_ARGS__))                                   \
    }

// Every method once with its stubs, then once more with every stub allocation failing.
#define ROUND_TRIP_TEST(I)                                                                         \
    TEST(GeneratedRoundTrip, I) {                                                                  \
        RoundTrip<I> rt;                                                                           \
        KO_INTERFACE_TABLE_##I(ROUND_TRIP_CALL);                                                   \
        EXPECT_EQ(rt.nCalls, KoInterfaceInfo<I>::kMethodCount);                                    \
        rt.Check();                                                                                \
        rt.target.Clear();                                                                         \
        rt.expected.clear();                                                                       \
        ScopedLogLines log;                                                                        \
        rt.bStubsFail = true;                                                                      \
        KoFailStubAllocations(1 << 20);                                                            \
        KO_INTERFACE_TABLE_##I(ROUND_TRIP_CALL);                                                   \
        KoFailStubAllocations(0);                                                                  \
        rt.Check();                                                                                \
        size_t withArgs = 0;                                                                       \
        for (int count : KoInterfaceInfo<I>::kArgCounts)                                           \
            withArgs += count > 0 ? 1 : 0;                                                         \
        EXPECT_EQ(log.Copy().size(), withArgs);                                                    \
    }

ALL_INTERFACES(ROUND_TRIP_TEST)

} // namespace
