// CDovMenu2: the tree's shape and lookups, the item states the view asks about, and the
// value rules (clamping, choices, templates, pushed values and icons, boundary marks).
#include "DovMenuTree.h"

#include "DovMenuRoot.h"
#include "DovSettings.h"
#include "KoNumeric.h"

namespace {

// One word of a definition's flag list and the bit it sets. MENU_MODIFIED has no entry in the
// table below, so flag words cannot set it; SetValue does that at run time.
struct STFlagWord {
    const char* word;
    DWORD bit;
};
// Searched in this order; words compare case-sensitively.
constexpr STFlagWord kFlagWords[] = {
    {"dword", MENU_DWORD},
    {"string", MENU_STRING},
    {"password", MENU_PASSWORD},
    {"edit", MENU_EDIT},
    {"add", MENU_ADD},
    {"delete", MENU_DELETE},
    {"command", MENU_COMMAND},
    {"parentmatch", MENU_PARENTMATCH},
    {"checked", MENU_CHECKED},
    {"childmatch", MENU_CHILDMATCH},
    {"editselect", MENU_EDITSELECT},
    {"new", MENU_NEW},
    {"pushtype", MENU_PUSHTYPE},
    {"pushstop", MENU_PUSHSTOP},
    {"pushvalue", MENU_PUSHVALUE},
    {"boundry", MENU_BOUNDRY},
    {"nowin32", MENU_NOWIN32},
    {"noce", MENU_NOCE},
    {"nomac", MENU_NOMAC},
    {"nolinux", MENU_NOLINUX},
    {"displayproxy", MENU_DISPLAYPROXY},
    {"displayphone", MENU_DISPLAYPHONE},
    {"displaynumbered", MENU_DISPLAYNUMBERED},
    {"reload", MENU_RELOAD},
    {"nostore", MENU_NOSTORE},
    {"filter", MENU_FILTER},
};

} // namespace

// Works on a copy because the argument is const. Carriage returns are not in the trimmed set and
// stay in the text.
CKoString DovTrimMenuText(const CKoString& text) {
    CKoString copy(text);
    copy.TrimLeft(" \n\t", false);
    copy.TrimRight(" \n\t", false);
    return copy;
}

// Cuts the list at its commas and ORs in the bit of each known word. For "dword, edit" the first
// pass takes "dword" (0x01), the second starts at 6, finds no comma and takes " edit", trimmed to
// "edit" (0x10), which gives 0x11.
DWORD DovParseMenuFlags(const CKoString& words) {
    DWORD flags = 0;
    int start = 0;
    const int length = words.GetLength();
    // The test is <= so that a list ending in a comma gets one more pass; that pass sees an empty
    // word, which matches no entry.
    while (start <= length) {
        int comma = words.Find(start, ',');
        int end = comma < 0 ? length : comma;
        CKoString word = DovTrimMenuText(words.Mid(start, end - start));
        for (const STFlagWord& entry : kFlagWords) {
            if (word == entry.word) {
                flags |= entry.bit;
                break;
            }
        }
        if (comma < 0) break;
        start = comma + 1;
    }
    return flags;
}

// The type is unsigned, so one upper bound is enough. Type 2 gives 9; since the lowest icon is 7,
// a result of 0 can only mean "no icon".
BYTE MenuIconForPhoneType(DWORD type) {
    return type <= 5 ? static_cast<BYTE>(7 + type) : 0;
}

// Deletes the whole subtree, as each child's destructor does the same for its own children. The
// item does not unlink itself, so take it out with RemoveFromParent before deleting it, or the
// parent keeps a dangling pointer.
CDovMenu2::~CDovMenu2() {
    for (CDovMenu2* child : m_lChildren)
        delete child;
    m_lChildren.RemoveAll();
}

// Looked up through the parents on each call instead of being stored, so an item that is moved or
// detached never keeps an old sink.
IDovMenu2Sink* CDovMenu2::GetMenuSink() {
    CDovRootMenu2* root = GetRootMenu();
    return root ? root->GetMenuSink() : nullptr;
}

void CDovMenu2::ReloadSettings() {
    ReloadOwnSetting();
    for (CDovMenu2* child : m_lChildren)
        child->ReloadSettings();
}

