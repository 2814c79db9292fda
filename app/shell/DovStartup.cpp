// The start-up sequence of the module's thread: command line, language chooser, single
// instance and the hand-off to a running one, settings, network, components, the message
// loop and the ordered shutdown.
#include "DovSoftdialModule.h"

#include "DovHandOff.h"
#include "DovHeadless.h"
#include "DovLogText.h"
#include "DovSettings.h"
#include "DovSettingsLoad.h"
#include "KoErrorSink.h"
#include "KoFile.h"
#include "KoWork.h"
#include "PlatformProcess.h"
#include "PlatformPrompt.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <chrono>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>

namespace {

constexpr char kInstanceLockName[] = "DovSoftdialF0446FF90C2C4f479BADDD7B959E0E55";
constexpr char kMainWindowClass[] = "DovSoftdialWndProcClass";
constexpr char kStartErrorCaption[] = "softdial cannot start";
// How long a second instance waits for the first to publish its window: the first takes its
// lock at once but publishes only once its settings and window are ready [ms].
constexpr int kRunningInstanceWaitMs = 10000;
constexpr int kRunningInstancePollMs = 50;
constexpr char kLanguageCaption[] = "Choose a Language";
constexpr char kLanguagePrefix[] = "language_";
constexpr char kLanguageSuffix[] = ".ini";

void Trace(const CKoString& text) {
    platform::DebugOutput((CKoString("softdial: ") + text).GetString());
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// A message box before the window exists. Headless runs never ask: the answer is the
// negative one, and the question goes to the log instead.
int AskUser(const CKoString& text, const CKoString& caption, DWORD style) {
    platform::PromptMessage message;
    message.text = text.GetString();
    message.caption = caption.GetString();
    message.buttons =
        (style & MB_YESNO) != 0 ? platform::PromptButtons::YesNo : platform::PromptButtons::Ok;
    message.icon = (style & MB_ICONQUESTION) != 0 ? platform::PromptIcon::Question
                                                  : platform::PromptIcon::Error;
    if (DovIsHeadless()) {
        Trace(caption + ": " + text + " (headless: not asked)");
        return message.buttons == platform::PromptButtons::YesNo ? IDNO : IDCANCEL;
    }
    return static_cast<int>(platform::ShowPromptMessage(message));
}

// Tells the user why the program does not start: in the log, and in a message box unless headless.
void RefuseToStart(const CKoString& text) {
    Trace(text);
    if (!DovIsHeadless()) AskUser(text, kStartErrorCaption, MB_ICONHAND);
}

// What a second instance finds of the first, once it has published a window or the wait ended.
enum class ERunningInstance { Window, Headless, Silent };

ERunningInstance WaitForRunningInstance(const char* headlessClass) {
    for (int waited = 0;; waited += kRunningInstancePollMs) {
        if (platform::RemoteWindowExists(kMainWindowClass)) return ERunningInstance::Window;
        if (platform::RemoteWindowExists(headlessClass)) return ERunningInstance::Headless;
        if (waited >= kRunningInstanceWaitMs) return ERunningInstance::Silent;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRunningInstancePollMs));
    }
}

} // namespace

STDovCommandLine DovParseCommandLine(int argc, const char* const* argv) {
    STDovCommandLine line;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr) continue;
        if (StartsWithNoCase(arg, "-m=")) {
            line.strMutexName = arg + 3;
            line.bMutexNameGiven = true;
        } else if (StartsWithNoCase(arg, "-r=")) {
            line.strSettingsRoot = arg + 3;
            line.bSettingsRootGiven = true;
        } else if (strcasecmp(arg, "-headless") == 0) {
            line.bHeadless = true;
        } else if (strcasecmp(arg, "-language") == 0) {
            line.bLanguage = true;
        } else if (arg[0] != '-' && line.strCallTarget.IsEmpty()) {
            line.strCallTarget = arg;
        }
    }
    return line;
}

void CDovSoftdialModule::ParseCommandLine(int argc, const char* const* argv) {
    const STDovCommandLine line = DovParseCommandLine(argc, argv);
    if (line.bMutexNameGiven) m_strMutexName = line.strMutexName;
    if (line.bSettingsRootGiven && !m_settings.SetSettingsRoot(line.strSettingsRoot.GetString()))
        Trace("settings root not taken (empty or too long): " +
              DovTextForLog(line.strSettingsRoot.GetString()));
    if (line.bHeadless) DovSetHeadless();
    if (line.bLanguage) m_bLanguageSwitch = true;
    if (!line.strCallTarget.IsEmpty()) {
        CKoSafeLock guard(&m_lock);
        if (m_strPendingCallTarget.IsEmpty()) m_strPendingCallTarget = line.strCallTarget;
    }
}

void CDovSoftdialModule::ChooseLanguage() {
    CKoString current = DovGetSetting("language:ini_file", "");
    if (!current.IsEmpty() && !m_bLanguageSwitch) return;

    CKoList<CKoString> files;
    CKoString pattern = ProgramFilePath("language_*.ini");
    KoEnumDirectory(pattern.GetString(), &files, false, true);
    if (files.IsEmpty()) {
        if (m_bLanguageSwitch)
            AskUser("There are no alternative languages available.", kLanguageCaption, MB_ICONHAND);
        return;
    }
    if (DovIsHeadless()) {
        Trace("language chooser skipped (headless)");
        return;
    }
    platform::PromptChoice choice;
    choice.caption = kLanguageCaption;
    choice.entries.emplace_back("English");
    for (const CKoString& name : files) {
        const int prefix = static_cast<int>(sizeof kLanguagePrefix - 1);
        const int suffix = static_cast<int>(sizeof kLanguageSuffix - 1);
        if (name.GetLength() < prefix + suffix) continue;
        choice.entries.emplace_back(
            name.Mid(prefix, name.GetLength() - prefix - suffix).GetString());
    }
    int chosen = platform::ShowPromptChoice(choice);
    if (chosen < 0 || static_cast<size_t>(chosen) >= choice.entries.size()) return;
    const std::string& entry = choice.entries[static_cast<size_t>(chosen)];
    CKoString value = entry == "English"
                          ? CKoString("default")
                          : CKoString(kLanguagePrefix) + entry.c_str() + kLanguageSuffix;
    DovSetSetting("language:ini_file", value, false);
}

