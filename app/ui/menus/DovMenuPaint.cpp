// The menu view's look: its set-up from the skin (fonts, layout, colours, buttons, icons,
// scroll pictures), the edit field, and painting the caption, rows, icons and scroll column.
#include "DovMenuRoot.h"

#include "DovMainView.h"
#include "DovMainWindow.h"
#include "DovSkin.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// Hands the edit field's navigation keys to the view; the rest go on to the field.
class CDovMenuEditFilter final : public QObject {
public:
    // The parent is the edit field the filter watches, so Qt deletes the filter along with the
    // field; the view is only borrowed and must outlive both.
    CDovMenuEditFilter(CDovRootMenu2* view, QObject* parent) : QObject(parent), m_pView(view) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        // Zero means the key is not a navigation key of the menu; returning false lets the field
        // handle it as ordinary typing.
        const DWORD vk = DovMenuVirtualKeyOf(key->key());
        if (vk == 0) return false;
        // The view's answer decides who gets the key: true stops it here, false lets it go on to
        // the field as well.
        return m_pView->OnEditKey(vk, DovModifierMaskOf(key->modifiers()));
    }

private:
    CDovRootMenu2* m_pView;
};

QRect ToQRect(const CDovRectangle& r) {
    return QRect(r.m_x, r.m_y, r.m_width, r.m_height);
}

} // namespace

// Translates the navigation keys that matter to the menu and leaves the rest to DovVirtualKeyOf,
// whose 0 the edit filter takes as "not ours".
DWORD DovMenuVirtualKeyOf(int qtKey) {
    switch (qtKey) {
    case Qt::Key_PageUp:
        return kDovVKPrior;
    case Qt::Key_PageDown:
        return kDovVKNext;
    case Qt::Key_End:
        return kDovVKEnd;
    case Qt::Key_Home:
        return kDovVKHome;
    case Qt::Key_Insert:
        return kDovVKInsert;
    // Qt reports Shift+Tab as a key of its own. It becomes plain Tab here, and the direction has
    // to be read from the modifiers passed beside it.
    case Qt::Key_Backtab:
        return kDovVKTab;
    default:
        return DovVirtualKeyOf(qtKey);
    }
}

QString DovElideMenuText(const QFontMetrics& metrics, const QString& text, int width) {
    return DovElideText(metrics, text, width);
}

CKoString DovMenuShownValue(CDovMenu2* row) {
    // A port left at 0 lets the program choose its own (5060, or any free one for media).
    const char* setting = row->m_cIniSetting.GetString();
    const size_t length = std::strlen(setting);
    // The length test comes first so that the pointer to the last four characters cannot fall
    // before the start of a short name. The last test leaves a row alone when its display text for
    // 0 is something other than "0".
    if (row->Has(MENU_DWORD) && row->m_dwValue == 0 && length >= 4 &&
        std::strcmp(setting + length - 4, "Port") == 0 && row->GetDisplayValue(false) == "0")
        return CKoString("default");
    return row->GetDisplayValue(false);
}

// ---- set-up

void CDovRootMenu2::Init(QWidget* host, const QFont& caption, const QFont& entry,
                         const QFont& message, int32_t rowSpacing, int32_t minEditWidth) {
    m_hWndHost = host;
    m_hCaptionFont = caption;
    m_hEntryFont = entry;
    m_hMessageFont = message;
    m_nRowSpacing = rowSpacing;
    m_nMinEditWidth = minEditWidth;
    m_cLoadingText = DovGetSetting("menu_settings:LoadingMenuText", "");
    m_dwRepeatMs = static_cast<DWORD>(
        DovGetSettingInt("menu_settings:RepeatMouseClickEventInMilliseconds", 0));
    m_dwFirstRepeatMs = static_cast<DWORD>(
        DovGetSettingInt("menu_settings:FirstRepeatMouseClickEventInMilliseconds", 0));
    m_cAddedText = DovGetSetting("menu_settings:SucceededToAddPhoneEntryFromRecentCall", "");
    m_dwAddedMessageMs = static_cast<DWORD>(
        DovGetSettingInt("menu_settings:TimeShowPhoneEntryAddedMilliseconds", 0));
    // Without a host there is no edit field, so code using m_pEdit tests it for null. A repeated
    // Init refreshes the values above but does not create a second field.
    if (host == nullptr || m_pEdit != nullptr) return;
    m_pEdit = new QLineEdit(host);
    m_pEdit->setObjectName("menu-edit");
    m_pEdit->setFrame(false);
    m_pEdit->setFont(m_hEntryFont);
    m_pEdit->hide();
    // The filter is installed on the field, not the host, because the field has the keyboard focus
    // while a row is edited and would otherwise consume the navigation keys itself.
    m_pEdit->installEventFilter(new CDovMenuEditFilter(this, m_pEdit));
}