// Assigns the fields directly instead of going through SetValue: limits and step are not applied,
// nothing is written back and the sink is not told. When several type bits are set, dword comes
// before string and string before password.
void CDovMenu2::ReloadOwnSetting() {
    if (m_cIniSetting.IsEmpty()) return;
    if (Has(MENU_DWORD)) {
        m_dwValue =
            static_cast<DWORD>(DovGetSettingInt(m_cIniSetting, static_cast<int32_t>(m_dwValue)));
    } else if (Has(MENU_STRING)) {
        m_cValue = DovGetSetting(m_cIniSetting, m_cValue);
    } else if (Has(MENU_PASSWORD)) {
        m_cValue = DovGetPasswordSetting(m_cIniSetting, m_cValue);
    }
}

// ---- tree shape

void CDovMenu2::LinkChild(CDovMenu2* child, TPosition position) {
    child->m_pParent = this;
    child->m_posInParent = position;
}

// Runs after LinkChild, because Repaint finds the root and the shown menu through the parent
// pointer. An insertion ahead of the selected row shifts its index, so the scroll position is
// checked again; the first child of an empty menu also becomes its selection here.
void CDovMenu2::ChildAdded(CDovMenu2* child) {
    child->Repaint();
    EnsureSelectionVisible(false);
}

void CDovMenu2::AddHead(CDovMenu2* child) {
    LinkChild(child, m_lChildren.AddHead(child));
    ChildAdded(child);
}

void CDovMenu2::AddTail(CDovMenu2* child) {
    LinkChild(child, m_lChildren.AddTail(child));
    ChildAdded(child);
}

// Relies on the children being in label order already, since it stops at the first greater label.
// Equal labels are passed over (<= 0), so a new "b" put into a, b, c lands after the existing "b".
void CDovMenu2::InsertSorted(CDovMenu2* child) {
    TPosition position = m_lChildren.GetHeadPosition();
    while (position != nullptr && position->data->m_cLabel.Compare(child->m_cLabel) <= 0)
        position = position->pNext;
    if (position == nullptr)
        LinkChild(child, m_lChildren.AddTail(child));
    else
        LinkChild(child, m_lChildren.InsertBefore(position, child));
    ChildAdded(child);
}

void CDovMenu2::RemoveFromParent() {
    CDovMenu2* parent = m_pParent;
    if (parent == nullptr) return;
    // Must come before RemoveAt, because GetPrevSibling reads this item's list node. Removing the
    // first child leaves null here, and EnsureSelectionVisible below then selects the new first
    // child.
    if (parent->m_pSelected == this) parent->m_pSelected = GetPrevSibling();
    parent->m_lChildren.RemoveAt(m_posInParent);
    m_pParent = nullptr;
    m_posInParent = nullptr;
    parent->EnsureSelectionVisible(false);
    // The parent is asked to repaint because the item itself has lost its way to the root.
    parent->Repaint();
}

// Counts list nodes from the head, so the cost grows with the position. A result of 0 means either
// the first child or no parent.
uint32_t CDovMenu2::GetIndex() const {
    if (m_pParent == nullptr) return 0;
    uint32_t index = 0;
    for (TPosition p = m_pParent->m_lChildren.GetHeadPosition(); p != nullptr; p = p->pNext) {
        if (p == m_posInParent) return index;
        ++index;
    }
    return 0;
}

// Returns null when index is not below the child count; SetValue relies on this when the
// remembered row does not exist in the copy's menu.
CDovMenu2* CDovMenu2::GetChild(uint32_t index) const {
    uint32_t i = 0;
    for (CDovMenu2* child : m_lChildren)
        if (i++ == index) return child;
    return nullptr;
}

CDovMenu2* CDovMenu2::GetPrevSibling() const {
    return (m_posInParent && m_posInParent->pPrev) ? m_posInParent->pPrev->data : nullptr;
}

CDovMenu2* CDovMenu2::GetNextSibling() const {
    return (m_posInParent && m_posInParent->pNext) ? m_posInParent->pNext->data : nullptr;
}

// The item before this one is the deepest last descendant of the previous sibling, or the parent
// when there is no such sibling. With A holding A1 and A2, and B after A, the item before B is A2
// and the item before A1 is A.
CDovMenu2* CDovMenu2::GetPrevItem() const {
    CDovMenu2* previous = GetPrevSibling();
    if (previous == nullptr) return m_pParent;
    while (previous->GetLastChild() != nullptr)
        previous = previous->GetLastChild();
    return previous;
}

