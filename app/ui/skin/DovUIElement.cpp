// The hit-area mask, the value travel of sliders and meters, element images and the button.
#include "DovUIElement.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

// ---- hit-area mask

void CDovHotSpotBitmapMask::Init(int32_t width, int32_t height, bool outsideValue) {
    // The bits go even when the size is refused; in that case the earlier dimensions and outside
    // value stay in force. No storage is allocated here: inside pixels all answer false until one
    // is set to true.
    m_bits.clear();
    m_bCollapsedValue = false;
    if (width > 0 && height > 0) {
        m_nWidth = width;
        m_nHeight = height;
        m_bOutsideValue = outsideValue;
    }
}

void CDovHotSpotBitmapMask::SetPixel(int32_t x, int32_t y, bool value) {
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return;
    if (m_bits.empty()) {
        // A pixel that already has the collapsed value needs no storage, so a mask of one value
        // never allocates its bits.
        if (value == m_bCollapsedValue) return;
        // Pixels not yet set keep the collapsed value they answered so far.
        m_bits.assign(RowBytes() * static_cast<size_t>(m_nHeight), m_bCollapsedValue ? 0xFF : 0);
    }
    // One bit per pixel, lowest bit first: x = 10 lands in byte 1 of its row, at bit 2 (mask
    // 0x04). Test must use the same layout.
    uint8_t& byte = m_bits[static_cast<size_t>(y) * RowBytes() + static_cast<size_t>(x) / 8];
    const auto bit = static_cast<uint8_t>(1u << (x % 8));
    byte = value ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

bool CDovHotSpotBitmapMask::Test(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return m_bOutsideValue;
    if (m_bits.empty()) return m_bCollapsedValue;
    const uint8_t byte = m_bits[static_cast<size_t>(y) * RowBytes() + static_cast<size_t>(x) / 8];
    return (byte >> (x % 8)) & 1;
}

// Meant for a filled mask: when all pixels agree, the bits are replaced by one value. A later
// SetPixel with the other value expands them again.
void CDovHotSpotBitmapMask::Collapse() {
    if (m_bits.empty()) return;
    bool allSet = true;
    bool allClear = true;
    // The flags are checked between rows, so a mask with both values in row 0 is settled after
    // that row.
    for (int32_t y = 0; y < m_nHeight && (allSet || allClear); ++y) {
        for (int32_t x = 0; x < m_nWidth; ++x) {
            if (Test(x, y))
                allClear = false;
            else
                allSet = false;
        }
    }
    if (!allSet && !allClear) return;
    m_bits.clear();
    m_bCollapsedValue = allSet;
}

// With both dimensions 0 every point counts as outside, so Test answers true everywhere.
void CDovHotSpotBitmapMask::Reset() {
    m_bits.clear();
    m_nWidth = 0;
    m_nHeight = 0;
    m_bCollapsedValue = false;
    m_bOutsideValue = true;
}

// ---- value travel

int32_t STDovValueTravel::ValueToPixel(DWORD value) const {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    value = std::clamp(value, minimum, std::max(minimum, maximum));
    const DWORD off = value - minimum;
    const DWORD range = maximum > minimum ? maximum - minimum : 0;
    // The minimum lies at hi and larger values move towards lo. Testing this first also covers an
    // empty range, so the division below never sees 0.
    if (off == 0) return hi;
    if (off == range) return lo;
    // With values 1 to 200, lo 10 and hi 110, value 50 gives 10 + 150 * 100 / 199 = 85.
    const int64_t pixel = lo + (static_cast<int64_t>(range - off) * (hi - lo)) / range;
    return static_cast<int32_t>(std::min<int64_t>(pixel, hi));
}

DWORD STDovValueTravel::PixelToValue(int32_t y) const {
    y = std::clamp(y, lo, std::max(lo, hi));
    const int64_t pos = static_cast<int64_t>(y) - lo;
    const int64_t span = static_cast<int64_t>(hi) - lo;
    // An empty or inverted travel is clamped to lo and ends here, so span is above 0 in the
    // division.
    if (pos == 0) return maximum;
    if (pos == span) return minimum;
    // 64-bit products: a range of 2^32 - 1 over a tall travel must not wrap.
    const uint64_t range = maximum > minimum ? maximum - minimum : 0;
    // The inverse of the example in ValueToPixel: y = 85 gives 1 + 199 * 25 / 100 = 50. Where the
    // range exceeds the travel some values cannot be reached by pixel; y = 84 already gives 52.
    const uint64_t value =
        minimum + (range * static_cast<uint64_t>(span - pos)) / static_cast<uint64_t>(span);
    return static_cast<DWORD>(std::min<uint64_t>(value, maximum));
}

DWORD STDovValueTravel::Step() const {
    const DWORD range = maximum > minimum ? maximum - minimum : 0;
    // Five percent of the range, truncated. A range below 20 gives 0, and then StepUp and StepDown
    // leave a value within the range unchanged.
    return static_cast<DWORD>(static_cast<double>(range) * 0.05);
}

DWORD STDovValueTravel::StepUp(DWORD value) const {
    // The sum is 64-bit so that a value near the top of DWORD cannot wrap past the limit; 195 + 9
    // ends at 200.
    const uint64_t up = static_cast<uint64_t>(value) + Step();
    return static_cast<DWORD>(std::min<uint64_t>(up, maximum));
}

DWORD STDovValueTravel::StepDown(DWORD value) const {
    const DWORD step = Step();
    // Compared before subtracting, because the unsigned difference would wrap: with minimum 1 and
    // step 9, value 8 goes to 1.
    return static_cast<uint64_t>(value) >= static_cast<uint64_t>(minimum) + step ? value - step
                                                                                 : minimum;
}

// ---- images

QImage DovImageFromBitmapMask(const QImage& bitmap, const QImage& mask) {
    if (bitmap.isNull()) return QImage();
    // A mask of another size is ignored, not scaled, and the image becomes fully opaque.
    if (mask.isNull() || mask.size() != bitmap.size())
        return bitmap.convertToFormat(QImage::Format_RGB32);
    // In the premultiplied format a transparent pixel must have zero colour as well as zero alpha,
    // which is why the loop writes 0 to the whole pixel.
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Converted so that each mask pixel can be read as a QRgb whatever its original depth.
    const QImage bits = mask.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const auto* maskRow = reinterpret_cast<const QRgb*>(bits.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qRed(maskRow[x]) != 0) row[x] = 0; // white mask pixels are transparent
    }
    return image;
}

