// CDovAudioWizardDialog: the audio tuning wizard's window, a stack of its eight pages with the
// Back, Next, Finish and Cancel buttons, the owner-drawn status lines and the level meter.
// It shows what a CDovAudioWizard holds and passes the user's clicks to it.
#pragma once
#include "DovAudioWizard.h"

#include <QDialog>
#include <QWidget>

class QComboBox;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

// A page's status line: nothing when its text is empty, else a sunken 3-D frame filled with
// the (recording) background and the text centred in the (recording) foreground.
class CDovWizardStatusLine final : public QWidget {
public:
    CDovWizardStatusLine(const STDovWizardColours& colours, QWidget* parent);
    // Repaints at once when the text or the highlight changed.
    void SetText(const QString& text, bool highlight);
    const QString& Text() const { return m_sText; }
    bool IsHighlighted() const { return m_bHighlight; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const STDovWizardColours& m_colours;
    QString m_sText;
    bool m_bHighlight = false;
};

// The microphone page's level meter: green, yellow and red segments on a 10-pixel pitch, the
// first level percent of them lit.
class CDovWizardLevelMeter final : public QWidget {
public:
    explicit CDovWizardLevelMeter(QWidget* parent);
    // Repaints at once (level 0 to 100).
    void SetLevel(unsigned level);
    unsigned Level() const { return m_nLevel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    unsigned m_nLevel = 0;
};

// Runs on the UI thread; wizard and colours must outlive it. Ends accepted after Finish and
// rejected after Cancel (Escape and the close box act as Cancel, and are refused while Cancel
// is disabled). Controls are named by their ids ("1079", "1088", ...), pages "page383" to
// "page390", the sheet's buttons "back", "next", "finish" and "cancel".
class CDovAudioWizardDialog final : public QDialog {
public:
    CDovAudioWizardDialog(CDovAudioWizard& wizard, const STDovWizardColours& colours,
                          QWidget* owner);
    ~CDovAudioWizardDialog() override;

    CDovAudioWizard& Wizard() { return m_wizard; }
    QWidget* Page(DWORD page) const;
    // The page's status line (null for pages without one) and the microphone page's meter.
    CDovWizardStatusLine* StatusLine(DWORD page) const;
    CDovWizardLevelMeter* Meter() const { return m_pMeter; }
    // Shows the wizard's state: page, buttons, status lines, meter, track bars and lists.
    void Refresh();

    void reject() override;

private:
    QWidget* BuildPage(DWORD page);
    void BuildDevicesPage(QWidget* page, QVBoxLayout* layout);
    void BuildVolumePage(QWidget* page, QVBoxLayout* layout, bool speaker);
    void BuildButtons(QVBoxLayout* layout);
    void RefreshLists();
    void OnCancel();

    CDovAudioWizard& m_wizard;
    const STDovWizardColours& m_colours;
    QStackedWidget* m_pStack = nullptr;
    QWidget* m_pPages[8] = {};
    CDovWizardStatusLine* m_pStatus[8] = {};
    CDovWizardLevelMeter* m_pMeter = nullptr;
    QSlider* m_pSliders[2] = {}; // speaker, microphone
    QComboBox* m_pLists[4] = {}; // speakers, microphones, speaker mixers, microphone mixers
    QRadioButton* m_pDialUp = nullptr;
    QRadioButton* m_pBroadband = nullptr;
    QPushButton* m_pBack = nullptr;
    QPushButton* m_pNext = nullptr;
    QPushButton* m_pFinish = nullptr;
    QPushButton* m_pCancel = nullptr;
    bool m_bListsFilled = false;
    bool m_bRadiosSet = false;
    bool m_bRefreshing = false;
};
