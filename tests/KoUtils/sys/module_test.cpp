// The module life cycle: Init, Start, Run, Done, host information, arguments, the library's
// start count and module name.
#include "KoErrorSink.h"
#include "KoErrorStack.h"
#include "KoModule.h"
#include "PlatformProcess.h"
#include "SysTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Records the steps the base calls.
class StepModule : public CKoModuleBase {
public:
    int Main(int argc, char** argv) override {
        steps += "main:" + std::to_string(argc);
        for (int i = 0; i < argc; ++i)
            steps += std::string("|") + argv[i];
        // With a count of zero the loop logs nothing, so this records whether the vector was null
        // or merely empty. NoArgumentsGiveCountZeroAndNoVector depends on the "|null" form.
        if (argc == 0) steps += argv == nullptr ? "|null" : "|vector";
        steps += ";";
        return 7;
    }
    // Logs before returning, so a refused start still leaves "start;" behind as proof that the
    // hook was reached.
    bool OnStart() override {
        steps += "start;";
        return startResult;
    }
    void OnStop() override { steps += "stop;"; }
    // Logs the direction and the skip value, e.g. "libs-up:0;", and lets a test fail the library
    // step through librariesResult.
    bool SetLibraryModulesRunning(bool start, DWORD skip) override {
        steps += std::string(start ? "libs-up" : "libs-down") + ":" + std::to_string(skip) + ";";
        return librariesResult;
    }
    // Only ever grows by appending, so its text gives the exact order of the calls. A test with
    // several phases must clear it in between.
    std::string steps;
    bool startResult = true;
    bool librariesResult = true;
};

// Turns a plain number into a handle, so a test can compare what the module reports with the value
// it was given.
HINSTANCE Instance(uintptr_t value) {
    return reinterpret_cast<HINSTANCE>(value);
}

} // namespace

// Before Init the instance handle has all bits set and the previous instance is -1; Init and
// SetHostInfo both change the latter to 0. The base hooks succeed without doing anything visible,
// so a derived module need only override what it uses.
TEST(Module, NewModuleDefaults) {
    auto* module = new CKoModuleBase();
    EXPECT_EQ(module->GetInstanceHandle(), Instance(static_cast<uintptr_t>(-1)));
    EXPECT_EQ(module->GetPrevInstance(), -1);
    EXPECT_EQ(module->GetShowCommand(), 5);
    EXPECT_STREQ(module->GetModulePath(), "");
    EXPECT_FALSE(module->IsHostedLibrary());
    EXPECT_FALSE(module->IsReservedFlag());
    EXPECT_EQ(module->GetErrorSinkRegistryKey(), nullptr);
    EXPECT_EQ(module->Main(0, nullptr), 0);
    EXPECT_TRUE(module->OnStart());
    EXPECT_TRUE(module->SetLibraryModulesRunning(true, 0));
    EXPECT_EQ(module->GetArgumentCount(), 0);
    EXPECT_EQ(module->GetErrorCodeMap(), nullptr);
    module->Release();
}

TEST(Module, ApplicationLifeCycle) {
    TempFolder folder; // an empty machine hive: no sinks
    auto* module = new StepModule();
    const char* argv[] = {"-r=Test", "sip:alice@example.com", "two words"};
    module->Init(Instance(1), 3, argv, 1);
    EXPECT_EQ(module->GetInstanceHandle(), Instance(1));
    EXPECT_EQ(module->GetPrevInstance(), 0);
    EXPECT_EQ(module->GetShowCommand(), 1);
    EXPECT_EQ(std::string(module->GetModulePath()), platform::ProgramPath());
    EXPECT_FALSE(module->IsHostedLibrary());
    // The two standalone queries are not opposites: here one is true, while a hosted library
    // answers false to both.
    EXPECT_TRUE(module->IsStandaloneModeClear());
    EXPECT_FALSE(module->IsStandaloneModeSet());

    ASSERT_TRUE(module->Start());
    // A module naming no sink key keeps the library's default.
    EXPECT_STREQ(KoGetErrorSinkKey(), kKoDefaultErrorSinkKey);
    EXPECT_EQ(module->Run(), 7);
    EXPECT_TRUE(module->Done());
    // One comparison of the whole log fixes the order: libraries come up before OnStart and go
    // down only after OnStop, with Main in between.
    EXPECT_EQ(module->steps,
              "libs-up:0;start;main:3|-r=Test|sip:alice@example.com|two words;stop;libs-down:0;");
    // The arguments are the module's own copies.
    EXPECT_NE(module->GetArguments()[0], argv[0]);
    module->Release();
}

