// The host without the window thread: a module that returns at once, the platform Qt is
// given, the prompt services it installs, and Qt's dialogs asked from the module's thread.
#include "DovQtPromptService.h"
#include "DovUIHost.h"
#include "PlatformPrompt.h"
#include "PlatformQueue.h"
#include "UIHostTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

// Runs fn on the Qt thread and waits for it (from the module's thread).
template <class F> void OnQtThread(F fn) {
    // The call is queued to the application object and so runs in its thread's event loop. Calling
    // this from the Qt thread itself would deadlock. As the caller waits, fn may safely refer to
    // the caller's locals.
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

// Answers the dialogs that open, one action each, in order: "yes", "no", "ok" for a message
// box; "choose N" or "cancel" for the list. Lives on the Qt thread (its timer looks for
// dialogs every few milliseconds).
class DialogClicker {
public:
    explicit DialogClicker(std::deque<std::string> actions) : m_actions(std::move(actions)) {}

    // On the Qt thread.
    void Start() {
        // The timer belongs to the application and is created on its thread. It keeps firing while
        // a modal dialog runs its own event loop, which is how a question that blocks its asker
        // still gets answered. The clicker must outlive the timer, whose callback uses it.
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, timer, [this] { Look(); });
        timer->start(5);
    }
    // Returns a copy without a lock, so it is read after the host has returned and the timer no
    // longer runs.
    std::vector<std::string> Seen() const { return m_seen; }

private:
    void Look() {
        // With the actions used up, further dialogs are left alone; one opened beyond the list
        // would stay up and keep its asker waiting.
        if (m_actions.empty()) return;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) continue;
            // A QMessageBox is a QDialog too, so it is tested first; the branch below would pass
            // it over for having no list.
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                // Recorded before the click, since the click closes the box.
                m_seen.push_back("box|" + box->windowTitle().toStdString() + "|" +
                                 box->text().toStdString() + "|" +
                                 std::to_string(static_cast<int>(box->icon())));
                ClickBox(box, TakeAction());
                // One dialog per tick: after the click the list of widgets being walked may be out
                // of date.
                return;
            }
            if (auto* dialog = qobject_cast<QDialog*>(widget)) {
                auto* list = dialog->findChild<QListWidget*>();
                auto* buttons = dialog->findChild<QDialogButtonBox*>();
                // A dialog without both parts is not the list question, and it uses up no action.
                if (list == nullptr || buttons == nullptr) continue;
                m_seen.push_back("list|" + dialog->windowTitle().toStdString() + "|" +
                                 std::to_string(list->count()) + "|" +
                                 std::to_string(list->currentRow()));
                ChooseInList(list, buttons, TakeAction());
                return;
            }
        }
    }
    std::string TakeAction() {
        // Copied before the pop, which ends the life of the front element.
        std::string action = m_actions.front();
        m_actions.pop_front();
        return action;
    }
    static void ClickBox(QMessageBox* box, const std::string& action) {
        // Whatever is not "yes" or "no" counts as Ok. If the box lacks the chosen button nothing
        // is clicked, though the action is already used up.
        QMessageBox::StandardButton which = action == "yes"  ? QMessageBox::Yes
                                            : action == "no" ? QMessageBox::No
                                                             : QMessageBox::Ok;
        if (QAbstractButton* button = box->button(which)) button->click();
    }
    static void ChooseInList(QListWidget* list, QDialogButtonBox* buttons,
                             const std::string& action) {
        if (action == "cancel") {
            buttons->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        // "choose " has seven characters, so "choose 1" leaves "1". The row must be set before Ok
        // is clicked, as the dialog takes its answer from it.
        list->setCurrentRow(std::stoi(action.substr(7)));
        buttons->button(QDialogButtonBox::Ok)->click();
    }

    std::deque<std::string> m_actions;
    std::vector<std::string> m_seen;
};

} // namespace