void DovDrawElementImage(QPainter& dest, const QImage& image, int32_t x, int32_t y) {
    if (!image.isNull()) dest.drawImage(QPoint(x, y), image);
}

// ---- button

CDovButton::CDovButton(IDovUIElementSink* sink, QWidget* host, DWORD elementId,
                       std::unique_ptr<CDovHotSpotBitmapMask> hotSpot, bool toggle, DWORD keyMode,
                       bool autoRelease, bool showWhenMenuActive)
    : m_pSink(sink), m_bToggle(toggle), m_hHost(host), m_dwElementId(elementId),
      m_pHotSpot(std::move(hotSpot)), m_bShowWhenMenuActive(showWhenMenuActive),
      m_dwKeyMode(keyMode), m_bAutoRelease(autoRelease) {}

void CDovButton::SetKey1(DWORD key, DWORD modifiers) {
    m_dwKey1 = key;
    m_dwModifiers1 = modifiers;
    // Both key handlers ignore input until one of the two setters has run.
    m_bHasKeys = true;
}

void CDovButton::SetKey2(DWORD key, DWORD modifiers) {
    m_dwKey2 = key;
    m_dwModifiers2 = modifiers;
    m_bHasKeys = true;
}

void CDovButton::AddStateImages(const QImage& normal, const QImage& pressed,
                                const QImage& normalMask, const QImage& pressedMask, DWORD key) {
    // The first images for a state key win; later ones are dropped, not merged.
    if (m_looks.count(key) != 0) return;
    m_looks[key] = {DovImageFromBitmapMask(normal, normalMask),
                    DovImageFromBitmapMask(pressed, pressedMask)};
}

void CDovButton::SetVisible(bool visible) {
    if (m_bVisible == visible) return;
    m_bVisible = visible;
    // Forced, because when hiding m_bVisible is already false and the old picture would otherwise
    // stay on screen.
    Repaint(true);
}

void CDovButton::SetToolTip(const CKoString& text, const CKoString& suffix) {
    m_sToolTip = text;
    m_sToolTipSuffix = suffix;
}

