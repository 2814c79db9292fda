// The process-wide prompt service and the scripted service of whole-run tests.
#include "PlatformPrompt.h"

#include <fstream>
#include <mutex>

namespace platform {

namespace {

std::mutex g_serviceLock;
std::shared_ptr<PromptService> g_service;

PromptAnswer NegativeAnswer(const PromptMessage& message) {
    return message.buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel;
}

std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

} // namespace

void SetPromptService(std::shared_ptr<PromptService> service) {
    std::lock_guard<std::mutex> guard(g_serviceLock);
    g_service = std::move(service);
}

std::shared_ptr<PromptService> GetPromptService() {
    std::lock_guard<std::mutex> guard(g_serviceLock);
    return g_service;
}

PromptAnswer ShowPromptMessage(const PromptMessage& message) {
    std::shared_ptr<PromptService> service = GetPromptService();
    return service ? service->ShowMessage(message) : NegativeAnswer(message);
}

int ShowPromptChoice(const PromptChoice& choice) {
    std::shared_ptr<PromptService> service = GetPromptService();
    return service ? service->ChooseFromList(choice) : -1;
}

ScriptedPromptService::ScriptedPromptService(std::vector<std::string> script,
                                             std::string recordPath)
    : m_script(std::move(script)), m_recordPath(std::move(recordPath)) {}

std::vector<std::string> ScriptedPromptService::ReadScript(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string ScriptedPromptService::NextLine() {
    return m_next < m_script.size() ? m_script[m_next++] : std::string();
}

void ScriptedPromptService::Record(const std::string& line) {
    if (m_recordPath.empty()) return;
    std::ofstream out(m_recordPath, std::ios::app);
    out << line << '\n';
}

PromptAnswer ScriptedPromptService::ShowMessage(const PromptMessage& message) {
    const std::string line = NextLine();
    PromptAnswer answer = NegativeAnswer(message);
    if (line == "yes")
        answer = PromptAnswer::Yes;
    else if (line == "no")
        answer = PromptAnswer::No;
    else if (line == "ok")
        answer = PromptAnswer::Ok;
    else if (line == "cancel")
        answer = PromptAnswer::Cancel;
    Record("message|" + OneLine(message.caption) + "|" + OneLine(message.text) + "|" +
           std::to_string(static_cast<int>(answer)));
    return answer;
}

int ScriptedPromptService::ChooseFromList(const PromptChoice& choice) {
    const std::string line = NextLine();
    int index = -1;
    if (line.rfind("choose ", 0) == 0) {
        try {
            index = std::stoi(line.substr(7));
        } catch (const std::exception&) {
            index = -1;
        }
        if (index < 0 || static_cast<size_t>(index) >= choice.entries.size()) index = -1;
    }
    std::string entries;
    for (size_t i = 0; i < choice.entries.size(); i++) {
        if (i != 0) entries += ',';
        entries += OneLine(choice.entries[i]);
    }
    Record("choice|" + OneLine(choice.caption) + "|" + entries + "|" + std::to_string(index));
    return index;
}

} // namespace platform
