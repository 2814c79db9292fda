// The modal loop of the UI component's dialogs: Qt's events and the work other components
// post to the UI thread are both served while a dialog is up.
#pragma once

class QDialog;
class QWidget;

// Serves Qt's events and this thread's queue while widget is shown (a popup menu, a dialog
// already shown); returns once it is hidden or destroyed. A quit posted to the thread hides
// the widget, is posted again for the thread's own loop, and gives false. UI thread only.
bool DovServeWhileVisible(QWidget& widget);

// Shows dialog application-modal and serves Qt's events and this thread's queue (posted
// calls, window messages) until the dialog is hidden or destroyed; returns its result
// (QDialog::Rejected when it was destroyed). A quit posted to the thread ends the dialog
// rejected and is posted again for the thread's own loop. UI thread only.
int DovExecServingQueue(QDialog& dialog);
