// A dialog's own loop that also serves the UI thread's queue. QDialog::exec runs Qt's events
// only, while the thread's queue is read by the loop the dialog was started from: the calls
// other components post (web answers, audio states, levels) would wait until it closed.
#include "DovModalLoop.h"

#include "KoWork.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>

namespace {

// Serves what is queued; false when a quit was taken (its code in quitCode).
bool ServeQueue(int& quitCode) {
    platform::BeginQueueDrain();
    platform::Message message;
    while (platform::PeekNextMessage(&message)) {
        if (message.message == platform::kMessageQuit) {
            quitCode = static_cast<int>(message.wParam);
            return false;
        }
        if (!KoDispatchWork(&message)) platform::DispatchToWindow(message);
    }
    return true;
}

} // namespace

int DovExecServingQueue(QDialog& dialog) {
    QPointer<QDialog> guard(&dialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    int quitCode = 0;
    bool quit = false;
    while (guard != nullptr && guard->isVisible()) {
        if (!ServeQueue(quitCode)) {
            quit = true;
            break;
        }
        if (guard == nullptr || !guard->isVisible()) break;
        // A post wakes Qt's dispatcher, so this wait also ends for queued work.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (quit) {
        if (guard != nullptr) guard->done(QDialog::Rejected);
        platform::PostQuit(quitCode);
    }
    return guard != nullptr ? guard->result() : QDialog::Rejected;
}
