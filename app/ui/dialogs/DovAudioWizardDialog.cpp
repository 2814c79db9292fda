// The audio tuning wizard's window: its pages built from text keys (the wizard's section of
// the configuration gives the texts), the sheet's buttons, and the two owner-drawn controls.
#include "DovAudioWizardDialog.h"

#include "DovDialogTexts.h"
#include "DovSkin.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Control ids of the pages.
constexpr int kStatusId = 1088, kMeterId = 1085, kSpeakerBarId = 1086, kMicrophoneBarId = 1087;
constexpr int kCalibrateId = 1077, kDialUpId = 1059, kBroadbandId = 1060;
constexpr int kListIds[4] = {1079, 1080, 1081, 1082};
// Both tables are indexed by the list number that the wizard's SelectListEntry takes: 0 speakers,
// 1 microphones, 2 speaker mixers, 3 microphone mixers. RefreshLists puts its sources in the same
// order, so an entry moved here must be moved there too.
constexpr const char* kListKeys[4] = {"p2_speakers", "p2_microphone", "p2_speaker_mixer",
                                      "p2_microphone_mixer"};
// A page is 276 x 140 dialog units of an 8-point font.
constexpr int kPageWidth = 414, kPageHeight = 228, kPictureWidth = 110;

// Turns a page id into its place in the eight-entry page and status arrays: 383 gives 0, 388 gives
// 5, 390 gives 7. The subtraction is unsigned, so an id below 383 wraps to a huge index; callers
// check the range first or loop within it.
size_t IndexOf(DWORD page) {
    return page - eDovWizardWelcome;
}

QString Name(int id) {
    return QString::number(id);
}

// The picture beside every page; its name is the page's id, which is how a page is known.
class CSidePicture final : public QWidget {
public:
    CSidePicture(DWORD page, QWidget* parent) : QWidget(parent) {
        setObjectName(Name(static_cast<int>(page)));
        setFixedWidth(kPictureWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, QColor(40, 90, 160));
        fill.setColorAt(1, QColor(150, 200, 240));
        painter.fillRect(rect(), fill);
        // A loudspeaker with its sound waves.
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2.0 - 12, height() / 2.0);
        const QPolygonF speaker({centre + QPointF(-14, -8), centre + QPointF(-4, -8),
                                 centre + QPointF(8, -20), centre + QPointF(8, 20),
                                 centre + QPointF(-4, 8), centre + QPointF(-14, 8)});
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPolygon(speaker);
        painter.setPen(QPen(Qt::white, 3));
        painter.setBrush(Qt::NoBrush);
        // The waves are arcs of radius 14, 22 and 30 about the middle of the cone's wide edge. Qt
        // counts arc angles in sixteenths of a degree, so each one runs from -45 to +45 degrees
        // and opens to the right.
        for (int wave = 1; wave <= 3; ++wave) {
            const double r = 8.0 * wave + 6;
            painter.drawArc(QRectF(centre.x() + 8 - r, centre.y() - r, 2 * r, 2 * r), -45 * 16,
                            90 * 16);
        }
    }
};

QColor Colour(DWORD colour) {
    return DovColourOf(colour);
}

} // namespace

// ---- status line

CDovWizardStatusLine::CDovWizardStatusLine(const STDovWizardColours& colours, QWidget* parent)
    : QWidget(parent), m_colours(colours) {
    setObjectName(Name(kStatusId));
    setMinimumHeight(22);
}

// Refresh calls this for every status line on each change of the wizard, so equal text and
// highlight return early and cost no painting. repaint() draws before it returns, where update()
// would wait for the event loop.
void CDovWizardStatusLine::SetText(const QString& text, bool highlight) {
    if (text == m_sText && highlight == m_bHighlight) return;
    m_sText = text;
    m_bHighlight = highlight;
    repaint();
}

void CDovWizardStatusLine::paintEvent(QPaintEvent*) {
    if (m_sText.isEmpty()) return;
    QPainter painter(this);
    const QRect item = rect();
    // The frame comes from three overlapping fills, so their order matters. The shadow fills
    // everything, the hilite then leaves it only on the top row and left column, and the inner
    // fill leaves the hilite only on the bottom row and right column.
    painter.fillRect(item, Colour(m_colours.shadow));
    painter.fillRect(item.adjusted(1, 1, 0, 0), Colour(m_colours.hilite));
    const QRect inner = item.adjusted(1, 1, -1, -1);
    painter.fillRect(inner,
                     Colour(m_bHighlight ? m_colours.recordingBackground : m_colours.background));
    painter.setPen(Colour(m_bHighlight ? m_colours.recordingForeground : m_colours.foreground));
    // Drawn as it stands: an ampersand is no mnemonic here.
    painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, m_sText);
}

