// The menu view's behaviour: showing menus, moving the selection by keys, buttons, wheel and
// type-ahead, the held-button repeat, and editing a row's value in the edit field.
#include "DovMenuRoot.h"

#include "KoAlloc.h"

#include <QLineEdit>
#include <QTimer>

#include <algorithm>

// The last row needs no spacing after it, so one row is set aside and added back. An area of 100
// with rows of 20 and spacing 5 gives 80 / 25 + 1 = 4. Before layout the row height is 0 and so is
// the result, which callers must expect.
uint32_t CDovRootMenu2::GetVisibleRows() const {
    const int32_t rowHeight = m_rcLeftIcon.m_height;
    if (rowHeight < 1) return 0;
    const int32_t rows = (m_rcArea.m_height - rowHeight) / (m_nRowSpacing + rowHeight) + 1;
    return rows < 1 ? 0 : static_cast<uint32_t>(rows);
}

// Makes menu the one on display; null stands for the root. Does nothing when that menu is already
// shown.
void CDovRootMenu2::ShowMenu(CDovMenu2* menu) {
    if (!m_bReady) return;
    if (menu == nullptr) menu = this;
    if (menu == m_pCurrent) return;
    // Commits while m_pCurrent is still the old menu, because SetValue compares an item's parent
    // with it. The commit may itself show another menu, so m_pCurrent is read afresh below.
    CommitEdit();
    if (m_pSink == nullptr) return;
    // Leaving a modified boundary item is reported once, when the new menu lies outside it.
    CDovMenu2* boundary = m_pCurrent->FindOutermostWithFlag(MENU_BOUNDRY);
    if (boundary != nullptr && boundary->Has(MENU_MODIFIED)) {
        bool inside = false;
        for (CDovMenu2* p = menu; p != nullptr; p = p->m_pParent)
            inside = inside || p == boundary;
        if (!inside) {
            // Cleared before the callback, so a menu change made from inside it does not report
            // the boundary again.
            boundary->m_dwFlags &= ~MENU_MODIFIED;
            m_pSink->NotifyMenuBoundaryChanged(boundary);
        }
    }
    m_pCurrent = menu;
    // Gives the menu a selection if it has none, which AutoEdit needs.
    menu->EnsureSelectionVisible(false);
    // Reloading comes before AutoEdit so that the edit field starts from the fresh value.
    if (menu->Has(MENU_RELOAD)) menu->ReloadOwnSetting();
    for (CDovMenu2* child : menu->GetChildren())
        if (child->Has(MENU_RELOAD)) child->ReloadOwnSetting();
    AutoEdit();
    m_pSink->NotifyMenuRepaint();
}

// Moves the cursor and opens the edit field if the row takes typed input. A null row means there
// is nowhere to go, as at the end of a list without wrapping, and is ignored.
void CDovRootMenu2::SelectRow(CDovMenu2* row) {
    if (row == nullptr) return;
    row->Select();
    AutoEdit();
}

// Keeps the edit field in step with the selection: a row already being edited is left alone, any
// other edit is committed, and the field opens if the selected row is an editable leaf. The
// selection is asked for again after the commit, because a commit into a template can change it.
void CDovRootMenu2::AutoEdit() {
    CDovMenu2* row = m_pCurrent->m_pSelected;
    if (row == nullptr || row == m_pEditing) return;
    CommitEdit();
    if (m_pCurrent->IsSelectedEditableLeaf()) m_pCurrent->Enter();
}

void CDovRootMenu2::Back() {
    if (!m_bReady) return;
    CDovMenu2* parent = m_pCurrent->m_pParent;
    // Puts the parent's cursor on the menu being left, so the user returns to the row they came
    // from. At the root there is no parent, and both this call and ShowMenu do nothing.
    m_pCurrent->Select();
    ShowMenu(parent);
}

// With no selection it starts at the first child, and Down starts at the last. Wrapping applies
// only when a selected row has no neighbour in that direction.
void CDovRootMenu2::Up(bool wrap) {
    if (!m_bReady) return;
    CDovMenu2* row = m_pCurrent->m_pSelected;
    CDovMenu2* target = row ? row->GetPrevSibling() : m_pCurrent->GetFirstChild();
    if (target == nullptr && row != nullptr && wrap) target = m_pCurrent->GetLastChild();
    SelectRow(target);
}

