// The level meter with its knob and the slider with its thumb.
#include "DovUISliders.h"

#include <QPainter>

#include <algorithm>

// ---- meter bar

CDovMeterBar::CDovMeterBar(IDovUIElementSink* sink, QWidget* host, DWORD elementId)
    : m_pSink(sink), m_hHost(host), m_dwElementId(elementId) {}

void CDovMeterBar::Setup(const CDovRectangle& bar, const CDovRectangle& knob, int32_t offsetX,
                         int32_t offsetY, const QImage& knobBitmap, const QImage& knobMask,
                         DWORD minimum, DWORD maximum) {
    m_rcBar = bar;
    m_rcKnob = knob;
    m_nKnobOffsetX = offsetX;
    m_nKnobOffsetY = offsetY;
    m_knobImage = DovImageFromBitmapMask(knobBitmap, knobMask);
    // A bar at y 10 with height 100 gives a travel of 10 to 110; unlike the slider's travel, it is
    // not shortened by the height of the moving part.
    m_travel = {bar.m_y, bar.m_y + bar.m_height, minimum, maximum};
    m_dwValue = minimum;
    m_dwLevel = minimum;
    // Replaces the caller's y, so it must come after the travel is set; only the knob's x and size
    // are kept as given.
    m_rcKnob.m_y = m_travel.ValueToPixel(minimum);
}

void CDovMeterBar::AddLED(const CDovRectangle& area, const QImage& bitmap, const QImage& mask) {
    m_leds.push_back({area, DovImageFromBitmapMask(bitmap, mask)});
}

// Mode 0 bindings are matched by OnKeyDown, mode 1 bindings by OnChar. The separate flag lets code
// 0 be bound without being mistaken for no binding.
void CDovMeterBar::SetUpKey(DWORD key, DWORD mode) {
    m_bHasUpKey = true;
    m_dwUpKey = key;
    m_dwUpKeyMode = mode;
}

void CDovMeterBar::SetDownKey(DWORD key, DWORD mode) {
    m_bHasDownKey = true;
    m_dwDownKey = key;
    m_dwDownKeyMode = mode;
}

// Rounds down, so an LED lights only when its full share is reached: with 10 LEDs and a range of 0
// to 100, level 55 gives 10 * 55 / 100 = 5, and the top LED needs level 100. Levels above the
// maximum are capped at the LED count.
DWORD CDovMeterBar::LitCount(DWORD level) const {
    const DWORD minimum = m_travel.minimum;
    if (level <= minimum) return 0;
    // An empty or reversed range counts as 1, which avoids a division by zero and lights every LED
    // for a level above the minimum.
    const uint64_t range = m_travel.maximum > minimum ? m_travel.maximum - minimum : 1;
    const uint64_t lit = static_cast<uint64_t>(m_leds.size()) * (level - minimum) / range;
    return static_cast<DWORD>(std::min<uint64_t>(lit, m_leds.size()));
}

void CDovMeterBar::Paint(QPainter& dest) {
    if (!m_bVisible) return;
    // Keeps the count last drawn, which SetLevel compares with. The LEDs are drawn from index 0,
    // so the order of the AddLED calls is the order of lighting.
    m_dwLitLEDs = LitCount(m_dwLevel);
    for (DWORD i = 0; i < m_dwLitLEDs; ++i)
        DovDrawElementImage(dest, m_leds[i].image, m_leds[i].area.m_x, m_leds[i].area.m_y);
    if (m_bKnobShown)
        DovDrawElementImage(dest, m_knobImage, m_rcKnob.m_x + m_nKnobOffsetX,
                            m_rcKnob.m_y + m_nKnobOffsetY);
}

void CDovMeterBar::SetValue(DWORD value, bool notify) {
    if (value == m_dwValue) return;
    // std::clamp needs an upper bound not below the lower one, so a maximum under the minimum is
    // raised to it. The sink is then told the clamped value, not the requested one.
    m_dwValue = std::clamp(value, m_travel.minimum, std::max(m_travel.minimum, m_travel.maximum));
    m_rcKnob.m_y = m_travel.ValueToPixel(m_dwValue);
    if (notify && m_pSink != nullptr) m_pSink->NotifyElementState(m_dwElementId, m_dwValue);
    Repaint();
}

void CDovMeterBar::SetLevel(DWORD level) {
    if (level == m_dwLevel) return;
    m_dwLevel = level;
    // Several levels share one count: with 10 LEDs over 0 to 100, going from 50 to 59 keeps 5 lit
    // and needs no repaint.
    if (LitCount(level) != m_dwLitLEDs) Repaint();
}

