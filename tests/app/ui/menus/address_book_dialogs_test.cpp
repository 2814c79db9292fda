// The phone book's import and export from the menus: the import options dialog and what it
// keeps, a file of another address book's columns imported, the export written and read back,
// and the message when the export file cannot be written.
#include "DialogTestSupport.h"
#include "DovAddressBookCsv.h"

#include <QMessageBox>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the phone book's import and export through the UI with the user's part scripted:
// g_dialogScript answers the dialogs and ChooseFile the file chooser. A test sets the file and the
// script, starts the action by its menu command or directly on m_ui, then looks at the phone book
// through Entries or at the file written to m_folder. The two globals here carry data between the
// tests and the chooser callback, so SetUp resets them each time.
CKoString g_chosenFile;
std::vector<bool> g_fileDialogs; // save or open, in order
// The call is recorded even when the answer is empty, so a cancelled chooser can be told from one
// that was never opened.
CKoString ChooseFile(bool save) {
    g_fileDialogs.push_back(save);
    return g_chosenFile;
}

class AddressBookDialogs : public DialogFixture {
protected:
    // The chooser can be set only once MakeUI has created m_ui. The globals outlive a single test,
    // so they are cleared first.
    void SetUp() override {
        DialogFixture::SetUp();
        g_chosenFile = CKoString();
        g_fileDialogs.clear();
        MakeUI();
        m_ui->SetFileChooserForTest(ChooseFile);
        LoadMenus();
    }
    std::vector<std::string> Entries() {
        std::vector<std::string> out;
        STDovPhoneBookEntry e;
        // Entry numbers start at 1, and the first one that cannot be read ends the list.
        for (uint32_t n = 1; m_ui->GetMenus()->GetPhoneBookEntry(n, e); ++n)
            out.push_back(std::to_string(e.dwProxy) + "|" + e.sName.GetString() + "|" +
                          e.sURI.GetString() + "|" + std::to_string(e.dwType) + "|" +
                          e.sSpeedDial.GetString());
        return out;
    }
    void MenuCommand(const char* command) {
        CDovMenu2* item = m_ui->GetMenus()->GetRoot()->FindByCommandFilter(command);
        // This ASSERT leaves only the helper; the calling test goes on after it.
        ASSERT_NE(item, nullptr) << command;
        m_ui->GetMenus()->NotifyMenuCommand(item, command);
    }
    static CKoString Fixture(const char* name) {
        return CKoString((std::string(SOFTDIAL_TEST_DATA) + "/addressbook/" + name).c_str());
    }
};

TEST_F(AddressBookDialogs, ImportAsksForOptionsThenAFileAndKeepsTheOptions) {
    g_chosenFile = Fixture("columns_unquoted_lf.csv");
    g_dialogScript = [](QDialog& dialog, DWORD id) {
        EXPECT_EQ(id, 374u);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Import Options..."));
        EXPECT_TRUE(Control<QRadioButton>(dialog, "first_last")->isChecked());
        // The blanks and the tab are there on purpose, to show that the options are trimmed before
        // they are used and kept.
        Control<QLineEdit>(dialog, "prefix")->setText(QStringLiteral(" 9\t"));
        Control<QLineEdit>(dialog, "postfix")->setText(QStringLiteral("# "));
        Control<QRadioButton>(dialog, "last_first")->click();
        // A click on a radio button reads the controls back, trimmed.
        EXPECT_EQ(Control<QLineEdit>(dialog, "prefix")->text(), QStringLiteral("9"));
        return Click(dialog, "ok");
    };
    MenuCommand("import"); // the first account's row
    // One call, with false for opening a file.
    EXPECT_EQ(g_fileDialogs, std::vector<bool>{false});
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"0|Hale, Gus|95550109000#|3|", "0|Ida|95550109100#|2|",
                                        "0|Jones,|95550109200#|3|", "0|Jones,|95550109201#|2|",
                                        "0|Jones,|95550109202#|2|"}));
    // The defaults "?" and -1 differ from the expected values, so a setting that was never written
    // cannot pass.
    EXPECT_STREQ(DovGetSetting("import_options:ImportPrefix", "?").GetString(), "9");
    EXPECT_STREQ(DovGetSetting("import_options:ImportPostfix", "?").GetString(), "#");
    EXPECT_EQ(DovGetSettingInt("import_options:ImportOptionsNameOrder", -1), 1);
    EXPECT_NE(HiveValue("import_options:ImportPrefix"), "<none>");
    EXPECT_FALSE(m_ui->IsDialogOpen());

    // The next import starts from the kept options.
    g_dialogScript = [](QDialog& dialog, DWORD) {
        EXPECT_EQ(Control<QLineEdit>(dialog, "prefix")->text(), QStringLiteral("9"));
        EXPECT_TRUE(Control<QRadioButton>(dialog, "last_first")->isChecked());
        return Click(dialog, "cancel");
    };
    m_ui->ImportAddressBook(2);
    EXPECT_EQ(g_fileDialogs.size(), 1u) << "a cancelled dialog asks for no file";
    EXPECT_EQ(Entries().size(), 5u);
}

