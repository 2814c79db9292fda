// CDovQtPromptService: QMessageBox and a small list dialog, run on the Qt thread.
#include "DovQtPromptService.h"

#include "DovModalLoop.h"

#include "DovRectangle.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QString>
#include <QThread>
#include <QVBoxLayout>

#include <functional>

namespace {

// Runs show on the Qt thread and waits for it; false when there is no Qt application.
bool RunOnQtThread(const std::function<void()>& show) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    if (QThread::currentThread() == app->thread()) {
        show();
        return true;
    }
    return QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection);
}

platform::PromptAnswer NegativeAnswer(const platform::PromptMessage& message) {
    return message.buttons == platform::PromptButtons::YesNo ? platform::PromptAnswer::No
                                                             : platform::PromptAnswer::Cancel;
}

QMessageBox::Icon IconOf(platform::PromptIcon icon) {
    switch (icon) {
    case platform::PromptIcon::Question:
        return QMessageBox::Question;
    case platform::PromptIcon::Error:
        return QMessageBox::Critical;
    case platform::PromptIcon::Warning:
        return QMessageBox::Warning;
    case platform::PromptIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

platform::PromptAnswer ShowMessageBox(const platform::PromptMessage& message) {
    // Posted calls run inside the box's loop and may destroy its owner (and so the box).
    QPointer<QMessageBox> box =
        new QMessageBox(static_cast<QWidget*>(const_cast<void*>(message.owner)));
    box->setIcon(IconOf(message.icon));
    box->setWindowTitle(QString::fromStdString(message.caption));
    box->setText(QString::fromStdString(message.text));
    platform::PromptAnswer answer = platform::PromptAnswer::Ok;
    if (message.buttons == platform::PromptButtons::YesNo) {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::Yes);
        box->setEscapeButton(QMessageBox::No);
        // The calls other components post keep running while the question is up.
        const int chosen = DovExecServingQueue(*box);
        answer = box != nullptr && chosen == QMessageBox::Yes ? platform::PromptAnswer::Yes
                                                              : platform::PromptAnswer::No;
    } else {
        box->setStandardButtons(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Ok);
        DovExecServingQueue(*box);
    }
    delete box.data();
    return answer;
}

// The dialog goes to the middle of its screen, kept inside the screen's edges.
void CentreOnScreen(QWidget* dialog) {
    dialog->adjustSize();
    const QScreen* screen = dialog->screen();
    if (screen == nullptr) return;
    const QRect desk = screen->availableGeometry();
    const QRect own = dialog->frameGeometry();
    RECT window;
    window.right = own.width();
    window.bottom = own.height();
    RECT desktop;
    desktop.left = desk.left();
    desktop.top = desk.top();
    desktop.right = desk.left() + desk.width();
    desktop.bottom = desk.top() + desk.height();
    const RECT placed = DovCentreWindow(window, desktop);
    dialog->move(placed.left, placed.top);
}

int ShowListDialog(const platform::PromptChoice& choice) {
    QDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(choice.caption));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    for (const std::string& entry : choice.entries)
        list->addItem(QString::fromStdString(entry));
    if (list->count() > 0) list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(list);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    CentreOnScreen(&dialog);
    if (dialog.exec() != QDialog::Accepted) return -1;
    return list->currentRow(); // -1 when the list was empty
}

} // namespace

platform::PromptAnswer CDovQtPromptService::ShowMessage(const platform::PromptMessage& message) {
    platform::PromptAnswer answer = NegativeAnswer(message);
    if (!RunOnQtThread([&] { answer = ShowMessageBox(message); })) return NegativeAnswer(message);
    return answer;
}

int CDovQtPromptService::ChooseFromList(const platform::PromptChoice& choice) {
    int chosen = -1;
    if (!RunOnQtThread([&] { chosen = ShowListDialog(choice); })) return -1;
    return chosen;
}