// Goes down to the first child if there is one, otherwise climbs until some ancestor has a next
// sibling. From A2, the last child of A, it climbs to A and returns B; after the last item of the
// tree it returns null.
CDovMenu2* CDovMenu2::GetNextItem() const {
    if (CDovMenu2* first = GetFirstChild()) return first;
    for (const CDovMenu2* item = this; item != nullptr; item = item->m_pParent)
        if (CDovMenu2* next = item->GetNextSibling()) return next;
    return nullptr;
}

// ---- lookups

CDovMenu2* CDovMenu2::FindBySection(const CKoString& section) {
    if (m_cSection.Compare(section) == 0) return this;
    for (CDovMenu2* child : m_lChildren)
        if (CDovMenu2* found = child->FindBySection(section)) return found;
    return nullptr;
}

CDovMenu2* CDovMenu2::FindByCommandFilter(const CKoString& filter) {
    if (m_cCommandFilter.Compare(filter) == 0) return this;
    for (CDovMenu2* child : m_lChildren)
        if (CDovMenu2* found = child->FindByCommandFilter(filter)) return found;
    return nullptr;
}

// The nearest match wins, and the item itself is tested first.
CDovMenu2* CDovMenu2::FindUpByCommandFilter(const CKoString& filter) {
    for (CDovMenu2* item = this; item != nullptr; item = item->m_pParent)
        if (item->m_cCommandFilter.Compare(filter, true) == 0) return item;
    return nullptr;
}

CDovMenu2* CDovMenu2::FindUpCommandByFilter(const CKoString& filter) {
    for (CDovMenu2* item = this; item != nullptr; item = item->m_pParent)
        if (item->Has(MENU_COMMAND) && item->m_cCommandFilter.Compare(filter, true) == 0)
            return item;
    return nullptr;
}

// Keeps climbing after a hit and overwrites it, so of two nested templates or boundaries the outer
// one is returned.
CDovMenu2* CDovMenu2::FindOutermostWithFlag(DWORD flag) {
    CDovMenu2* found = nullptr;
    for (CDovMenu2* item = this; item != nullptr; item = item->m_pParent)
        if (item->Has(flag)) found = item;
    return found;
}

// The topmost item is cast only after IsRootMenu confirms it. In a detached subtree, such as a
// clone not yet added, the top is an ordinary item and the result is null, so callers must test
// it.
CDovRootMenu2* CDovMenu2::GetRootMenu() {
    CDovMenu2* item = this;
    while (item->m_pParent != nullptr)
        item = item->m_pParent;
    return item->IsRootMenu() ? static_cast<CDovRootMenu2*>(item) : nullptr;
}

// ---- state

bool CDovMenu2::IsEditable() const {
    if (!Has(MENU_EDIT)) return false;
    return m_cIniSetting.IsEmpty() || !DovIsSettingPermanent(m_cIniSetting);
}

// Asks about the selected row, not about this item. The conditions mirror the branches of Enter:
// open a submenu, edit, run a command or take a choice.
bool CDovMenu2::CanEnter() const {
    const CDovMenu2* row = m_pSelected;
    if (row == nullptr) return false;
    return row->GetChildCount() != 0 || row->IsEditable() ||
           row->Has(MENU_COMMAND | MENU_PARENTMATCH);
}

// True for the rows whose value is typed into the edit field; AutoEdit uses it to open the field
// as soon as such a row is selected. CanEnter must be tested first, since it also rules out a null
// row.
bool CDovMenu2::IsSelectedEditableLeaf() const {
    const CDovMenu2* row = m_pSelected;
    if (!CanEnter() || row->GetChildCount() != 0) return false;
    if (row->Has(MENU_COMMAND | MENU_PARENTMATCH) || !row->IsEditable()) return false;
    return row->Has(MENU_DWORD | MENU_STRING | MENU_PASSWORD);
}

// A template and everything inside it must stay, because SetValue clones it to make new entries.
// Its copies lose MENU_NEW and can be deleted.
bool CDovMenu2::CanDelete() const {
    if (!Has(MENU_DELETE) || Has(MENU_NEW)) return false;
    for (const CDovMenu2* item = m_pParent; item != nullptr; item = item->m_pParent)
        if (item->Has(MENU_NEW)) return false;
    return true;
}

bool CDovMenu2::HasRowsBelow() const {
    const CDovRootMenu2* root = const_cast<CDovMenu2*>(this)->GetRootMenu();
    const uint32_t rows = root ? root->GetVisibleRows() : 0;
    // The first comparison keeps the unsigned subtraction from wrapping. With 10 children, 5
    // visible rows and first row 4, 6 > 5 means more rows below; with first row 5, 5 > 5 is false.
    return GetChildCount() > m_nFirstVisible && GetChildCount() - m_nFirstVisible > rows;
}

