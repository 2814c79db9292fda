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
#include <QWidget>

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

bool DovServeWhileVisible(QWidget& widget) {
    QPointer<QWidget> guard(&widget);
    int quitCode = 0;
    while (guard != nullptr && guard->isVisible()) {
        if (!ServeQueue(quitCode)) {
            if (auto* dialog = qobject_cast<QDialog*>(guard.data()))
                dialog->done(QDialog::Rejected);
            else if (guard != nullptr)
                guard->hide();
            platform::PostQuit(quitCode);
            return false;
        }
        if (guard == nullptr || !guard->isVisible()) break;
        // A post wakes Qt's dispatcher, so this wait also ends for queued work.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int DovExecServingQueue(QDialog& dialog) {
    QPointer<QDialog> guard(&dialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    DovServeWhileVisible(dialog);
    return guard != nullptr ? guard->result() : QDialog::Rejected;
}
