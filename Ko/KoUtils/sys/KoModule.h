// CKoModuleBase, the life cycle (Init, Start, Run, Done) shared by the application and each
// library it runs, and CKoUtilsModule, the utility library's module, with the library's start
// and end functions.
#pragma once
#include "KoErrorTexts.h"
#include "KoReference.h"
#include "KoString.h"
#include "KoTypes.h"

using HINSTANCE = struct HINSTANCE__*;

class CKoModuleBase : public CKoReference {
public:
    // Count 1, owned by the creator; dropped with Release, never deleted.
    CKoModuleBase() = default;
    CKoModuleBase(const CKoModuleBase&) = delete;
    CKoModuleBase& operator=(const CKoModuleBase&) = delete;

    virtual HINSTANCE GetInstanceHandle();
    // 0 for the application; the host's value for a library module.
    virtual int32_t GetPrevInstance();
    virtual const char* GetModulePath();
    // The process-wide module name ("" when unset); any thread, while the utility module runs.
    virtual CKoString GetModuleName();
    virtual void SetModuleName(const char* name);
    virtual bool IsStandaloneModeSet();   // not hosted and the mode flag set
    virtual bool IsStandaloneModeClear(); // not hosted and the mode flag clear
    virtual bool IsHostedLibrary();
    virtual bool IsReservedFlag(); // false
    virtual int GetShowCommand();
    // The module's program; its result is the process's exit code. Base: 0.
    virtual int Main(int argc, char** argv);
    virtual bool OnStart();
    virtual void OnStop();
    virtual void OnReserved(); // nothing
    // Runs on a thread that ends.
    virtual void OnThreadExit();
    // The HKEY_LOCAL_MACHINE key listing the error sinks; null keeps the library's default.
    virtual const char* GetErrorSinkRegistryKey();
    // Starts (start true) or stops the module's library modules. Base: true.
    virtual bool SetLibraryModulesRunning(bool start, DWORD skip);

    // For the application module: the instance, the arguments that follow the program name
    // (copied; argv as the system gives it, not split again) and the show command. The
    // module path is the running program's.
    void Init(HINSTANCE instance, int argc, const char* const* argv, int showCommand);
    // For a library module started by its host.
    void SetHostInfo(HINSTANCE instance, int32_t prevInstance, const char* modulePath);
    // Sets the error-sink key (when the module names one), loads the sinks (once per
    // process), starts the library modules, then OnStart.
    bool Start();
    int Run();
    bool Done();

    // The module's message tables (null unless its creator sets them).
    void SetErrorTables(const STKoErrorCodeMapEntry* codeMap,
                        const STKoErrorMessageEntry* messages);
    const STKoErrorCodeMapEntry* GetErrorCodeMap() const { return m_pErrorCodeMap; }
    const STKoErrorMessageEntry* GetErrorMessageTable() const { return m_pErrorMessages; }

    int GetArgumentCount() const { return m_nArgc; }
    char** GetArguments() const { return m_ppArgv; }

protected:
    ~CKoModuleBase() override;
    void FreeArguments();

    HINSTANCE m_hInstance = reinterpret_cast<HINSTANCE>(-1);
    int32_t m_hPrevInstance = -1;
    CKoString m_strModulePath;
    bool m_bModeFlag = false;
    bool m_bHosted = false;
    int m_nShowCommand = 5; // SW_SHOW
    int m_nArgc = 0;
    char** m_ppArgv = nullptr; // KoAlloc vector of KoStrDup copies, null when no arguments
    const STKoErrorCodeMapEntry* m_pErrorCodeMap = nullptr;
    const STKoErrorMessageEntry* m_pErrorMessages = nullptr;
};

// The utility library's module: owns the process-wide module name and the error-stack slot.
class CKoUtilsModule : public CKoModuleBase {
public:
    CKoUtilsModule() = default;

    bool OnStart() override;
    void OnStop() override;
    void OnThreadExit() override;

protected:
    ~CKoUtilsModule() override = default;
};

// The utility library's module object (null when none). The application stores it after
// creating the module and clears it after deleting it.
CKoModuleBase* KoUtilsGetModule();
void KoUtilsSetModule(CKoModuleBase* module);

// Bracket the program's (and the network library's) use of the library: only the first
// start and the last end do work; the last end unloads the error sinks.
void KoUtilsInitialize();
void KoUtilsUninitialize();
