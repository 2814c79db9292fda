// CDovSIPUI's address book import and export: the import options dialog, the file dialogs,
// and moving the phone book to and from CSV files.
#include "DovSIPUI.h"

#include "DovDialogTexts.h"
#include "DovHeadless.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoFile.h"
#include "PlatformFiles.h"

#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Runs the user's side of address book import and export. An import first asks for the options,
// then for a file, reads it whole into memory, has the CSV reader turn it into entries and adds
// these to the menus. An export asks for a file, collects the phone book's entries, formats them
// and writes them out, showing a message box on failure. The dialogs share m_bDialogOpen, which is
// set while one is up. Because posted calls run during a dialog, the state of the menus is checked
// again after the file has been chosen.
constexpr char kTrimSet[] = " \n\t";
// Qt separates the filters with ";;".
constexpr char kFilters[] = "Comma Separated Values (*.csv);;All files (*.*)";

// Goes through UTF-8, the encoding FillControls expects when it puts the text back.
CKoString Trimmed(const QString& text) {
    CKoString value(text.toUtf8().constData());
    value.TrimLeft(kTrimSet, true);
    value.TrimRight(kTrimSet, true);
    return value;
}

// The controls of the import options dialog, named by their text keys.
struct STImportControls {
    // The controls are children of the dialog and are destroyed with it; these pointers must not
    // be used after that.
    QLineEdit* prefix = nullptr;
    QLineEdit* postfix = nullptr;
    QRadioButton* firstLast = nullptr;
    QRadioButton* lastFirst = nullptr;
};

void FillControls(const STImportControls& controls, const STDovImportOptions& options) {
    controls.prefix->setText(QString::fromUtf8(options.sPrefix.GetString()));
    controls.postfix->setText(QString::fromUtf8(options.sPostfix.GetString()));
    // The two buttons share a parent, and Qt makes such radio buttons exclusive: checking one
    // clears the other.
    controls.firstLast->setChecked(options.dwNameOrder == 0);
    controls.lastFirst->setChecked(options.dwNameOrder == 1);
}

// Reads the controls back (trimmed) and shows what was kept.
void ReadControls(const STImportControls& controls, STDovImportOptions& options) {
    options.sPrefix = Trimmed(controls.prefix->text());
    options.sPostfix = Trimmed(controls.postfix->text());
    options.dwNameOrder = controls.lastFirst->isChecked() ? 1 : 0;
    // Setting the texts and buttons from code emits neither editingFinished nor clicked, so this
    // does not call the readers again.
    FillControls(controls, options);
}

QLineEdit* AddRow(QDialog* dialog, QGridLayout* grid, int row, const char* label,
                  const char* edit) {
    auto* text = new QLabel(QString::fromLatin1(label), dialog);
    text->setObjectName(QString::fromLatin1(label));
    grid->addWidget(text, row, 0);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QString::fromLatin1(edit));
    text->setBuddy(field);
    grid->addWidget(field, row, 1);
    return field;
}

} // namespace

QWidget* CDovSIPUI::MenuDisplayWindow() const {
    return m_pMenus ? m_pMenus->GetWindow() : nullptr;
}

// Any stored name order other than 1 is taken as 0, so the dialog always finds one of its two
// buttons to check.
void CDovSIPUI::LoadImportOptions() {
    m_importOptions.sPrefix = DovGetSetting("import_options:ImportPrefix", "");
    m_importOptions.sPostfix = DovGetSetting("import_options:ImportPostfix", "");
    m_importOptions.dwNameOrder =
        DovGetSettingInt("import_options:ImportOptionsNameOrder", 0) == 1 ? 1 : 0;
}

