// The application module object: construction, the process-wide pointer, the library
// modules it starts and stops, the hidden message window and the quit request.
#include "DovSoftdialModule.h"

#include "DovIfaceIDovSIPUI.h"
#include "DovSettings.h"
#include "KoCodec.h"
#include "KoCodecModule.h"
#include "KoErrorTexts.h"
#include "KoFile.h"
#include "KoNetModule.h"
#include "KoProxyRegistrar.h"
#include "KoWork.h"
#include "PlatformProcess.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<CDovSoftdialModule*> g_pModule{nullptr};
std::atomic<bool> g_bQuitRequested{false};
// True while the components run the message loop: only then can a quit go the user's way.
std::atomic<bool> g_bComponentsRunning{false};
std::atomic<DWORD> g_dwModuleThread{0};

// The module's own message tables: empty.
const STKoErrorCodeMapEntry kNoCodes[] = {{0, 0}};
const STKoErrorMessageEntry kNoMessages[] = {{0, nullptr}};

constexpr char kErrorSinkKey[] = "SOFTWARE\\Norvane\\Calderix\\ErrorSink";
constexpr char kHiddenWindowClass[] = "DovSoftdialHiddenWindowClass";

// Every message goes to the work dispatcher; nothing else is done with it.
intptr_t DovHiddenWindowProc(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    MSG msg{window, message, wParam, lParam};
    KoDispatchWork(&msg);
    return 0;
}

} // namespace

CDovSoftdialModule::CDovSoftdialModule(const STDovComponentFactory* factory) : m_pFactory(factory) {
    // Components seed the C library's generator the same way; this covers the module thread.
    std::srand(static_cast<unsigned>(KoGetTickCount64()));
    DovSetSettingsStore(&m_settings);
}

CDovSoftdialModule::~CDovSoftdialModule() {
    if (DovGetSettingsStore() == &m_settings) DovSetSettingsStore(nullptr);
}

const char* CDovSoftdialModule::GetErrorSinkRegistryKey() {
    return kErrorSinkKey;
}

const char* CDovSoftdialModule::GetHiddenWindowClassName() {
    return kHiddenWindowClass;
}

bool CDovSoftdialModule::SetLibraryModulesRunning(bool start, DWORD skip) {
    if (start) {
        for (CKoModuleBase*& module : m_pLibraryModules)
            module = nullptr;
        if (skip != 0) return true;
        const char* path = GetModulePath();
        auto startOne = [&](int slot, CKoModuleBase* module, const STKoErrorCodeMapEntry* codes,
                            const STKoErrorMessageEntry* messages) {
            m_pLibraryModules[slot] = module;
            module->SetErrorTables(codes, messages);
            module->SetHostInfo(GetInstanceHandle(), 0, path);
            return module->Start();
        };
        auto* utils = new CKoUtilsModule;
        KoUtilsSetModule(utils);
        if (!startOne(0, utils, KoUtilsGetErrorCodeMap(), KoUtilsGetErrorMessageTable()))
            return true;
        auto* net = new CKoNetModule;
        KoNetSetModule(net);
        if (!startOne(1, net, KoNetGetErrorCodeMap(), KoNetGetErrorMessages())) return true;
        auto* codec = new CKoCodecModule;
        KoCodecSetModule(codec);
        startOne(2, codec, KoCodecGetErrorCodeMap(), KoCodecGetErrorMessages());
        return true;
    }
    // Stop in reverse: codec, network, utility.
    for (int slot = 2; slot >= 0; --slot) {
        CKoModuleBase* module = m_pLibraryModules[slot];
        if (module == nullptr) continue;
        module->Done();
        if (slot == 2) KoCodecSetModule(nullptr);
        if (slot == 1) KoNetSetModule(nullptr);
        if (slot == 0) KoUtilsSetModule(nullptr);
        module->Release();
        m_pLibraryModules[slot] = nullptr;
    }
    return true;
}

void CDovSoftdialModule::Quit() {
    platform::PostToThread(m_dwMainThreadId, MSG{nullptr, WM_QUIT, 0, 0});
}

bool CDovSoftdialModule::CreateHiddenWindow() {
    m_wHiddenWindowAtom =
        platform::RegisterWindowClass(GetHiddenWindowClassName(), DovHiddenWindowProc);
    m_hHiddenWindow =
        platform::CreateWindowOfClass(GetHiddenWindowClassName(), GetHiddenWindowClassName());
    return m_wHiddenWindowAtom != 0;
}