TEST(UserInterfaceHost, AModuleThatNeverAsksForTheWindowThreadEndsTheHost) {
    HostEnvironment environment;
    CommandLine commandLine;
    // The second round shows that the host can start again in the same process, and its result of
    // 8 cannot be mistaken for the first round's 7.
    for (int round = 0; round < 2; ++round) {
        platform::ThreadId moduleThread = 0;
        int result = DovRunUserInterfaceHost(commandLine.Count(), commandLine.Values(), true, [&] {
            moduleThread = platform::CurrentThreadId();
            return 7 + round;
        });
        EXPECT_EQ(result, 7 + round);
        EXPECT_NE(moduleThread, 0u);
        // The module gets a thread of its own, while the caller's thread stays with the host.
        EXPECT_NE(moduleThread, platform::CurrentThreadId());
        // The application must be gone by now, because Qt allows one at a time and the next round
        // may need its own.
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
    // No module at all ends as a failed start.
    EXPECT_EQ(DovRunUserInterfaceHost(commandLine.Count(), commandLine.Values(), true, nullptr),
              -1);
    // QApplication may remove options it recognizes from the arguments it is given; the caller's
    // own must come through as they were.
    EXPECT_TRUE(commandLine.Unchanged());
}

TEST(UserInterfaceHost, QtSeesOnlyTheProgramNameAndTheOffscreenPlatform) {
    HostEnvironment environment;
    CommandLine commandLine;
    std::string platformName;
    QStringList arguments;
    DovRunUserInterfaceHost(commandLine.Count(), commandLine.Values(), true, [&] {
        // Asked on the Qt thread, as these belong to the application. The locals are filled before
        // the module returns, because the call waits.
        OnQtThread([&] {
            platformName = QGuiApplication::platformName().toStdString();
            arguments = QCoreApplication::arguments();
        });
        return 0;
    });
    EXPECT_EQ(platformName, "offscreen");
    EXPECT_EQ(arguments, QStringList{"softdial"});
    EXPECT_TRUE(commandLine.Unchanged());
}

TEST(UserInterfaceHost, OnTheOffscreenPlatformWithoutAScriptQuestionsGetTheirNegativeAnswers) {
    HostEnvironment environment;
    CommandLine commandLine;
    // The three start with the opposite of what is expected, so the checks cannot pass if the
    // module never ran.
    bool installed = true;
    platform::PromptAnswer answer = platform::PromptAnswer::Yes;
    int chosen = 0;
    DovRunUserInterfaceHost(commandLine.Count(), commandLine.Values(), true, [&] {
        installed = platform::GetPromptService() != nullptr;
        answer =
            platform::ShowPromptMessage({"Replace?", "softdial", platform::PromptButtons::YesNo,
                                         platform::PromptIcon::Question});
        chosen = platform::ShowPromptChoice({"Language", {"English"}});
        return 0;
    });
    // No service is installed in this case, so No and -1 come from the prompt functions
    // themselves.
    EXPECT_FALSE(installed);
    EXPECT_EQ(answer, platform::PromptAnswer::No);
    EXPECT_EQ(chosen, -1);
}

TEST(UserInterfaceHost, AScriptedServiceAnswersAndIsRemovedAfterTheRun) {
    HostEnvironment environment;
    // The script is used in order, so its entries must match the three questions below in number
    // and kind.
    environment.UseScript({"no", "choose 0", "ok"});
    CommandLine commandLine;
    std::vector<int> answers;
    DovRunUserInterfaceHost(commandLine.Count(), commandLine.Values(), true, [&] {
        answers.push_back(static_cast<int>(
            platform::ShowPromptMessage({"Replace?", "softdial", platform::PromptButtons::YesNo,
                                         platform::PromptIcon::Question})));
        answers.push_back(platform::ShowPromptChoice({"Language", {"English", "French"}}));
        answers.push_back(static_cast<int>(
            platform::ShowPromptMessage({"Cannot load", "softdial", platform::PromptButtons::Ok,
                                         platform::PromptIcon::Error})));
        return 0;
    });
    // 7 is the answer No, 0 the index of the first language and 1 the answer Ok. The same numbers
    // end the recorded lines.
    EXPECT_EQ(answers, (std::vector<int>{7, 0, 1}));
    EXPECT_EQ(
        environment.RecordLines(),
        (std::vector<std::string>{"message|softdial|Replace?|7", "choice|Language|English,French|0",
                                  "message|softdial|Cannot load|1"}));
    // The service goes with the run, so a later question in this process cannot reach the used-up
    // script.
    EXPECT_EQ(platform::GetPromptService(), nullptr);
}

TEST(UserInterfaceHost, QtDialogsAskedFromTheModuleThreadRunOnTheQtThread) {
    HostEnvironment environment;
    CommandLine commandLine;
    // One action for each of the five questions below, in the same order.
    DialogClicker clicker({"yes", "no", "ok", "choose 1", "cancel"});
    std::vector<int> answers;
    DovRunUserInterfaceHost(commandLine.Count(), commandLine.Values(), true, [&] {
        // The host installs no service on the offscreen platform without a script, so the module
        // installs the Qt one itself.
        platform::SetPromptService(std::make_shared<CDovQtPromptService>());
        // Has to come before the first question, which blocks the module's thread until something
        // clicks. It goes through OnQtThread because the timer must live there.
        OnQtThread([&] { clicker.Start(); });
        const platform::PromptMessage question{"Replace the configuration?", "softdial",
                                               platform::PromptButtons::YesNo,
                                               platform::PromptIcon::Question};
        answers.push_back(static_cast<int>(platform::ShowPromptMessage(question)));
        answers.push_back(static_cast<int>(platform::ShowPromptMessage(question)));
        answers.push_back(static_cast<int>(
            platform::ShowPromptMessage({"Cannot load", "softdial", platform::PromptButtons::Ok,
                                         platform::PromptIcon::Error})));
        const platform::PromptChoice languages{"Language", {"English", "French", "German"}};
        answers.push_back(platform::ShowPromptChoice(languages));
        answers.push_back(platform::ShowPromptChoice(languages));
        return 0;
    });
    // 6 and 7 are Yes and No. Of the two ones, the first is the answer Ok and the second the index
    // of "French"; -1 stands for the cancelled list.
    EXPECT_EQ(answers, (std::vector<int>{6, 7, 1, 1, -1}));
    const std::string question = std::to_string(static_cast<int>(QMessageBox::Question));
    const std::string critical = std::to_string(static_cast<int>(QMessageBox::Critical));
    // The list opens on row 0 both times, so the earlier choice of row 1 is not carried over.
    EXPECT_EQ(clicker.Seen(), (std::vector<std::string>{
                                  "box|softdial|Replace the configuration?|" + question,
                                  "box|softdial|Replace the configuration?|" + question,
                                  "box|softdial|Cannot load|" + critical,
                                  "list|Language|3|0",
                                  "list|Language|3|0",
                              }));
}

TEST(UserInterfaceHost, WithoutAQtApplicationTheQtServiceAnswersNegatively) {
    // No host is running here, so there is no Qt thread to hand the question to; the service must
    // answer by itself instead of waiting.
    CDovQtPromptService service;
    EXPECT_EQ(service.ShowMessage({"Replace?", "softdial", platform::PromptButtons::YesNo,
                                   platform::PromptIcon::Question}),
              platform::PromptAnswer::No);
    // A plain note gives Cancel and not Ok, so the caller can tell that nobody confirmed it.
    EXPECT_EQ(service.ShowMessage(
                  {"Note", "softdial", platform::PromptButtons::Ok, platform::PromptIcon::None}),
              platform::PromptAnswer::Cancel);
    EXPECT_EQ(service.ChooseFromList({"Language", {"English"}}), -1);
}
