// The stubs that carry calls across threads: the two shared reference stubs, and templates
// from which each proxy method's call stub and each argument-less method's embedded stub
// are made.
#pragma once
#include "KoAlloc.h"
#include "KoReference.h"
#include "KoWork.h"

#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

// Calls Unreference on the target (an IKoReference) when it is non-null.
class CKoStubCKoReference_Unreference final : public IKoStub {
public:
    void Invoke(IKoReference* target) override;
    static CKoStubCKoReference_Unreference* Instance();
};

// Calls SelfDelete on the target (an IKoReference): it deletes itself whatever its count.
class CKoStubCKoReference_SelfDelete final : public IKoStub {
public:
    void Invoke(IKoReference* target) override;
    static CKoStubCKoReference_SelfDelete* Instance();
};

// How one argument of a call travels in a stub. The default keeps the value as it is.
template <class T> struct KoStubArg {
    using Stored = T;
    static bool Store(Stored& slot, T value) {
        slot = value;
        return true;
    }
    static T Pass(Stored& slot) { return slot; }
    // ran: the call was made with the value; false when the stub was discarded.
    static void Release(Stored&, bool /*ran*/) {}
    // The call is lost before a stub held the value (no memory for the stub).
    static void Lose(const T&) {}
};

// A text travels as the stub's own KoStrDup copy (null stays null), freed after the call:
// the caller may change or free its text as soon as the proxy method returns.
template <> struct KoStubArg<const char*> {
    using Stored = char*;
    static bool Store(Stored& slot, const char* value) {
        slot = KoStrDup(value);
        return value == nullptr || slot != nullptr;
    }
    static const char* Pass(Stored& slot) { return slot; }
    static void Release(Stored& slot, bool) { KoFree(&slot); }
    static void Lose(const char*) {} // the caller's own text
};

// A buffer handed over with a call: a KoAlloc block that belongs to the receiver once the
// call runs. A stub that never runs frees it. BYTE* and short* are handed-over blocks in
// every interface (below); another pointer type opts in the same way:
//   template <> struct KoStubArg<STFoo*> : KoStubHandedBlock<STFoo*> {};
template <class P> struct KoStubHandedBlock {
    using Stored = P;
    static bool Store(Stored& slot, P value) {
        slot = value;
        return true;
    }
    static P Pass(Stored& slot) { return slot; }
    static void Release(Stored& slot, bool ran) {
        if (!ran) KoFree(&slot);
    }
    static void Lose(P value) { KoFree(&value); }
};

// Datagrams, payloads, encoded packets and pixel rows; 16-bit samples.
template <> struct KoStubArg<BYTE*> : KoStubHandedBlock<BYTE*> {};
template <> struct KoStubArg<short*> : KoStubHandedBlock<short*> {};

// Tests: the next count call stubs that the calling thread allocates fail as if memory ran
// out.
inline thread_local int g_nKoFailingStubAllocations = 0;
inline void KoFailStubAllocations(int count) {
    g_nKoFailingStubAllocations = count;
}
inline bool KoStubAllocationFails() {
    if (g_nKoFailingStubAllocations <= 0) return false;
    --g_nKoFailingStubAllocations;
    return true;
}

// The call stub of one interface method with arguments, allocated per call by the proxy and
// deleted by its own Invoke (after the call) or Discard (without it). Instantiate with the
// member pointer: CKoMethodStub<&IDovSIPProtocol::RequestCall>.
template <auto Method> class CKoMethodStub;

template <class I, class R, class... A, R (I::*Method)(A...)>
class CKoMethodStub<Method> final : public IKoStub {
public:
    // Null when memory ran out (a text copy included); the caller posts null all the same.
    // A handed-over block of a call that no stub carries is freed here.
    static CKoMethodStub* Create(A... args) noexcept {
        auto* stub = KoStubAllocationFails() ? nullptr : new (std::nothrow) CKoMethodStub;
        if (stub == nullptr) {
            (KoStubArg<A>::Lose(args), ...);
            return nullptr;
        }
        if (!stub->Fill(std::index_sequence_for<A...>{}, args...)) {
            stub->Discard();
            return nullptr;
        }
        return stub;
    }

    void Invoke(IKoReference* target) override {
        // target is the I face the proxy was bound to, carried as its IKoReference base.
        if (target != nullptr) Call(static_cast<I*>(target), std::index_sequence_for<A...>{});
        m_bRan = true;
        delete this;
    }
    void Discard() override { delete this; }

private:
    CKoMethodStub() = default;
    ~CKoMethodStub() { Release(std::index_sequence_for<A...>{}); }

    template <size_t... N> bool Fill(std::index_sequence<N...>, A... args) {
        // Every argument is stored, also after a failure, so that Release sees them all (a
        // handed-over block included).
        bool stored = true;
        ((stored = KoStubArg<A>::Store(std::get<N>(m_args), args) && stored), ...);
        return stored;
    }
    template <size_t... N> void Call(I* face, std::index_sequence<N...>) {
        (face->*Method)(KoStubArg<A>::Pass(std::get<N>(m_args))...);
    }
    template <size_t... N> void Release(std::index_sequence<N...>) {
        (KoStubArg<A>::Release(std::get<N>(m_args), m_bRan), ...);
    }

    std::tuple<typename KoStubArg<A>::Stored...> m_args{};
    bool m_bRan = false;
};

// The stub of an interface method without arguments, embedded in the proxy: it frees
// nothing, so one object may be queued many times and each run makes one call.
template <auto Method> class CKoEmbeddedStub;

template <class I, class R, R (I::*Method)()> class CKoEmbeddedStub<Method> final : public IKoStub {
public:
    void Invoke(IKoReference* target) override {
        if (target != nullptr) (static_cast<I*>(target)->*Method)();
    }
};
