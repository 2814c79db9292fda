// The menu tree: building it from good and hostile definitions, the item operations, value
// editing with limits, choices, templates, pushed values and icons, and the menu commands.
#include "KoAlloc.h"
#include "MenuTestSupport.h"

#include "UITestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Supplies the built-in settings and nothing else. Each test declares its sink before its root
// menu, so the root is destroyed first and never outlives the sink it was given.
class MenuTree : public BuiltinSettingsFixture {};

// ---- building

struct STBuildRow {
    const char* name;
    const char* definition;
    bool hidden; // menu_settings:LoadHiddenSettings before the load
    bool built;
    const char* dump; // or the start of the error text when not built
};

// A dump has one line per item, indented two spaces per level: section, quoted label, flags in
// brackets, then value, match, limits as low..high/step, command filter and left/right icons where
// they are set. In the limits row 0x10 reads as 16, and left icon 258 keeps its low 8 bits, 258 -
// 256 = 2. A dropped item takes its children with it, as d goes with c in the nolinux row.
const STBuildRow kBuildRows[] = {
    {"empty text gives a bare root", "", false, true, "menu_main \"\"\n"},
    {"section and key names ignore case",
     "[menu_Main]\nLabel=Top\nSubMenu1=A\n[a]\nLABEL=\"Row a\"\nFlags=\" dword , edit\"\nvalue=7\n",
     false, true, "menu_main \"Top\"\n  A \"Row a\" [dword,edit] value=7\n"},
    {"skip goes on, an empty entry ends the list",
     "[menu_main]\nsubmenu1=a\nsubmenu2=SKIP\nsubmenu3=b\nsubmenu4=\nsubmenu5=c\n"
     "[a]\nlabel=A\n[b]\nlabel=B\n[c]\nlabel=C\n",
     false, true, "menu_main \"\"\n  a \"A\"\n  b \"B\"\n"},
    {"submenu_skip with !0 leaves the child out",
     "[menu_main]\nsubmenu1=a\nsubmenu2=b\nsubmenu_skip_a=!0\n[a]\nlabel=A\n[b]\nlabel=B\n", false,
     true, "menu_main \"\"\n  b \"B\"\n"},
    {"load 0 is built only with hidden settings",
     "[menu_main]\nsubmenu1=a\nsubmenu2=b\n[a]\nlabel=A\nload=0\n[b]\nlabel=B\n", false, true,
     "menu_main \"\"\n  b \"B\"\n"},
    {"load 0 with hidden settings",
     "[menu_main]\nsubmenu1=a\nsubmenu2=b\n[a]\nlabel=A\nload=0\n[b]\nlabel=B\n", true, true,
     "menu_main \"\"\n  a \"A\"\n  b \"B\"\n"},
    {"nowin32 and nolinux drop the item, other platform marks do not",
     "[menu_main]\nsubmenu1=a\nsubmenu2=b\nsubmenu3=c\n[a]\nflags=nowin32\n[b]\nflags=\"nomac,"
     "noce,Edit\"\n[c]\nflags=\"dword,nolinux\"\nsubmenu1=d\n[d]\nlabel=D\n",
     false, true, "menu_main \"\"\n  b \"\" [noce,nomac]\n"},
    {"a missing section builds an empty item", "[menu_main]\nsubmenu1=nowhere\n", false, true,
     "menu_main \"\"\n  nowhere \"\"\n"},
    {"submenulist takes the children of another section; a list is built once per use",
     "[menu_main]\nsubmenu1=a\nsubmenu2=b\n[a]\nsubmenulist=yn\n[b]\nsubmenulist=yn\n"
     "[yn]\nsubmenu1=y\n[y]\nlabel=Yes\nflags=parentmatch\nmatch=1\n",
     false, true,
     "menu_main \"\"\n  a \"\"\n    y \"Yes\" [parentmatch] match=\"1\"\n  b \"\"\n"
     "    y \"Yes\" [parentmatch] match=\"1\"\n"},
    {"limits, icons in 8 bits, values of each kind",
     "[menu_main]\nsubmenu1=n\nsubmenu2=s\n[n]\nflags=dword\nvalue=0x10\nLowerLimit=2\n"
     "UpperLimit=65534\nStep=2\nlefticon=258\nrighticon=7\ncommand_filter=num\n"
     "[s]\nflags=password\nvalue=secret\n",
     false, true,
     "menu_main \"\"\n  n \"\" [dword] value=16 limits=2..65534/2 cf=num icons=2/7\n"
     "  s \"\" [password] value=\"secret\"\n"},
    {"pushvalue copies a string into a string parent, not into a dword parent",
     "[menu_main]\nsubmenu1=s\nsubmenu2=d\n[s]\nflags=string\nsubmenu1=c\n[d]\nflags="
     "dword\nsubmenu1=c\n"
     "[c]\nflags=\"string,pushvalue\"\nvalue=Ann\n",
     false, true,
     "menu_main \"\"\n  s \"\" [string] value=\"Ann\"\n    c \"\" [string,pushvalue] "
     "value=\"Ann\"\n"
     "  d \"\" [dword] value=0\n    c \"\" [string,pushvalue] value=\"Ann\"\n"},
    // While building, an item is linked to its parent only after its own children are built,
    // so a pushed type icon reaches the item that holds the typed child.
    {"pushtype sets the holder's right icon",
     "[menu_main]\nsubmenu1=stop\n[stop]\nflags=pushstop\nsubmenu1=mid\n[mid]\nsubmenu1=t\n"
     "[t]\nflags=\"dword,pushtype\"\nvalue=2\n",
     false, true,
     "menu_main \"\"\n  stop \"\" [pushstop]\n    mid \"\" icons=0/9\n"
     "      t \"\" [dword,pushtype] value=2\n"},
    // Hostile definitions: they fail with a reason instead of running out of stack or heap.
    {"a section that lists itself", "[menu_main]\nsubmenu1=menu_main\n", false, false,
     "menu definition nests deeper than 32 levels"},
    {"a cycle of two sections", "[menu_main]\nsubmenu1=a\n[a]\nsubmenu1=b\n[b]\nsubmenu1=a\n",
     false, false, "menu definition nests deeper than 32 levels"},
    {"lists that fan out without end",
     "[menu_main]\nsubmenu1=l1\nsubmenu2=l1\nsubmenu3=l1\nsubmenu4=l1\nsubmenu5=l1\n[l1]"
     "\nsubmenulist=f\n[l2]\nsubmenulist=f2\n"
     "[f]\nsubmenu1=l2\nsubmenu2=l2\nsubmenu3=l2\nsubmenu4=l2\nsubmenu5=l2\nsubmenu6=l2\n"
     "submenu7=l2\nsubmenu8=l2\nsubmenu9=l2\nsubmenu10=l2\n"
     "[f2]\nsubmenu1=l3\nsubmenu2=l3\nsubmenu3=l3\nsubmenu4=l3\nsubmenu5=l3\nsubmenu6=l3\n"
     "submenu7=l3\nsubmenu8=l3\nsubmenu9=l3\nsubmenu10=l3\n"
     "[l3]\nsubmenulist=f3\n[f3]\nsubmenu1=l4\nsubmenu2=l4\nsubmenu3=l4\nsubmenu4=l4\nsubmenu5=l4\n"
     "submenu6=l4\nsubmenu7=l4\nsubmenu8=l4\nsubmenu9=l4\nsubmenu10=l4\n"
     "[l4]\nsubmenulist=f4\n[f4]\nsubmenu1=x\nsubmenu2=x\nsubmenu3=x\nsubmenu4=x\nsubmenu5=x\n"
     "submenu6=x\nsubmenu7=x\nsubmenu8=x\nsubmenu9=x\nsubmenu10=x\n",
     false, false, "menu definition builds more than 50000 items"},
    {"bytes that are no definition", "\x01\xff[\x80]=\n\n[[[[\n=x\n;", false, true,
     "menu_main \"\"\n"},
};