TEST_F(AddressBookDialogs, NothingIsImportedWithoutTheDialogOrAReadableFile) {
    g_dialogScript = [](QDialog& dialog, DWORD) { return Click(dialog, "ok"); };
    g_chosenFile = Fixture("no_such_file.csv");
    m_ui->ImportAddressBook(1);
    g_chosenFile = CKoString(); // the user cancelled the file dialog
    m_ui->ImportAddressBook(1);
    // Both imports got as far as the chooser: the first failed on the missing file, the second on
    // the empty name.
    EXPECT_EQ(g_fileDialogs.size(), 2u);
    // With the options dialog disallowed the import ends before the chooser, so the count stays at
    // 2 although the chosen file exists.
    DovSetSettingInt("settings:AllowImportOptionsDialog", 0, true);
    g_chosenFile = Fixture("own_export.csv");
    m_ui->ImportAddressBook(1);
    EXPECT_EQ(g_fileDialogs.size(), 2u);
    EXPECT_TRUE(Entries().empty());
    // A file too large to be an address book is refused whole.
    DovSetSettingInt("settings:AllowImportOptionsDialog", 1, true);
    const std::filesystem::path big = m_folder / "big.csv";
    // The temporary stream closes at the end of this statement, so the row is on disk before the
    // file is resized. Because that row is valid, reading just the start of the file would give an
    // entry and fail the test.
    std::ofstream(big, std::ios::binary) << "Name,Phone\r\nAnn,555\r\n";
    // One byte over the limit is the smallest size that must be refused.
    std::filesystem::resize_file(big, kDovAddressBookMaxBytes + 1);
    g_chosenFile = CKoString(big.c_str());
    m_ui->ImportAddressBook(1);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(AddressBookDialogs, ExportWritesThePhoneBookThatImportReadsBack) {
    STDovPhoneBookEntry entry;
    entry.dwProxy = 4294967295u;
    entry.sName = "Ann \"Nan\" Lee";
    entry.sURI = "555";
    entry.dwType = 2;
    entry.sSpeedDial = "7";
    m_ui->GetMenus()->AddPhoneBookEntry(entry);
    entry.dwProxy = 1;
    entry.sName = "Lab, Bench 4";
    entry.sURI = "lab4@example.net";
    entry.dwType = 0;
    entry.sSpeedDial = "";
    m_ui->GetMenus()->AddPhoneBookEntry(entry);
    const std::vector<std::string> before = Entries();

    // The name has no extension; the export adds ".csv", as the next read expects.
    g_chosenFile = CKoString((m_folder / "book").c_str());
    MenuCommand("export");
    EXPECT_EQ(g_fileDialogs, std::vector<bool>{true});
    std::ifstream in(m_folder / "book.csv", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Proxy ID,Name,SIP URL,Phone Type,Speed Dial\r\n"
                          "4294967295,\"Ann \"\"Nan\"\" Lee\",\"555\",2,\"7\"\r\n"
                          "1,\"Lab, Bench 4\",\"sip:lab4@example.net\",0,\"\"\r\n\r\n");

    g_dialogScript = [](QDialog& dialog, DWORD) { return Click(dialog, "ok"); };
    g_chosenFile = CKoString((m_folder / "book.csv").c_str());
    m_ui->ImportAddressBook(3);
    // Import appends to the book instead of replacing it, so each entry is there twice. The rows
    // carry their own proxies, so the 3 passed to the import does not show up.
    std::vector<std::string> twice = before;
    twice.insert(twice.end(), before.begin(), before.end());
    EXPECT_EQ(Entries(), twice);
}

TEST_F(AddressBookDialogs, AnExportThatCannotBeWrittenSaysSo) {
    // The parent folder does not exist, which makes the write fail. The last check makes sure that
    // the export did not create it.
    g_chosenFile = CKoString((m_folder / "missing" / "book.csv").c_str());
    QString title, text;
    // Title and text are copied out while the dialog is open, for the checks after the export has
    // returned. The script refers to locals of this test, so it must not run once the test has
    // ended.
    g_dialogScript = [&title, &text](QDialog& dialog, DWORD id) {
        EXPECT_EQ(id, 0u);
        title = dialog.windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) text = box->text();
        return 1;
    };
    m_ui->ExportAddressBook();
    EXPECT_EQ(g_dialogsShown, std::vector<DWORD>{0});
    EXPECT_EQ(title, QStringLiteral("Export failure..."));
    EXPECT_EQ(text, QStringLiteral("Could not export data."));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "missing"));
}

} // namespace