// ---- level meter

CDovWizardLevelMeter::CDovWizardLevelMeter(QWidget* parent) : QWidget(parent) {
    setObjectName(Name(kMeterId));
    setMinimumHeight(20);
}

void CDovWizardLevelMeter::SetLevel(unsigned level) {
    if (level == m_nLevel) return;
    m_nLevel = level;
    repaint();
}

void CDovWizardLevelMeter::paintEvent(QPaintEvent*) {
    const STDovMeterSegments segments = DovWizardMeterSegments(width());
    const int total = segments.Total();
    QPainter painter(this);
    // The meter covers whole segments only, so it can be narrower than the widget: 20 segments
    // take 201 pixels and the rest to the right stays unpainted.
    const QRect meter(0, 0, 10 * total + 1, height());
    painter.fillRect(meter, QColor(192, 192, 192));
    painter.setPen(Qt::black);
    // A one-pixel pen draws a rectangle's right and bottom edges just outside its size, so it is
    // shrunk by one to keep the border within the grey area.
    painter.drawRect(meter.adjusted(0, 0, -1, -1));
    const int lit = DovWizardLitSegments(total, m_nLevel);
    for (int n = 0; n < total; ++n) {
        // Segments run green, yellow, red from the left. With 12 green and 4 yellow, segments 0 to
        // 11 are band 0, 12 to 15 band 1, and 16 onwards band 2.
        const int band = n < segments.green ? 0 : n < segments.green + segments.yellow ? 1 : 2;
        static const QColor pale[3] = {QColor(208, 255, 208), QColor(255, 255, 208),
                                       QColor(255, 208, 208)};
        static const QColor full[3] = {QColor(0, 255, 0), QColor(255, 240, 0), QColor(255, 0, 0)};
        // Nine pixels are filled out of each ten, which leaves a grey column between neighbours.
        // Segment 0 covers columns 1 to 9 and column 10 stays grey; after the last segment that
        // column is the right border.
        painter.fillRect(QRect(1 + 10 * n, 1, 9, height() - 2), n < lit ? full[band] : pale[band]);
    }
}

// ---- the dialog

CDovAudioWizardDialog::CDovAudioWizardDialog(CDovAudioWizard& wizard,
                                             const STDovWizardColours& colours, QWidget* owner)
    : QDialog(owner), m_wizard(wizard), m_colours(colours) {
    setObjectName(QString::fromLatin1(kDovWizardTexts));
    setModal(true);
    setWindowTitle(QStringLiteral("psh caption"));
    auto* layout = new QVBoxLayout(this);
    m_pStack = new QStackedWidget(this);
    layout->addWidget(m_pStack);
    for (DWORD page = eDovWizardWelcome; page <= eDovWizardFinished; ++page)
        m_pStack->addWidget(m_pPages[IndexOf(page)] = BuildPage(page));
    BuildButtons(layout);
    // Has to follow the building of pages and buttons, because the widgets are made with text keys
    // as their texts and this call is handed the dialog that holds them.
    DovApplyDialogTexts(this, kDovWizardTexts);
    // Set last, since Refresh uses the meter, sliders, radio buttons and sheet buttons without
    // null checks. Nothing is shown from the wizard until it reports a change or Refresh is called
    // directly.
    m_wizard.SetChangedHandler([this] { Refresh(); });
}

// The wizard outlives the dialog and its handler captures this, so the handler is removed before
// the pointer goes stale.
CDovAudioWizardDialog::~CDovAudioWizardDialog() {
    m_wizard.SetChangedHandler(nullptr);
}

// Null for ids outside 383 to 390. That includes 0, the wizard's current page before its first
// page is shown.
QWidget* CDovAudioWizardDialog::Page(DWORD page) const {
    if (page < eDovWizardWelcome || page > eDovWizardFinished) return nullptr;
    return m_pPages[IndexOf(page)];
}

CDovWizardStatusLine* CDovAudioWizardDialog::StatusLine(DWORD page) const {
    if (page < eDovWizardWelcome || page > eDovWizardFinished) return nullptr;
    return m_pStatus[IndexOf(page)];
}