void CDovSoftdialModule::CreateInstanceMutex() {
    CKoSafeLock guard(&m_lock); // the user interface calls it from its own thread
    if (m_strMutexName.IsEmpty() || m_pMutex != nullptr) return;
    bool exists = false;
    m_pMutex = platform::NamedLock::Create(m_strMutexName.GetString(), &exists);
}

bool CDovSoftdialModule::LoadSettings() {
    STDovSettingsLoad load;
    load.pStore = &m_settings;
    load.strProgramFolder = GetProgramFolder();
    load.fnMessageBox = AskUser;
    load.fnBeforeQuestion = [this] { CreateInstanceMutex(); };
    load.pCancel = &DovQuitRequestedFlag();
    return DovLoadSettings(load);
}

bool CDovSoftdialModule::HandOffToRunningInstance(const char* windowClass) {
    CKoString text;
    {
        CKoSafeLock guard(&m_lock);
        if (m_strPendingCallTarget.IsEmpty()) return false;
        text = CKoString(kDovInterInstanceMessageName) + m_strPendingCallTarget;
        m_strPendingCallTarget.Empty();
    }
    intptr_t result = 0;
    // The window's handler answers non-zero when it took the target.
    return platform::RemoteCopyData(windowClass, kDovInterInstanceMessageName, text.GetString(),
                                    static_cast<uint32_t>(text.GetLength()) + 1, &result) &&
           result != 0;
}

bool CDovSoftdialModule::ReportToRunningInstance() {
    CKoString target;
    {
        CKoSafeLock guard(&m_lock);
        target = DovTextForLog(m_strPendingCallTarget.GetString());
    }
    const CKoString notDelivered =
        target.IsEmpty() ? CKoString() : "; call target " + target + " not delivered";
    switch (WaitForRunningInstance(GetHiddenWindowClassName())) {
    case ERunningInstance::Window:
        if (!platform::RemoteShowAndRaise(kMainWindowClass)) {
            Trace("another instance is running, but its window could not be raised" + notDelivered);
            return false;
        }
        if (target.IsEmpty()) {
            Trace("another instance is running: its window was raised");
            return true;
        }
        if (HandOffToRunningInstance(kMainWindowClass)) {
            Trace("another instance is running: call target " + target + " handed over");
            return true;
        }
        Trace("another instance is running, but it did not take the call target" + notDelivered);
        return false;
    case ERunningInstance::Headless:
        Trace("another instance is running headless and takes no call targets" + notDelivered);
        return false;
    case ERunningInstance::Silent:
        Trace("another instance is running, but it did not answer" + notDelivered);
        return false;
    }
    return false;
}

bool CDovSoftdialModule::CanStart() {
    if (!m_strMutexName.IsEmpty() && !platform::NamedLockNameFits(m_strMutexName.GetString())) {
        RefuseToStart("the name given with -m= is too long to be held as a lock (" +
                      CKoString(m_strMutexName.GetLength()) + " bytes)");
        return false;
    }
    std::string problem;
    if (platform::PrivateRuntimeFolder(&problem).empty()) {
        RefuseToStart("no private folder to tell running copies apart: " +
                      DovTextForLog(problem.c_str()));
        return false;
    }
    return true;
}

int CDovSoftdialModule::RunMessageLoop() {
    DovSetComponentsRunning(true);
    MSG msg;
    while (platform::GetNextMessage(&msg)) {
        if (!KoDispatchWork(&msg)) platform::DispatchToWindow(msg);
    }
    DovSetComponentsRunning(false);
    return 0;
}

int CDovSoftdialModule::Main(int argc, char** argv) {
    if (KoErrorSinkIsLogging()) KoErrorSinkLog("SIPPhonePellow", nullptr, 0);
    m_dwMainThreadId = platform::CurrentThreadId();
    ParseCommandLine(argc, argv);
    int result = -1;
    if (!CanStart()) return result;
    ChooseLanguage();
    if (!m_bLanguageSwitch) {
        bool exists = false;
        m_pInstanceLock = platform::NamedLock::Create(kInstanceLockName, &exists);
        if (exists) {
            // Another instance runs: raise its window and hand it the call target. Scripts
            // tell from the exit status whether that was done.
            if (ReportToRunningInstance()) result = 0;
        } else if (!LoadSettings()) {
            Trace("settings not loaded");
        } else if (DovIsQuitRequested()) {
            Trace("quit before start-up ended");
            result = 0;
        } else if (!ConfigureNetwork()) {
            Trace("network not configured");
        } else {
            CreateHiddenWindow();
            // A headless instance has no main window: its hidden window tells a second
            // instance that it runs but takes no call targets.
            if (DovIsHeadless())
                platform::PublishWindow(m_hHiddenWindow, GetHiddenWindowClassName());
            if (CreateComponents()) {
                result = RunMessageLoop();
                Trace("quitting");
                DestroyComponents();
            }
            UnregisterHiddenWindowClass();
        }
    }
    CKoSafeLock guard(&m_lock);
    m_pMutex.reset();
    return result;
}