void CDovRootMenu2::Down(bool wrap) {
    if (!m_bReady) return;
    CDovMenu2* row = m_pCurrent->m_pSelected;
    CDovMenu2* target = row ? row->GetNextSibling() : m_pCurrent->GetLastChild();
    if (target == nullptr && row != nullptr && wrap) target = m_pCurrent->GetFirstChild();
    SelectRow(target);
}

void CDovRootMenu2::FirstRow() {
    if (m_bReady) SelectRow(m_pCurrent->GetFirstChild());
}

void CDovRootMenu2::LastRow() {
    if (m_bReady) SelectRow(m_pCurrent->GetLastChild());
}

// Moves by one row less than a page, so one row of context remains: with 5 visible rows, index 9
// goes to 5. It stops at the first row without wrapping.
void CDovRootMenu2::PageUp() {
    const uint32_t rows = GetVisibleRows();
    CDovMenu2* row = m_pCurrent->m_pSelected;
    if (!m_bReady || rows == 0 || row == nullptr) return;
    for (uint32_t i = 1; i < rows && row->GetPrevSibling() != nullptr; ++i)
        row = row->GetPrevSibling();
    SelectRow(row);
}

void CDovRootMenu2::PageDown() {
    const uint32_t rows = GetVisibleRows();
    CDovMenu2* row = m_pCurrent->m_pSelected;
    if (!m_bReady || rows == 0 || row == nullptr) return;
    for (uint32_t i = 1; i < rows && row->GetNextSibling() != nullptr; ++i)
        row = row->GetNextSibling();
    SelectRow(row);
}

// Walks the whole tree in pre-order, not just the shown menu. Stepping back from the root's first
// row reaches the root itself, which has no parent, so the root menu is shown.
void CDovRootMenu2::TabBackward() {
    if (!m_bReady) return;
    m_pCurrent->Select();
    CDovMenu2* from = m_pCurrent->m_pSelected ? m_pCurrent->m_pSelected : m_pCurrent;
    CDovMenu2* item = from->GetPrevItem();
    if (item == nullptr || item->m_pParent == nullptr) {
        ShowMenu(nullptr);
        return;
    }
    // The menu must be shown before the row is selected, because AutoEdit works on the current
    // menu's selection.
    ShowMenu(item->m_pParent);
    SelectRow(item);
}

// The counterpart of TabBackward: a selected row with children leads into its submenu, and a last
// row leads on to the next item further up. After the last item of the tree it starts again at the
// root's first row.
void CDovRootMenu2::TabForward() {
    if (!m_bReady) return;
    m_pCurrent->Select();
    m_pCurrent->EnsureSelectionVisible(false);
    CDovMenu2* from = m_pCurrent->m_pSelected ? m_pCurrent->m_pSelected : m_pCurrent;
    CDovMenu2* item = from->GetNextItem();
    if (item == nullptr) {
        ShowMenu(nullptr);
        SelectRow(GetFirstChild());
        return;
    }
    ShowMenu(item->m_pParent);
    SelectRow(item);
}

void CDovRootMenu2::DeleteRow() {
    CDovMenu2* row = m_pCurrent->m_pSelected;
    if (!m_bReady || row == nullptr || !row->CanDelete()) return;
    // The edit is dropped, not committed: its text would go to a row about to be deleted, and
    // m_pEditing would be left dangling.
    if (m_pEditing == row) CancelEdit();
    CDovMenu2* next = row->GetNextSibling();
    // Prefers the row below, and the one above only for the last row. Set before RemoveFromParent,
    // which would otherwise choose the previous sibling.
    m_pCurrent->m_pSelected = next ? next : row->GetPrevSibling();
    row->RemoveFromParent();
    m_pCurrent->EnsureSelectionVisible(false);
    delete row;
    AutoEdit();
}

// The sink does the adding; this only asks for it and starts the "added" message. While that
// message shows, key presses, typed characters and button presses are ignored, and Tick ends it.
void CDovRootMenu2::AddRow() {
    CDovMenu2* row = m_pCurrent->m_pSelected;
    if (!m_bReady || row == nullptr || !row->Has(MENU_ADD) || m_pSink == nullptr) return;
    m_pSink->NotifyMenuAdd(row);
    // m_pfnClock replaces the system tick count when it is set; the time passed to Tick must come
    // from the same clock.
    m_qwAddedMessageTick = m_pfnClock ? m_pfnClock() : KoGetTickCount64();
    m_pSink->NotifyMenuRepaint();
}