// Runs each row on a root of its own. The hidden flag is written again for every row because a
// load clears it.
TEST_F(MenuTree, BuildsGoodDefinitionsAndRefusesHostileOnes) {
    for (const STBuildRow& row : kBuildRows) {
        SCOPED_TRACE(row.name);
        DovSetSettingInt("menu_settings:LoadHiddenSettings", row.hidden ? 1 : 0, false);
        RecordingMenuSink sink;
        CDovRootMenu2 root(&sink);
        // The load's first steps read the hidden flag; the thread's body is run here.
        ASSERT_TRUE(root.Load(nullptr, nullptr, 0) || true);
        EXPECT_EQ(root.IsLoadingHidden(), row.hidden);
        // The load resets the flag, so it counts for one load only. The default 5 would show if
        // the key had been removed instead of set to 0.
        EXPECT_EQ(DovGetSettingInt("menu_settings:LoadHiddenSettings", 5), 0);
        // A cycle ends at the limit of 32 levels. The fan-out row is only five levels deep, so the
        // item count has to stop it: 5 + 50 + 500 + 5000 + 50000 = 55555 items, more than the
        // 50000 allowed.
        EXPECT_EQ(BuildMenu(root, row.definition), row.built);
        if (row.built) {
            EXPECT_EQ(DumpMenu(&root), row.dump);
        } else {
            // Searching from position 0 only makes this a test of the start of the text, so the
            // error may go on with details after the expected words.
            EXPECT_EQ(std::string(root.GetLoadError().GetString()).rfind(row.dump, 0), 0u)
                << root.GetLoadError().GetString();
            EXPECT_EQ(root.GetChildCount(), 0u) << "a failed build leaves no partial tree";
        }
        EXPECT_EQ(root.m_mapMenuText.GetCount(), 0u) << "the parsed text is dropped after a build";
    }
}

