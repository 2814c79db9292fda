// Composition of the main window's image.
#include "DovMainView.h"

#include <QPainter>

#include <cstdio>

// Walks the pattern once and appends to out, so a percent sign inside an inserted text is never
// taken for a conversion. Conversions left over when the arguments run out are copied literally,
// and surplus arguments are ignored.
CKoString DovFormatUIText(const CKoString& pattern, std::initializer_list<STDovTextArg> args) {
    CKoString out;
    const char* p = pattern.GetString();
    auto next = args.begin();
    while (*p != '\0') {
        // Tested before the conversions so that "%%u" gives "%u" and uses up no argument.
        if (p[0] == '%' && p[1] == '%') {
            out += "%";
            p += 2;
            continue;
        }
        const bool plain = p[0] == '%' && p[1] == 'u';
        // The tests run left to right and stop at the first mismatch, so a pattern ending in "%"
        // or "%0" is not read past its terminator.
        const bool padded = p[0] == '%' && p[1] == '0' && p[2] == '2' && p[3] == 'u';
        const bool text = p[0] == '%' && p[1] == 's';
        if ((plain || padded || text) && next != args.end()) {
            char number[32];
            // The argument's own type decides how it is written, not the letter in the pattern; a
            // number given to "%s" still comes out as digits.
            if (next->isText)
                out += next->text != nullptr ? next->text : "";
            else {
                std::snprintf(number, sizeof(number), padded ? "%02llu" : "%llu",
                              static_cast<unsigned long long>(next->number));
                out += number;
            }
            ++next;
            p += padded ? 4 : 2;
            continue;
        }
        const char one[2] = {*p, '\0'};
        out += one;
        ++p;
    }
    return out;
}

void CDovMainView::LoadFonts() {
    // The order must match the eText indexes with which DrawTexts picks from m_fonts, and there
    // must be one section for each font in that array.
    const char* sections[] = {
        "message_text", "digits_text", "timer_text", "caller_id_text", "incoming_caller_id_text",
        "balance_text"};
    for (size_t i = 0; i < m_fonts.size(); ++i)
        m_fonts[i] = DovCreateFontFromSettings(sections[i]);
}

namespace {

QString Q(const CKoString& text) {
    return QString::fromUtf8(text.GetString());
}

} // namespace

QString DovElideText(const QFontMetrics& metrics, const QString& text, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    static const QString dots = QStringLiteral("...");
    // Cut at whole characters (a surrogate pair or a combining mark stays with its base).
    QString cut = text;
    while (!cut.isEmpty()) {
        // Each pass drops one character from the end. If that is a low surrogate or a combining
        // mark, end steps back to its base first, so "e" plus an accent goes as a whole. The loop
        // ends at an empty string at the latest, which leaves just the dots.
        int end = cut.size() - 1;
        while (end > 0 && (cut.at(end).isLowSurrogate() || cut.at(end).isMark()))
            --end;
        cut.truncate(end);
        if (metrics.horizontalAdvance(cut + dots) <= width) break;
    }
    return cut + dots;
}

STDovShownTexts DovShownTexts(const STDovMainTexts& texts) {
    STDovShownTexts shown;
    const STDovLineDisplay* record = texts.record;
    uint64_t elapsed = 0;
    if (record != nullptr && record->m_qwStartTime != 0) {
        const uint64_t end = record->m_qwEndTime != 0 ? record->m_qwEndTime : texts.now;
        // The values are unsigned, so an end before the start would wrap to a huge duration; it
        // counts as 0 instead.
        elapsed = end > record->m_qwStartTime ? end - record->m_qwStartTime : 0;
    }
    const uint64_t seconds = elapsed / 1000;
    // Hours are not wrapped at a day. For example, 3,725,000 ms is 3725 s, passed as 1, 2 and 5.
    shown.timer = DovFormatUIText(DovGetSetting("ui_messages:CallTimer", ""),
                                  {seconds / 3600, (seconds / 60) % 60, seconds % 60});
    if (record != nullptr && record->m_bTransferMode) {
        shown.message = DovGetSetting("ui_messages:Transfer", "");
        shown.suggestion = record->m_cSuggestion;
        shown.digits = record->m_cTransferTarget;
    } else {
        shown.message = texts.statusText;
        // The line's own state text replaces the status text, except while exiting with a pending
        // record, when the status text stays visible.
        if (record != nullptr && !record->m_cStateText.IsEmpty() &&
            !(texts.exiting && texts.recordIsPending))
            shown.message = record->m_cStateText;
        if (record != nullptr) {
            shown.suggestion = record->m_cSuggestion;
            shown.digits = record->m_cDialString;
        }
    }
    if (shown.digits.IsEmpty() && record == nullptr && !texts.registeredNumber.IsEmpty()) {
        shown.digits = DovFormatUIText(DovGetSetting("ui_messages:YourPhoneNumberIs", ""),
                                       {texts.registeredNumber.GetString()});
        shown.digitsIsNumber = true;
    }

    CKoString party;
    bool secure = false;
    const bool incoming = texts.incoming != nullptr;
    if (record != nullptr) {
        if (record->m_dwSecureMode != 0) {
            party = record->m_cSecureText;
            // Secure mode without a secure text does not count as secure, so the caller's name is
            // used below.
            secure = !party.IsEmpty();
        }
        if (!secure) party = record->m_cCallerName;
    }
    // A displayed incoming call takes the area over from the selected line. If its name is empty,
    // no caller id is shown at all, not even the selected line's.
    if (incoming) party = texts.incoming->m_cCallerName;
    if (!party.IsEmpty()) {
        // secure may still be set from the selected line, hence the second test. Without an
        // incoming call, a non-empty party can only have come from record, so record is not null
        // in the branches that follow.
        if (secure && !incoming)
            shown.callerId = DovGetSetting("ui_messages:CallSecureFrom", "");
        else if (incoming)
            shown.callerId = DovFormatUIText(DovGetSetting("ui_messages:CallIncomingFrom", ""),
                                             {uint64_t(texts.incomingLine)});
        else if (record->m_bOutgoing)
            shown.callerId = DovGetSetting("ui_messages:CallTo", "");
        else
            shown.callerId = DovGetSetting("ui_messages:CallFrom", "");
        shown.callerId += party;
        shown.callerIdIncoming = incoming;
    }
    if (!texts.balance.IsEmpty()) {
        shown.balance = DovGetSetting("ui_messages:Balance", "");
        shown.balance += texts.balance;
    }
    return shown;
}

