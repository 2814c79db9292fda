// Questions the program asks the user before its window exists (message boxes, the language
// list): one process-wide prompt service answers them. The user interface installs a service
// that shows real dialogs on its own thread; tests install a scripted one. Without a service
// nothing is shown and every question gets its negative answer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Answers, numbered as the system's message boxes number them.
enum class PromptAnswer : int { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

enum class PromptButtons { Ok, YesNo };
enum class PromptIcon { None, Question, Error, Warning };

struct PromptMessage {
    std::string text; // UTF-8; may hold line breaks
    std::string caption;
    PromptButtons buttons = PromptButtons::Ok;
    PromptIcon icon = PromptIcon::None;
    // The window the box belongs to and stays above (on the Qt side a QWidget*); null: none.
    const void* owner = nullptr;
};

// A list to choose one entry from (the first is selected at first).
struct PromptChoice {
    std::string caption;
    std::vector<std::string> entries;
};

class PromptService {
public:
    virtual ~PromptService() = default;
    // Blocks the calling thread (any thread) until the user answered.
    virtual PromptAnswer ShowMessage(const PromptMessage& message) = 0;
    // The index of the chosen entry, or -1 when the user cancelled.
    virtual int ChooseFromList(const PromptChoice& choice) = 0;
};

// Installs the process-wide service (null removes it). Any thread.
void SetPromptService(std::shared_ptr<PromptService> service);
std::shared_ptr<PromptService> GetPromptService();

// Asks through the installed service. Without one: No for a yes/no question, else Cancel.
PromptAnswer ShowPromptMessage(const PromptMessage& message);
// Without a service: -1.
int ShowPromptChoice(const PromptChoice& choice);

// A service that answers from a script and records what it was asked, for tests of whole
// runs. Script lines, one per question in order: "yes", "no", "ok", "cancel" or "choose N"
// (N from 0); a missing line answers as if no service were installed. Each question is
// appended to the record as one line: "message|<caption>|<text with line breaks as \n>|<answer>"
// or "choice|<caption>|<entries joined by ,>|<index>".
class ScriptedPromptService final : public PromptService {
public:
    ScriptedPromptService(std::vector<std::string> script, std::string recordPath);
    PromptAnswer ShowMessage(const PromptMessage& message) override;
    int ChooseFromList(const PromptChoice& choice) override;

    // The lines of the script file at path (empty when it cannot be read).
    static std::vector<std::string> ReadScript(const std::string& path);

private:
    std::string NextLine();
    void Record(const std::string& line);

    std::vector<std::string> m_script;
    size_t m_next = 0;
    std::string m_recordPath;
};

} // namespace platform
