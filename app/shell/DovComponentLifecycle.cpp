// Creation of the nine components, their threads and bindings, the timer thread and the
// connection server, the lifetime phases that start them, and the ordered shutdown.
#include "DovSoftdialModule.h"

#include "KoProxyRegistrar.h"
#include "PlatformProcess.h"
#include "PlatformQueue.h"
#include "PlatformThread.h"

namespace {

void Trace(const char* text) {
    platform::DebugOutput((CKoString("softdial: ") + text).GetString());
}

} // namespace

bool CDovSoftdialModule::ConstructComponents() {
    // Creation order; each lands in its own field (the field order differs).
    const struct {
        DovComponentConstructor construct;
        int field;
    } order[] = {
        {m_pFactory->pfnSIPProtocol, eSIPProtocol},
        {m_pFactory->pfnCodecManager, eCodecManager},
        {m_pFactory->pfnSIPUI, eUI},
        {m_pFactory->pfnAudioManager, eAudioManager},
        {m_pFactory->pfnHTTPCalls, eHTTPCalls},
        {m_pFactory->pfnRTPManager, eRTPManager},
        {m_pFactory->pfnUSB, eUSB},
        {m_pFactory->pfnBurrow, eBurrow},
        {m_pFactory->pfnMurmur, eMurmur},
    };
    for (const auto& step : order) {
        m_components[step.field] = step.construct != nullptr ? step.construct() : STDovComponent{};
        if (m_components[step.field].IsEmpty()) return false;
    }
    return true;
}

void CDovSoftdialModule::CreateThreadsAndBind() {
    CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
    // Queue threads 1 to 4, the window thread, then 5 to 8; the audio-message client's
    // thread (2) runs below normal.
    m_dwQueueThreads[0] = registrar->CreateQueueThread(platform::kPriorityNormal, false);
    m_dwQueueThreads[1] = registrar->CreateQueueThread(platform::kPriorityBelowNormal, false);
    m_dwQueueThreads[2] = registrar->CreateQueueThread(platform::kPriorityNormal, false);
    m_dwQueueThreads[3] = registrar->CreateQueueThread(platform::kPriorityNormal, false);
    m_hUIWindow = registrar->CreateWindowThread(nullptr, platform::kPriorityNormal);
    for (int n = 4; n < 8; ++n)
        m_dwQueueThreads[n] = registrar->CreateQueueThread(platform::kPriorityNormal, false);
    registrar->WaitForThreadsReady();
    registrar->WaitForThreadsReady();

    const struct {
        int field;
        int thread; // queue thread number from 1; 0 for the window thread
    } bindings[] = {
        {eSIPProtocol, 4}, {eCodecManager, 7}, {eAudioManager, 8}, {eUI, 0},     {eHTTPCalls, 1},
        {eRTPManager, 6},  {eUSB, 3},          {eBurrow, 5},       {eMurmur, 2},
    };
    for (const auto& binding : bindings) {
        const STDovComponent& component = m_components[binding.field];
        if (binding.thread == 0)
            component.RegisterProxyDeclarations(m_hUIWindow, 0);
        else
            component.RegisterProxyDeclarations(nullptr, m_dwQueueThreads[binding.thread - 1]);
    }
    RegisterProxyDeclarations(nullptr, m_dwMainThreadId, this);
}

bool CDovSoftdialModule::CreateComponents() {
    platform::RaiseProcessPriority();
    m_dwMainThreadId = platform::CurrentThreadId();
    if (!ConstructComponents()) {
        // No thread exists yet: the components made so far are simply let go.
        Trace("a component could not be created");
        ReleaseComponents();
        return false;
    }
    CreateThreadsAndBind();
    m_pTimerThread = KoGetTimer()->StartThread(250, platform::kPriorityNormal);
    if (m_pTimerThread == nullptr) {
        Trace("the timer thread could not be started");
        UnregisterProxyDeclarations();
        for (const STDovComponent& component : m_components)
            component.UnregisterProxyDeclarations();
        KoGetProxyRegistrar()->ReleaseLifeTimes();
        ReleaseComponents();
        KoGetProxyRegistrar()->StopThreads(INFINITE);
        return false;
    }
    m_connectionServer.Start(platform::kPriorityNormal);
    KoGetProxyRegistrar()->BroadcastLifeTime(1, true);
    KoGetProxyRegistrar()->BroadcastLifeTime(2, true);
    Trace("components started (lifetime phases 1 and 2 done)");
    return true;
}

void CDovSoftdialModule::ReleaseComponents() {
    for (STDovComponent& component : m_components) {
        if (!component.IsEmpty()) component.pLifeTime->GetReferenceFace()->Unreference();
        component = STDovComponent{};
    }
}

void CDovSoftdialModule::DestroyComponents() {
    if (m_components[eSIPProtocol].IsEmpty() || m_components[eCodecManager].IsEmpty()) return;
    CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
    if (m_pTimerThread != nullptr) {
        KoGetTimer()->StopThread(m_pTimerThread);
        m_pTimerThread = nullptr;
    }
    registrar->BroadcastLifeTime(5, true);
    Trace("lifetime phase 5 done");
    m_connectionServer.Stop();
    registrar->BroadcastLifeTime(6, true);
    Trace("lifetime phase 6 done");
    UnregisterProxyDeclarations();
    for (const STDovComponent& component : m_components)
        component.UnregisterProxyDeclarations();
    // The lifetime list holds a reference of each component through its proxy.
    registrar->ReleaseLifeTimes();
    ReleaseComponents();
    registrar->StopThreads(INFINITE);
    m_hUIWindow = nullptr;
    Trace("components stopped");
}
