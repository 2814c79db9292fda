// Runs number formatting and parsing in the C locale whatever locale the process has set
// (the user interface sets the user's), so "1.5" stays "1.5" on the wire.
#pragma once
#include <clocale>
#include <locale.h>

// The C locale as a locale object, created once.
locale_t KoCLocale();

// Makes the C locale current for the calling thread until the scope ends.
class CKoCLocaleScope {
public:
    CKoCLocaleScope() : m_previous(uselocale(KoCLocale())) {}
    ~CKoCLocaleScope() {
        if (m_previous != nullptr) uselocale(m_previous);
    }
    CKoCLocaleScope(const CKoCLocaleScope&) = delete;
    CKoCLocaleScope& operator=(const CKoCLocaleScope&) = delete;

private:
    locale_t m_previous = nullptr;
};