bool CDovRootMenu2::CanCall() {
    if (!m_bReady) return false;
    // The search starts at the selected row, or at the menu itself when it is empty, and climbs to
    // the nearest command item with the filter "call". Call repeats it to get the item.
    CDovMenu2* from = m_pCurrent->m_pSelected ? m_pCurrent->m_pSelected : m_pCurrent;
    return from->FindUpCommandByFilter("call") != nullptr;
}

void CDovRootMenu2::Call() {
    if (!CanCall() || m_pSink == nullptr) return;
    CDovMenu2* from = m_pCurrent->m_pSelected ? m_pCurrent->m_pSelected : m_pCurrent;
    m_pSink->NotifyMenuCall(from->FindUpCommandByFilter("call"));
}

void CDovRootMenu2::ShowProxyMenu() {
    // If no item has this filter the lookup gives null, and ShowMenu then shows the root.
    if (m_bReady) ShowMenu(FindByCommandFilter("proxy"));
}

void CDovRootMenu2::ShowPhoneBook() {
    if (m_bReady) ShowMenu(FindByCommandFilter("phonebook"));
}

// Shared by the on-screen buttons and the repeat in Tick. fromMouse turns off wrapping and starts
// the repeat, so a held button comes to rest at the end of the list.
void CDovRootMenu2::DoAction(DWORD code, bool fromMouse) {
    switch (code) {
    case eMenuActionSelect:
        if (m_pCurrent->m_pSelected != nullptr && m_pCurrent->CanEnter()) m_pCurrent->Enter();
        break;
    case eMenuActionBack:
        Back();
        break;
    case eMenuActionDelete:
        DeleteRow();
        break;
    case eMenuActionAdd:
        AddRow();
        break;
    case eMenuActionCall:
        Call();
        break;
    case eMenuActionUp:
    case eMenuActionDown:
        // From the on-screen buttons the selection stops at the ends and repeats while held.
        if (code == eMenuActionUp)
            Up(!fromMouse);
        else
            Down(!fromMouse);
        if (fromMouse) StartRepeat(code);
        break;
    case eMenuActionHome:
        FirstRow();
        break;
    case eMenuActionEnd:
        LastRow();
        break;
    case eMenuActionTabBackward:
        TabBackward();
        break;
    case eMenuActionTabForward:
        TabForward();
        break;
    default:
        break;
    }
}

// ---- repeat of a held button

void CDovRootMenu2::StartRepeat(DWORD code) {
    // Tick calls DoAction again with fromMouse set, which leads back here; this test keeps the
    // running timer instead of creating a second one.
    if (m_bButtonDown) return;
    m_bButtonDown = true;
    m_qwButtonTick = m_pfnClock ? m_pfnClock() : KoGetTickCount64();
    m_bRepeating = false;
    m_dwButtonAction = code;
    if (m_hWndHost != nullptr) {
        auto* timer = new QTimer(m_hWndHost);
        timer->setObjectName("menu-repeat");
        // The shorter wait is used so that Tick can time both. With waits of 500 and 100, the
        // timer fires every 100 ms and Tick holds back the first repeat until more than 500 ms
        // have passed.
        const DWORD interval = std::min(m_dwRepeatMs, m_dwFirstRepeatMs);
        QObject::connect(timer, &QTimer::timeout, timer, [this] { OnTimer(); });
        timer->start(static_cast<int>(interval));
        // A nonzero id also tells StopRepeat that there is a timer to remove and a mouse grab to
        // release.
        m_uRepeatTimer = timer->timerId();
        // With the mouse grabbed, the host still receives the release when the pointer has left
        // it, so the repeat can end.
        m_hWndHost->grabMouse();
    }
}

// Can be called when nothing is held. The timer goes through deleteLater, so it is not destroyed
// in the middle of its own timeout; a late timeout finds m_bButtonDown false and repeats nothing.
void CDovRootMenu2::StopRepeat() {
    if (m_hWndHost != nullptr && m_uRepeatTimer != 0) {
        if (auto* timer = m_hWndHost->findChild<QTimer*>("menu-repeat")) timer->deleteLater();
        m_hWndHost->releaseMouse();
    }
    m_uRepeatTimer = 0;
    m_bButtonDown = false;
    m_qwButtonTick = 0;
    m_bRepeating = false;
    m_dwButtonAction = 0;
}

void CDovRootMenu2::OnTimer() {
    Tick(m_pfnClock ? m_pfnClock() : KoGetTickCount64());
}

