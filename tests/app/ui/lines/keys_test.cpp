// The keyboard tables: Qt keys to virtual-key codes, the modifier mask, which presses type
// characters, and the held keys the push-to-talk poll reads when X is not asked; the
// right-click menu's items and the typed text moved to another account.
#include "DovAccountMenu.h"
#include "DovKeys.h"
#include "UITestSupport.h"

#include <map>

namespace {

// The keypad flag picks between two codes for the same Qt key: an asterisk is 0x6A on the keypad,
// but '8' on the main block, because Qt reports the shifted character and not the key under it.
// Letters and digits are their own upper-case ASCII codes. Zero means that a key has no code here,
// as for Key_unknown and Key_Launch0.
TEST(Keys, QtKeysMapToTheVirtualKeysOfTheBindings) {
    struct {
        int qtKey;
        bool keypad;
        DWORD vk;
    } rows[] = {
        {Qt::Key_A, false, 'A'},          {Qt::Key_Z, false, 'Z'},
        {Qt::Key_0, false, '0'},          {Qt::Key_9, false, '9'},
        {Qt::Key_F1, false, 0x70},        {Qt::Key_F12, false, 0x7B}, // push-to-talk default
        {Qt::Key_F23, false, 0x86},       {Qt::Key_Backspace, false, 0x08},
        {Qt::Key_Tab, false, 0x09},       {Qt::Key_Backtab, false, 0x09},
        {Qt::Key_Return, false, 0x0D},    {Qt::Key_Enter, true, 0x0D},
        {Qt::Key_Escape, false, 0x1B},    {Qt::Key_Space, false, 0x20},
        {Qt::Key_Left, false, 0x25},      {Qt::Key_Down, false, 0x28},
        {Qt::Key_Insert, false, 0x2D},    {Qt::Key_Delete, false, 0x2E},
        {Qt::Key_Home, false, 0x24},      {Qt::Key_PageDown, false, 0x22},
        {Qt::Key_5, true, 0x65},          {Qt::Key_Asterisk, true, 0x6A},
        {Qt::Key_Plus, true, 0x6B},       {Qt::Key_Minus, true, 0x6D},
        {Qt::Key_Slash, true, 0x6F},      {Qt::Key_Asterisk, false, '8'}, // Shift+8
        {Qt::Key_NumberSign, false, '3'}, {Qt::Key_Plus, false, 0xBB},
        {Qt::Key_Comma, false, 0xBC},     {Qt::Key_Period, false, 0xBE},
        {Qt::Key_Semicolon, false, 0xBA}, {Qt::Key_BracketLeft, false, 0xDB},
        {Qt::Key_Shift, false, 0x10},     {Qt::Key_Control, false, 0x11},
        {Qt::Key_unknown, false, 0},      {Qt::Key_Launch0, false, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DovVirtualKeyOf(row.qtKey, row.keypad), row.vk)
            << std::hex << row.qtKey << " keypad " << row.keypad;
}

// The mask adds Shift 1, Control 2 and Alt 4, so all three give 7. Meta and the keypad flag add no
// bit, yet Meta still stops a press from typing. The typing rule therefore needs the Qt modifiers
// themselves: a mask of 0 can go with either answer.
TEST(Keys, ModifiersAndTheKeysThatTypeCharacters) {
    struct {
        Qt::KeyboardModifiers modifiers;
        DWORD mask;
        bool types;
    } rows[] = {
        {Qt::NoModifier, 0, true},
        {Qt::ShiftModifier, 1, true},
        {Qt::ControlModifier, 2, false},
        {Qt::AltModifier, 4, true},
        {Qt::MetaModifier, 0, false},
        {Qt::KeypadModifier, 0, true},
        {Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, 7, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DovModifierMaskOf(row.modifiers), row.mask) << row.modifiers;
        EXPECT_EQ(DovKeyTypesCharacters(row.modifiers), row.types) << row.modifiers;
    }
}

TEST(Keys, HeldKeysAreForgottenWithTheFocus) {
    // Without a display there is no X server to ask: the windows' own record answers.
    TestApplication();
    // Two keys go down so that releasing one can show that the other stays held.
    DovNoteKeyDown(0x7B);
    DovNoteKeyDown('K');
    EXPECT_TRUE(DovIsKeyHeld(0x7B));
    DovNoteKeyUp(0x7B);
    EXPECT_FALSE(DovIsKeyHeld(0x7B));
    EXPECT_TRUE(DovIsKeyHeld('K'));
    // 'K' never gets a key-up here. Forgetting must clear it alone, since a release that goes to
    // another window would otherwise leave the key held.
    DovForgetHeldKeys();
    EXPECT_FALSE(DovIsKeyHeld('K'));
}

// ---- the account menu

// Accounts by index: domain, enabled, direct dial IP, registers, dial prefixes.
struct STAccountRow {
    const char* domain;
    bool enabled;
    bool directDial;
    bool registers;
    // Entries are separated by semicolons, as in "#3,,;#33,,"; an empty string means no prefix.
    const char* prefixes;
};

// The callback captures the map by value, so it stays usable after the temporary map passed in by
// a test is gone.
DovDialAccountLookup LookupOf(const std::map<int, STAccountRow>& rows) {
    return [rows](int index, CDovProxyInfo& record) {
        const auto found = rows.find(index);
        // A missing index returns false with the record untouched. The tests leave gaps on
        // purpose, such as index 1 in the first menu test.
        if (found == rows.end()) return false;
        const STAccountRow& row = found->second;
        record.SetDisplayName("Alice");
        record.SetUsername("alice");
        record.SetDomain(row.domain);
        record.SetEnabled(row.enabled);
        record.SetDirectDialIP(row.directDial);
        record.SetShouldRegisterValue(row.registers ? 1 : 0);
        record.SetDialPrefixes(row.prefixes);
        return true;
    };
}

class AccountMenuTest : public BuiltinSettingsFixture {};

// An account's command is its index plus one, so gaps stay: index 2 gives command 3 although it is
// the second item. The wizard and the log take the next numbers after the last listed account:
// index 5 gives 6, then 7 and 8.
TEST_F(AccountMenuTest, AccountsAreListedWithTheirRegistration) {
    const auto lookup = LookupOf({
        {0, {"example.org", true, false, true, ""}},
        {2, {"other.example", false, false, true, ""}}, // not usable: no suffix
        {3, {"", true, true, false, ""}},               // direct dial IP without a domain
        {4, {"", true, false, true, ""}},               // no label: no item
        {5, {"noreg.example", true, false, false, ""}}, // needs no registration
    });
    // Only index 0 counts as registered. The final true is the state of the diagnostic log, seen
    // as the check mark on its item.
    const STDovAccountMenu menu = DovBuildAccountMenu(
        lookup, [](int index) { return index == 0; }, true);
    struct {
        const char* text;
        DWORD command;
        // The check mark follows whether the account is enabled, not whether it is registered:
        // account 5 is checked without any registration.
        bool checked;
    } want[] = {
        {"Account (default) - example.org (registered)", 1, true},
        {"Account 2 - other.example", 3, false},
        {"Account 3 - Direct IP dialling (direct IP)", 4, true},
        {"Account 5 - noreg.example (no registration needed)", 6, true},
    };
    // Four accounts plus the separator, the wizard and the log make seven. This has to be an
    // ASSERT because the loop and the checks below index into the list.
    ASSERT_EQ(menu.items.size(), std::size(want) + 3);
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_STREQ(menu.items[i].text.GetString(), want[i].text) << i;
        EXPECT_EQ(menu.items[i].command, want[i].command) << i;
        EXPECT_EQ(menu.items[i].checked, want[i].checked) << i;
    }
    EXPECT_TRUE(menu.items[4].separator);
    EXPECT_EQ(menu.wizardCommand, 7u);
    EXPECT_EQ(menu.diagnosticsCommand, 8u);
    EXPECT_STREQ(menu.items[6].text.GetString(), "Diagnostic log");
    EXPECT_TRUE(menu.items[6].checked);
}

// The only account has neither a domain nor direct dialling, so it yields no item. With no
// accounts listed the separator goes too, and the commands start at 1.
TEST_F(AccountMenuTest, WithoutLabelledAccountsOnlyTheWizardAndTheLogAreOffered) {
    const auto lookup = LookupOf({{1, {"", true, false, true, ""}}});
    const STDovAccountMenu menu = DovBuildAccountMenu(
        lookup, [](int) { return false; }, false);
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].command, 1u);
    EXPECT_EQ(menu.items[1].command, 2u);
    EXPECT_FALSE(menu.items[0].separator);
    EXPECT_FALSE(menu.items[1].checked);
}