// ---- selection and display

void CDovMenu2::Repaint() {
    CDovRootMenu2* root = GetRootMenu();
    // Until the tree is ready it belongs to the loader thread, which must not reach the
    // windows; the root repaints once it becomes ready.
    if (root == nullptr || !root->IsReady() || root->GetMenuSink() == nullptr) return;
    CDovMenu2* current = root->GetCurrent();
    if (this == current || m_pParent == current) root->GetMenuSink()->NotifyMenuRepaint();
}

// Changes the parent's selection without opening the edit field; the root's SelectRow adds that.
// The selection is set before CommitEdit on purpose, since SetValue reads it to learn which row
// the user moved to. If this row is the one being edited, the edit goes on undisturbed.
void CDovMenu2::Select() {
    CDovMenu2* parent = m_pParent;
    if (parent == nullptr) return;
    parent->m_pSelected = this;
    parent->EnsureSelectionVisible(false);
    CDovRootMenu2* root = GetRootMenu();
    if (root != nullptr && root->GetCurrent() == parent && root->GetEditing() != this)
        root->CommitEdit();
    Repaint();
}

// Repairs the selection and scroll position after children or layout change, moving as little as
// possible. With 5 visible rows and first row 0, selecting index 7 sets the first row to 7 - 5 + 1
// = 3, so rows 3 to 7 show; selecting index 2 next sets it to 2.
void CDovMenu2::EnsureSelectionVisible(bool recurse) {
    if (GetChildCount() == 0) {
        m_pSelected = nullptr;
        m_nFirstVisible = 0;
    } else {
        if (m_pSelected == nullptr) m_pSelected = GetFirstChild();
        CDovRootMenu2* root = GetRootMenu();
        if (root == nullptr) {
            m_nFirstVisible = 0;
        } else {
            const uint32_t index = m_pSelected->GetIndex();
            const uint32_t rows = root->GetVisibleRows();
            const uint32_t before = m_nFirstVisible;
            // With no rows laid out yet the first visible row goes just past the selection.
            if (index >= m_nFirstVisible + rows) m_nFirstVisible = index - rows + 1;
            // Also settles the case of no visible rows: for index 4 the step above gives 5, and
            // this one brings it back to 4.
            if (index < m_nFirstVisible) m_nFirstVisible = index;
            if (before != m_nFirstVisible) Repaint();
        }
    }
    if (recurse)
        for (CDovMenu2* child : m_lChildren)
            child->EnsureSelectionVisible(true);
}

// The order of the tests decides when several flags are set: proxy and phone texts first, then
// string or matched choice, dword, password. A password shows a mask of fixed length, which does
// not reveal how long it is.
CKoString CDovMenu2::GetDisplayValue(bool showPasswords) {
    CKoString text = m_cValue;
    bool found = false;
    // The label of the ticked choice stands in for the raw value, so a dword of 2 whose child
    // matches "2" and is labelled "Fast" shows "Fast". There is no break, so the last ticked child
    // with a label wins.
    if (Has(MENU_CHILDMATCH)) {
        for (CDovMenu2* child : m_lChildren) {
            if (child->GetLeftIcon() == 1 && !child->m_cLabel.IsEmpty()) {
                text = child->m_cLabel;
                found = true;
            }
        }
    }
    IDovMenu2Sink* sink = GetMenuSink();
    if (Has(MENU_DISPLAYPROXY)) return sink ? sink->GetProxyDisplayText(m_dwValue) : CKoString();
    if (Has(MENU_DISPLAYPHONE))
        return sink ? sink->GetPhoneTypeDisplayText(m_dwValue) : CKoString();
    if (Has(MENU_STRING) || found) return text;
    if (Has(MENU_DWORD)) return CKoString(static_cast<unsigned>(m_dwValue));
    if (Has(MENU_PASSWORD)) return showPasswords ? m_cValue : CKoString("****");
    return CKoString();
}