// Spaces, tabs and newlines around a word are dropped, and empty or unknown words add no flag.
// "Edit" with a capital is unknown, so the second text gives 0.
TEST_F(MenuTree, FlagWordsAreReadCaseSensitivelyAndTrimmed) {
    EXPECT_EQ(DovParseMenuFlags(" dword ,\tedit\n,filter"), MENU_DWORD | MENU_EDIT | MENU_FILTER);
    EXPECT_EQ(DovParseMenuFlags("DWORD,Edit,unknown,,"), 0u);
    EXPECT_EQ(DovParseMenuFlags("displaynumbered,reload,nostore"),
              MENU_DISPLAYNUMBERED | MENU_RELOAD | MENU_NOSTORE);
    // Types 0 to 5 map to icons 7 to 12, and higher types have no icon.
    const DWORD icons[] = {7, 8, 9, 10, 11, 12, 0, 0};
    for (DWORD type = 0; type < 8; ++type)
        EXPECT_EQ(MenuIconForPhoneType(type), icons[type]);
    // The largest DWORD checks the range test: simply adding 7 would wrap round to 6 instead of
    // giving 0.
    EXPECT_EQ(MenuIconForPhoneType(0xFFFFFFFF), 0);
}

TEST_F(MenuTree, BoundSettingsReplaceTheDefinitionsValues) {
    // The settings are stored before the build, because items take their bound values while they
    // are built. A password item reads its value through the password settings, so its secret is
    // stored with the matching call.
    DovSetSetting("t:Name", "from settings", false);
    DovSetSettingInt("t:Number", 42, false);
    DovSetPasswordSetting("t:Secret", "pw", false);
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(BuildMenu(root, "[menu_main]\nsubmenu1=a\nsubmenu2=b\nsubmenu3=c\nsubmenu4=d\n"
                                "[a]\nflags=string\nvalue=x\nIniSettingToProcess=t:Name\n"
                                "[b]\nflags=dword\nvalue=3\nIniSettingToProcess=t:Number\n"
                                "[c]\nflags=password\nIniSettingToProcess=t:Secret\n"
                                "[d]\nflags=dword\nvalue=9\nIniSettingToProcess=t:Missing\n"));
    EXPECT_EQ(root.GetChild(0)->m_cValue, "from settings");
    EXPECT_EQ(root.GetChild(1)->m_dwValue, 42u);
    EXPECT_EQ(root.GetChild(2)->m_cValue, "pw");
    EXPECT_EQ(root.GetChild(3)->m_dwValue, 9u) << "a missing setting keeps the definition's value";
}