void CDovButton::Repaint(bool force) {
    if ((m_bVisible || force) && m_pSink != nullptr) m_pSink->InvalidateElement(m_rcArea, m_hHost);
}

bool CDovButton::HitTest(const QPoint& point) const {
    if (!m_rcArea.Contains(point.x(), point.y())) return false;
    // The mask is relative to the area's corner: with the area at x = 100, point 110 tests column
    // 10. Without a mask the whole rectangle is hot.
    return m_pHotSpot == nullptr ||
           m_pHotSpot->Test(point.x() - m_rcArea.m_x, point.y() - m_rcArea.m_y);
}

bool CDovButton::ShowsPressedLook() const {
    // The blink phase inverts the look only, so a button that is down appears up for half the
    // cycle while m_bDown stays unchanged.
    return m_bDown != (m_bBlink && m_bBlinkPhase);
}

void CDovButton::Report(bool down) {
    if (m_pSink != nullptr) m_pSink->NotifyElementState(m_dwElementId, down ? 1 : 0);
}

void CDovButton::GoUp(bool notify) {
    // Several paths may try to release the same press; this check lets only the first one report
    // it.
    if (!m_bDown) return;
    m_bDown = false;
    if (notify) Report(false);
}

void CDovButton::PressByKey() {
    if (m_bToggle) {
        m_bDown = !m_bDown;
        Report(m_bDown);
    } else {
        // Held until OnKeyUp or OnTimer ends it. OnKeyUp refuses character-mode buttons, so their
        // presses rely on the timed release.
        m_bKeyHeld = true;
        m_bDown = true;
        Report(true);
    }
    Repaint(false);
}

void CDovButton::OnMouseMove(const QPoint& point) {
    if (!m_bVisible || !m_bEnabled) return;
    const bool hit = HitTest(point);
    if (hit && m_pSink != nullptr) {
        const int cursor = m_pSink->GetElementCursor(m_dwElementId);
        if (cursor >= 0 && m_hHost != nullptr)
            m_hHost->setCursor(static_cast<Qt::CursorShape>(cursor));
    }
    // Dragging off the hot area releases the button for good: the capture is dropped, so moving
    // back does not press it again.
    if (m_bCaptured && !m_bToggle) {
        if (!hit) {
            GoUp(true);
            m_bCaptured = false;
        }
        Repaint(false);
    }
}

bool CDovButton::OnLButtonDown(const QPoint& point) {
    if (!m_bVisible || !m_bEnabled || m_bKeyHeld || !HitTest(point)) return false;
    if (m_bToggle) {
        m_bDown = !m_bDown;
        Report(m_bDown);
        Repaint(false);
        return true;
    }
    // The button can be down already, for example through SetDown. It is released first, so the
    // sink receives an up before the new down.
    if (m_bDown) {
        m_bCaptured = false;
        m_bKeyHeld = false;
        GoUp(true);
    }
    m_bDown = true;
    m_bCaptured = true;
    Report(true);
    Repaint(false);
    return true;
}

bool CDovButton::OnLButtonUp(const QPoint&) {
    // The point is not needed, since OnMouseMove drops the capture on leaving. Toggles never
    // capture and so ignore the button-up.
    if (!m_bVisible || !m_bEnabled || !m_bCaptured) return false;
    GoUp(true);
    m_bCaptured = false;
    Repaint(false);
    return true;
}

bool CDovButton::KeyMatches(DWORD key, DWORD modifiers) const {
    return (key == m_dwKey1 && modifiers == m_dwModifiers1) ||
           (key == m_dwKey2 && modifiers == m_dwModifiers2);
}

bool CDovButton::CharMatches(DWORD code) const {
    return code == m_dwKey1 || code == m_dwKey2;
}

bool CDovButton::OnKeyDown(DWORD key, DWORD modifiers) {
    if (!m_bVisible) return false;
    // Done before the matching below, because the guard serves OnChar, whose buttons this handler
    // refuses. A different key lifts it; repeats of the same key leave it set.
    if (key != m_dwLastKey) m_bRepeatGuard = false;
    m_dwLastKey = key;
    // m_bKeyHeld makes auto-repeat of a held key press a plain button only once.
    if (!m_bHasKeys || !KeyMatches(key, modifiers) || !m_bEnabled || m_bCaptured ||
        m_dwKeyMode != 0 || m_bKeyHeld)
        return false;
    PressByKey();
    return true;
}

