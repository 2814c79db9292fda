// The nine components as the application module creates and binds them: constructed on the
// calling thread, bound to registrar threads (queue threads 1-8 and the window thread), and
// taken down again in the module's order whatever the test did.
#pragma once
#include "../../shell/proxies/ProxyTestSupport.h"
#include "DovAudioManager.h"
#include "DovBurrow.h"
#include "DovCodecManager.h"
#include "DovComponents.h"
#include "DovHTTPCalls.h"
#include "DovMurmur.h"
#include "DovRTPManager.h"
#include "DovSIPProtocol.h"
#include "DovSIPUI.h"
#include "DovUSB.h"
#include "KoProxyRegistrar.h"
#include "KoWork.h"
#include "PlatformEvent.h"

#include <array>

// One component of the table: how it is made, the key it enters, the thread it is bound to
// (0: the window thread, else queue thread n) and its keyed proxy.
struct STComponentRow {
    const char* pszName;
    DovComponentConstructor pfnNew;
    const char* pszKey;
    int nThread;
    IKoReference* (*pfnKeyedProxy)(void* object);
};

#define COMPONENT_ROW(C, I, thread)                                                                \
    STComponentRow {                                                                               \
#C, &DovNewComponent<C>, KEYTEXT_##I, thread, [](void* object) -> IKoReference* {          \
            return static_cast<C*>(object)->m_proxy##I.GetInterfaceReference();                    \
        }       \
    }

// In the module's creation order, with the threads it binds them to.
inline const std::array<STComponentRow, 9> kComponentRows = {
    COMPONENT_ROW(CDovSIPProtocol, IDovSIPProtocol, 4),
    COMPONENT_ROW(CDovCodecManager, IDovCodecManager, 7),
    COMPONENT_ROW(CDovSIPUI, IDovSIPUI, 0),
    COMPONENT_ROW(CDovAudioManager, IDovAudioManager, 8),
    COMPONENT_ROW(CDovHTTPCalls, IDovHTTPCalls, 1),
    COMPONENT_ROW(CDovRTPManager, IDovRTPManager, 6),
    COMPONENT_ROW(CDovUSB, IDovUSB, 3),
    COMPONENT_ROW(CDovBurrow, IDovBurrow, 5),
    COMPONENT_ROW(CDovMurmur, IDovMurmur, 2),
};

class ComponentSet {
public:
    // Constructs the nine, asks for the threads as the module does (queue threads 1-4, the
    // window thread, queue threads 5-8; the second at below-normal priority) and registers
    // every declaration.
    ComponentSet() {
        for (size_t i = 0; i < kComponentRows.size(); ++i)
            m_components[i] = kComponentRows[i].pfnNew();
        CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
        for (int n = 1; n <= 4; ++n)
            m_queueThreads[n] = registrar->CreateQueueThread(n == 2 ? -1 : 0, false);
        m_hWindow = registrar->CreateWindowThread(&m_dwWindowThread, 0);
        for (int n = 5; n <= 8; ++n)
            m_queueThreads[n] = registrar->CreateQueueThread(0, false);
        registrar->WaitForThreadsReady();
        registrar->WaitForThreadsReady();
        for (size_t i = 0; i < kComponentRows.size(); ++i) {
            const int n = kComponentRows[i].nThread;
            m_components[i].RegisterProxyDeclarations(n == 0 ? m_hWindow : nullptr,
                                                      n == 0 ? 0 : m_queueThreads[n]);
        }
    }

    // Phases 5 and 6 (unless the test took them), then unregister, release and stop the
    // threads, as the module's shutdown does.
    ~ComponentSet() {
        CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
        if (!m_bStopped) Stop();
        for (const STDovComponent& component : m_components)
            component.UnregisterProxyDeclarations();
        for (STDovComponent& component : m_components) {
            if (component.pLifeTime != nullptr) component.pLifeTime->Unreference();
            component = {};
        }
        registrar->StopThreads(INFINITE);
    }
    ComponentSet(const ComponentSet&) = delete;
    ComponentSet& operator=(const ComponentSet&) = delete;

    // Phases 1 and 2 with waiting; true when both were acknowledged by everyone.
    bool Start() {
        return KoGetProxyRegistrar()->BroadcastLifeTime(1, true) &&
               KoGetProxyRegistrar()->BroadcastLifeTime(2, true);
    }
    // Phases 5 and 6 with waiting.
    bool Stop() {
        m_bStopped = true;
        bool five = KoGetProxyRegistrar()->BroadcastLifeTime(5, true);
        bool six = KoGetProxyRegistrar()->BroadcastLifeTime(6, true);
        return five && six;
    }

    const STDovComponent& Component(size_t row) const { return m_components[row]; }
    template <class C> C* Get(size_t row) const {
        return static_cast<C*>(m_components[row].pObject);
    }
    DWORD QueueThread(int n) const { return m_queueThreads[n]; }
    HWND Window() const { return m_hWindow; }
    DWORD WindowThread() const { return m_dwWindowThread; }

private:
    std::array<STDovComponent, 9> m_components{};
    std::array<DWORD, 9> m_queueThreads{}; // [1..8]
    HWND m_hWindow = nullptr;
    DWORD m_dwWindowThread = 0;
    bool m_bStopped = false;
};

// Rows of the table by name.
enum : size_t {
    kRowSIPProtocol = 0,
    kRowCodecManager,
    kRowSIPUI,
    kRowAudioManager,
    kRowHTTPCalls,
    kRowRTPManager,
    kRowUSB,
    kRowBurrow,
    kRowMurmur,
};
