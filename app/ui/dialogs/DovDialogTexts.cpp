// Dialog texts read from the dialog's section of the configuration.
#include "DovDialogTexts.h"

#include "DovSettings.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QWidget>

namespace {

// The text for a control's own text, or "" when the section has none.
QString Translated(const char* section, const QString& text) {
    // A label that holds a picture has an empty text, so it gets "" here and DovApplyDialogTexts
    // leaves its pixmap in place.
    if (text.isEmpty()) return QString();
    const CKoString value = DovGetDialogText(section, text.toUtf8().constData());
    return QString::fromUtf8(value.GetString());
}

} // namespace

// "provisioning_dialog" with "ok" reads the setting "provisioning_dialog:ok".
CKoString DovGetDialogText(const char* section, const char* key) {
    if (section == nullptr || key == nullptr) return CKoString();
    CKoString name(section);
    name += ":";
    name += key;
    return DovGetSetting(name, "");
}

// The text a widget shows serves as its key and is overwritten here, so this runs once the widgets
// exist and still carry their keys. findChildren also reaches widgets nested inside others.
void DovApplyDialogTexts(QWidget* dialog, const char* section) {
    if (dialog == nullptr || section == nullptr) return;
    dialog->setWindowTitle(QString::fromUtf8(DovGetDialogText(section, "caption").GetString()));
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (QString text = Translated(section, label->text()); !text.isEmpty()) {
            // Only a label with a buddy turns "&" into its mnemonic; elsewhere the mark goes.
            if (label->buddy() == nullptr) text = DovWithoutMnemonic(text);
            label->setText(text);
        }
    // The "&" stays in the text here, because buttons and group boxes turn it into a shortcut
    // themselves.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (const QString text = Translated(section, button->text()); !text.isEmpty())
            button->setText(text);
    for (QGroupBox* group : dialog->findChildren<QGroupBox*>())
        if (const QString text = Translated(section, group->title()); !text.isEmpty())
            group->setTitle(text);
}

QString DovWithoutMnemonic(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skipping the mark copies the next character unexamined, so "A&&B" gives "A&B". A "&" at
        // the very end has nothing to mark and is kept.
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size()) ++i; // "&&" is one '&'
        out += text.at(i);
    }
    return out;
}

QString DovQText(const CKoString& text) {
    return QString::fromUtf8(text.GetString(), text.GetLength());
}

// The length is counted in UTF-8 bytes, not in QString units: "é" is one unit but two bytes.
CKoString DovKoText(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return CKoString(bytes.constData(), static_cast<int>(bytes.size()));
}

QPushButton* DovMakeDialogButton(const char* name, int controlId, QWidget* parent) {
    auto* button = new QPushButton(QString::fromLatin1(name), parent);
    button->setObjectName(QString::number(controlId));
    // Inside a QDialog a push button is auto-default, so merely having the focus would make it
    // answer Enter.
    button->setAutoDefault(false);
    return button;
}

// The object name keeps the key after DovApplyDialogTexts has replaced the text, so the label can
// still be found by it. The parent owns the label.
QLabel* DovAddDialogLabel(QWidget* parent, QLayout* layout, const char* key) {
    auto* label = new QLabel(QString::fromLatin1(key), parent);
    label->setObjectName(QString::fromLatin1(key));
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}