bool CDovButton::OnKeyUp(DWORD key, DWORD modifiers) {
    if (!m_bVisible) return false;
    // Any key going up ends the repeat guard, whether or not it belongs to this button.
    m_bRepeatGuard = false;
    if (!m_bHasKeys || !KeyMatches(key, modifiers) || !m_bEnabled || m_dwKeyMode != 0 ||
        !m_bKeyHeld)
        return false;
    m_bKeyHeld = false;
    GoUp(true);
    Repaint(false);
    return true;
}

bool CDovButton::OnChar(DWORD code) {
    if (!m_bVisible || !m_bHasKeys || !CharMatches(code)) return false;
    if (!m_bEnabled || m_bCaptured || m_dwKeyMode != 1 || m_bRepeatGuard) return false;
    // Set only for an accepted press, so that repeated characters from a held key do not press
    // again or flip a toggle back and forth.
    m_bRepeatGuard = true;
    m_qwKeyPressTime = m_pSink != nullptr ? m_pSink->GetNow() : 0;
    PressByKey();
    return true;
}

void CDovButton::Paint(QPainter& dest) {
    if (!m_bVisible) return;
    auto looks = m_looks.find(m_dwImageState);
    if (looks == m_looks.end()) return;
    const QImage& image = ShowsPressedLook() ? looks->second.pressed : looks->second.normal;
    DovDrawElementImage(dest, image, m_rcArea.m_x, m_rcArea.m_y);
}

void CDovButton::OnTimer() {
    if (!m_bVisible) return;
    const uint64_t now = m_pSink != nullptr ? m_pSink->GetNow() : 0;
    bool released = false;
    // A character press at 1000 is still down at 1100 and is released by the first timer call from
    // 1101 on. m_bEnabled is not checked, so a disabled button is released too.
    if (m_bDown && !m_bToggle && m_bAutoRelease && now > m_qwKeyPressTime + 100) {
        // A mouse capture stays until the button-up, which then reports nothing.
        m_bDown = false;
        m_bKeyHeld = false;
        Report(false);
        released = true;
    }
    if (m_bBlink && now > m_qwLastBlink + m_qwBlinkInterval) {
        m_qwLastBlink = now;
        m_bBlinkPhase = !m_bBlinkPhase;
        Repaint(false);
        // The repaint above already shows a release from the same call.
        return;
    }
    if (released) Repaint(false);
}

void CDovButton::SetDown(bool down, bool notify) {
    if (m_bDown == down) return;
    // Ends any press in progress, so the button-up or key-up that follows reports nothing.
    if (!m_bToggle) {
        m_bCaptured = false;
        m_bKeyHeld = false;
    }
    m_bDown = down;
    if (notify) Report(down);
    Repaint(false);
}

void CDovButton::SetImageState(DWORD key) {
    if (m_dwImageState == key) return;
    m_dwImageState = key;
    Repaint(false);
}

void CDovButton::SetBlink(bool on, uint64_t intervalMs) {
    // Repeating the current settings must not restart the cycle.
    if (m_bBlink == on && m_qwBlinkInterval == intervalMs) return;
    m_bBlink = on;
    m_qwBlinkInterval = intervalMs;
    // Zero lets the next timer call flip the phase at once, as soon as the clock exceeds the
    // interval.
    m_qwLastBlink = 0;
    m_bBlinkPhase = false;
    Repaint(false);
}

void CDovButton::SetEnabled(bool enabled) {
    if (m_bEnabled == enabled) return;
    m_bEnabled = enabled;
    if (!enabled) {
        m_bCaptured = false;
        // An auto-release button stays down here and is left to OnTimer; another plain button goes
        // up now and reports it. Toggles keep their position.
        if (!m_bAutoRelease) {
            m_bKeyHeld = false;
            if (!m_bToggle) GoUp(true);
        }
    }
    Repaint(false);
}

CKoString CDovButton::GetToolTip(const QPoint& point) {
    // A suffix without a text shows nothing, and points outside the hot area give no tip.
    if (!m_bVisible || m_sToolTip.IsEmpty() || !HitTest(point)) return CKoString();
    CKoString text = m_sToolTip;
    text += m_sToolTipSuffix;
    return text;
}
