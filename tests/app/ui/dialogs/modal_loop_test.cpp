// The dialogs' modal loop: work posted to the UI thread runs while a dialog is up, also when
// another thread posts it, and a quit posted meanwhile ends the dialog and stays queued for
// the thread's own loop.
#include "../../../support/ThreadWork.h"
#include "DovModalLoop.h"
#include "DovQtHostWake.h"
#include "KoWork.h"
#include "PlatformQueue.h"
#include "UITestSupport.h"

#include <QDialog>

#include <functional>
#include <thread>

namespace {

using test_support::CFunctionStub;

class ModalLoop : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        platform::EnsureQueue();
        platform::SetQueueWake(std::make_shared<CDovQtHostWake>());
        m_thread = static_cast<DWORD>(platform::CurrentThreadId());
    }
    void TearDown() override {
        platform::Message left;
        while (platform::PeekNextMessage(&left))
            KoDiscardWork(&left);
        platform::SetQueueWake(nullptr);
    }
    DWORD m_thread = 0;
};

TEST_F(ModalLoop, PostedWorkRunsWhileTheDialogIsUp) {
    QDialog dialog;
    int runs = 0;
    KoPostWork(nullptr, m_thread, new CFunctionStub([&] { ++runs; }), nullptr);
    // From another thread: the post wakes the dialog's loop, and the work ends the dialog.
    std::thread poster([&] {
        KoPostWork(nullptr, m_thread, new CFunctionStub([&] {
                       EXPECT_TRUE(dialog.isVisible());
                       dialog.done(7);
                   }),
                   nullptr);
    });
    const int result = DovExecServingQueue(dialog);
    poster.join();
    EXPECT_EQ(result, 7);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(ModalLoop, AQuitEndsTheDialogAndStaysForTheThreadsLoop) {
    QDialog dialog;
    platform::PostQuit(3);
    EXPECT_EQ(DovExecServingQueue(dialog), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    platform::Message message;
    ASSERT_TRUE(platform::PeekNextMessage(&message));
    EXPECT_EQ(message.message, platform::kMessageQuit);
    EXPECT_EQ(message.wParam, 3u);

    // A dialog the posted work destroys ends the loop too.
    auto* doomed = new QDialog;
    KoPostWork(nullptr, m_thread, new CFunctionStub([doomed] { delete doomed; }), nullptr);
    EXPECT_EQ(DovExecServingQueue(*doomed), QDialog::Rejected);
}

} // namespace
