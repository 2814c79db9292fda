// The module life cycle, the utility module and the library's process-wide state: module
// object, module name and start count.
#include "KoModule.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoErrorStack.h"
#include "PlatformProcess.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<CKoModuleBase*> g_pUtilsModule{nullptr};
std::mutex g_nameLock; // serialises the module name between threads
char* g_pszModuleName = nullptr;
int32_t g_nStartCount = 0;

} // namespace

CKoModuleBase::~CKoModuleBase() {
    FreeArguments();
    m_hInstance = reinterpret_cast<HINSTANCE>(-1);
    m_hPrevInstance = -1;
}

HINSTANCE CKoModuleBase::GetInstanceHandle() {
    return m_hInstance;
}
int32_t CKoModuleBase::GetPrevInstance() {
    return m_hPrevInstance;
}
const char* CKoModuleBase::GetModulePath() {
    return m_strModulePath.GetString();
}

CKoString CKoModuleBase::GetModuleName() {
    std::lock_guard<std::mutex> lock(g_nameLock);
    return CKoString(g_pszModuleName);
}

void CKoModuleBase::SetModuleName(const char* name) {
    char* copy = name ? KoStrDup(name) : nullptr;
    std::lock_guard<std::mutex> lock(g_nameLock);
    KoFree(&g_pszModuleName);
    g_pszModuleName = copy;
}

bool CKoModuleBase::IsStandaloneModeSet() {
    return !m_bHosted && m_bModeFlag;
}
bool CKoModuleBase::IsStandaloneModeClear() {
    return !m_bHosted && !m_bModeFlag;
}
bool CKoModuleBase::IsHostedLibrary() {
    return m_bHosted;
}
bool CKoModuleBase::IsReservedFlag() {
    return false;
}
int CKoModuleBase::GetShowCommand() {
    return m_nShowCommand;
}
int CKoModuleBase::Main(int, char**) {
    return 0;
}
bool CKoModuleBase::OnStart() {
    return true;
}
void CKoModuleBase::OnStop() {}
void CKoModuleBase::OnReserved() {}
void CKoModuleBase::OnThreadExit() {}
const char* CKoModuleBase::GetErrorSinkRegistryKey() {
    return nullptr;
}
bool CKoModuleBase::SetLibraryModulesRunning(bool, DWORD) {
    return true;
}

void CKoModuleBase::Init(HINSTANCE instance, int argc, const char* const* argv, int showCommand) {
    m_hInstance = instance;
    m_nShowCommand = showCommand;
    m_hPrevInstance = 0;
    m_strModulePath = platform::ProgramPath().c_str();
    m_bModeFlag = false;
    m_bHosted = false;
    FreeArguments();
    if (argc <= 0 || !argv) return;
    auto** vector = static_cast<char**>(KoCalloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
    if (!vector) return;
    for (int i = 0; i < argc; ++i) {
        vector[i] = KoStrDup(argv[i] ? argv[i] : "");
        if (!vector[i]) {
            m_ppArgv = vector;
            m_nArgc = i;
            FreeArguments(); // a module gets all its arguments or none
            return;
        }
    }
    m_ppArgv = vector;
    m_nArgc = argc;
}

void CKoModuleBase::SetHostInfo(HINSTANCE instance, int32_t prevInstance, const char* modulePath) {
    m_hInstance = instance;
    m_hPrevInstance = prevInstance;
    m_strModulePath = modulePath;
    m_bModeFlag = false;
    m_bHosted = true;
}

bool CKoModuleBase::Start() {
    if (const char* key = GetErrorSinkRegistryKey()) KoSetErrorSinkKey(key);
    KoLoadErrorSinks();
    if (!SetLibraryModulesRunning(true, 0)) return false;
    return OnStart();
}

int CKoModuleBase::Run() {
    return Main(m_nArgc, m_ppArgv);
}

bool CKoModuleBase::Done() {
    OnStop();
    return SetLibraryModulesRunning(false, 0);
}

void CKoModuleBase::SetErrorTables(const STKoErrorCodeMapEntry* codeMap,
                                   const STKoErrorMessageEntry* messages) {
    m_pErrorCodeMap = codeMap;
    m_pErrorMessages = messages;
}

void CKoModuleBase::FreeArguments() {
    for (int i = 0; m_ppArgv && i < m_nArgc; ++i)
        KoFree(&m_ppArgv[i]);
    KoFree(&m_ppArgv);
    m_nArgc = 0;
}

bool CKoUtilsModule::OnStart() {
    SetModuleName(nullptr);
    CKoErrorStack::AllocThreadSlot();
    return true;
}

void CKoUtilsModule::OnStop() {
    CKoErrorStack::FreeThreadSlot();
    SetModuleName(nullptr);
}

void CKoUtilsModule::OnThreadExit() {
    CKoErrorStack::ReleaseThreadStack();
}

CKoModuleBase* KoUtilsGetModule() {
    return g_pUtilsModule.load();
}
void KoUtilsSetModule(CKoModuleBase* module) {
    g_pUtilsModule.store(module);
}

void KoUtilsInitialize() {
    KoInterlockedIncrement(&g_nStartCount);
}

void KoUtilsUninitialize() {
    if (KoInterlockedDecrement(&g_nStartCount) == 0) KoUnloadErrorSinks();
}
