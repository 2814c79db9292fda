// Dialog texts in the user's language: a dialog is built with keys as its texts, and the
// configuration's section of that dialog gives the text for each key.
#pragma once
#include "KoString.h"

class QLabel;
class QLayout;
class QPushButton;
class QString;
class QWidget;

// The string setting "<section>:<key>", empty when either is null or the setting is missing.
CKoString DovGetDialogText(const char* section, const char* key);

// The dialog's title becomes the section's "caption" (even an empty one); every label,
// button and group box whose text is a key of the section shows that key's text instead.
// Texts without a key in the section stay as they are. Nothing for a null dialog or section.
void DovApplyDialogTexts(QWidget* dialog, const char* section);
// text with its mnemonic marks taken out ("&Yes" is "Yes", "&&" is "&").
QString DovWithoutMnemonic(const QString& text);

// Our UTF-8 texts to Qt's and back.
QString DovQText(const CKoString& text);
CKoString DovKoText(const QString& text);

// A dialog button whose text is the key name and whose object name is its control id; it is
// never the default button by focus alone.
QPushButton* DovMakeDialogButton(const char* name, int controlId, QWidget* parent);

// A word-wrapped label whose text and name are the key, added to layout.
QLabel* DovAddDialogLabel(QWidget* parent, QLayout* layout, const char* key);