// A leading prefix of a usable account is taken off first, then the chosen account's prefix is put
// in front. "#1555" to account 2 becomes "555", then "#2555"; the commas of "#2,," never reach the
// text. Account 3 has two prefixes, so none is added. Account 4 is disabled, so "#4555" keeps its
// start and becomes "#2#4555".
TEST_F(AccountMenuTest, TypedTextTakesTheChosenAccountsPrefix) {
    const auto lookup = LookupOf({
        {0, {"example.org", true, false, true, ""}},
        {1, {"one.example", true, false, true, "#1,,"}},
        {2, {"two.example", true, false, true, "#2,,"}},
        {3, {"three.example", true, false, true, "#3,,;#33,,"}},
        {4, {"off.example", false, false, true, "#4,,"}}, // not usable: its prefix stays
    });
    struct {
        const char* text;
        int chosen;
        const char* want;
    } rows[] = {
        {"#1555", 2, "#2555"}, {"#1555", 0, "555"},     {"555", 1, "#1555"},
        {"#1555", 3, "555"},   {"#4555", 2, "#2#4555"}, {"#2555", 2, "#2555"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(DovRedirectTextToAccount(row.text, row.chosen, lookup).GetString(), row.want)
            << row.text << " to " << row.chosen;
}

} // namespace
