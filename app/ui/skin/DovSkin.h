// The main window's skin: its elements built from the skin sections and the element tables,
// the re-application of settings to them, and the skin services every skinned window uses
// (embedded images, window shapes, hot-spot masks, fonts, keeping a window on the desktop).
#pragma once
#include "DovRectangle.h"
#include "DovSettings.h"
#include "DovSkinTables.h"
#include "DovUISliders.h"
#include "KoString.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRegion>

#include <array>
#include <memory>

// ---- skin services

// An embedded skin image by resource id (decoded from its PNG); null when there is none.
QImage DovLoadSkinImage(int id);
// True when the embedded table holds the id.
bool DovHasSkinImage(int id);
// The window shape: the image's area without the pixels of exactly that colour.
QRegion DovCreateRegionFromImage(const QImage& image, QRgb cutOut);
// Hit area from a bitmap: pixels whose red is 0 are hot; outside the bitmap is hot. Null for
// a null image.
std::unique_ptr<CDovHotSpotBitmapMask> DovCreateHotSpotMask(const QImage& image);
// FontFace (default "Arial"), FontSize [px] (default 12), Bold, Italic of the section.
QFont DovCreateFontFromSettings(const char* section);
// Moves a window rectangle back onto the desktop (right and bottom are the limits): a window
// all but off the left or top comes to 0, one past the right or bottom ends at that edge.
void DovClampRectToDesktop(CDovRectangle& rect, const RECT& desktop);
// Every red, green and blue byte c becomes (c + g) / 2 with g = level capped at 255.
bool DovBlendImageTowardsGrey(QImage& image, DWORD level);
QColor DovColourOf(COLORREF colour);

// ---- the main window's skin

// Text areas of the main window, in the order of the UI component's fonts.
enum EDovTextArea {
    eTextMessage,
    eTextDigits,
    eTextTimer,
    eTextCallerId,
    eTextIncoming,
    eTextBalance
};

// The element of the indicator of a codec with this internal magic number; 0 for none.
DWORD DovCodecIndicatorElement(int32_t magic);

class CDovMainSkin {
public:
    // Builds the elements of host (sink gets their reports) from the settings and the
    // embedded images; visibleLines of the line buttons are shown.
    void LoadSkin(IDovUIElementSink* sink, QWidget* host, DWORD visibleLines, const RECT& desktop);
    // Re-reads layout, keys and the feature settings the buttons and meters show.
    void ApplySkinSettings(DWORD visibleLines);

    CDovButton* Button(DWORD id) const {
        return id < m_apButtons.size() ? m_apButtons[id].get() : nullptr;
    }
    CDovScrollBar* Slider(int index) const { return m_apSliders[index].get(); }
    CDovMeterBar* Meter(int index) const { return m_apMeters[index].get(); }
    // Buttons in id order, then sliders, then meters (nulls skipped).
    template <class F> void ForEachElement(F f) const {
        for (const auto& b : m_apButtons)
            if (b) f(*b);
        for (const auto& s : m_apSliders)
            if (s) f(*s);
        for (const auto& m : m_apMeters)
            if (m) f(*m);
    }
    bool IsLoaded() const { return m_apButtons[eDovButtonDND] != nullptr; }

    QImage m_appIcon;
    QImage m_background;
    QImage m_backgroundShape;
    QImage m_alternativeBackground;
    CDovRectangle m_rcBackground;
    CDovRectangle m_rcAlternativeBackground;
    COLORREF m_crBackground = 0;
    QRegion m_windowRegion;
    CKoString m_sWindowTitle;
    CDovRectangle m_rcDragWindow;
    std::array<CDovRectangle, 5> m_rcText; // message, digits, timer, caller id, balance
    COLORREF m_crMessageText = 0, m_crDigitsText = 0, m_crLastDialed = 0, m_crTimerText = 0,
             m_crCallerIdText = 0, m_crIncomingCallerIdText = 0, m_crBalanceText = 0;
    bool m_bUseAlternativeColour = false;
    DWORD m_dwPushToTalkKey = 123;

private:
    void LoadButtons(IDovUIElementSink* sink, QWidget* host, DWORD visibleLines);
    void LoadSlidersAndMeters(IDovUIElementSink* sink, QWidget* host);
    void ApplyButtonLayout(DWORD visibleLines);
    void ApplyFeatureButtons();

    std::array<std::unique_ptr<CDovButton>, kDovButtonCount> m_apButtons;
    std::array<std::unique_ptr<CDovScrollBar>, 2> m_apSliders;
    std::array<std::unique_ptr<CDovMeterBar>, 2> m_apMeters;
};