// Returns true only when the user confirmed. Every refusal here, such as a headless run, a dialog
// already open or the setting that disallows this one, also ends ImportAddressBook before it asks
// for a file.
bool CDovSIPUI::ShowImportOptions(QWidget* owner) {
    if (!m_pMenus || !m_pMenus->IsMenuLoaded() || m_bShuttingDown ||
        DovGetSettingInt("settings:AllowImportOptionsDialog", 1) == 0 || DovIsHeadless() ||
        m_bDialogOpen)
        return false;
    m_bDialogOpen = true;
    // Posted calls run inside the dialog's loop; the owner may go meanwhile.
    QPointer<QDialog> dialog = new QDialog(owner);
    auto* grid = new QGridLayout(dialog);
    STImportControls controls;
    controls.prefix = AddRow(dialog, grid, 0, "dialing_prefix", "prefix");
    controls.postfix = AddRow(dialog, grid, 1, "dialing_postfix", "postfix");
    controls.firstLast = new QRadioButton(QStringLiteral("first_last"), dialog);
    controls.firstLast->setObjectName(QStringLiteral("first_last"));
    controls.lastFirst = new QRadioButton(QStringLiteral("last_first"), dialog);
    controls.lastFirst->setObjectName(QStringLiteral("last_first"));
    grid->addWidget(controls.firstLast, 2, 0, 1, 2);
    grid->addWidget(controls.lastFirst, 3, 0, 1, 2);
    auto* ok = new QPushButton(QStringLiteral("ok"), dialog);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    grid->addWidget(ok, 4, 0);
    grid->addWidget(cancel, 4, 1);
    // The dialog works on a copy; the options change only when it is confirmed.
    STDovImportOptions edited = m_importOptions;
    FillControls(controls, edited);
    // The handlers refer to locals of this function. That holds because RunModalDialog keeps the
    // function running while the dialog is up, and the dialog is deleted before they go out of
    // scope.
    auto readBack = [&controls, &edited] { ReadControls(controls, edited); };
    QObject::connect(controls.prefix, &QLineEdit::editingFinished, dialog, readBack);
    QObject::connect(controls.postfix, &QLineEdit::editingFinished, dialog, readBack);
    QObject::connect(controls.firstLast, &QRadioButton::clicked, dialog, readBack);
    QObject::connect(controls.lastFirst, &QRadioButton::clicked, dialog, readBack);
    // Reads the controls once more before closing, so a field still being edited counts even if it
    // has not reported the end of editing.
    QObject::connect(ok, &QPushButton::clicked, dialog, [&readBack, dialog] {
        readBack();
        dialog->done(1);
    });
    // Only result 1 confirms. Cancel gives 2 and closing the dialog another way gives 0, and both
    // leave m_importOptions as it was.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(2); });
    DovApplyDialogTexts(dialog, "import_options_dialog");
    m_hImportOptionsDialog = dialog;
    const int result = RunModalDialog(*dialog, 374);
    m_hImportOptionsDialog = nullptr;
    // If the owner has already destroyed the dialog, the QPointer is null and the delete does
    // nothing.
    delete dialog.data();
    m_bDialogOpen = false;
    if (result != 1) return false;
    m_importOptions = edited;
    DovSetSetting("import_options:ImportPrefix", m_importOptions.sPrefix, false);
    DovSetSetting("import_options:ImportPostfix", m_importOptions.sPostfix, false);
    DovSetSettingInt("import_options:ImportOptionsNameOrder",
                     static_cast<int32_t>(m_importOptions.dwNameOrder), false);
    return true;
}

// Returns an empty path when the user cancels. A chooser function, if set, replaces the dialog
// entirely. The callers set and clear m_bDialogOpen around this call.
CKoString CDovSIPUI::ChooseAddressBookFile(bool save) {
    if (m_pfnChooseFile != nullptr) return m_pfnChooseFile(save);
    const QString filters = QString::fromLatin1(kFilters);
    // The chooser serves the posted calls while it is up; its owner may go meanwhile.
    QPointer<QFileDialog> chooser =
        new QFileDialog(MenuDisplayWindow(), QString(), QString(), filters);
    chooser->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving has to accept a name that does not exist yet; opening must not.
    chooser->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QDialog::DialogCode chosen =
        static_cast<QDialog::DialogCode>(RunModalDialog(*chooser, 0));
    QString path;
    if (chooser != nullptr && chosen == QDialog::Accepted && !chooser->selectedFiles().isEmpty())
        path = chooser->selectedFiles().constFirst();
    delete chooser.data();
    return CKoString(path.toUtf8().constData());
}

