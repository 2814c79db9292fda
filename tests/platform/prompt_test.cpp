// The prompt service: negative answers without a service, and the scripted service's answers
// and record.
#include "PlatformPrompt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using platform::PromptAnswer;
using platform::PromptButtons;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Prompt, WithoutServiceEveryQuestionGetsItsNegativeAnswer) {
    platform::SetPromptService(nullptr);
    platform::PromptMessage yesNo{"t", "c", PromptButtons::YesNo, platform::PromptIcon::Question};
    platform::PromptMessage ok{"t", "c", PromptButtons::Ok, platform::PromptIcon::Error};
    EXPECT_EQ(platform::ShowPromptMessage(yesNo), PromptAnswer::No);
    EXPECT_EQ(platform::ShowPromptMessage(ok), PromptAnswer::Cancel);
    EXPECT_EQ(platform::ShowPromptChoice({"c", {"English"}}), -1);
}

TEST(Prompt, ScriptAnswersInOrderAndRecordsEachQuestion) {
    char dir[] = "/tmp/prompt_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/script";
    const std::string record = std::string(dir) + "/record";
    std::ofstream(script) << "yes\r\nchoose 1\nchoose 9\nbogus\n";
    platform::SetPromptService(std::make_shared<platform::ScriptedPromptService>(
        platform::ScriptedPromptService::ReadScript(script), record));

    platform::PromptMessage question{"line 1\r\nline 2", "Cap", PromptButtons::YesNo,
                                     platform::PromptIcon::Question};
    EXPECT_EQ(platform::ShowPromptMessage(question), PromptAnswer::Yes);
    EXPECT_EQ(platform::ShowPromptChoice({"Pick", {"English", "French"}}), 1);
    EXPECT_EQ(platform::ShowPromptChoice({"Pick", {"English"}}), -1);   // out of range
    EXPECT_EQ(platform::ShowPromptMessage(question), PromptAnswer::No); // unknown line
    EXPECT_EQ(platform::ShowPromptMessage(question), PromptAnswer::No); // script ended
    platform::SetPromptService(nullptr);

    EXPECT_EQ(ReadAll(record), "message|Cap|line 1\\nline 2|6\n"
                               "choice|Pick|English,French|1\n"
                               "choice|Pick|English|-1\n"
                               "message|Cap|line 1\\nline 2|7\n"
                               "message|Cap|line 1\\nline 2|7\n");
    std::remove(script.c_str());
    std::remove(record.c_str());
    rmdir(dir);
}

} // namespace
