// The interface map of a component or of the module: per exposed interface a lookup object
// (QueryInterface finds the object's face), an embedded proxy (other threads call the face
// through it) and a proxy declaration (binds the proxy to the object's thread and, for the
// interface that has a registration key, enters it in the registrar).
//
// In the class body, after the bases (every object derives from CKoReference, components
// through CKoLifeTime):
//     class CDovRTPManager : public CKoLifeTime, public IKoTimerSink, ... {
//         KO_INTERFACE_MAP(CDovRTPManager)
//         KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
//         KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
//         KO_INTERFACE_MAP_ENTRY(IKoConnectionSink)
//         KO_INTERFACE_MAP_ENTRY(IDovRTPManager)
//         ...
// Each entry makes m_lookup<I>, m_proxy<I> (CKoProxy<I>) and m_declare<I> (of the nested
// class CKoProxy_Register<I>), constructed in that order with the object. The declarations
// link at the head of the object's list, so the list runs from the last entry to the first.
// Register and unregister on the main thread only.
#pragma once
#include "KoInterfaceTable.h"
#include "KoLifeTime.h"
#include "KoProxyRegistrar.h"
#include "KoReference.h"

#include <type_traits>

// Links declaration at the head of the list whose head is *head.
inline void KoLinkProxyDeclaration(IKoRegisterProxyDeclare** head,
                                   IKoRegisterProxyDeclare* declaration) {
    declaration->m_pNext = *head;
    *head = declaration;
}

// Calls Register of every declaration from head on, with the arguments unchanged.
inline void KoRegisterProxyDeclarations(IKoRegisterProxyDeclare* head, HWND window, DWORD threadId,
                                        void* object) {
    for (IKoRegisterProxyDeclare* d = head; d != nullptr; d = d->m_pNext)
        d->Register(window, threadId, object);
}

inline void KoUnregisterProxyDeclarations(IKoRegisterProxyDeclare* head) {
    for (IKoRegisterProxyDeclare* d = head; d != nullptr; d = d->m_pNext)
        d->Unregister();
}

// What one declaration's Register does: binds proxy to the window or thread with object's
// face of I and its reference face, and with a key also enters it in the registrar (and the
// object, when it is a CKoLifeTime, in the lifetime list). A null object binds nothing, and
// so does a window of null with a thread id of 0.
template <class I, class C, class P>
void KoRegisterDeclaredProxy(const char* key, HWND window, DWORD threadId, C* object, P* proxy) {
    IKoReference* face = nullptr;
    IKoReference* reference = nullptr;
    CKoProxy* bound = nullptr;
    IKoReference* proxyFace = nullptr;
    CKoLifeTime* lifeTime = nullptr;
    if (object != nullptr) {
        face = static_cast<I*>(object);
        reference = static_cast<CKoReference*>(object);
        bound = proxy;
        proxyFace = proxy->GetInterfaceReference();
        if constexpr (std::is_base_of_v<CKoLifeTime, C>) lifeTime = object;
    }
    KoGetProxyRegistrar()->Register(key, window, threadId, face, reference, bound, proxyFace,
                                    lifeTime);
}

// The head of the map in class C: the declaration list and its two walks.
#define KO_INTERFACE_MAP(C)                                                                        \
public:                                                                                            \
    using KoInterfaceMapOwner = C;                                                                 \
    /* Registers every declaration, the last declared first. */                                    \
    void RegisterProxyDeclarations(HWND window, DWORD threadId, void* object) {                    \
        KoRegisterProxyDeclarations(m_pProxyDeclarations, window, threadId, object);               \
    }                                                                                              \
    /* Unregisters every declaration (only the keyed one has anything to remove). */               \
    void UnregisterProxyDeclarations() {                                                           \
        KoUnregisterProxyDeclarations(m_pProxyDeclarations);                                       \
    }                                                                                              \
    IKoRegisterProxyDeclare* GetProxyDeclarations() const {                                        \
        return m_pProxyDeclarations;                                                               \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    IKoRegisterProxyDeclare* m_pProxyDeclarations = nullptr;                                       \
                                                                                                   \
public:

// One exposed interface I of the map's class (I is a class name: no parentheses).
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KO_INTERFACE_MAP_ENTRY(I)                                                                  \
public:                                                                                            \
    CKoInterfaceLookup m_lookup##I{this, static_cast<I*>(this), IIDTEXT_##I};                      \
    CKoProxy##I m_proxy##I;                                                                        \
    class CKoProxy_Register##I final : public IKoRegisterProxyDeclare {                            \
    public:                                                                                        \
        explicit CKoProxy_Register##I(KoInterfaceMapOwner* owner) {                                \
            KoLinkProxyDeclaration(&owner->m_pProxyDeclarations, this);                            \
        }                                                                                          \
        void Register(HWND window, DWORD threadId, void* object) override {                        \
            auto* owner = static_cast<KoInterfaceMapOwner*>(object);                               \
            KoRegisterDeclaredProxy<I>(KEYTEXT_##I, window, threadId, owner,                       \
                                       owner != nullptr ? &owner->m_proxy##I : nullptr);           \
        }                                                                                          \
        void Unregister() override { KoGetProxyRegistrar()->Unregister(KEYTEXT_##I); }             \
    };                                                                                             \
    CKoProxy_Register##I m_declare##I{this};
// NOLINTEND(bugprone-macro-parentheses)
