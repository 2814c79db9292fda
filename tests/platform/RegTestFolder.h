// A fresh temporary folder that holds both registry hives for one test, removed afterwards.
#pragma once
#include "PlatformRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class RegTestFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/softdial-reg-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_folder = templ;
        setenv(platform::kRegistryFolderVariable, m_folder.c_str(), 1);
    }
    void TearDown() override {
        unsetenv(platform::kRegistryFolderVariable);
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    std::string m_folder;
};