// An icon set on the item itself comes first, then the checked flag, then the comparison with the
// parent's value. That comparison is made on each call, so changing the parent moves the tick
// without touching any choice.
BYTE CDovMenu2::GetLeftIcon() const {
    if (m_byLeftIcon != 0) return m_byLeftIcon;
    if (Has(MENU_CHECKED)) return 1;
    if (!Has(MENU_PARENTMATCH) || m_pParent == nullptr) return 0;
    // The number is compared as text, so m_cMatch must be spelled as CKoString writes it: "05"
    // does not match 5.
    if (m_pParent->Has(MENU_DWORD))
        return m_cMatch.Compare(CKoString(static_cast<unsigned>(m_pParent->m_dwValue)), true) == 0
                   ? 1
                   : 0;
    if (m_pParent->Has(MENU_STRING))
        return m_cMatch.Compare(m_pParent->m_cValue, true) == 0 ? 1 : 0;
    return 0;
}

// Acts on the selected row, which CanEnter guarantees is not null. Children are tested first, so a
// row that has both children and the command flag opens as a menu.
void CDovMenu2::Enter() {
    if (!CanEnter()) return;
    CDovMenu2* row = m_pSelected;
    CDovRootMenu2* root = GetRootMenu();
    if (row->GetChildCount() != 0) {
        EnsureSelectionVisible(false);
        if (root) root->ShowMenu(row);
    } else if (row->Has(MENU_COMMAND)) {
        if (IDovMenu2Sink* sink = GetMenuSink())
            sink->NotifyMenuCommand(row, row->m_cCommandFilter);
    } else if (row->Has(MENU_PARENTMATCH)) {
        // The choice's text becomes the value of this menu, not of the row, so this item's right
        // to be edited is what counts.
        if (IsEditable()) SetValue(row->m_cMatch);
        row->Repaint();
    } else if (root != nullptr) {
        root->StartEdit(row);
    }
}

// ---- values

void CDovMenu2::PushTypeIcon(DWORD type) {
    const BYTE icon = MenuIconForPhoneType(type);
    if (icon == 0) return;
    for (CDovMenu2* item = this; item != nullptr; item = item->m_pParent) {
        item->m_byRightIcon = icon;
        if (item->Has(MENU_PUSHSTOP)) break;
    }
}

// The way a typed or chosen value enters the tree: filter, template copy, push to the parent, then
// store and notify. Nothing is stored without a sink, so items outside a root must have their
// fields set directly. A choice row holds no value of its own and ignores the call.
void CDovMenu2::SetValue(const CKoString& text) {
    if (Has(MENU_PARENTMATCH)) return;
    CKoString value(text);
    if (Has(MENU_FILTER)) {
        IDovMenu2Sink* sink = GetMenuSink();
        if (sink == nullptr || !sink->FilterMenuValue(value, m_cCommandFilter)) return;
    }
    // A value given to a template, or to a row of one, goes into a fresh copy of it.
    CDovMenu2* templ = FindOutermostWithFlag(MENU_NEW);
    if (templ != nullptr) {
        CDovRootMenu2* root = GetRootMenu();
        uint32_t row = GetIndex();
        // A commit often comes from a selection move, and by then the parent's selection names the
        // new row. Using its index opens the copy at the row the user moved to instead of the one
        // just edited.
        if (root && m_pParent == root->GetCurrent() && m_pParent->m_pSelected)
            row = m_pParent->m_pSelected->GetIndex();
        CDovMenu2* copy = nullptr;
        // Clones the whole outermost template and gets back the counterpart of this item. The
        // copies lack MENU_NEW, so the SetValue call below stores the value instead of cloning
        // again; the template keeps its old value.
        templ->CloneIntoParent(this, &copy);
        if (copy != nullptr && copy->m_pParent != nullptr && root != nullptr) {
            copy->SetValue(value);
            CDovMenu2* select = copy->m_pParent->GetChild(row);
            (select ? select : copy)->Select();
            root->ShowMenu(copy->m_pParent);
        }
        return;
    }
    // The parent takes the value first, by its own rules, and may push it further up; then this
    // item stores it too.
    if (Has(MENU_PUSHVALUE)) {
        if (m_pParent == nullptr) return;
        m_pParent->SetValue(value);
    }
    IDovMenu2Sink* sink = GetMenuSink();
    if (sink == nullptr) return;
    CDovMenu2* boundary = FindOutermostWithFlag(MENU_BOUNDRY);
    // Set before the comparison below, so an unchanged value marks the boundary as well. ShowMenu
    // reports and clears the mark when the user leaves the boundary.
    if (boundary != nullptr) boundary->m_dwFlags |= MENU_MODIFIED;
    bool changed = false;
    if (Has(MENU_DWORD)) {
        uint32_t number = 0;
        // Text that is not a number counts as 0 and then goes through the limits. With limits 10
        // to 100 and step 5, "abc" gives 10, "500" gives 100, and "47" gives 10 + 37 / 5 * 5 = 45.
        if (!CKoNumeric(value).GetUInt32(&number)) number = 0;
        if (number < m_dwLowerLimit) number = m_dwLowerLimit;
        if (number > m_dwUpperLimit) number = m_dwUpperLimit;
        // A step of 0 would divide by zero: such a definition has no granularity.
        const DWORD step = m_dwStep == 0 ? 1 : m_dwStep;
        if (number % step != 0 && number >= m_dwLowerLimit)
            number = m_dwLowerLimit + (number - m_dwLowerLimit) / step * step;
        changed = number != m_dwValue;
        m_dwValue = number;
        // Written as a signed number; ReloadOwnSetting casts it back, so values above 0x7FFFFFFF
        // keep their bits.
        if (changed && !m_cIniSetting.IsEmpty())
            DovSetSettingInt(m_cIniSetting, static_cast<int32_t>(number), false);
    } else if (Has(MENU_STRING | MENU_PASSWORD)) {
        changed = m_cValue.Compare(value) != 0;
        m_cValue = value;
        if (changed && !m_cIniSetting.IsEmpty()) {
            if (Has(MENU_STRING))
                DovSetSetting(m_cIniSetting, value, false);
            else
                DovSetPasswordSetting(m_cIniSetting, value, false);
        }
    }
    if (changed) {
        // The edit field offers its text preselected only until the value first changes.
        m_dwFlags &= ~MENU_EDITSELECT;
        // Inside a boundary the setting notice is held back, because ShowMenu sends one boundary
        // notice for all the changes on leaving.
        if (!m_cIniSetting.IsEmpty() && boundary == nullptr) sink->NotifyMenuSettingChanged();
        sink->NotifyMenuValueChanged(this);
    }
    if (Has(MENU_DWORD) && Has(MENU_PUSHTYPE)) PushTypeIcon(m_dwValue);
}

