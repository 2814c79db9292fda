// The diagnostics window: a plain resizable frame with a "Log" menu over one multi-line edit
// box that shows the log of CDovDiagnostics.
#pragma once
#include "DovDiagnostics.h"

#include <QWidget>

class QAction;
class QPlainTextEdit;

// The frame window: a "Log" menu (switch updates, clear, close) over one multi-line, read-only
// edit box. Closing only hides it. UI thread only; owned by CDovDiagnostics.
class CDovDiagnosticsWindow final : public QWidget {
public:
    explicit CDovDiagnosticsWindow(CDovDiagnostics* owner);

    // The whole text, scrolled so that its end is in view.
    void SetLogText(const CKoString& text);
    QString GetLogText() const;
    void RefreshUpdatesMenuItem();
    QAction* UpdatesAction() const { return m_pUpdates; }
    QAction* ClearAction() const { return m_pClear; }
    QAction* CloseAction() const { return m_pClose; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool OnKey(int key);
    void SavePlacement();

    CDovDiagnostics* m_pOwner;
    QPlainTextEdit* m_hDiagnosticsEdit = nullptr; // a child
    QAction* m_pUpdates = nullptr;
    QAction* m_pClear = nullptr;
    QAction* m_pClose = nullptr;
};