void CDovMainView::DrawAreaText(QPainter& painter, const CDovRectangle& area, const CKoString& text,
                                COLORREF colour) {
    if (text.IsEmpty() || area.m_width <= 0 || area.m_height <= 0) return;
    // Text is measured with the painter's current font, so the caller must set the area's font
    // first.
    const QRect box(area.m_x, area.m_y, area.m_width, area.m_height);
    const QString whole = Q(text);
    const QString fitted = DovElideText(painter.fontMetrics(), whole, box.width());
    // Keeps the uncut text with its box, which is what ElidedTextAt searches; texts that fit are
    // not recorded.
    if (fitted != whole) m_elided.emplace_back(box, text);
    painter.setPen(DovColourOf(colour));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, fitted);
}

CKoString CDovMainView::ElidedTextAt(const QPoint& point) const {
    // The digits are drawn over the suggestion: the text drawn last is the one seen.
    for (auto it = m_elided.rbegin(); it != m_elided.rend(); ++it)
        if (it->first.contains(point)) return it->second;
    return CKoString();
}

void CDovMainView::DrawTexts(QPainter& painter, const STDovMainTexts& texts) {
    const CDovMainSkin& s = m_skin;
    const STDovShownTexts shown = DovShownTexts(texts);
    // DrawAreaText appends to this list, so entries of the previous composition must go first or
    // they would answer for texts no longer shown.
    m_elided.clear();
    painter.setFont(m_fonts[eTextMessage]);
    DrawAreaText(painter, s.m_rcText[0], shown.message, s.m_crMessageText);
    painter.setFont(m_fonts[eTextDigits]);
    // Suggestion and digits share one rectangle and font, so digits that repeat the start of the
    // suggestion cover it and leave the rest visible.
    DrawAreaText(painter, s.m_rcText[1], shown.suggestion, s.m_crLastDialed);
    DrawAreaText(painter, s.m_rcText[1], shown.digits, s.m_crDigitsText);
    painter.setFont(m_fonts[eTextTimer]);
    DrawAreaText(painter, s.m_rcText[2], shown.timer, s.m_crTimerText);
    painter.setFont(m_fonts[shown.callerIdIncoming ? eTextIncoming : eTextCallerId]);
    DrawAreaText(painter, s.m_rcText[3], shown.callerId,
                 shown.callerIdIncoming ? s.m_crIncomingCallerIdText : s.m_crCallerIdText);
    painter.setFont(m_fonts[eTextBalance]);
    DrawAreaText(painter, s.m_rcText[4], shown.balance, s.m_crBalanceText);
}

const QImage& CDovMainView::Compose(const STDovMainTexts& texts, bool focused) {
    // The arguments are not compared with those of the last call: a changed text or focus shows
    // only after Invalidate. The returned reference is to the kept member, whose content the next
    // composition replaces.
    if (m_bMainComposed) return m_composed;
    const CDovRectangle& window = m_skin.m_rcBackground;
    // At least one pixel each way, because a QImage of zero size is null and cannot be painted on.
    QImage surface(std::max(1, window.m_width), std::max(1, window.m_height), QImage::Format_RGB32);
    surface.fill(Qt::black);
    {
        // The inner scope ends the painter before the surface is greyed and moved away.
        QPainter painter(&surface);
        painter.drawImage(QPoint(0, 0), m_skin.m_background);
        if (m_skin.m_bUseAlternativeColour) {
            const CDovRectangle& alt = m_skin.m_rcAlternativeBackground;
            painter.drawImage(QPoint(alt.m_x, alt.m_y), m_skin.m_alternativeBackground,
                              QRect(0, 0, alt.m_width, alt.m_height));
        }
        // Elements go over both backgrounds, and the texts over the elements.
        m_skin.ForEachElement([&painter](IDovUIElement& element) { element.Paint(painter); });
        painter.setRenderHint(QPainter::TextAntialiasing);
        DrawTexts(painter, texts);
    }
    if (m_dwInactiveGreyness != 0) {
        // Remembers which focus state the kept image was made for, which IsGreyed reports.
        // Blending comes after all drawing, so the texts are greyed too.
        m_bMainGreyed = !focused;
        if (m_bMainGreyed) DovBlendImageTowardsGrey(surface, m_dwInactiveGreyness);
    }
    m_composed = std::move(surface);
    m_bMainComposed = true;
    return m_composed;
}
