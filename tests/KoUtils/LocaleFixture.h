// Switching the process locale inside a test. scripts/install-deps generates the locales used
// here, so under CI a missing one fails the test; on a developer's machine it only skips.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <initializer_list>
#include <string>

// Restores the whole locale when the test ends, whatever it switched.
class CSavedLocale {
public:
    CSavedLocale() {
        const char* current = std::setlocale(LC_ALL, nullptr);
        m_saved = current ? current : "C";
    }
    ~CSavedLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
    CSavedLocale(const CSavedLocale&) = delete;
    CSavedLocale& operator=(const CSavedLocale&) = delete;

private:
    std::string m_saved;
};

// True when one of the names could be set for the category.
inline bool SwitchLocale(int category, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (std::setlocale(category, name) != nullptr) return true;
    return false;
}

#define REQUIRE_LOCALE(category, ...)                                                              \
    do {                                                                                           \
        if (!SwitchLocale(category, {__VA_ARGS__})) {                                              \
            if (std::getenv("CI") != nullptr) FAIL() << "locale not installed";                    \
            GTEST_SKIP() << "locale not installed (scripts/install-deps makes it)";                \
        }                                                                                          \
    } while (0)