void CDovMeterBar::Repaint() {
    if (!m_bVisible || m_pSink == nullptr) return;
    m_pSink->InvalidateElement(m_rcBar, m_hHost);
    // A knob drawn past the bar's edge may overlap any skinned window's image.
    if (!m_knobImage.isNull() && !m_knobImage.hasAlphaChannel()) {
        CDovRectangle knob = m_rcKnob;
        knob.Offset(m_nKnobOffsetX, m_nKnobOffsetY);
        m_pSink->InvalidateElement(knob, nullptr);
    }
}

// Unlike SetValue, this does not compare with the old value, so each step by key is reported to
// the sink.
void CDovMeterBar::Step(bool up) {
    m_dwValue = up ? m_travel.StepUp(m_dwValue) : m_travel.StepDown(m_dwValue);
    if (m_pSink != nullptr) m_pSink->NotifyElementState(m_dwElementId, m_dwValue);
    m_rcKnob.m_y = m_travel.ValueToPixel(m_dwValue);
    Repaint();
}

bool CDovMeterBar::OnLButtonDown(const QPoint& point) {
    if (m_bDragging || !m_bKnobShown) return false;
    CDovRectangle knob = m_rcKnob;
    knob.Offset(m_nKnobOffsetX, m_nKnobOffsetY);
    if (knob.Contains(point.x(), point.y())) {
        // Distance from the top of the drawn knob to the pointer, so the knob does not jump when
        // grabbed: knob y 50, offset 3 and a press at 58 give 5, and OnMouseMove gets back 58 - 5
        // - 3 = 50.
        m_nGrabOffset = point.y() - m_rcKnob.m_y - m_nKnobOffsetY;
        m_bDragging = true;
        // Needs the drag flag set above, or it returns at once. The value is read back from the
        // knob's pixel and reported even if the pointer never moves.
        OnMouseMove(point);
        return true;
    }
    if (m_rcBar.Contains(point.x(), point.y())) {
        // A press on the bar outside the knob sets the value for that height in one jump and
        // starts no drag.
        SetValue(m_travel.PixelToValue(point.y()), true);
        return true;
    }
    return false;
}

void CDovMeterBar::OnMouseMove(const QPoint& point) {
    if (!m_bDragging) return;
    const int32_t y = std::clamp(point.y() - m_nGrabOffset - m_nKnobOffsetY, m_travel.lo,
                                 std::max(m_travel.lo, m_travel.hi));
    m_rcKnob.m_y = y;
    m_dwValue = m_travel.PixelToValue(y);
    if (m_pSink != nullptr) m_pSink->NotifyElementState(m_dwElementId, m_dwValue);
    Repaint();
}

bool CDovMeterBar::OnLButtonUp(const QPoint& point) {
    if (!m_bDragging) return false;
    // Applies the release position while the drag flag is still set; with the flag cleared first,
    // this last move would be ignored.
    OnMouseMove(point);
    m_bDragging = false;
    return true;
}

// Keys are refused during a drag, so they cannot pull the knob away from the pointer. The up key
// is tested first and wins if both bindings are equal.
bool CDovMeterBar::StepByKey(DWORD code, DWORD mode) {
    if (m_bDragging) return false;
    if (m_bHasUpKey && code == m_dwUpKey && m_dwUpKeyMode == mode) {
        Step(true);
        return true;
    }
    if (m_bHasDownKey && code == m_dwDownKey && m_dwDownKeyMode == mode) {
        Step(false);
        return true;
    }
    return false;
}

bool CDovMeterBar::OnKeyDown(DWORD key, DWORD) {
    return StepByKey(key, 0);
}

bool CDovMeterBar::OnChar(DWORD code) {
    return StepByKey(code, 1);
}

CKoString CDovMeterBar::GetToolTip(const QPoint& point) {
    return m_rcBar.Contains(point.x(), point.y()) ? m_sToolTip : CKoString();
}

// ---- scroll bar

CDovScrollBar::CDovScrollBar(IDovUIElementSink* sink, QWidget* host, DWORD elementId)
    : m_pSink(sink), m_hHost(host), m_dwElementId(elementId) {}

void CDovScrollBar::Setup(const CDovRectangle& track, const CDovRectangle& thumb,
                          const QImage& thumbBitmap, const QImage& thumbMask, DWORD minimum,
                          DWORD maximum) {
    m_rcTrack = track;
    m_rcThumb = thumb;
    m_thumbImage = DovImageFromBitmapMask(thumbBitmap, thumbMask);
    // The travel is that of the thumb's top edge, so the thumb's height is taken off: a track at y
    // 20 with height 100 and a thumb of 12 give 20 to 108, where the thumb ends at the track's
    // end, 120.
    m_travel = {track.m_y, track.m_y + track.m_height - thumb.m_height, minimum, maximum};
    m_dwValue = maximum;
}

