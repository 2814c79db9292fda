// The registrar's window thread on the host: it runs on the Qt thread, posted work and Qt's
// own events run there in turn, a scripted prompt answers the module, and the host returns
// the module's result once the module stopped the thread. (A host thread serves one window
// thread per process, so this program has one scenario.)
#include "DovUIHost.h"
#include "KoProxyRegistrar.h"
#include "KoWork.h"
#include "PlatformEvent.h"
#include "PlatformPrompt.h"
#include "PlatformQueue.h"
#include "UIHostTestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Notes whether it ran on the Qt application's thread, and on which of ours.
class ThreadProbe final : public IKoStub {
public:
    void Invoke(IKoReference*) override {
        m_bOnQtThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        m_dwThread = platform::CurrentThreadId();
        m_done.Set();
    }
    bool Wait() { return m_done.Wait(platform::kWaitForever); }

    bool m_bOnQtThread = false;
    DWORD m_dwThread = 0;

private:
    platform::Event m_done{true};
};

} // namespace

TEST(UserInterfaceHost, TheWindowThreadRunsOnTheQtThreadUntilTheModuleStopsIt) {
    HostEnvironment environment;
    environment.UseScript({"yes", "choose 2"});
    CommandLine commandLine;
    const DWORD hostThread = platform::CurrentThreadId();

    DWORD windowThread = 0;
    ThreadProbe probe;
    bool qtEventOnQtThread = false;
    platform::PromptAnswer answer = platform::PromptAnswer::Cancel;
    int chosen = -1;
    DWORD moduleThread = 0;
    int result = DovRunUserInterfaceHost(commandLine.Count(), commandLine.Values(), true, [&] {
        moduleThread = platform::CurrentThreadId();
        HWND window = KoGetProxyRegistrar()->CreateWindowThread(&windowThread, 0);
        if (window == nullptr) return -2;
        // Work posted to the dispatcher window, then a Qt event: both run on the Qt thread
        // while the window thread waits for its messages.
        KoPostWork(window, 0, &probe, nullptr);
        probe.Wait();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                qtEventOnQtThread =
                    QThread::currentThread() == QCoreApplication::instance()->thread();
            },
            Qt::BlockingQueuedConnection);
        answer = platform::ShowPromptMessage({"Replace the configuration?", "softdial",
                                              platform::PromptButtons::YesNo,
                                              platform::PromptIcon::Question});
        chosen = platform::ShowPromptChoice({"Language", {"English", "French", "German"}});
        KoGetProxyRegistrar()->StopThreads(INFINITE);
        return 42;
    });

    EXPECT_EQ(result, 42);
    EXPECT_NE(moduleThread, hostThread);
    EXPECT_EQ(windowThread, hostThread); // the window thread is the host thread under its id
    EXPECT_TRUE(probe.m_bOnQtThread);
    EXPECT_EQ(probe.m_dwThread, hostThread);
    EXPECT_TRUE(qtEventOnQtThread);
    EXPECT_EQ(answer, platform::PromptAnswer::Yes);
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(environment.RecordLines(),
              (std::vector<std::string>{"message|softdial|Replace the configuration?|6",
                                        "choice|Language|English,French,German|2"}));
    // The service and the Qt application are gone; the command line is untouched.
    EXPECT_EQ(platform::GetPromptService(), nullptr);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(commandLine.Unchanged());
}