// A field added to the record must be added here too if copies need it. The section name and the
// tree links are left out; Clone sets the links. MENU_NEW is cleared so that the copy is an
// ordinary entry.
void CDovMenu2::CopyRecordTo(CDovMenu2& copy) const {
    copy.m_dwFlags = m_dwFlags & ~MENU_NEW;
    copy.m_cLabel = m_cLabel;
    copy.m_cIniSetting = m_cIniSetting;
    copy.m_cMatch = m_cMatch;
    copy.m_cValue = m_cValue;
    copy.m_dwValue = m_dwValue;
    copy.m_dwLowerLimit = m_dwLowerLimit;
    copy.m_dwUpperLimit = m_dwUpperLimit;
    copy.m_dwStep = m_dwStep;
    copy.m_nFirstVisible = m_nFirstVisible;
    copy.m_cCommandFilter = m_cCommandFilter;
    copy.m_cTag = m_cTag;
    copy.m_byLeftIcon = m_byLeftIcon;
    copy.m_byRightIcon = m_byRightIcon;
}

// Copies the subtree recursively. *copy is written only if copyOf lies in this subtree, so callers
// set it to null first. The result has no parent and belongs to the caller until it is added.
CDovMenu2* CDovMenu2::Clone(const CDovMenu2* copyOf, CDovMenu2** copy) const {
    auto* item = new CDovMenu2;
    CopyRecordTo(*item);
    if (copyOf == this && copy != nullptr) *copy = item;
    for (const CDovMenu2* child : m_lChildren) {
        CDovMenu2* childCopy = child->Clone(copyOf, copy);
        // Linked by hand because AddTail would select the first child, while the copy should take
        // over the selection of the original.
        childCopy->m_pParent = item;
        childCopy->m_posInParent = item->m_lChildren.AddTail(childCopy);
        if (child == m_pSelected) item->m_pSelected = childCopy;
    }
    return item;
}

CDovMenu2* CDovMenu2::CloneIntoParent(const CDovMenu2* copyOf, CDovMenu2** copy) {
    if (m_pParent == nullptr) return nullptr;
    CDovMenu2* item = Clone(copyOf, copy);
    m_pParent->AddTail(item);
    // Done after AddTail because the scroll position depends on the root's visible rows, which a
    // detached copy cannot reach.
    item->EnsureSelectionVisible(true);
    return item;
}