void CDovScrollBar::SetUpKey(DWORD key, DWORD mode) {
    m_bHasUpKey = true;
    m_dwUpKey = key;
    m_dwUpKeyMode = mode;
}

void CDovScrollBar::SetDownKey(DWORD key, DWORD mode) {
    m_bHasDownKey = true;
    m_dwDownKey = key;
    m_dwDownKeyMode = mode;
}

// Has no early return for an equal value: after Setup the value is already the maximum while the
// thumb is still at the caller's y, and setting the maximum must still move it.
void CDovScrollBar::SetValue(DWORD value, bool notify) {
    m_dwValue = std::clamp(value, m_travel.minimum, std::max(m_travel.minimum, m_travel.maximum));
    m_rcThumb.m_y = m_travel.ValueToPixel(m_dwValue);
    if (notify && m_pSink != nullptr) m_pSink->NotifyElementState(m_dwElementId, m_dwValue);
    Repaint();
}

void CDovScrollBar::Repaint() {
    if (m_pSink != nullptr) m_pSink->InvalidateElement(m_rcTrack, m_hHost);
}

void CDovScrollBar::Paint(QPainter& dest) {
    // A thumb given with a mask is not drawn: the thumb is a plain bitmap.
    if (m_thumbImage.isNull() || m_thumbImage.hasAlphaChannel()) return;
    // The source rectangle crops the bitmap to the thumb's size; it does not scale it.
    dest.drawImage(QPoint(m_rcThumb.m_x, m_rcThumb.m_y), m_thumbImage,
                   QRect(0, 0, m_rcThumb.m_width, m_rcThumb.m_height));
}

void CDovScrollBar::Step(bool up) {
    m_dwValue = up ? m_travel.StepUp(m_dwValue) : m_travel.StepDown(m_dwValue);
    if (m_pSink != nullptr) m_pSink->NotifyElementState(m_dwElementId, m_dwValue);
    m_rcThumb.m_y = m_travel.ValueToPixel(m_dwValue);
    Repaint();
}

bool CDovScrollBar::OnLButtonDown(const QPoint& point) {
    if (m_bDragging || !m_rcTrack.Contains(point.x(), point.y())) return false;
    if (m_rcThumb.Contains(point.x(), point.y())) {
        m_nGrabOffset = point.y() - m_rcThumb.m_y;
        m_bDragging = true;
        OnMouseMove(point);
        return true;
    }
    // A press on the track outside the thumb moves one step, not to the pointer: with the thumb at
    // y 60, a press at 40 steps up and one at 90 steps down.
    Step(point.y() < m_rcThumb.m_y);
    return true;
}

void CDovScrollBar::OnMouseMove(const QPoint& point) {
    if (!m_bDragging) return;
    // Pointer positions past the ends stay on the travel: with 20 to 108 and a grab offset of 5, a
    // pointer at 200 gives 195, held at 108.
    const int32_t y =
        std::clamp(point.y() - m_nGrabOffset, m_travel.lo, std::max(m_travel.lo, m_travel.hi));
    m_rcThumb.m_y = y;
    m_dwValue = m_travel.PixelToValue(y);
    if (m_pSink != nullptr) m_pSink->NotifyElementState(m_dwElementId, m_dwValue);
    Repaint();
}

bool CDovScrollBar::OnLButtonUp(const QPoint& point) {
    if (!m_bDragging) return false;
    OnMouseMove(point);
    m_bDragging = false;
    return true;
}

bool CDovScrollBar::OnKeyDown(DWORD key, DWORD) {
    if (m_bDragging) return false;
    if (m_bHasUpKey && key == m_dwUpKey && m_dwUpKeyMode == 0)
        Step(true);
    else if (m_bHasDownKey && key == m_dwDownKey && m_dwDownKeyMode == 0)
        Step(false);
    return false;
}

bool CDovScrollBar::OnChar(DWORD code) {
    if (m_bDragging) return false;
    if (m_bHasUpKey && code == m_dwUpKey && m_dwUpKeyMode == 1) {
        Step(true);
        return true;
    }
    if (m_bHasDownKey && code == m_dwDownKey && m_dwDownKeyMode == 1) {
        Step(false);
        return true;
    }
    return false;
}

CKoString CDovScrollBar::GetToolTip(const QPoint& point) {
    return m_rcTrack.Contains(point.x(), point.y()) ? m_sToolTip : CKoString();
}
