// Whole runs of softdial: a headless run through the lifetime phases and back on SIGTERM,
// a second instance handing its call target to the first, the "-m=" lock, the out-of-date
// configuration question and the language chooser.
#include "SoftdialProcess.h"

#include <sys/file.h>

namespace {

using softdial_test::SoftdialProcess;
using softdial_test::SoftdialWorld;

// Printed once start-up is through. Tests wait for this line before sending a signal, since a
// signal sent earlier would reach a run that is still starting.
constexpr char kStarted[] = "softdial: components started";
// A later instance needs the first one's window to hand its target to or to raise, so the
// hand-over test starts others only after this line.
constexpr char kWindowPublished[] = "main window published";

// Exit code of a program that returned -1.
constexpr int kEndedEarly = 255;

TEST(Startup, HeadlessRunPassesThePhasesAndStopsInOrderOnSigterm) {
    SoftdialWorld world;
    SoftdialProcess run(world, {"-headless"});
    ASSERT_TRUE(run.WaitForLine(kStarted)) << run.Output();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    // Find gives offsets into the captured output, so a smaller offset means the line was logged
    // earlier.
    const size_t phase5 = run.Find("lifetime phase 5 done");
    const size_t phase6 = run.Find("lifetime phase 6 done");
    const size_t stopped = run.Find("components stopped");
    ASSERT_NE(phase5, std::string::npos) << run.Output();
    ASSERT_NE(phase6, std::string::npos) << run.Output();
    EXPECT_LT(phase5, phase6);
    EXPECT_LT(phase6, stopped);
    // Headless runs never ask anything.
    EXPECT_EQ(world.PromptsAsked(), "");
}

TEST(Startup, SigintStopsTheRunToo) {
    SoftdialWorld world;
    // The switch is in capitals here and in lower case in the other tests.
    SoftdialProcess run(world, {"-HEADLESS"});
    ASSERT_TRUE(run.WaitForLine(kStarted)) << run.Output();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    EXPECT_NE(run.Find("components stopped"), std::string::npos);
}

TEST(Startup, SecondInstanceHandsItsCallTargetToTheFirst) {
    SoftdialWorld world;
    SoftdialProcess first(world, {});
    ASSERT_TRUE(first.WaitForLine(kWindowPublished)) << first.Output();

    // Done what it was started for: a script sees success.
    SoftdialProcess second(world, {"1234"});
    // Exit code 0 means delivered; a target that could not be delivered ends with kEndedEarly, as
    // the headless test below shows.
    EXPECT_EQ(second.Wait(), 0) << second.Output();
    EXPECT_TRUE(first.WaitForLine("call target: 1234")) << first.Output();
    EXPECT_NE(second.Find("call target 1234 handed over"), std::string::npos) << second.Output();

    // Without a target there is nothing to hand over, so the running window is only raised.
    SoftdialProcess third(world, {});
    EXPECT_EQ(third.Wait(), 0) << third.Output();
    EXPECT_TRUE(first.WaitForLine("raised")) << first.Output();
    EXPECT_NE(third.Find("its window was raised"), std::string::npos) << third.Output();

    // The first instance has to end before its output is read, so that the count below covers the
    // whole run.
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    // Only the first hand-off carried a target.
    const std::string out = first.Output();
    // The first and the last match are the same position only when the text occurs once; the third
    // instance must not have added another.
    EXPECT_EQ(out.find("call target:"), out.rfind("call target:"));
}

TEST(Startup, AHeadlessFirstInstanceIsFoundButTakesNoCallTarget) {
    SoftdialWorld world;
    SoftdialProcess first(world, {"-headless"});
    ASSERT_TRUE(first.WaitForLine(kStarted)) << first.Output();
    SoftdialProcess second(world, {"1234"});
    EXPECT_EQ(second.Wait(), kEndedEarly) << second.Output();
    EXPECT_NE(second.Find("another instance is running headless and takes no call targets; "
                          "call target 1234 not delivered"),
              std::string::npos)
        << second.Output();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(first.Find("call target"), std::string::npos) << first.Output();
}

// Probes the lock by trying to take it without waiting: the attempt fails while another process
// holds it. A missing file counts as not held. If the attempt succeeds, closing the descriptor
// gives the lock back at once.
bool LockIsHeld(const softdial_test::fs::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

TEST(Startup, TheNamedLockExistsOnlyWhileTheProgramRuns) {
    SoftdialWorld world;
    const auto lock = world.RuntimeFolder() / "installer-check.lock";
    {
        // The value after -M= becomes the file name, so installer-check gives installer-check.lock
        // in the runtime folder.
        SoftdialProcess run(world, {"-headless", "-M=installer-check"});
        ASSERT_TRUE(run.WaitForLine(kStarted)) << run.Output();
        EXPECT_TRUE(LockIsHeld(lock));
        run.Signal(SIGTERM);
        EXPECT_EQ(run.Wait(), 0);
    }
    // The file itself must be gone, not just unlocked. Wait has returned by now, so the program
    // has already ended.
    EXPECT_FALSE(softdial_test::fs::exists(lock));
}

TEST(Startup, AnOutOfDateConfigurationFileIsOfferedForRemoval) {
    SoftdialWorld world;
    world.WriteProgramFile("Calderix.ini", "[general]\nPrivateBuildNumber=1001a\n");
    // The scripted answer has to be in place before the process that will ask the question is
    // started.
    world.ScriptPrompts("no\n");
    {
        SoftdialProcess declined(world, {});
        EXPECT_EQ(declined.Wait(), kEndedEarly) << declined.Output();
    }
    EXPECT_NE(
        world.PromptsAsked().find("message|Calderix INI file out of date|Your local INI file"),
        std::string::npos)
        << world.PromptsAsked();
    // Declining leaves the file where it was, which also lets the two runs below meet the same
    // question.
    EXPECT_TRUE(softdial_test::fs::exists(world.ProgramFolder() / "Calderix.ini"));

    // Headless: logged, answered "No", not asked.
    SoftdialProcess headless(world, {"-headless"});
    EXPECT_EQ(headless.Wait(), kEndedEarly);
    EXPECT_NE(headless.Find("headless: not asked"), std::string::npos) << headless.Output();

    world.ScriptPrompts("yes\n");
    SoftdialProcess accepted(world, {});
    ASSERT_TRUE(accepted.WaitForLine(kStarted)) << accepted.Output();
    // Accepting removes the file and start-up goes on in the same run, unlike the two refusals,
    // which end with kEndedEarly.
    EXPECT_FALSE(softdial_test::fs::exists(world.ProgramFolder() / "Calderix.ini"));
    accepted.Signal(SIGTERM);
    EXPECT_EQ(accepted.Wait(), 0);
}

TEST(Startup, LanguageSwitchWithoutLanguageFilesSaysSoAndEnds) {
    SoftdialWorld world;
    SoftdialProcess run(world, {"-language"});
    // The chooser ends the program whatever its outcome, so this exit code alone doesn't tell a
    // stored choice from none; the prompts and the registry text do.
    EXPECT_EQ(run.Wait(), kEndedEarly) << run.Output();
    EXPECT_NE(world.PromptsAsked().find(
                  "message|Choose a Language|There are no alternative languages available.|"),
              std::string::npos)
        << world.PromptsAsked();
    // Settings were never loaded: the one-time upgrade did not run.
    EXPECT_EQ(world.RegistryText().find("UpgradedRegistryAtPrivateBuildNumber"), std::string::npos);
}

TEST(Startup, TheLanguageChooserStoresTheChosenFile) {
    SoftdialWorld world;
    world.WriteProgramFile("language_French.ini", "[language]\nini_file=language_French.ini\n");
    // Choices count from 0: in the list English,French, 1 picks French and so stores
    // language_French.ini.
    world.ScriptPrompts("choose 1\n");
    SoftdialProcess run(world, {"-language"});
    EXPECT_EQ(run.Wait(), kEndedEarly) << run.Output();
    EXPECT_NE(world.PromptsAsked().find("choice|Choose a Language|English,French|1"),
              std::string::npos)
        << world.PromptsAsked();
    EXPECT_NE(world.RegistryText().find(R"("language:ini_file"=sz:"language_French.ini")"),
              std::string::npos)
        << world.RegistryText();

    // Entry 0, English, has no language file in this test and is stored as the word default,
    // replacing the French file name kept by the run before.
    world.ScriptPrompts("choose 0\n");
    SoftdialProcess again(world, {"-language"});
    EXPECT_EQ(again.Wait(), kEndedEarly);
    EXPECT_NE(world.RegistryText().find(R"("language:ini_file"=sz:"default")"), std::string::npos)
        << world.RegistryText();
}

} // namespace