void CDovSIPUI::ImportAddressBook(DWORD proxy) {
    if (!m_pMenus || !m_pMenus->IsMenuLoaded()) return;
    if (!ShowImportOptions(MenuDisplayWindow())) return;
    // ShowImportOptions cleared the flag when it finished, so it is set again for the file dialog.
    m_bDialogOpen = true;
    const CKoString path = ChooseAddressBookFile(false);
    m_bDialogOpen = false;
    // The menus may have gone or shutdown may have begun while the dialog was up, so the checks
    // from the start are not enough.
    if (path.IsEmpty() || m_bShuttingDown || !m_pMenus) return;
    BYTE* data = nullptr;
    DWORD size = 0;
    // One byte past the limit tells a file that is too large from one that just fits.
    if (!KoReadFile(path.GetString(), &data, &size, kDovAddressBookMaxBytes + 1)) {
        KoErrorSinkLog("Address book: could not read ", path.GetString(), 0);
        return;
    }
    // The limit is 16777216 bytes: a file of exactly that size is imported, while one that fills
    // the extra byte is refused whole rather than cut.
    if (size > kDovAddressBookMaxBytes) {
        KoFree(&data);
        KoErrorSinkLog("Address book: file too large to import: ", path.GetString(), size);
        return;
    }
    const STDovAddressBookImport read =
        DovReadAddressBookCsv(reinterpret_cast<const char*>(data), size, m_importOptions, proxy);
    // The entries hold their own copies of the text, so the buffer can go before they are added to
    // the menus.
    KoFree(&data);
    for (const STDovPhoneBookEntry& entry : read.entries)
        m_pMenus->AddPhoneBookEntry(entry);
    if (read.rowsSkipped != 0)
        KoErrorSinkLog("Address book: rows without a name or number skipped: ", "",
                       read.rowsSkipped);
    if (read.entriesDropped != 0)
        KoErrorSinkLog("Address book: entries past the limit dropped: ", "", read.entriesDropped);
    if (read.droppedColumns) KoErrorSinkLog("Address book: columns past the limit ignored", "", 0);
}

void CDovSIPUI::ShowExportFailure() {
    QPointer<QMessageBox> box = new QMessageBox(MenuDisplayWindow());
    box->setIcon(QMessageBox::Critical);
    box->setWindowTitle(QStringLiteral("Export failure..."));
    box->setText(QStringLiteral("Could not export data."));
    box->setStandardButtons(QMessageBox::Ok);
    // ExportAddressBook has already cleared the flag, so the box sets it for its own time on
    // screen.
    m_bDialogOpen = true;
    RunModalDialog(*box, 0);
    m_bDialogOpen = false;
    delete box.data();
}

void CDovSIPUI::ExportAddressBook() {
    if (!m_pMenus || !m_pMenus->IsMenuLoaded() || m_bDialogOpen) return;
    m_bDialogOpen = true;
    CKoString path = ChooseAddressBookFile(true);
    m_bDialogOpen = false;
    if (path.IsEmpty() || m_bShuttingDown || !m_pMenus) return;
    // The default type goes on a file name without one (a dot in a folder name does not count).
    const int slash = path.Find(-2, '/', false, false);
    // A file "book" in the folder "/data/a.b" becomes "book.csv", while "book.txt" keeps its name.
    if (path.Mid(slash + 1).Find(0, '.') < 0) path += ".csv";
    std::vector<STDovPhoneBookEntry> entries;
    STDovPhoneBookEntry entry;
    // Entries are numbered from 1 and the first number without one ends the loop. Those flagged
    // nostore are collected as well; DovWriteAddressBookCsv leaves them out.
    for (uint32_t n = 1; m_pMenus->GetPhoneBookEntry(n, entry); ++n)
        entries.push_back(entry);
    const CKoString text = DovWriteAddressBookCsv(entries);
    // The steps below run in order and stop at the first failure. Close is part of the test
    // because an error may show up only when the file is closed.
    platform::FileWriter file;
    // A file that is not all written is a failure as much as one that cannot be created.
    const bool written = file.Create(path.GetString()) &&
                         file.Write(text.GetString(), static_cast<size_t>(text.GetLength())) &&
                         file.Close();
    if (!written) ShowExportFailure();
}