// Does three independent jobs: the focus put off by OnActivate, the end of the "added" message,
// and the repeat of a held button.
void CDovRootMenu2::Tick(uint64_t now) {
    if (m_bFocusEdit) {
        // Cleared even when no row is being edited, so an old activation cannot pull focus into a
        // field opened later.
        m_bFocusEdit = false;
        if (m_pEditing != nullptr && m_pEdit != nullptr) {
            m_pEdit->setFocus();
            if (m_pSink) m_pSink->NotifyMenuRepaint();
        }
    }
    if (m_qwAddedMessageTick != 0 && now - m_qwAddedMessageTick > m_dwAddedMessageMs) {
        m_qwAddedMessageTick = 0;
        if (m_pSink) m_pSink->NotifyMenuRepaint();
    }
    if (m_bButtonDown) {
        // The first repeat has its own wait; m_bRepeating switches to the other one after it.
        const uint64_t wait = m_bRepeating ? m_dwRepeatMs : m_dwFirstRepeatMs;
        if (now - m_qwButtonTick > wait) {
            DoAction(m_dwButtonAction, true);
            m_qwButtonTick = now;
            m_bRepeating = true;
        }
    }
}

// ---- input

bool CDovRootMenu2::OnLButtonDown(const QPoint& point) {
    if (!m_bReady) return false;
    // Ends a hold whose release never arrived, since StartRepeat would otherwise ignore the new
    // press.
    StopRepeat();
    if (IsAddedMessageShown()) return false;
    // Buttons in the order they were added.
    std::map<uint32_t, DWORD> byOrder;
    for (const auto& [code, button] : m_mapButtons)
        byOrder[button.order] = code;
    for (const auto& [order, code] : byOrder) {
        // The first hit ends the search, so where buttons overlap the one added first gets the
        // press.
        if (m_mapButtons[code].rect.Contains(point.x(), point.y())) {
            DoAction(code, true);
            return false;
        }
    }
    CDovMenu2* row = RowAt(point);
    if (row == nullptr) return false;
    SelectRow(row);
    return true;
}

bool CDovRootMenu2::OnLButtonUp(const QPoint&) {
    StopRepeat();
    return m_bReady;
}

// A double click on a button counts as one more press of it. On a row it enters the row, except
// when that row is being edited, where the open field and its text are kept.
void CDovRootMenu2::OnDoubleClick(const QPoint& point) {
    if (!m_bReady) return;
    StopRepeat();
    for (const auto& [code, button] : m_mapButtons) {
        if (button.rect.Contains(point.x(), point.y())) {
            DoAction(code, true);
            return;
        }
    }
    CDovMenu2* row = RowAt(point);
    if (row == nullptr) return;
    if (row == m_pEditing) {
        row->Select();
        return;
    }
    // Select and not SelectRow: the row is entered below, so AutoEdit must not act on it first.
    row->Select();
    if (row->m_pParent != nullptr && row->m_pParent->CanEnter()) row->m_pParent->Enter();
}

// Moves one row per event, whatever the size of delta, and does not wrap.
void CDovRootMenu2::OnMouseWheel(int delta) {
    if (!m_bReady) return;
    if (delta > 0)
        Up(false);
    else
        Down(false);
}

void CDovRootMenu2::OnActivate(bool active, bool minimized) {
    // Only leaves a request; the next Tick moves the focus if a row is being edited.
    if (active && !minimized) m_bFocusEdit = true;
}

// Keys for the menu itself; OnEditKey is the counterpart for the edit field. Returns true when the
// key was used, and any key also ends a held-button repeat.
bool CDovRootMenu2::OnKeyDown(DWORD key, DWORD modifiers) {
    if (!m_bReady || IsAddedMessageShown()) return false;
    StopRepeat();
    switch (key) {
    case kDovVKTab:
        if (modifiers & kDovModShift)
            TabBackward();
        else
            TabForward();
        return true;
    case kDovVKReturn:
    case kDovVKSpace:
    case kDovVKRight:
        if (m_pCurrent->CanEnter()) {
            m_pCurrent->Select();
            // An editable leaf gets its field from AutoEdit when it is selected, so these keys
            // enter only the other kinds of row.
            if (!m_pCurrent->IsSelectedEditableLeaf()) m_pCurrent->Enter();
        }
        return true;
    case kDovVKEscape:
    case kDovVKLeft:
        Back();
        return true;
    case kDovVKPrior:
        PageUp();
        return true;
    case kDovVKNext:
        PageDown();
        return true;
    case kDovVKHome:
        FirstRow();
        return true;
    case kDovVKEnd:
        LastRow();
        return true;
    case kDovVKUp:
        Up(true);
        return true;
    case kDovVKDown:
        Down(true);
        return true;
    case kDovVKInsert:
        AddRow();
        return true;
    case kDovVKDelete:
        DeleteRow();
        return true;
    default:
        return false;
    }
}

