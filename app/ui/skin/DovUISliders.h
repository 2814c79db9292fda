// The vertical value elements: the level meter of LED images with a draggable marker knob,
// and the slider with a thumb. Both keep the maximum at the top of their travel.
#pragma once
#include "DovUIElement.h"

#include <vector>

// A level meter: the LEDs light with the level; the knob marks a value the user drags.
class CDovMeterBar final : public IDovUIElement {
public:
    CDovMeterBar(IDovUIElementSink* sink, QWidget* host, DWORD elementId);

    // The bar's vertical span is the knob's travel; the knob image is drawn and hit-tested
    // at the knob rectangle moved by the offsets. Value and level start at the minimum.
    void Setup(const CDovRectangle& bar, const CDovRectangle& knob, int32_t offsetX,
               int32_t offsetY, const QImage& knobBitmap, const QImage& knobMask, DWORD minimum,
               DWORD maximum);
    // LEDs from the lowest up.
    void AddLED(const CDovRectangle& area, const QImage& bitmap, const QImage& mask);
    void SetUpKey(DWORD key, DWORD mode);
    void SetDownKey(DWORD key, DWORD mode);
    void SetValue(DWORD value, bool notify);
    void SetLevel(DWORD level);
    void SetVisible(bool visible) { m_bVisible = visible; }
    void SetKnobShown(bool shown) { m_bKnobShown = shown; }
    void SetToolTip(const CKoString& text) { m_sToolTip = text; }
    void Repaint();

    // LEDs lit at the given level.
    DWORD LitCount(DWORD level) const;
    DWORD GetValue() const { return m_dwValue; }
    DWORD GetLevel() const { return m_dwLevel; }
    const CDovRectangle& GetBar() const { return m_rcBar; }
    const CDovRectangle& GetKnob() const { return m_rcKnob; }
    bool IsVisible() const { return m_bVisible; }
    bool IsKnobShown() const { return m_bKnobShown; }
    const STDovValueTravel& Travel() const { return m_travel; }

    void OnMouseMove(const QPoint& point) override;
    bool OnLButtonDown(const QPoint& point) override;
    bool OnLButtonUp(const QPoint& point) override;
    bool OnKeyDown(DWORD key, DWORD modifiers) override;
    bool OnChar(DWORD code) override;
    void Paint(QPainter& dest) override;
    CKoString GetToolTip(const QPoint& point) override;

private:
    struct SLED {
        CDovRectangle area;
        QImage image;
    };
    bool StepByKey(DWORD code, DWORD mode);
    void Step(bool up);

    IDovUIElementSink* m_pSink;
    QWidget* m_hHost;
    bool m_bVisible = true;
    bool m_bKnobShown = true;
    CKoString m_sToolTip;
    CDovRectangle m_rcBar;
    CDovRectangle m_rcKnob;
    int32_t m_nKnobOffsetX = 0;
    int32_t m_nKnobOffsetY = 0;
    DWORD m_dwValue = 0;
    DWORD m_dwLevel = 0;
    DWORD m_dwLitLEDs = 0;
    DWORD m_dwElementId;
    bool m_bDragging = false;
    int32_t m_nGrabOffset = 0;
    bool m_bHasUpKey = false;
    DWORD m_dwUpKeyMode = 1, m_dwUpKey = 0;
    bool m_bHasDownKey = false;
    DWORD m_dwDownKeyMode = 1, m_dwDownKey = 0;
    QImage m_knobImage;
    STDovValueTravel m_travel;
    std::vector<SLED> m_leds;
};

// A vertical slider; the track is part of the host's background, only the thumb is drawn.
class CDovScrollBar final : public IDovUIElement {
public:
    CDovScrollBar(IDovUIElementSink* sink, QWidget* host, DWORD elementId);

    // The value starts at the maximum; the thumb stays until SetValue.
    void Setup(const CDovRectangle& track, const CDovRectangle& thumb, const QImage& thumbBitmap,
               const QImage& thumbMask, DWORD minimum, DWORD maximum);
    void SetUpKey(DWORD key, DWORD mode);
    void SetDownKey(DWORD key, DWORD mode);
    void SetValue(DWORD value, bool notify);
    DWORD GetValue() const { return m_dwValue; }
    void SetToolTip(const CKoString& text) { m_sToolTip = text; }
    void Repaint();
    const CDovRectangle& GetTrack() const { return m_rcTrack; }
    const CDovRectangle& GetThumb() const { return m_rcThumb; }
    const STDovValueTravel& Travel() const { return m_travel; }

    void OnMouseMove(const QPoint& point) override;
    bool OnLButtonDown(const QPoint& point) override;
    bool OnLButtonUp(const QPoint& point) override;
    bool OnKeyDown(DWORD key, DWORD modifiers) override;
    bool OnChar(DWORD code) override;
    void Paint(QPainter& dest) override;
    CKoString GetToolTip(const QPoint& point) override;

private:
    void Step(bool up);

    IDovUIElementSink* m_pSink;
    QWidget* m_hHost;
    CDovRectangle m_rcTrack;
    CDovRectangle m_rcThumb;
    CKoString m_sToolTip;
    DWORD m_dwValue = 0;
    DWORD m_dwElementId;
    bool m_bDragging = false;
    int32_t m_nGrabOffset = 0;
    bool m_bHasUpKey = false;
    DWORD m_dwUpKeyMode = 1, m_dwUpKey = 0;
    bool m_bHasDownKey = false;
    DWORD m_dwDownKeyMode = 1, m_dwDownKey = 0;
    QImage m_thumbImage;
    STDovValueTravel m_travel;
};
