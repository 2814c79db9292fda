// A settings store installed for one test, over registry hives in a fresh temporary folder,
// with helpers that look at the user hive file itself.
#pragma once
#include "DovSettings.h"
#include "KoRegistry.h"
#include "PlatformRegistry.h"
#include "PlatformRegistryHive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        m_folder = std::filesystem::temp_directory_path() /
                   ("softdial-settings-" + std::to_string(std::random_device{}()) + "-" +
                    std::to_string(++serial));
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        setenv(platform::kRegistryFolderVariable, m_folder.c_str(), 1);
        m_store = std::make_unique<CDovSettingsStore>();
        m_previous = DovSetSettingsStore(m_store.get());
    }
    void TearDown() override {
        DovSetSettingsStore(m_previous);
        m_store.reset();
        unsetenv(platform::kRegistryFolderVariable);
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }

    void Load(const char* text, bool clearFirst = false, bool ignoreMarks = false) {
        m_store->LoadINIText(text, std::strlen(text), clearFirst, ignoreMarks);
    }
    // The map's value of key, or "<none>".
    std::string MapValue(const char* key) {
        CKoString value;
        if (!m_store->GetSettingsMap().Lookup(key, value)) return "<none>";
        return value.GetString();
    }

    static CKoString Root() { return CKoString(CDovSettingsStore::kDefaultSettingsRoot); }
    static void WriteRegString(const char* name, const char* text) {
        ASSERT_TRUE(KoRegWriteString(HKEY_CURRENT_USER, Root(), name, text));
    }
    static void WriteRegDWORD(const char* name, DWORD value) {
        ASSERT_TRUE(KoRegWriteDWORD(HKEY_CURRENT_USER, Root(), name, value));
    }

    // The value as the user hive file holds it: "<none>", or its type and data.
    std::string HiveValue(const char* name, uint32_t* type = nullptr) {
        std::ifstream file(platform::RegHiveFile(platform::RegHive::CurrentUser), std::ios::binary);
        if (!file) return "<none>";
        std::stringstream text;
        text << file.rdbuf();
        platform::reg::Hive hive;
        if (!hive.Parse(text.str())) return "<unreadable>";
        const platform::reg::Key* key = hive.FindKey("SOFTWARE\\Norvane\\Calderix");
        if (key == nullptr) return "<none>";
        const platform::reg::Value* value = platform::reg::Hive::FindValue(*key, name);
        if (value == nullptr) return "<none>";
        if (type != nullptr) *type = value->type;
        return value->data;
    }

    std::filesystem::path m_folder;
    std::unique_ptr<CDovSettingsStore> m_store;
    CDovSettingsStore* m_previous = nullptr;
};