void CDovRootMenu2::SetLayout(const CDovRectangle& caption, const CDovRectangle& area,
                              const CDovRectangle& leftIcon, const CDovRectangle& rightIcon,
                              const CDovRectangle& scroll, COLORREF bar, COLORREF captionText,
                              COLORREF entry, COLORREF reversed, COLORREF editBackground) {
    m_rcCaption = caption;
    m_rcArea = area;
    m_rcLeftIcon = leftIcon;
    m_rcRightIcon = rightIcon;
    m_rcScroll = scroll;
    m_crBar = bar;
    m_crCaption = captionText;
    m_crEntry = entry;
    m_crReversed = reversed;
    m_crEditBackground = editBackground;
    // The field gets its colours only here, so Init has to run before SetLayout for the field to
    // match the rows.
    if (m_pEdit != nullptr) {
        QPalette palette = m_pEdit->palette();
        palette.setColor(QPalette::Base, DovColourOf(editBackground));
        palette.setColor(QPalette::Text, DovColourOf(entry));
        m_pEdit->setPalette(palette);
    }
}

void CDovRootMenu2::AddButton(DWORD code, const QImage& image, const QImage& mask,
                              const CDovRectangle& rect) {
    // Indexing creates the entry or reuses the one already under this code, so adding a code twice
    // replaces its picture and rectangle and gives it a new, later order number.
    STButton& button = m_mapButtons[code];
    button.image = mask.isNull() ? image : DovImageFromBitmapMask(image, mask);
    button.rect = rect;
    button.order = m_nButtonOrder++;
}

void CDovRootMenu2::AddIcon(DWORD number, const QImage& normal, const QImage& selected) {
    // Number 0 is of no use here: DrawRow reads it as "this row has no icon" and never looks it
    // up.
    m_mapIcons[number] = STIcons{normal, selected};
}