QWidget* CDovAudioWizardDialog::BuildPage(DWORD page) {
    auto* widget = new QWidget(m_pStack);
    widget->setObjectName(QStringLiteral("page%1").arg(page));
    widget->setMinimumSize(kPageWidth, kPageHeight);
    auto* row = new QHBoxLayout(widget);
    row->addWidget(new CSidePicture(page, widget));
    auto* layout = new QVBoxLayout;
    row->addLayout(layout, 1);
    switch (page) {
    case eDovWizardWelcome:
        DovAddDialogLabel(widget, layout, "p1_welcome");
        break;
    case eDovWizardDevices:
        BuildDevicesPage(widget, layout);
        break;
    case eDovWizardProblem:
        DovAddDialogLabel(widget, layout, "p3_there_is_a_problem");
        DovAddDialogLabel(widget, layout, "p3_please_make_sure");
        break;
    case eDovWizardSpeaker:
        DovAddDialogLabel(widget, layout, "p4_adjust_the_volume");
        DovAddDialogLabel(widget, layout, "p4_if_the_volume");
        BuildVolumePage(widget, layout, true);
        break;
    case eDovWizardMicrophone:
        DovAddDialogLabel(widget, layout, "p5_speak_into_your");
        // The only place the meter is made; Refresh sets its level whichever page is showing.
        m_pMeter = new CDovWizardLevelMeter(widget);
        layout->addWidget(m_pMeter);
        BuildVolumePage(widget, layout, false);
        break;
    case eDovWizardCalibration: {
        DovAddDialogLabel(widget, layout, "p6_microphone_calibration");
        auto* calibrate = new QPushButton(QStringLiteral("p6_start_calibration"), widget);
        calibrate->setObjectName(Name(kCalibrateId));
        calibrate->setAutoDefault(false);
        connect(calibrate, &QPushButton::clicked, this, [this] { m_wizard.StartCalibration(); });
        layout->addWidget(calibrate);
        break;
    }
    case eDovWizardConnection:
        DovAddDialogLabel(widget, layout, "p7_what_type");
        m_pDialUp = new QRadioButton(QStringLiteral("p7_dial_up"), widget);
        m_pDialUp->setObjectName(Name(kDialUpId));
        m_pBroadband = new QRadioButton(QStringLiteral("p7_cable_dsl_lan"), widget);
        m_pBroadband->setObjectName(Name(kBroadbandId));
        layout->addWidget(m_pDialUp);
        layout->addWidget(m_pBroadband);
        // One connection serves both radio buttons: siblings under one parent exclude each other,
        // so choosing broadband switches this one off and reports false.
        connect(m_pDialUp, &QRadioButton::toggled, this, [this](bool on) {
            if (!m_bRefreshing) m_wizard.SetDialUp(on);
        });
        break;
    default:
        DovAddDialogLabel(widget, layout, "p8_you_have_now");
        break;
    }
    layout->addStretch(1);
    // Pages 384 to 388 get a status line, placed below the stretch and so at the page's bottom
    // edge. The other entries stay null, which Refresh and StatusLine's callers must allow for.
    const bool hasStatus = page >= eDovWizardDevices && page <= eDovWizardCalibration;
    if (hasStatus) {
        m_pStatus[IndexOf(page)] = new CDovWizardStatusLine(m_colours, widget);
        layout->addWidget(m_pStatus[IndexOf(page)]);
    }
    return widget;
}

void CDovAudioWizardDialog::BuildDevicesPage(QWidget* page, QVBoxLayout* layout) {
    DovAddDialogLabel(page, layout, "p2_please_select");
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    for (int list = 0; list < 4; ++list) {
        auto* label = new QLabel(QString::fromLatin1(kListKeys[list]), page);
        label->setObjectName(QString::fromLatin1(kListKeys[list]));
        m_pLists[list] = new QComboBox(page);
        m_pLists[list]->setObjectName(Name(kListIds[list]));
        // The label's "&" marks the key that takes the list (Alt+S, Alt+M ...).
        label->setBuddy(m_pLists[list]);
        grid->addWidget(label, list, 0);
        grid->addWidget(m_pLists[list], list, 1);
        // Adding the first entry to an empty combo box and setting its index both emit this
        // signal. The m_bRefreshing test keeps the filling in RefreshLists from reaching the
        // wizard as a user's choice.
        connect(m_pLists[list], &QComboBox::currentIndexChanged, this, [this, list](int index) {
            if (!m_bRefreshing) m_wizard.SelectListEntry(list, index);
        });
    }
}

void CDovAudioWizardDialog::BuildVolumePage(QWidget* page, QVBoxLayout* layout, bool speaker) {
    auto* group = new QGroupBox(
        QString::fromLatin1(speaker ? "p4_speaker_volume" : "p5_microphone_volume"), page);
    // The title is still the text key at this point, so the object name is the key and not the
    // displayed text.
    group->setObjectName(group->title());
    auto* inGroup = new QVBoxLayout(group);
    QSlider* slider = new QSlider(Qt::Horizontal, group);
    slider->setObjectName(Name(speaker ? kSpeakerBarId : kMicrophoneBarId));
    slider->setRange(0, 100);
    slider->setTickInterval(10);
    slider->setTickPosition(QSlider::TicksBelow);
    inGroup->addWidget(slider);
    layout->addWidget(group);
    // Index 0 is the speaker and 1 the microphone, the order in which Refresh reads the positions
    // back.
    m_pSliders[speaker ? 0 : 1] = slider;
    connect(slider, &QSlider::valueChanged, this, [this, speaker](int position) {
        if (!m_bRefreshing) m_wizard.OnTrackBar(speaker, static_cast<DWORD>(position));
    });
}