// Type-ahead by first letter, ignoring case, for ASCII only. The search starts at the top each
// time: with rows "Add" and "Account", typing "a" again stays on "Add". Rows without a label are
// matched by their displayed value.
bool CDovRootMenu2::OnChar(DWORD code) {
    if (!m_bReady || IsAddedMessageShown()) return true;
    if (code == 0 || code > 0x7F) return true;
    const char typed = KoAsciiToLower(static_cast<char>(code));
    for (CDovMenu2* row : m_pCurrent->GetChildren()) {
        CKoString text = row->m_cLabel.IsEmpty() ? row->GetDisplayValue(false) : row->m_cLabel;
        if (!text.IsEmpty() && KoAsciiToLower(text.GetString()[0]) == typed) {
            SelectRow(row);
            break;
        }
    }
    return true;
}

// Takes only the keys that leave the row or end the edit. For others, such as Left, Home or
// Delete, it returns false, because they have a meaning inside the text. Escape here drops the
// typed text and does not go back a menu.
bool CDovRootMenu2::OnEditKey(DWORD key, DWORD modifiers) {
    switch (key) {
    case kDovVKTab:
        if (modifiers & kDovModShift)
            TabBackward();
        else
            TabForward();
        return true;
    case kDovVKReturn:
        CommitEdit();
        return true;
    case kDovVKEscape:
        CancelEdit();
        return true;
    case kDovVKPrior:
        PageUp();
        return true;
    case kDovVKNext:
        PageDown();
        return true;
    case kDovVKUp:
        Up(true);
        return true;
    case kDovVKDown:
        Down(true);
        return true;
    default:
        return false;
    }
}

// ---- editing

void CDovRootMenu2::StartEdit(CDovMenu2* row) {
    if (!m_bReady || row == nullptr || m_pEdit == nullptr || row == m_pEditing ||
        row->m_pParent == nullptr)
        return;
    ShowMenu(row->m_pParent);
    row->Select();
    // Set after Select, which commits the previous row's text and needs m_pEditing to name that
    // row until then.
    m_pEditing = row;
    m_pEdit->setEchoMode(row->Has(MENU_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
    if (row->GetIndex() < row->m_pParent->m_nFirstVisible) return;
    PlaceEdit(row);
    // Kept so that CommitEdit can tell whether anything changed. It is trimmed as the typed text
    // will be, and a password is loaded in full because the mask would otherwise be taken for the
    // value.
    m_cEditStartText = DovTrimMenuText(row->GetDisplayValue(true));
    m_pEdit->setText(QString::fromUtf8(m_cEditStartText.GetString()));
    m_pEdit->show();
    if (m_hWndHost != nullptr && m_hWndHost->isVisible()) m_pEdit->setFocus();
    if (row->Has(MENU_EDITSELECT))
        m_pEdit->selectAll();
    else
        m_pEdit->end(false);
}

// Closes the field and passes its text to the row if it differs from the start text. An unchanged
// text never reaches SetValue, so just passing over a template row makes no copy of it.
void CDovRootMenu2::CommitEdit() {
    if (!m_bReady || m_pEditing == nullptr) return;
    CDovMenu2* row = m_pEditing;
    CKoString text;
    if (m_pEdit != nullptr) {
        text = CKoString(m_pEdit->text().toUtf8().constData());
        m_pEdit->hide();
    }
    // Cleared before SetValue, which may select rows and show menus; the nested CommitEdit calls
    // then find nothing to commit and return.
    m_pEditing = nullptr;
    if (m_pSink) m_pSink->NotifyMenuRepaint();
    text = DovTrimMenuText(text);
    if (text.Compare(m_cEditStartText) != 0 && row->Has(MENU_EDIT)) row->SetValue(text);
}

void CDovRootMenu2::CancelEdit() {
    if (m_pEdit != nullptr) m_pEdit->hide();
    m_pEditing = nullptr;
}