// Run is called without Start, and the log holds nothing but the Main entry, so Run by itself
// triggers neither the start hook nor the library step.
TEST(Module, NoArgumentsGiveCountZeroAndNoVector) {
    auto* module = new StepModule();
    module->Init(Instance(1), 0, nullptr, 5);
    EXPECT_EQ(module->Run(), 7);
    EXPECT_EQ(module->steps, "main:0|null;");
    // Init again replaces the arguments.
    const char* argv[] = {"x"};
    module->Init(Instance(1), 1, argv, 5);
    // The vector passed here is not null but the count is 0. The count decides, so the argument
    // stored by the call before must be gone and GetArguments must return null.
    module->Init(Instance(1), 0, argv, 5);
    EXPECT_EQ(module->GetArgumentCount(), 0);
    EXPECT_EQ(module->GetArguments(), nullptr);
    module->Release();
}

// Start stops at the first step that fails: a failed library step means OnStart is not called. The
// second half reuses the same object, so a failed Start does not block another attempt.
TEST(Module, FailedStarts) {
    auto* module = new StepModule();
    module->librariesResult = false;
    EXPECT_FALSE(module->Start());
    EXPECT_EQ(module->steps, "libs-up:0;");
    module->librariesResult = true;
    module->startResult = false;
    module->steps.clear();
    EXPECT_FALSE(module->Start());
    // No "libs-down" follows a refused OnStart, so Start itself does not take the libraries down
    // again through this hook.
    EXPECT_EQ(module->steps, "libs-up:0;start;");
    module->Release();
}

TEST(Module, LibraryModuleTakesItsHostsInformation) {
    auto* module = new CKoUtilsModule();
    module->SetHostInfo(Instance(9), 0, "/usr/lib/softdial/softdial");
    EXPECT_TRUE(module->IsHostedLibrary());
    EXPECT_FALSE(module->IsStandaloneModeClear());
    EXPECT_FALSE(module->IsStandaloneModeSet());
    EXPECT_EQ(module->GetInstanceHandle(), Instance(9));
    EXPECT_EQ(module->GetPrevInstance(), 0);
    EXPECT_STREQ(module->GetModulePath(), "/usr/lib/softdial/softdial");
    module->Release();
}

// OnStart and OnStop are called directly here, without Start. OnStart leaves the error stack's
// thread slot allocated; OnStop frees it and also empties the module name, so a name does not
// survive a stop.
TEST(Module, UtilsModuleOwnsTheSlotAndTheName) {
    auto* module = new CKoUtilsModule();
    KoUtilsSetModule(module);
    EXPECT_EQ(KoUtilsGetModule(), module);
    ASSERT_TRUE(module->OnStart());
    EXPECT_TRUE(CKoErrorStack::IsThreadSlotAllocated());
    EXPECT_STREQ(module->GetModuleName().GetString(), "");
    module->SetModuleName("name");
    EXPECT_STREQ(module->GetModuleName().GetString(), "name");
    module->OnStop();
    EXPECT_FALSE(CKoErrorStack::IsThreadSlotAllocated());
    EXPECT_STREQ(module->GetModuleName().GetString(), "");
    // Cleared before Release, so the global module pointer does not outlast this test's use of the
    // object.
    KoUtilsSetModule(nullptr);
    EXPECT_EQ(KoUtilsGetModule(), nullptr);
    module->Release();
}
