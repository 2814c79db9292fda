// The main window's picture: its skin, fonts and the composition of background, elements
// and text areas into one kept image, greyed while the window is inactive.
#pragma once
#include "DovSkin.h"
#include "KoString.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRect>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

// What a line shows in the main window (kept by the line display).
struct STDovLineDisplay {
    CKoString m_cDialString;
    CKoString m_cStateText;
    CKoString m_cSuggestion;
    CKoString m_cTransferTarget;
    CKoString m_cCallerName;
    CKoString m_cSecureText;
    uint64_t m_qwStartTime = 0; // [ms], 0 before the call connected
    uint64_t m_qwEndTime = 0;   // [ms], 0 while the call runs
    bool m_bTransferMode = false;
    bool m_bOutgoing = false; // the phone placed the call: the caller id names the called party
    DWORD m_dwSecureMode = 0;
};

// The inputs of one composition besides the skin.
struct STDovMainTexts {
    const STDovLineDisplay* record = nullptr;   // the selected line's, or null
    bool recordIsPending = false;               // record is kept apart until selected
    const STDovLineDisplay* incoming = nullptr; // the displayed incoming call, or null
    DWORD incomingLine = 0;
    bool exiting = false;
    CKoString statusText;
    CKoString balance;
    CKoString registeredNumber; // shown when nothing is dialled and no line is in use
    uint64_t now = 0;           // [ms]
};

// The texts of the five areas as one composition draws them, before they are fitted.
struct STDovShownTexts {
    CKoString message;
    CKoString suggestion; // drawn first in the digits area, under the digits
    CKoString digits;
    bool digitsIsNumber = false; // digits holds the "your number" text
    CKoString timer;
    CKoString callerId;
    bool callerIdIncoming = false;
    CKoString balance;
};
STDovShownTexts DovShownTexts(const STDovMainTexts& texts);

// text as it fits width [px] in font: whole, else the longest start that fits followed by
// "..." (only the dots when nothing more fits).
QString DovElideText(const QFontMetrics& metrics, const QString& text, int width);

// One value of DovFormatUIText.
struct STDovTextArg {
    STDovTextArg(uint64_t value) : number(value) {}
    STDovTextArg(const char* value) : text(value), isText(true) {}
    uint64_t number = 0;
    const char* text = nullptr;
    bool isText = false;
};

// pattern with "%u", "%02u" and "%s" replaced by the arguments in order and "%%" by "%"; any
// other conversion is copied as it stands. The patterns come from the configuration, so
// they are never handed to printf.
CKoString DovFormatUIText(const CKoString& pattern, std::initializer_list<STDovTextArg> args);

class CDovMainView {
public:
    // The fonts of the text areas from their sections.
    void LoadFonts();
    // Composes when the kept image is out of date, then returns it. focused: the window has
    // the keyboard focus (greying applies otherwise).
    const QImage& Compose(const STDovMainTexts& texts, bool focused);
    void Invalidate() { m_bMainComposed = false; }
    bool IsComposed() const { return m_bMainComposed; }
    bool IsGreyed() const { return m_bMainGreyed; }
    // The whole text of an area that the last composition cut short under point, else empty
    // (it becomes the area's tooltip).
    CKoString ElidedTextAt(const QPoint& point) const;

    CDovMainSkin m_skin;
    DWORD m_dwInactiveGreyness = 0;

private:
    void DrawTexts(QPainter& painter, const STDovMainTexts& texts);
    // One line in the area from its top left, cut with "..." when it does not fit.
    void DrawAreaText(QPainter& painter, const CDovRectangle& area, const CKoString& text,
                      COLORREF colour);

    std::array<QFont, 6> m_fonts;
    std::vector<std::pair<QRect, CKoString>> m_elided; // of the last composition
    QImage m_composed;
    bool m_bMainComposed = false;
    bool m_bMainGreyed = false;
};