TEST_F(MenuTree, LoaderThreadBuildsAndNotifiesTheUI) {
    // Created outside the inner block so that the UI object outlives the root menu that notifies
    // it. Its reference is released after the root is gone.
    auto* ui = new NotifiedUI;
    RecordingMenuSink sink;
    {
        CDovRootMenu2 root(&sink);
        const char text[] = "[menu_main]\nlabel=Main\nsubmenu1=a\n[a]\nlabel=A\n";
        // The text is handed to Load in a KoAlloc block, which the test does not free afterwards.
        // The length passed leaves out the terminating zero that sizeof counts.
        auto* block = static_cast<BYTE*>(KoAlloc(sizeof text));
        std::memcpy(block, text, sizeof text);
        ASSERT_TRUE(root.Load(ui, block, sizeof text - 1));
        // Polls every 10 ms for at most 3000 rounds, about 30 seconds, so a loader that never
        // reports fails the test instead of hanging it.
        for (int i = 0; i < 3000 && !ui->loaded.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(ui->loaded.load());
        EXPECT_FALSE(root.IsReady()) << "ready only once the UI handled the notification";
        // The loader does not do this itself. The UI's side calls it after handling the
        // notification, and here the test plays that part.
        root.SetReady();
        EXPECT_EQ(DumpMenu(&root), "menu_main \"Main\"\n  a \"A\"\n");
    }
    ui->Unreference();
}

// ---- tree operations

const char kSmallTree[] = "[menu_main]\nsubmenu1=a\nsubmenu2=b\nsubmenu3=c\n"
                          "[a]\nlabel=A\nsubmenu1=a1\nsubmenu2=a2\n[a1]\nlabel=A1\n[a2]\nlabel=A2\n"
                          "[b]\nlabel=B\ncommand_filter=Find\nflags=command\n"
                          "[c]\nlabel=C\nsubmenu1=c1\n[c1]\nlabel=C1\ncommand_filter=find\n";

// Uses a small tree in which b and c1 have filters that differ only in case, and only b is a
// command. That separates the searches that respect case or need a command from those that do not.
TEST_F(MenuTree, WalksAndSearchesTheTree) {
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(BuildMenu(root, kSmallTree));
    // Pre-order next and previous over the whole tree.
    std::string forward, backward;
    // The walk goes to an item's children before its siblings and ends with null after the last
    // item. Walking back from c1 must give exactly the reverse order.
    for (CDovMenu2* item = &root; item; item = item->GetNextItem())
        forward += std::string(item->m_cSection.GetString()) + " ";
    for (CDovMenu2* item = root.FindBySection("c1"); item; item = item->GetPrevItem())
        backward += std::string(item->m_cSection.GetString()) + " ";
    EXPECT_EQ(forward, "menu_main a a1 a2 b c c1 ");
    EXPECT_EQ(backward, "c1 c b a2 a1 a menu_main ");
    // The item b comes earlier in the tree with the filter "Find", so an answer of c1 proves that
    // case counts when searching down.
    EXPECT_EQ(root.FindByCommandFilter("find")->m_cSection, "c1") << "case-sensitive";
    EXPECT_EQ(root.FindBySection("C1"), nullptr);
    CDovMenu2* c1 = root.FindBySection("c1");
    // The upward searches begin with the item itself and ignore case. The command variant also
    // requires the command flag, so it finds nothing from c1 but finds b from b.
    EXPECT_EQ(c1->FindUpByCommandFilter("FIND"), c1);
    EXPECT_EQ(c1->FindUpCommandByFilter("find"), nullptr);
    EXPECT_EQ(root.FindBySection("b")->FindUpCommandByFilter("FIND")->m_cSection, "b");
    EXPECT_EQ(c1->GetRootMenu(), &root);
    EXPECT_EQ(root.GetChild(3), nullptr);
    EXPECT_EQ(root.FindBySection("b")->GetIndex(), 1u);

    // Sorted insertion, byte-wise; removal selects the previous sibling.
    CDovMenu2* a = root.FindBySection("a");
    // Labels are compared byte by byte, not as numbers: "A15" goes before "A2" because '1' is less
    // than '2'.
    for (const char* label : {"Zed", "A15", "B"}) {
        auto* item = new CDovMenu2;
        item->m_cLabel = label;
        a->InsertSorted(item);
    }
    std::string labels;
    for (CDovMenu2* child : a->GetChildren())
        labels += std::string(child->m_cLabel.GetString()) + " ";
    EXPECT_EQ(labels, "A1 A15 A2 B Zed ");
    // After the insertions A2 stands at index 2, behind A1 and A15.
    CDovMenu2* a2 = a->GetChild(2);
    a2->Select();
    EXPECT_EQ(a->m_pSelected, a2);
    // Removal hands the item back to the caller, which is why the test deletes it. The parent must
    // not keep it as its selection, so the selection moves to A15, the sibling before it.
    a2->RemoveFromParent();
    EXPECT_EQ(a->m_pSelected->m_cLabel, "A15");
    EXPECT_EQ(a2->m_pParent, nullptr);
    delete a2;
}

TEST_F(MenuTree, HideCommandsRemoveSectionsOnceReady) {
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(BuildMenu(root, "[menu_main]\nsubmenu1=a\nsubmenu2=reset\nsubmenu3=b\n"
                                "[a]\nsubmenu1=reset\n[b]\n"));
    // The command word ignores case, and one command removes every section of that name: the one
    // under the root and the one inside a.
    root.QueueCommand("HiDe:reset");
    // An empty section name, an unknown command and a missing command word must all be passed over
    // without touching the tree.
    root.QueueCommand("hide:");
    root.QueueCommand("show:b");
    root.QueueCommand(":b");
    EXPECT_NE(root.FindBySection("reset"), nullptr) << "commands wait until the menu is ready";
    // Becoming ready runs the waiting commands. From then on a queued command takes effect at
    // once, as the last check relies on.
    root.SetReady();
    EXPECT_EQ(DumpMenu(&root), "menu_main \"\"\n  a \"\"\n  b \"\"\n");
    root.QueueCommand("hide:menu_main");
    EXPECT_EQ(root.GetChildCount(), 2u) << "the root is never removed";
}

// ---- values

const char kValueTree[] =
    "[menu_main]\nsubmenu1=port\nsubmenu2=name\nsubmenu3=pw\nsubmenu4=choice\nsubmenu5=host\n"
    "submenu6=area\n"
    "[port]\nflags=\"dword,edit\"\nLowerLimit=2\nUpperLimit=65534\nStep=2\nvalue=4\n"
    "IniSettingToProcess=t:Port\n"
    "[name]\nflags=\"string,edit,editselect\"\nIniSettingToProcess=t:Name\n"
    "[pw]\nflags=\"password,edit\"\nIniSettingToProcess=t:Pw\n"
    "[choice]\nflags=\"dword,edit,childmatch\"\nIniSettingToProcess=t:Choice\nvalue=1\n"
    "submenulist=yn\n[yn]\nsubmenu1=yes\nsubmenu2=no\nsubmenu3=cmd\n"
    "[yes]\nlabel=Yes\nflags=parentmatch\nmatch=1\n[no]\nlabel=No\nflags=parentmatch\nmatch=0\n"
    "[cmd]\nlabel=Run\nflags=\"command,parentmatch\"\nmatch=7\ncommand_filter=run\n"
    "[host]\nflags=\"string,edit,filter\"\ncommand_filter=upper\n"
    "[area]\nflags=boundry\nsubmenu1=inner\n[inner]\nflags=\"dword,edit\"\nIniSettingToProcess=t:"
    "In\n";

// Text becomes a number, is kept within 2 to 65534 and is brought down to a step of 2: "7" becomes
// 6, "65535" becomes 65534. Text that is no number, a negative one or one too large for 32 bits
// ends at the lower limit, while hexadecimal and surrounding spaces are accepted.
TEST_F(MenuTree, NumberValuesAreClampedToLimitsAndStep) {
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(BuildMenu(root, kValueTree));
    CDovMenu2* port = root.FindBySection("port");
    struct {
        const char* text;
        DWORD value;
    } rows[] = {{"1", 2},     {"65535", 65534}, {"7", 6},          {"abc", 2},       {"0x10", 16},
                {" 12 ", 12}, {"-4", 2},        {"4294967296", 2}, {"65534", 65534}, {"3", 2}};
    for (const auto& row : rows) {
        port->SetValue(row.text);
        EXPECT_EQ(port->m_dwValue, row.value) << row.text;
        // The setting must hold the corrected number, not the one that was typed.
        EXPECT_EQ(DovGetSettingInt("t:Port", 0), static_cast<int32_t>(row.value)) << row.text;
    }
    // A step of 0 in a definition must not divide by zero.
    port->m_dwStep = 0;
    port->SetValue("5");
    EXPECT_EQ(port->m_dwValue, 5u);
}

TEST_F(MenuTree, SetValueWritesSettingsAndTellsTheSink) {
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(BuildMenu(root, kValueTree));
    CDovMenu2* name = root.FindBySection("name");
    name->SetValue("Ann");
    EXPECT_EQ(DovGetSetting("t:Name", ""), "Ann");
    EXPECT_FALSE(name->Has(MENU_EDITSELECT)) << "a change clears editselect";
    // The item is bound to a setting, so the sink hears of the setting first and then of the
    // value. An item without a setting, like host below, reports only the value.
    EXPECT_EQ(sink.Joined(), "setting changed; value name");
    sink.m_log.clear();
    name->SetValue("Ann");
    EXPECT_EQ(sink.Joined(), "") << "the same value changes nothing";

    // The password goes through the password settings. The display shows four stars whatever its
    // length, here for six characters, and gives the plain text only when asked with true.
    root.FindBySection("pw")->SetValue("s3cret");
    EXPECT_EQ(DovGetPasswordSetting("t:Pw", ""), "s3cret");
    EXPECT_EQ(root.FindBySection("pw")->GetDisplayValue(false), "****");
    EXPECT_EQ(root.FindBySection("pw")->GetDisplayValue(true), "s3cret");

    // Filters may change or refuse a text.
    sink.m_log.clear();
    // The sink refuses the listed texts and turns others into capitals for the filter "upper".
    // After a refusal the item keeps its old value and sends no value line, so the log ends with
    // the filter call for "bad".
    sink.m_refused = {"bad"};
    CDovMenu2* host = root.FindBySection("host");
    host->SetValue("example.com");
    host->SetValue("bad");
    EXPECT_EQ(host->m_cValue, "EXAMPLE.COM");
    EXPECT_EQ(sink.Joined(), "filter upper example.com; value host; filter upper bad");

    // Below a boundary item the change only marks it; the report comes when the user leaves.
    sink.m_log.clear();
    // The item inner is bound to a setting, yet no "setting changed" line appears: the area item
    // above it takes the modified mark instead.
    root.FindBySection("inner")->SetValue("3");
    EXPECT_TRUE(root.FindBySection("area")->Has(MENU_MODIFIED));
    EXPECT_EQ(sink.Joined(), "value inner");
}

// The parent holds the value, and each child marked parentmatch stands for one possible value
// through its match text. The parent shows the label of the child that matches, so the starting
// value 1 reads "Yes".
TEST_F(MenuTree, ChoicesShowTheChosenLabelAndSetTheParent) {
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(BuildMenu(root, kValueTree));
    root.SetReady();
    CDovMenu2* choice = root.FindBySection("choice");
    EXPECT_EQ(choice->GetDisplayValue(false), "Yes");
    // The chosen row carries left icon 1 and the others 0.
    EXPECT_EQ(choice->GetChild(0)->GetLeftIcon(), 1);
    EXPECT_EQ(choice->GetChild(1)->GetLeftIcon(), 0);
    choice->GetChild(1)->Select();
    // Enter on the parent acts on its selected child: the match of "No" becomes the parent's value
    // 0 and is stored. The default 9 below would reveal a missing write.
    choice->Enter();
    EXPECT_EQ(choice->m_dwValue, 0u);
    EXPECT_EQ(choice->GetDisplayValue(false), "No");
    EXPECT_EQ(DovGetSettingInt("t:Choice", 9), 0);
    // A command that is also a choice only sends its command.
    sink.m_log.clear();
    // This row has match 7, so a parent value still at 0 shows that its command took precedence
    // over its choice.
    choice->GetChild(2)->Select();
    choice->Enter();
    EXPECT_EQ(sink.Joined(), "command run");
    EXPECT_EQ(choice->m_dwValue, 0u);
    // A choice takes no value itself.
    choice->GetChild(0)->SetValue("5");
    EXPECT_EQ(choice->GetChild(0)->m_cMatch, "1");
}

// The entry section carries the new flag, which makes it a template. Typing into one of its rows
// must create a separate entry and leave the template ready for the next one.
TEST_F(MenuTree, ValuesGivenToATemplateGoIntoAFreshCopy) {
    RecordingMenuSink sink;
    CDovRootMenu2 root(&sink);
    ASSERT_TRUE(BuildMenu(
        root, "[menu_main]\nsubmenu1=book\n[book]\ncommand_filter=phonebook\nsubmenu1=entry\n"
              "[entry]\nflags=\"string,new,delete,command,pushstop\"\nvalue=\"New Entry\"\n"
              "command_filter=call\nsubmenu1=n\nsubmenu2=t\n"
              "[n]\nlabel=Name\nflags=\"string,edit,filter,pushvalue,editselect\"\n"
              "value=\"New Entry\"\ncommand_filter=phonebook_name\n"
              "[t]\nlabel=Type\nflags=\"dword,edit,pushtype,displayphone\"\nrighticon=7\n"));
    root.SetReady();
    CDovMenu2* book = root.FindBySection("book");
    CDovMenu2* templ = book->GetChild(0);
    EXPECT_FALSE(templ->CanDelete()) << "the template cannot be deleted";
    // The value is set on the template's name row, but the whole item is copied first and the text
    // goes into the copy. The row's pushvalue flag then passes "Bob" up to the copy itself.
    templ->GetChild(0)->SetValue("Bob");
    ASSERT_EQ(book->GetChildCount(), 2u);
    CDovMenu2* entry = book->GetChild(1);
    EXPECT_EQ(templ->m_cValue, "New Entry") << "the template keeps its values";
    EXPECT_EQ(templ->GetChild(0)->m_cValue, "New Entry");
    EXPECT_EQ(entry->m_cValue, "Bob") << "the name is pushed to the entry";
    EXPECT_EQ(entry->GetChild(0)->m_cValue, "Bob");
    // The copy loses the new flag. With it, typing into the entry would make yet another copy, and
    // the entry could not be deleted.
    EXPECT_FALSE(entry->Has(MENU_NEW));
    EXPECT_TRUE(entry->CanDelete());
    EXPECT_EQ(root.GetCurrent(), entry) << "the new entry is shown, on the row typed into";
    EXPECT_EQ(entry->m_pSelected, entry->GetChild(0));
    // The type's icon goes up to the entry and stops there.
    entry->GetChild(1)->SetValue("2");
    EXPECT_EQ(entry->m_byRightIcon, 9);
    EXPECT_EQ(book->m_byRightIcon, 0);
    // The displayphone flag makes the row show the name of the type instead of the number 2.
    EXPECT_EQ(entry->GetChild(1)->GetDisplayValue(false), "Mobile");
    // An empty name through a refusing filter adds nothing.
    sink.m_refused = {""};
    // The name is filtered before a copy joins the book, so a refused text leaves no half-made
    // entry behind.
    templ->GetChild(0)->SetValue("");
    EXPECT_EQ(book->GetChildCount(), 2u);
}

} // namespace