void CDovAudioWizardDialog::BuildButtons(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto make = [this, row](const char* name, const char* text) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        button->setObjectName(QString::fromLatin1(name));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter pressed in
        // another control could then click one of them.
        button->setAutoDefault(false);
        row->addWidget(button);
        return button;
    };
    m_pBack = make("back", "< &Back");
    m_pNext = make("next", "&Next >");
    m_pFinish = make("finish", "Finish");
    m_pCancel = make("cancel", "Cancel");
    layout->addLayout(row);
    connect(m_pBack, &QPushButton::clicked, this, [this] { m_wizard.Back(); });
    connect(m_pNext, &QPushButton::clicked, this, [this] { m_wizard.Next(); });
    connect(m_pFinish, &QPushButton::clicked, this, [this] {
        m_wizard.Finish();
        // The dialog closes only once the wizard says its run has ended; otherwise it stays open.
        if (m_wizard.IsEnded()) accept();
    });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CDovAudioWizardDialog::OnCancel() {
    // The base class is named on purpose: a plain reject() would call the override below, which
    // leads back here without end.
    if (m_wizard.Cancel()) QDialog::reject();
}

// QDialog sends Escape and the close box through this virtual, so both ask the wizard first, just
// as the Cancel button does.
void CDovAudioWizardDialog::reject() {
    OnCancel();
}

// Copies the wizard's whole state into the widgets. While m_bRefreshing is set, the signals that
// these setters emit are not passed back to the wizard as clicks.
void CDovAudioWizardDialog::Refresh() {
    m_bRefreshing = true;
    if (QWidget* page = Page(m_wizard.CurrentPage())) m_pStack->setCurrentWidget(page);
    const STDovWizardButtons& buttons = m_wizard.Buttons();
    m_pBack->setEnabled(buttons.back);
    // Next and Finish take turns in the same place in the row; exactly one of them is visible.
    m_pNext->setVisible(!buttons.finish);
    m_pNext->setEnabled(buttons.next);
    m_pFinish->setVisible(buttons.finish);
    m_pCancel->setEnabled(buttons.cancel);
    for (DWORD page = eDovWizardWelcome; page <= eDovWizardFinished; ++page) {
        CDovWizardStatusLine* status = m_pStatus[IndexOf(page)];
        if (status == nullptr) continue;
        const CKoString key = m_wizard.StatusKey(page);
        const CKoString text =
            key.IsEmpty() ? CKoString() : DovGetDialogText(kDovWizardTexts, key.GetString());
        // An empty key gives an empty text, which makes the line paint nothing. The highlight is a
        // single flag of the wizard, so every line receives the same value.
        status->SetText(QString::fromUtf8(text.GetString()), m_wizard.IsStatusHighlighted());
    }
    m_pMeter->SetLevel(m_wizard.MeterLevel());
    for (int n = 0; n < 2; ++n)
        m_pSliders[n]->setValue(static_cast<int>(m_wizard.TrackBarPosition(n == 0)));
    RefreshLists();
    // The radio buttons are set from the wizard once, at the first refresh after the connection
    // page is made; from then on they change only by the user's clicks.
    if (!m_bRadiosSet && m_wizard.IsPageMade(eDovWizardConnection)) {
        m_bRadiosSet = true;
        (m_wizard.IsDialUp() ? m_pDialUp : m_pBroadband)->setChecked(true);
    }
    m_bRefreshing = false;
}

// The lists are filled once, when the device page is made; afterwards the user moves them.
void CDovAudioWizardDialog::RefreshLists() {
    if (m_bListsFilled || !m_wizard.IsPageMade(eDovWizardDevices)) return;
    m_bListsFilled = true;
    const STDovWizardDeviceLists& lists = m_wizard.Lists();
    const STDovWizardList* sources[4] = {&lists.speakers, &lists.microphones, &lists.speakerMixers,
                                         &lists.microphoneMixers};
    for (int list = 0; list < 4; ++list) {
        for (const STDovWizardList::Item& item : sources[list]->items)
            m_pLists[list]->addItem(QString::fromUtf8(item.sText.GetString()), item.lData);
        // Needed even when selected is -1: the combo box picks entry 0 by itself when its first
        // item is added, and -1 clears that again.
        m_pLists[list]->setCurrentIndex(sources[list]->selected);
    }
}
