// The menu tree: CDovMenu2, one item of the menus the menu display shows (a label, a bound
// setting, a value, choices and commands), the flags the menu definition gives it, and the
// callback interface through which the tree reaches the user interface.
#pragma once
#include "DovSettingsStore.h"
#include "KoList.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstdint>

class CDovMenu2;
class CDovRootMenu2;
class CKoThread;

// Flag bits of an item, as the words of the definition's "flags" key set them.
inline constexpr DWORD MENU_DWORD = 0x00000001;
inline constexpr DWORD MENU_STRING = 0x00000002;
inline constexpr DWORD MENU_PASSWORD = 0x00000004;
inline constexpr DWORD MENU_EDIT = 0x00000010;
inline constexpr DWORD MENU_ADD = 0x00000020;
inline constexpr DWORD MENU_DELETE = 0x00000040;
inline constexpr DWORD MENU_COMMAND = 0x00000080;
inline constexpr DWORD MENU_PARENTMATCH = 0x00000100;
inline constexpr DWORD MENU_CHECKED = 0x00000200;
inline constexpr DWORD MENU_CHILDMATCH = 0x00000400;
inline constexpr DWORD MENU_EDITSELECT = 0x00000800;
inline constexpr DWORD MENU_NEW = 0x00001000;
inline constexpr DWORD MENU_PUSHTYPE = 0x00002000;
inline constexpr DWORD MENU_PUSHSTOP = 0x00004000;
inline constexpr DWORD MENU_PUSHVALUE = 0x00008000;
inline constexpr DWORD MENU_BOUNDRY = 0x00010000;
inline constexpr DWORD MENU_MODIFIED = 0x00020000; // run time only: a value below changed
inline constexpr DWORD MENU_NOWIN32 = 0x00100000;
inline constexpr DWORD MENU_NOCE = 0x00200000;
inline constexpr DWORD MENU_NOMAC = 0x00400000;
inline constexpr DWORD MENU_NOLINUX = 0x00800000;
inline constexpr DWORD MENU_DISPLAYPROXY = 0x01000000;
inline constexpr DWORD MENU_DISPLAYPHONE = 0x02000000;
inline constexpr DWORD MENU_DISPLAYNUMBERED = 0x04000000;
inline constexpr DWORD MENU_RELOAD = 0x10000000;
inline constexpr DWORD MENU_NOSTORE = 0x20000000;
inline constexpr DWORD MENU_FILTER = 0x80000000;

// The flag bits of a comma list of flag words ("dword, edit"); unknown words add nothing.
DWORD DovParseMenuFlags(const CKoString& words);
// Text without its leading and trailing spaces, tabs and line feeds, as the menus read words
// of the definition, typed values and entries.
CKoString DovTrimMenuText(const CKoString& text);
// The icon of a phone type 0 to 5 (7 to 12); 0 for any other type.
BYTE MenuIconForPhoneType(DWORD type);

// What the tree and its view ask of the user interface. Implemented by the UI component;
// called on the UI thread only. Items passed in stay owned by the tree.
class IDovMenu2Sink {
public:
    virtual CKoString GetProxyDisplayText(DWORD proxy) = 0;
    virtual CKoString GetPhoneTypeDisplayText(DWORD type) = 0;
    virtual void NotifyMenuCommand(CDovMenu2* item, const CKoString& command) = 0;
    // May change value; false refuses it.
    virtual bool FilterMenuValue(CKoString& value, const CKoString& command) = 0;
    virtual void NotifyMenuSettingChanged() = 0;
    virtual void NotifyMenuBoundaryChanged(CDovMenu2* item) = 0;
    virtual void NotifyMenuRepaint() = 0;
    virtual void NotifyMenuCall(CDovMenu2* item) = 0;
    virtual void NotifyMenuAdd(CDovMenu2* item) = 0;
    virtual void NotifyMenuValueChanged(CDovMenu2* item) = 0;

protected:
    ~IDovMenu2Sink() = default;
};

// Limits of a menu definition, which is read like any outside text: a section that lists
// itself, or lists that fan out without end, fail the build instead of exhausting the stack
// or the heap.
inline constexpr uint32_t kDovMenuMaxDepth = 32;
inline constexpr uint32_t kDovMenuMaxItems = 50000;

// The state of one build of the tree from a parsed definition.
struct STDovMenuBuild {
    const CDovSettingsMap* pMap = nullptr;
    bool bLoadHidden = false;     // sections with "load" 0 are built too
    CKoThread* pThread = nullptr; // a stop requested on it fails the build; may be null
    uint32_t nItems = 0;          // items built so far
    bool bFailed = false;         // once set, every further Parse fails
    CKoString sError;             // why the build failed
};

