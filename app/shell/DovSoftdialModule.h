// CDovSoftdialModule, the application module: the process-wide home of the settings store,
// the network configuration, the connection server and the nine components, and the
// start-up sequence that brings them up on their threads and takes them down in order.
#pragma once
#include "DovComponents.h"
#include "DovInterfaceMap.h"
#include "DovNetworkConfig.h"
#include "DovSettingsStore.h"
#include "KoConnectionServer.h"
#include "KoLock.h"
#include "KoModule.h"
#include "KoString.h"
#include "KoTimer.h"
#include "PlatformInstance.h"

#include <atomic>
#include <memory>

class CDovSoftdialModule final : public CKoModuleBase, public CKoNothingIKoTimerSink {
public:
    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CDovSoftdialModule)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)

public:
    // factory: the constructors of the nine components (must outlive the module).
    explicit CDovSoftdialModule(const STDovComponentFactory* factory);

    // ---- module life cycle
    int Main(int argc, char** argv) override;
    const char* GetErrorSinkRegistryKey() override;
    bool SetLibraryModulesRunning(bool start, DWORD skip) override;
    virtual const char* GetHiddenWindowClassName();
    // Ends the module thread's message loop; any thread.
    virtual void Quit();

    // ---- start-up steps (module thread)
    // The command-line arguments that follow the program name.
    void ParseCommandLine(int argc, const char* const* argv);
    void ChooseLanguage();
    void CreateInstanceMutex();
    bool LoadSettings();
    bool ConfigureNetwork() { return m_network.ConfigureNetwork(); }
    bool CreateHiddenWindow();
    void UnregisterHiddenWindowClass();
    bool CreateComponents();
    void DestroyComponents();
    // Gives the pending call target to the running instance's published window; true when
    // its handler took it.
    bool HandOffToRunningInstance(const char* windowClass);
    // The second instance's part: waits briefly for the running instance to publish its
    // window, raises it, hands it the call target, and says in the log what came of it. True
    // when the window was raised and the call target, if any, taken.
    bool ReportToRunningInstance();
    // False, after telling the user why, when a "-m=" name cannot be held as a lock or there
    // is no private runtime folder (so a single instance could not be made sure of).
    bool CanStart();

    // ---- services (any thread)
    CKoString TakePendingCallTarget();
    CKoLock& GetLock() { return m_lock; }
    CDovSettingsStore& GetSettingsStore() { return m_settings; }
    CDovNetworkConfiguration& GetNetworkConfiguration() { return m_network; }
    CKoConnectionServer* GetConnectionServer() { return &m_connectionServer; }
    HWND GetUIThreadWindow() const { return m_hUIWindow; }
    // The folder of the configuration and language files: the program's own.
    CKoString GetProgramFolder() const;

    // ---- state the tests look at
    bool IsLanguageSwitchSet() const { return m_bLanguageSwitch; }
    const CKoString& GetInstanceMutexName() const { return m_strMutexName; }
    const STDovComponent& GetComponent(int index) const { return m_components[index]; }
    static constexpr int kComponentCount = 9;

protected:
    ~CDovSoftdialModule() override;

private:
    // Indices of m_components, in the order of the module's fields.
    enum EComponent {
        eSIPProtocol,
        eCodecManager,
        eAudioManager,
        eUI,
        eHTTPCalls,
        eRTPManager,
        eUSB,
        eBurrow,
        eMurmur,
    };
    bool ConstructComponents();
    void CreateThreadsAndBind();
    void ReleaseComponents();
    int RunMessageLoop();
    CKoString ProgramFilePath(const char* name) const;

    CKoLock m_lock; // guards the settings, the call target, the addresses and the hand-off
    const STDovComponentFactory* m_pFactory = nullptr;
    STDovComponent m_components[kComponentCount];
    CKoTimer::CKoTimerThread* m_pTimerThread = nullptr;
    DWORD m_dwMainThreadId = 0;
    DWORD m_dwQueueThreads[8] = {};
    CKoConnectionServer m_connectionServer{5003};
    CDovSettingsStore m_settings{&m_lock};
    CDovNetworkConfiguration m_network{&m_lock};
    bool m_bLanguageSwitch = false;
    HWND m_hUIWindow = nullptr;
    HWND m_hHiddenWindow = nullptr;
    uint16_t m_wHiddenWindowAtom = 0;
    CKoString m_strMutexName;
    std::unique_ptr<platform::NamedLock> m_pMutex;        // the "-m=" lock
    std::unique_ptr<platform::NamedLock> m_pInstanceLock; // the single-instance lock
    CKoString m_strPendingCallTarget;
    CKoModuleBase* m_pLibraryModules[3] = {}; // utility, network, codec
};

// The module (null before it is created and after it is deleted).
CDovSoftdialModule* DovGetModule();
CKoConnectionServer* DovGetConnectionServer();

// What the command line (the arguments after the program name) asks for. Switches match
// case-blind; of several -m= or -r= the last counts, of several call targets the first.
struct STDovCommandLine {
    CKoString strMutexName; // -m=<name>: the instance lock's name
    bool bMutexNameGiven = false;
    CKoString strSettingsRoot; // -r=<root>
    bool bSettingsRootGiven = false;
    bool bHeadless = false;  // -headless
    bool bLanguage = false;  // -language: choose the language again
    CKoString strCallTarget; // the first argument without a leading '-'
};
STDovCommandLine DovParseCommandLine(int argc, const char* const* argv);

// The program: creates the module, runs it through its life cycle and deletes it; the
// result is the exit code. Runs on the module's own thread.
int DovRunModule(int argc, const char* const* argv, const STDovComponentFactory* factory);
// Asks the running module to quit (also before it exists: it then quits on start). Any
// thread; safe from the signal watcher.
void DovRequestQuit();
// Asks the running phone to quit the way the user's exit does (calls ended, accounts
// unregistered, a bounded wait for that); before the components run, a plain quit. Any
// thread; safe from the signal watcher.
void DovRequestOrderlyQuit();
// Set by the module's thread around its message loop with the components created.
void DovSetComponentsRunning(bool running);
// True once a quit was asked for; the flag itself ends waits at start-up (the settings download).
bool DovIsQuitRequested();
const std::atomic<bool>& DovQuitRequestedFlag();
