// The window-less elements of the skinned windows: the element and sink interfaces, the
// hit-area mask, the value <-> pixel travel of sliders and meters, and the push/toggle button.
#pragma once
#include "DovRectangle.h"
#include "KoString.h"
#include "KoTypes.h"

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QPainter;
class QWidget;

// Modifier mask of key events: or-ed from the keys held down.
inline constexpr DWORD kDovModShift = 1;
inline constexpr DWORD kDovModControl = 2;
inline constexpr DWORD kDovModAlt = 4;

// What the elements ask of their host. Implemented by the UI component; called only on the
// UI thread by the elements that host owns.
class IDovUIElementSink {
public:
    // Re-compose and redraw host (null: every skinned window); immediate skips the throttle.
    virtual void RequestRepaint(QWidget* host, bool immediate) = 0;
    // RequestRepaint (host, false); the area does not limit the repaint.
    virtual void InvalidateElement(const CDovRectangle& area, QWidget* host) = 0;
    // The user changed the element: a button 1 down / 0 up, a slider or meter its new value.
    virtual void NotifyElementState(DWORD elementId, DWORD value) = 0;
    // Cursor shape (a Qt::CursorShape) while the pointer is over the element; -1 keeps it.
    virtual int GetElementCursor(DWORD elementId) = 0;
    // The 64-bit millisecond clock the elements time presses and blinks with.
    virtual uint64_t GetNow() = 0;

protected:
    ~IDovUIElementSink() = default;
};

// A window-less element: owns a rectangle of its host, draws into the host's composed image
// and reacts to the events the host hands it (points in host client coordinates).
class IDovUIElement {
public:
    virtual void OnMouseMove(const QPoint&) {}
    virtual bool OnLButtonDown(const QPoint&) { return false; }
    virtual bool OnLButtonUp(const QPoint&) { return false; }
    virtual bool OnKeyDown(DWORD, DWORD) { return false; }
    virtual bool OnKeyUp(DWORD, DWORD) { return false; }
    virtual bool OnChar(DWORD) { return false; }
    // dest paints the host's composed image.
    virtual void Paint(QPainter&) {}
    virtual void OnTimer() {}
    virtual CKoString GetToolTip(const QPoint&) { return CKoString(); }
    virtual ~IDovUIElement() = default;
};

// One bit per pixel of a hit area; answers a fixed value outside it and, once collapsed, for
// an area whose pixels are all alike.
class CDovHotSpotBitmapMask {
public:
    CDovHotSpotBitmapMask() = default;
    void Init(int32_t width, int32_t height, bool outsideValue);
    void SetPixel(int32_t x, int32_t y, bool value);
    bool Test(int32_t x, int32_t y) const;
    // Drops the bits when every pixel is set (answers 1) or every pixel is clear (answers 0).
    void Collapse();
    void Reset();
    bool HasBits() const { return !m_bits.empty(); }

private:
    size_t RowBytes() const { return (static_cast<size_t>(m_nWidth) + 7) / 8; }

    std::vector<uint8_t> m_bits; // row y at y * RowBytes(); pixel x is bit x % 8 of byte x / 8
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    bool m_bCollapsedValue = false;
    bool m_bOutsideValue = true;
};

// The vertical travel of a slider thumb or meter knob: the maximum at lo (top), the minimum
// at hi (bottom).
struct STDovValueTravel {
    int32_t lo = 0;
    int32_t hi = 0;
    DWORD minimum = 0;
    DWORD maximum = 0;

    int32_t ValueToPixel(DWORD value) const;
    DWORD PixelToValue(int32_t y) const;
    // 5 % of the range, truncated; 0 below a range of 20.
    DWORD Step() const;
    DWORD StepUp(DWORD value) const;
    DWORD StepDown(DWORD value) const;
};

// A look of an element: an image with alpha (a bitmap given with its 1-bpp mask: the mask's
// black pixels are opaque) or a plain opaque bitmap; null draws nothing.
QImage DovImageFromBitmapMask(const QImage& bitmap, const QImage& mask);
// Draws image at (x, y); a null image draws nothing.
void DovDrawElementImage(QPainter& dest, const QImage& image, int32_t x, int32_t y);

// A push or toggle button with key bindings, blinking and an optional non-rectangular hit area.
class CDovButton final : public IDovUIElement {
public:
    // Takes hotSpot (null: the whole rectangle is hot). keyMode 0: bindings are virtual keys
    // acting on key-down and key-up; 1: characters, one press at a time.
    CDovButton(IDovUIElementSink* sink, QWidget* host, DWORD elementId,
               std::unique_ptr<CDovHotSpotBitmapMask> hotSpot, bool toggle, DWORD keyMode,
               bool autoRelease, bool showWhenMenuActive);