void CDovSoftdialModule::UnregisterHiddenWindowClass() {
    if (m_hHiddenWindow != nullptr) {
        platform::DestroyWindowHandle(m_hHiddenWindow);
        m_hHiddenWindow = nullptr;
    }
    if (m_wHiddenWindowAtom != 0) {
        platform::UnregisterWindowClass(GetHiddenWindowClassName());
        m_wHiddenWindowAtom = 0;
    }
}

CKoString CDovSoftdialModule::TakePendingCallTarget() {
    CKoSafeLock guard(&m_lock);
    CKoString target = m_strPendingCallTarget;
    m_strPendingCallTarget.Empty();
    return target;
}

CKoString CDovSoftdialModule::GetProgramFolder() const {
    return KoGetPathDirectory(platform::ProgramPath().c_str());
}

CKoString CDovSoftdialModule::ProgramFilePath(const char* name) const {
    CKoString folder = GetProgramFolder();
    if (!folder.IsEmpty() && folder.GetAt(folder.GetLength() - 1) != '/') folder += "/";
    return KoNormalizePath((folder + name).GetString(), false, true);
}

CDovSoftdialModule* DovGetModule() {
    return g_pModule.load(std::memory_order_acquire);
}

CKoConnectionServer* DovGetConnectionServer() {
    CDovSoftdialModule* module = DovGetModule();
    return module != nullptr ? module->GetConnectionServer() : nullptr;
}

bool DovIsQuitRequested() {
    return g_bQuitRequested.load();
}

const std::atomic<bool>& DovQuitRequestedFlag() {
    return g_bQuitRequested;
}

void DovRequestQuit() {
    g_bQuitRequested.store(true);
    if (DWORD thread = g_dwModuleThread.load(); thread != 0)
        platform::PostToThread(thread, MSG{nullptr, WM_QUIT, 0, 0});
}

namespace {

// Runs on the module's thread: the user interface's exit element ends the calls, unregisters
// and then quits; without a user interface the module quits at once.
class COrderlyQuitStub final : public IKoStub {
public:
    void Invoke(IKoReference*) override {
        auto* ui = static_cast<IDovSIPUI*>(KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovSIPUI));
        if (ui != nullptr)
            ui->NotifyUIEvent(kExitElementID, 1);
        else
            DovRequestQuit();
        delete this;
    }
    void Discard() override { delete this; }

private:
    static constexpr DWORD kExitElementID = 57;
};

} // namespace

void DovSetComponentsRunning(bool running) {
    g_bComponentsRunning.store(running);
}

void DovRequestOrderlyQuit() {
    DWORD thread = g_dwModuleThread.load();
    // During start-up the module's thread may be blocked (a settings download): the plain
    // quit is seen there at once, a posted one only once start-up has ended.
    auto* stub =
        thread != 0 && g_bComponentsRunning.load() ? new (std::nothrow) COrderlyQuitStub : nullptr;
    if (stub == nullptr) {
        DovRequestQuit();
        return;
    }
    KoPostWork(nullptr, thread, stub, nullptr);
}

int DovRunModule(int argc, const char* const* argv, const STDovComponentFactory* factory) {
    platform::EnsureQueue();
    g_dwModuleThread.store(platform::CurrentThreadId());
    // A quit asked for before this thread was known is delivered now.
    if (g_bQuitRequested.load()) platform::PostQuit(0);

    KoUtilsInitialize();
    CDovSoftdialModule* module = nullptr;
    try {
        module = new CDovSoftdialModule(factory);
    } catch (const std::bad_alloc&) {
        KoUtilsUninitialize();
        g_dwModuleThread.store(0);
        return -1;
    }
    g_pModule.store(module, std::memory_order_release);
    module->SetErrorTables(kNoCodes, kNoMessages);
    module->Init(nullptr, argc, argv, 5);
    int result = -1;
    if (module->Start()) {
        result = module->Run();
        module->Done();
    } else {
        module->Done();
    }
    g_pModule.store(nullptr, std::memory_order_release);
    module->Release();
    KoUtilsUninitialize();
    g_dwModuleThread.store(0);
    return result;
}