// One menu item. Owns its children (deleted with it); a removed item belongs to whoever
// removed it. Built on the loader thread, then used on the UI thread only. The members are
// the item's record and are read and set directly by the menu code of the UI.
class CDovMenu2 {
public:
    using TPosition = CKoList<CDovMenu2*>::TNode*;

    CDovMenu2() = default;
    CDovMenu2(const CDovMenu2&) = delete;
    CDovMenu2& operator=(const CDovMenu2&) = delete;
    virtual ~CDovMenu2();

    virtual bool IsRootMenu() const { return false; }
    // The root's sink; null when the item is not under a root.
    virtual IDovMenu2Sink* GetMenuSink();
    // Re-reads the bound setting of this item and of every descendant.
    virtual void ReloadSettings();

    // ---- tree shape
    void AddHead(CDovMenu2* child);
    void AddTail(CDovMenu2* child);
    // Before the first child whose label is greater (byte-wise); at the tail when none.
    void InsertSorted(CDovMenu2* child);
    // Takes the item out of its parent (not deleted).
    void RemoveFromParent();
    uint32_t GetIndex() const; // 0 when it has no parent
    uint32_t GetChildCount() const { return m_lChildren.GetCount(); }
    CDovMenu2* GetChild(uint32_t index) const;
    CDovMenu2* GetFirstChild() const { return m_lChildren.GetHead(); }
    CDovMenu2* GetLastChild() const { return m_lChildren.GetTail(); }
    CDovMenu2* GetPrevSibling() const;
    CDovMenu2* GetNextSibling() const;
    CDovMenu2* GetPrevItem() const; // pre-order
    CDovMenu2* GetNextItem() const; // pre-order
    const CKoList<CDovMenu2*>& GetChildren() const { return m_lChildren; }

    // ---- lookups (depth-first from this item, the item itself first)
    CDovMenu2* FindBySection(const CKoString& section);
    CDovMenu2* FindByCommandFilter(const CKoString& filter);
    // From this item upwards, ignoring case; the second only among `command` items.
    CDovMenu2* FindUpByCommandFilter(const CKoString& filter);
    CDovMenu2* FindUpCommandByFilter(const CKoString& filter);
    // The outermost ancestor (or this item) having any of flag's bits; null when none.
    CDovMenu2* FindOutermostWithFlag(DWORD flag);
    CDovRootMenu2* GetRootMenu();

    // ---- state
    bool Has(DWORD flag) const { return (m_dwFlags & flag) != 0; }
    bool IsEditable() const;
    bool CanEnter() const;
    bool IsSelectedEditableLeaf() const;
    bool CanDelete() const;
    bool HasRowsAbove() const { return m_nFirstVisible > 0; }
    bool HasRowsBelow() const;
    DWORD GetScrollState() const { return (HasRowsAbove() ? 1 : 0) + (HasRowsBelow() ? 2 : 0); }

    // ---- behaviour
    void Select();
    void EnsureSelectionVisible(bool recurse);
    void Enter();
    void SetValue(const CKoString& text);
    CKoString GetDisplayValue(bool showPasswords);
    BYTE GetLeftIcon() const;
    // A copy of the item and its subtree (copyOf's copy in *copy when both are given).
    CDovMenu2* Clone(const CDovMenu2* copyOf = nullptr, CDovMenu2** copy = nullptr) const;
    // Clone added at the tail of the parent; null without a parent.
    CDovMenu2* CloneIntoParent(const CDovMenu2* copyOf = nullptr, CDovMenu2** copy = nullptr);
    // Re-reads this item's bound setting only.
    void ReloadOwnSetting();
    // Asks the root for a repaint when the item is the menu shown or one of its rows.
    void Repaint();

    // Builds this item from section of the build's map; false when it is not to exist.
    bool Parse(STDovMenuBuild& build, const CKoString& section, uint32_t depth);

    DWORD m_dwFlags = 0;
    CKoString m_cSection;
    CKoString m_cLabel;
    CKoString m_cIniSetting;
    CKoString m_cMatch;
    CKoString m_cValue;
    DWORD m_dwValue = 0;
    DWORD m_dwLowerLimit = 0;
    DWORD m_dwUpperLimit = 0xFFFFFFFF;
    DWORD m_dwStep = 1;
    uint32_t m_nFirstVisible = 0;
    CKoString m_cCommandFilter;
    CKoString m_cTag;
    CDovMenu2* m_pParent = nullptr;
    CDovMenu2* m_pSelected = nullptr;
    TPosition m_posInParent = nullptr;
    CKoList<CDovMenu2*> m_lChildren{10};
    BYTE m_byLeftIcon = 0;
    BYTE m_byRightIcon = 0;

private:
    void LinkChild(CDovMenu2* child, TPosition position);
    void ChildAdded(CDovMenu2* child);
    void PushTypeIcon(DWORD type);
    bool ParseChildren(STDovMenuBuild& build, uint32_t depth);
    void CopyRecordTo(CDovMenu2& copy) const;
};
