// CKoLifeTime: phase acknowledgements and the declaration of its IKoLifeTime proxy.
#include "KoLifeTime.h"

#include "KoProxyRegistrar.h"
#include "KoRuntimeServices.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <typeinfo>

// Acknowledges each delivered lifetime phase to the registrar and ties the component's embedded
// proxy to its thread. Construction links the proxy's declaration into the component's list; its
// Register then stores a window or thread in the proxy, and GetOwnerThreadId reads that binding
// back. In debug builds Init, Done and Custom compare the caller with it before they acknowledge.
CKoLifeTime::CKoLifeTime() = default;

CKoLifeTime::~CKoLifeTime() = default;

HRESULT CKoLifeTime::Init(int) {
    KoAssertOwnerThread(this);
    try {
        KoGetProxyRegistrar()->AcknowledgeLifeTime(this);
    } catch (...) {
        // The exception ends here, so the phase still answers S_OK.
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
    return S_OK;
}

HRESULT CKoLifeTime::Done(int) {
    KoAssertOwnerThread(this);
    try {
        KoGetProxyRegistrar()->AcknowledgeLifeTime(this);
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
    return S_OK;
}

HRESULT CKoLifeTime::Custom(int) {
    KoAssertOwnerThread(this);
    try {
        KoGetProxyRegistrar()->AcknowledgeLifeTime(this);
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
    return S_OK;
}

DWORD CKoLifeTime::GetOwnerThreadId() const {
    const CKoProxyIKoLifeTime& proxy = m_proxyLifeTime;
    HWND window = proxy.GetWindow();
    // The window must win: SetTarget keeps an old thread id when given 0, so after binding to
    // thread 7 and then to a window with id 0, the stored id is still 7.
    if (window != nullptr) return platform::WindowThreadId(window);
    return proxy.GetThreadId();
}

#ifndef NDEBUG
void KoAssertOwnerThread(const CKoLifeTime* object) {
    if (object == nullptr || KoIsRunningDeadWork()) return;
    DWORD owner = object->GetOwnerThreadId();
    DWORD caller = platform::CurrentThreadId();
    if (owner == 0 || owner == caller) return;
    // The class name is read without the name cache: the object is not ours to write.
    const char* mangled = typeid(*object).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::fprintf(stderr, "softdial: %s used on thread %u, it belongs to thread %u\n",
                 status == 0 && readable != nullptr ? readable : mangled, unsigned(caller),
                 unsigned(owner));
    std::free(readable);
    std::abort();
}
#endif

const char* CKoLifeTime::GetLifeTimeName() {
    if (m_szName[0] != '\0') return m_szName;
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const char* name = status == 0 && readable != nullptr ? readable : mangled;
    // Copies at most 95 characters; the last of the 96 bytes stays zero from initialisation, so a
    // longer name is cut but terminated.
    std::strncpy(m_szName, name, sizeof m_szName - 1);
    // Freed only after the copy, because name may point into this buffer.
    std::free(readable);
    return m_szName;
}

// ---- the declaration of the embedded IKoLifeTime proxy

CKoLifeTime::CKoProxy_RegisterIKoLifeTime::CKoProxy_RegisterIKoLifeTime(CKoLifeTime* owner) {
    // The list head is declared before m_declareLifeTime, so its null initialiser has already run
    // and cannot wipe this link.
    m_pNext = owner->m_pLifeTimeDeclarations;
    owner->m_pLifeTimeDeclarations = this;
}

void CKoLifeTime::CKoProxy_RegisterIKoLifeTime::Register(HWND window, DWORD threadId,
                                                         void* object) {
    auto* owner = static_cast<CKoLifeTime*>(object);
    if (owner == nullptr) return;
    CKoProxyIKoLifeTime* proxy = owner->GetLifeTimeProxy();
    // With a null key the registrar only binds the proxy: no list entry, no reference.
    KoGetProxyRegistrar()->Register(nullptr, window, threadId, owner->GetLifeTimeFace(),
                                    owner->GetReferenceFace(), proxy,
                                    proxy->GetInterfaceReference(), owner);
}

void CKoLifeTime::CKoProxy_RegisterIKoLifeTime::Unregister() {
    // Does nothing for a null key, matching Register, which entered nothing.
    KoGetProxyRegistrar()->Unregister(nullptr);
}