    void SetArea(const CDovRectangle& area) { m_rcArea = area; }
    void SetKey1(DWORD key, DWORD modifiers);
    void SetKey2(DWORD key, DWORD modifiers);
    // Looks of state key: a look with a mask becomes an image with alpha. A key that already
    // has images keeps them; these are dropped.
    void AddStateImages(const QImage& normal, const QImage& pressed, const QImage& normalMask,
                        const QImage& pressedMask, DWORD key);
    void SetVisible(bool visible);
    void SetDown(bool down, bool notify);
    void SetImageState(DWORD key);
    void SetBlink(bool on, uint64_t intervalMs);
    void SetEnabled(bool enabled);
    void SetAutoRelease(bool on) { m_bAutoRelease = on; }
    void SetToolTip(const CKoString& text, const CKoString& suffix);
    void Offset(int32_t dx, int32_t dy) { m_rcArea.Offset(dx, dy); }
    void ClearRepeatGuard() { m_bRepeatGuard = false; }
    void Repaint(bool force);

    bool HitTest(const QPoint& point) const;
    // The pressed look is shown (down, inverted by the blink phase).
    bool ShowsPressedLook() const;

    void OnMouseMove(const QPoint& point) override;
    bool OnLButtonDown(const QPoint& point) override;
    bool OnLButtonUp(const QPoint& point) override;
    bool OnKeyDown(DWORD key, DWORD modifiers) override;
    bool OnKeyUp(DWORD key, DWORD modifiers) override;
    bool OnChar(DWORD code) override;
    void Paint(QPainter& dest) override;
    void OnTimer() override;
    CKoString GetToolTip(const QPoint& point) override;

    const CDovRectangle& GetArea() const { return m_rcArea; }
    DWORD GetId() const { return m_dwElementId; }
    bool IsVisible() const { return m_bVisible; }
    // The key (with exactly these modifiers) is one of the two bound to the button.
    bool AnswersKey(DWORD key, DWORD modifiers) const {
        return m_bHasKeys && KeyMatches(key, modifiers);
    }
    bool IsEnabled() const { return m_bEnabled; }
    bool IsDown() const { return m_bDown; }
    bool IsToggle() const { return m_bToggle; }
    bool IsBlinking() const { return m_bBlink; }
    bool ShowWhenMenuActive() const { return m_bShowWhenMenuActive; }
    void SetShowWhenMenuActive(bool show) { m_bShowWhenMenuActive = show; }
    DWORD GetImageState() const { return m_dwImageState; }
    bool HasStateImages(DWORD key) const { return m_looks.count(key) != 0; }
    const CKoString& GetToolTipText() const { return m_sToolTip; }
    const CKoString& GetToolTipSuffix() const { return m_sToolTipSuffix; }

private:
    struct SLooks {
        QImage normal;
        QImage pressed;
    };
    bool KeyMatches(DWORD key, DWORD modifiers) const;
    bool CharMatches(DWORD code) const;
    void Report(bool down);
    void PressByKey();
    void GoUp(bool notify);

    IDovUIElementSink* m_pSink;
    bool m_bToggle;
    QWidget* m_hHost;
    CDovRectangle m_rcArea;
    DWORD m_dwElementId;
    std::unique_ptr<CDovHotSpotBitmapMask> m_pHotSpot;
    bool m_bVisible = true;
    bool m_bShowWhenMenuActive;
    bool m_bEnabled = true;
    bool m_bCaptured = false;
    bool m_bBlink = false;
    uint64_t m_qwLastBlink = 0;
    uint64_t m_qwBlinkInterval = 0;
    bool m_bBlinkPhase = false;
    bool m_bHasKeys = false;
    DWORD m_dwKeyMode;
    DWORD m_dwKey1 = 0, m_dwModifiers1 = 0;
    DWORD m_dwKey2 = 0, m_dwModifiers2 = 0;
    bool m_bKeyHeld = false;
    uint64_t m_qwKeyPressTime = 0;
    bool m_bAutoRelease;
    DWORD m_dwImageState = 0;
    bool m_bDown = false;
    bool m_bRepeatGuard = false;
    DWORD m_dwLastKey = 0;
    CKoString m_sToolTip;
    CKoString m_sToolTipSuffix;
    std::map<DWORD, SLooks> m_looks; // by state key
};