void CDovRootMenu2::SetScrollBitmaps(const QImage& up, const QImage& down, const QImage& track,
                                     const QImage& upMask, const QImage& downMask,
                                     const QImage& trackMask) {
    // White is transparent in the scroll pictures: their masks are the pictures themselves.
    auto masked = [](const QImage& image, const QImage& mask) {
        if (image.isNull()) return image;
        // The copy needs an alpha channel, since clearing a pixel to 0 below is what makes it
        // transparent.
        QImage copy = image.convertToFormat(QImage::Format_ARGB32);
        const QImage& key = mask.isNull() ? image : mask;
        // The loops stop at the smaller of picture and mask, so pixels the mask does not cover
        // stay as they are. Alpha is ignored in the comparison: 0xFFFFFFFF counts as white,
        // 0xFFFFFFFE does not.
        for (int y = 0; y < copy.height() && y < key.height(); ++y)
            for (int x = 0; x < copy.width() && x < key.width(); ++x)
                if ((key.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) copy.setPixel(x, y, 0);
        return copy;
    };
    m_hScrollUp = masked(up, upMask);
    m_hScrollDown = masked(down, downMask);
    m_hScrollTrack = masked(track, trackMask);
}

void CDovRootMenu2::Resize(int32_t dx, int32_t dy) {
    // dx and dy are changes in size, not new sizes, and are added to the stored rectangles;
    // passing the same change twice applies it twice. The left icon rectangle stays, and with it
    // the row height.
    m_rcCaption.Grow(dx, 0);
    m_rcArea.Grow(dx, dy);
    // The scroll column keeps to the right edge as the window widens.
    m_rcScroll.Offset(dx, 0);
    m_rcScroll.Grow(0, dy);
    m_rcRightIcon.Offset(dx, 0);
    // Buttons follow the bottom edge only and keep their horizontal place.
    for (auto& [code, button] : m_mapButtons)
        button.rect.Offset(0, dy);
    // The open edit field is a separate widget and does not follow the rectangles by itself.
    if (m_pEditing != nullptr) PlaceEdit(m_pEditing);
}

// ---- rows

QRect CDovRootMenu2::RowRect(uint32_t k) const {
    const int32_t rowHeight = m_rcLeftIcon.m_height;
    // k counts from the first visible row, not from the first child. With the area at y 40,
    // spacing 2 and icon height 18, row 3 starts at 40 + 3 * 20 = 100. Nothing here checks that
    // the row fits the area; callers limit k by GetVisibleRows.
    return QRect(m_rcArea.m_x, m_rcArea.m_y + static_cast<int32_t>(k) * (m_nRowSpacing + rowHeight),
                 m_rcArea.m_width, rowHeight);
}

// Walks the rows just as Paint does, so a click finds the row drawn under it. A point in the
// spacing between two rows belongs to neither and gives null.
CDovMenu2* CDovRootMenu2::RowAt(const QPoint& point) {
    const uint32_t rows = GetVisibleRows();
    for (uint32_t k = 0; k < rows; ++k) {
        CDovMenu2* row = m_pCurrent->GetChild(m_pCurrent->m_nFirstVisible + k);
        if (row == nullptr) break;
        if (RowRect(k).contains(point)) return row;
    }
    return nullptr;
}

CKoString CDovRootMenu2::RowText(CDovMenu2* row) {
    const CKoString& label = row->m_cLabel;
    CKoString value = DovMenuShownValue(row);
    CKoString text;
    // While a row is edited its value stands in the edit field, so the text ends at the colon.
    // Label "Name" with value "Bob" gives "Name: Bob", or "Name:" during editing; if one of the
    // two is empty, the other stands alone.
    if (row == m_pEditing)
        text = (!label.IsEmpty() && !value.IsEmpty()) ? label + ":" : label + value + ":";
    else
        text = (!label.IsEmpty() && !value.IsEmpty()) ? label + ": " + value : label + value;
    if (row->Has(MENU_DISPLAYNUMBERED) && row->m_pParent != nullptr) {
        // Numbers run backwards: with five children, index 0 shows "5) " and index 4 shows "1) ".
        // Adding or removing a child therefore renumbers the rows before it.
        CKoString number(static_cast<unsigned>(row->m_pParent->GetChildCount() - row->GetIndex()));
        text = number + ") " + text;
    }
    return text;
}

CKoString CDovRootMenu2::CaptionText() {
    CKoString text =
        m_pCurrent->m_cLabel.IsEmpty() ? m_pCurrent->GetDisplayValue(false) : m_pCurrent->m_cLabel;
    // The caption carries the same number the item has as a row in its parent's list, so the two
    // calculations must stay alike.
    if (m_pCurrent->Has(MENU_DISPLAYNUMBERED) && m_pCurrent->m_pParent != nullptr) {
        CKoString number(
            static_cast<unsigned>(m_pCurrent->m_pParent->GetChildCount() - m_pCurrent->GetIndex()));
        text = number + ") " + text;
    }
    return text;
}

void CDovRootMenu2::PlaceEdit(CDovMenu2* row) {
    if (m_pEdit == nullptr || row->m_pParent == nullptr) return;
    const uint32_t index = row->GetIndex();
    const uint32_t first = row->m_pParent->m_nFirstVisible;
    // Both numbers are unsigned, so for a row scrolled off the top the subtraction below would
    // wrap to a huge row number.
    if (index < first) return;
    QFontMetrics metrics(m_hEntryFont);
    const QString label = QString::fromUtf8((row->m_cLabel + ": ").GetString());
    // The field gets what the label leaves free, but at least the minimum. With area 200, icon 16
    // and label 60 it is 124 wide; with label 120 only 64 remain, so a minimum of 80 wins and the
    // field covers the label's end.
    int width = m_rcArea.m_width - m_rcLeftIcon.m_width - metrics.horizontalAdvance(label);
    if (width < m_nMinEditWidth) width = m_nMinEditWidth;
    const QRect rect = RowRect(index - first);
    m_pEdit->setGeometry(m_rcArea.m_x + m_rcArea.m_width - width, rect.y(), width, rect.height());
}

// ---- painting

void CDovRootMenu2::DrawCentred(QPainter& dest, const CKoString& text) {
    QFontMetrics metrics(m_hMessageFont);
    const QString whole = QString::fromUtf8(text.GetString());
    const QString shown = DovElideMenuText(metrics, whole, m_rcArea.m_width);
    const int width = metrics.horizontalAdvance(shown);
    const int height = metrics.height();
    const int x = m_rcArea.m_x + (m_rcArea.m_width - width) / 2;
    const int y = m_rcArea.m_y + (m_rcArea.m_height - height) / 2;
    // Shortened text is kept whole with its box, so that GetToolTip can show it.
    if (shown != whole)
        m_elidedRows.emplace_back(QRect(m_rcArea.m_x, y, m_rcArea.m_width, height), text);
    dest.setFont(m_hMessageFont);
    dest.setPen(DovColourOf(m_crCaption));
    dest.drawText(QRect(x, y, m_rcArea.m_width, std::max(height, m_rcLeftIcon.m_height)),
                  Qt::AlignLeft | Qt::AlignTop, shown);
}

// Answers from the boxes collected by the last Paint; text that was shown in full has no box and
// gives an empty string.
CKoString CDovRootMenu2::GetToolTip(const QPoint& point) {
    for (const auto& [box, text] : m_elidedRows)
        if (box.contains(point)) return text;
    return CKoString();
}

void CDovRootMenu2::DrawScroll(QPainter& dest) {
    // The up picture's height serves for both arrows, so the down picture must be equally tall to
    // end at the foot of the column.
    const int arrow = m_hScrollUp.height();
    int top = m_rcScroll.m_y + 1;
    int bottom = m_rcScroll.m_y + m_rcScroll.m_height - 1;
    if (m_pCurrent->HasRowsAbove()) {
        dest.drawImage(m_rcScroll.m_x, m_rcScroll.m_y, m_hScrollUp);
        top = m_rcScroll.m_y + arrow;
    }
    if (m_pCurrent->HasRowsBelow()) {
        bottom = m_rcScroll.m_y + m_rcScroll.m_height - arrow;
        dest.drawImage(m_rcScroll.m_x, bottom, m_hScrollDown);
    }
    const int piece = m_hScrollTrack.height();
    // A missing track picture has height 0, and the loop below would then never advance.
    if (piece < 1 || bottom <= top) return;
    // The last piece is pulled up to end exactly at bottom, overlapping the one before. From 10 to
    // 45 with pieces of 10, they start at 10, 20, 30 and 35.
    for (int y = top; y < bottom; y += piece)
        dest.drawImage(m_rcScroll.m_x, std::min(y, bottom - piece), m_hScrollTrack);
}

void CDovRootMenu2::DrawRow(QPainter& dest, CDovMenu2* row, uint32_t k) {
    const QRect box = RowRect(k);
    const bool selected = row == m_pCurrent->m_pSelected;
    const BYTE left = row->GetLeftIcon();
    const BYTE right = row->m_byRightIcon;
    const int leftColumn = m_rcLeftIcon.m_width;
    const int rightColumn = m_rcRightIcon.m_width;
    if (selected) {
        // The selection bar spares an icon column only if the row has an icon there. In a box 200
        // wide at x 0, with a left column of 16 and only a left icon, the bar starts at 16 and is
        // 184 wide.
        const int x = box.x() + (left ? leftColumn : 0);
        const int width = box.width() - (left ? leftColumn : 0) - (right ? rightColumn : 0);
        dest.fillRect(QRect(x, box.y(), width, box.height()), DovColourOf(m_crEntry));
    }
    // Text leaves both icon columns free even in rows without icons, so that all rows line up.
    const QRect textBox(box.x() + leftColumn, box.y(), box.width() - leftColumn - rightColumn,
                        box.height());
    dest.setFont(m_hEntryFont);
    dest.setPen(DovColourOf(selected ? m_crReversed : m_crEntry));
    const QFontMetrics metrics(m_hEntryFont);
    const QString text = QString::fromUtf8(RowText(row).GetString());
    const QString value = QString::fromUtf8(DovMenuShownValue(row).GetString());
    // Label and value are drawn apart only if the row text really ends in ": " and the value. The
    // row being edited and rows lacking a label or value are drawn as one piece.
    const bool labelled = !row->m_cLabel.IsEmpty() && !value.isEmpty() && row != m_pEditing &&
                          text.endsWith(QStringLiteral(": ") + value);
    if (!labelled) {
        const QString shown = DovElideMenuText(metrics, text, textBox.width());
        if (shown != text) m_elidedRows.emplace_back(box, RowText(row));
        dest.drawText(textBox, Qt::AlignLeft | Qt::AlignTop, shown);
    } else {
        // Values end at the right edge, where the edit field of a row opens, so that they
        // stand in one column whatever the labels' lengths.
        const QString label = text.chopped(value.size() + 1);
        const int gap = metrics.horizontalAdvance(QLatin1Char(' '));
        // The value may take what the label leaves, or half the row if that is more, but no more
        // than it needs. In 200 pixels with label 150 and gap 5, a value of 40 gets 40 and the
        // label fits; a value of 120 gets 100, leaving the label 95, so both are shortened.
        const int valueWidth =
            std::min(metrics.horizontalAdvance(value),
                     std::max(textBox.width() / 2,
                              textBox.width() - metrics.horizontalAdvance(label) - gap));
        const QString shownValue = DovElideMenuText(metrics, value, valueWidth);
        const QString shownLabel =
            DovElideMenuText(metrics, label, textBox.width() - valueWidth - gap);
        if (shownValue != value || shownLabel != label)
            m_elidedRows.emplace_back(box, RowText(row));
        dest.drawText(textBox, Qt::AlignLeft | Qt::AlignTop, shownLabel);
        dest.drawText(textBox, Qt::AlignRight | Qt::AlignTop, shownValue);
    }
    auto icon = [&](BYTE number) -> const QImage* {
        auto it = m_mapIcons.find(number);
        // A number the skin gave no picture for draws nothing, though its column is still spared
        // by the selection bar.
        if (it == m_mapIcons.end()) return nullptr;
        return selected ? &it->second.selected : &it->second.normal;
    };
    if (const QImage* image = left ? icon(left) : nullptr)
        dest.drawImage(QRect(box.x(), box.y(), leftColumn, box.height()), *image);
    // QRect::right() is the last pixel inside the box, hence the 1: a box 200 wide at x 0 has
    // right() 199, and an icon 12 wide starts at 188.
    if (const QImage* image = right ? icon(right) : nullptr)
        dest.drawImage(
            QRect(box.right() + 1 - rightColumn, box.y(), rightColumn, m_rcRightIcon.m_height),
            *image);
}

void CDovRootMenu2::Paint(QPainter& dest) {
    dest.save();
    // Emptied on each paint and refilled while drawing, so tool tips match what is on screen now.
    m_elidedRows.clear();
    // Until the menu is ready only the loading text is drawn, and the current menu is not touched.
    if (!m_bReady) {
        DrawCentred(dest, m_cLoadingText);
    } else if (IsAddedMessageShown()) {
        DrawCentred(dest, m_cAddedText);
    } else {
        dest.setFont(m_hCaptionFont);
        dest.setPen(DovColourOf(m_crCaption));
        const QString caption = QString::fromUtf8(CaptionText().GetString());
        const QString shownCaption =
            DovElideMenuText(QFontMetrics(m_hCaptionFont), caption, m_rcCaption.m_width);
        if (shownCaption != caption) m_elidedRows.emplace_back(ToQRect(m_rcCaption), CaptionText());
        dest.drawText(ToQRect(m_rcCaption), Qt::AlignLeft | Qt::AlignTop, shownCaption);
        // Has to come before the scroll column and the rows, as both are drawn from the scroll
        // position.
        m_pCurrent->EnsureSelectionVisible(false);
        DrawScroll(dest);
        auto drawButton = [&](DWORD code) {
            auto it = m_mapButtons.find(code);
            if (it != m_mapButtons.end() && !it->second.image.isNull())
                dest.drawImage(it->second.rect.m_x, it->second.rect.m_y, it->second.image);
        };
        drawButton(eMenuActionUp);
        drawButton(eMenuActionDown);
        // The top menu has no parent to go back to, so its Back button is left out.
        if (m_pCurrent->m_pParent != nullptr) drawButton(eMenuActionBack);
        if (m_pCurrent->CanEnter()) drawButton(eMenuActionSelect);
        // Delete and Add act on the selected row, so neither appears without a selection.
        if (CDovMenu2* row = m_pCurrent->m_pSelected) {
            if (row->CanDelete()) drawButton(eMenuActionDelete);
            if (row->Has(MENU_ADD)) drawButton(eMenuActionAdd);
        }
        const uint32_t rows = GetVisibleRows();
        for (uint32_t k = 0; k < rows; ++k) {
            CDovMenu2* row = m_pCurrent->GetChild(m_pCurrent->m_nFirstVisible + k);
            if (row == nullptr) break;
            DrawRow(dest, row, k);
        }
    }
    // Gives the caller's painter back its own font and pen, which the drawing methods change
    // freely.
    dest.restore();
}
