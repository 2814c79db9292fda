// Shared pieces of the host tests: a clean environment for Qt and the prompt services, a
// scratch folder, and a command line to hand to the host.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Unsets what would change the host's choices, for the scope.
class HostEnvironment {
public:
    HostEnvironment() {
        for (const char* name :
             {"QT_QPA_PLATFORM", "SOFTDIAL_PROMPT_SCRIPT", "SOFTDIAL_PROMPT_RECORD"})
            unsetenv(name);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "softdial-uihost-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) m_folder = pattern;
    }
    ~HostEnvironment() {
        for (const char* name : {"SOFTDIAL_PROMPT_SCRIPT", "SOFTDIAL_PROMPT_RECORD"})
            unsetenv(name);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    HostEnvironment(const HostEnvironment&) = delete;
    HostEnvironment& operator=(const HostEnvironment&) = delete;

    // Points the host at a prompt script of these lines and a record file beside it.
    void UseScript(const std::vector<std::string>& lines) {
        std::ofstream(ScriptPath()) << Join(lines);
        setenv("SOFTDIAL_PROMPT_SCRIPT", ScriptPath().c_str(), 1);
        setenv("SOFTDIAL_PROMPT_RECORD", RecordPath().c_str(), 1);
    }
    std::string ScriptPath() const { return (m_folder / "script.txt").string(); }
    std::string RecordPath() const { return (m_folder / "record.txt").string(); }
    std::vector<std::string> RecordLines() const {
        std::vector<std::string> lines;
        std::ifstream in(RecordPath());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    static std::string Join(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
    std::filesystem::path m_folder;
};

// A command line the host must leave alone (Qt would take "-platform" and "-reverse").
class CommandLine {
public:
    CommandLine() : m_texts{"softdial", "-platform", "xcb", "-reverse", "1234"} {
        for (std::string& text : m_texts)
            m_values.push_back(text.data());
        m_values.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(m_texts.size()); }
    char** Values() { return m_values.data(); }
    // Whether the values still point at the unchanged texts.
    bool Unchanged() const {
        const char* expected[] = {"softdial", "-platform", "xcb", "-reverse", "1234"};
        for (size_t i = 0; i < m_texts.size(); ++i)
            if (m_values[i] != m_texts[i].data() || m_texts[i] != expected[i]) return false;
        return m_values[m_texts.size()] == nullptr;
    }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_values;
};
