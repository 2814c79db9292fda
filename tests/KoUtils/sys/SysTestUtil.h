// Helpers of the system tests: a temporary folder that also holds the registry hives, and the
// lines the test error sinks report.
#pragma once
#include "PlatformRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed by the destructor. With
// holdsRegistry, both registry hives live in it meanwhile.
class TempFolder {
public:
    explicit TempFolder(bool holdsRegistry = true) {
        std::random_device random;
        m_path = (std::filesystem::temp_directory_path() /
                  ("softdial-sys-" + std::to_string(random()) + std::to_string(random())))
                     .string();
        std::filesystem::create_directories(m_path);
        if (holdsRegistry) setenv(platform::kRegistryFolderVariable, m_path.c_str(), 1);
    }
    ~TempFolder() {
        unsetenv(platform::kRegistryFolderVariable);
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// What the test sinks have reported, in order (filled by SoftdialSinkTestRecord).
std::vector<std::string> SinkLines(bool clear = true);
