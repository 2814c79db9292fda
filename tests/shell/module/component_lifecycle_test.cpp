// The module's component creation and shutdown with stand-in components: every component
// on its own thread passes phases 1 and 2 and later 5 and 6, the UI runs on the window
// thread, each is released exactly once, and a component that cannot be made stops the
// creation before any thread exists.
#include "../proxies/AllInterfaces.h"
#include "DovHeadless.h"
#include "DovSoftdialModule.h"
#include "KoProxyRegistrar.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the module with nine recording components in place of the real ones. Each Init or Done call
// appends its component's name, phase and thread to a global list, and each destructor raises a
// global counter. The tests create and destroy the components through the module, then read the
// list for order and threads and the counter for releases. The globals outlive a test, so the
// fixture resets them before each one. The command-line test uses the same module but creates no
// components.
struct PhaseRecord {
    std::string name;
    int phase;
    DWORD thread;
};

// Guards g_records, which the component threads append to and the test reads through Records().
std::mutex g_recordLock;
std::vector<PhaseRecord> g_records;
// Atomic, so that destructors can count without the lock whichever thread drops the last
// reference.
std::atomic<int> g_destroyed{0};

// Records the call first and then leaves the phase to CKoLifeTime, so the module sees ordinary
// lifetime behaviour.
class CStandInBase : public CKoLifeTime {
public:
    explicit CStandInBase(const char* name) : m_name(name) {}
    HRESULT Init(int phase) override {
        Record(phase);
        return CKoLifeTime::Init(phase);
    }
    HRESULT Done(int phase) override {
        Record(phase);
        return CKoLifeTime::Done(phase);
    }

protected:
    ~CStandInBase() override { g_destroyed.fetch_add(1); }

private:
    void Record(int phase) {
        std::lock_guard<std::mutex> guard(g_recordLock);
        // The thread id is read inside the call itself, so it names the thread that Init or Done
        // ran on.
        g_records.push_back({m_name, phase, platform::CurrentThreadId()});
    }
    std::string m_name;
};

#define STAND_IN(Name, I)                                                                          \
    class Name : public CStandInBase, public CKoNothing##I {                                       \
    public:                                                                                        \
        Name() : CStandInBase(#Name) {}                                                            \
        KO_REFERENCE_FACE()                                                                        \
        KO_INTERFACE_MAP(Name)                                                                     \
        KO_INTERFACE_MAP_ENTRY(IKoLifeTime)                                                        \
        KO_INTERFACE_MAP_ENTRY(I)                                                                  \
    };

STAND_IN(SIPProtocol, IDovSIPProtocol)
STAND_IN(CodecManager, IDovCodecManager)
STAND_IN(SIPUI, IDovSIPUI)
STAND_IN(AudioManager, IDovAudioManager)
STAND_IN(HTTPCalls, IDovHTTPCalls)
STAND_IN(RTPManager, IDovRTPManager)
STAND_IN(USB, IDovUSB)
STAND_IN(Burrow, IDovBurrow)
STAND_IN(Murmur, IDovMurmur)

const STDovComponentFactory kStandIns = {
    DovNewComponent<SIPProtocol>,  DovNewComponent<CodecManager>, DovNewComponent<SIPUI>,
    DovNewComponent<AudioManager>, DovNewComponent<HTTPCalls>,    DovNewComponent<RTPManager>,
    DovNewComponent<USB>,          DovNewComponent<Burrow>,       DovNewComponent<Murmur>,
};

// An empty component is how a factory function tells the module that creation failed.
STDovComponent NoMemory() {
    return {};
}

class ComponentLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        g_records.clear();
        g_destroyed = 0;
    }
    // The pointer is kept so that TearDown can release the module even when an assertion ends the
    // test early. Call it once per test: a second call would overwrite the first pointer.
    CDovSoftdialModule* Make(const STDovComponentFactory* factory) {
        m_module = new CDovSoftdialModule(factory);
        return m_module;
    }
    void TearDown() override {
        if (m_module != nullptr) m_module->Release();
    }
    std::vector<PhaseRecord> Records() {
        std::lock_guard<std::mutex> guard(g_recordLock);
        return g_records;
    }
    CDovSoftdialModule* m_module = nullptr;
};

TEST_F(ComponentLifecycle, EveryComponentPassesThePhasesOnItsOwnThread) {
    CDovSoftdialModule* module = Make(&kStandIns);
    ASSERT_TRUE(module->CreateComponents());
    const HWND uiWindow = module->GetUIThreadWindow();
    ASSERT_NE(uiWindow, nullptr);
    // The thread id is asked for while the window still exists; DestroyComponents comes before the
    // comparison at the end.
    const DWORD windowThread = platform::WindowThreadId(uiWindow);
    // The UI's key leads to its proxy; so does every other component's.
    EXPECT_NE(KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovSIPUI), nullptr);
    EXPECT_NE(KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovMurmur), nullptr);
    module->DestroyComponents();
    EXPECT_EQ(KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovSIPProtocol), nullptr);
    EXPECT_EQ(g_destroyed.load(), 9);

    const std::vector<PhaseRecord> records = Records();
    // Nine components times four phases. The check must come first, because phases[i / 9] below
    // would run past its four entries with more than 36 records.
    ASSERT_EQ(records.size(), 36u);
    // Phases go out one at a time: all of 1, then all of 2, then 5, then 6.
    const int phases[] = {1, 2, 5, 6};
    // Dividing by nine picks the phase: records 0 to 8 must be phase 1, 9 to 17 phase 2, 18 to 26
    // phase 5 and 27 to 35 phase 6. The order of components within a phase is left open.
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].phase, phases[i / 9]) << i;
    // Each component has a thread of its own, never the module's, and keeps it.
    std::map<std::string, DWORD> threadOf;
    std::set<DWORD> threads;
    for (const PhaseRecord& r : records) {
        // emplace keeps an entry that is already there, so it->second is the thread of the
        // component's first record, and first is true just once per name.
        auto [it, first] = threadOf.emplace(r.name, r.thread);
        if (first) {
            EXPECT_NE(r.thread, platform::CurrentThreadId()) << r.name;
            // insert reports false if another component already claimed this thread.
            EXPECT_TRUE(threads.insert(r.thread).second) << r.name << " shares a thread";
        }
        EXPECT_EQ(it->second, r.thread) << r.name;
    }
    EXPECT_EQ(threadOf.size(), 9u);
    EXPECT_EQ(threadOf["SIPUI"], windowThread);
}

TEST_F(ComponentLifecycle, DestroyingTwiceDoesNothingTheSecondTime) {
    CDovSoftdialModule* module = Make(&kStandIns);
    ASSERT_TRUE(module->CreateComponents());
    module->DestroyComponents();
    module->DestroyComponents();
    // The count must still be nine after the second call, and each slot must be empty.
    EXPECT_EQ(g_destroyed.load(), 9);
    for (int i = 0; i < CDovSoftdialModule::kComponentCount; ++i)
        EXPECT_TRUE(module->GetComponent(i).IsEmpty());
}

TEST_F(ComponentLifecycle, AComponentThatCannotBeMadeEndsCreationBeforeAnyThread) {
    STDovComponentFactory factory = kStandIns;
    // SIPProtocol and CodecManager are made before it, which gives the count of two below. No
    // records and no UI window show that creation stopped before the phases.
    factory.pfnSIPUI = NoMemory; // the third in creation order
    CDovSoftdialModule* module = Make(&factory);
    EXPECT_FALSE(module->CreateComponents());
    // The two made before it are let go at once; nothing ran a phase.
    EXPECT_EQ(g_destroyed.load(), 2);
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(module->GetUIThreadWindow(), nullptr);
    EXPECT_EQ(KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovSIPProtocol), nullptr);
    module->DestroyComponents(); // nothing to do
}

// Switch names match in either case, a repeated switch takes its last value, and the first plain
// argument becomes the call target: "-m=a -m=b 123 456" gives b and 123. The unknown -x changes
// none of the checked values.
TEST_F(ComponentLifecycle, CommandLineSwitches) {
    struct Case {
        std::vector<const char*> args;
        const char* mutex;
        const char* target;
        bool language;
        const char* root;
        bool headless;
    } cases[] = {
        {{"-M=x", "-HEADLESS"}, "x", "", false, "SOFTWARE\\Norvane\\Calderix", true},
        {{"-m=a", "-m=b", "123", "456"}, "b", "123", false, "SOFTWARE\\Norvane\\Calderix", false},
        {{"-x", "-Language", "sip:bob@example.org"},
         "",
         "sip:bob@example.org",
         true,
         "SOFTWARE\\Norvane\\Calderix",
         false},
        {{"-r=SOFTWARE\\Tests\\Root"}, "", "", false, "SOFTWARE\\Tests\\Root", false},
        {{"-r="}, "", "", false, "SOFTWARE\\Norvane\\Calderix", false}, // empty root: kept
    };
    for (const Case& c : cases) {
        // The program's entry reads the same parse to pick the window system.
        EXPECT_EQ(DovParseCommandLine(static_cast<int>(c.args.size()), c.args.data()).bHeadless,
                  c.headless);
        // Each case has a module of its own, released in the loop. It is not stored in m_module,
        // so TearDown has nothing to release.
        CDovSoftdialModule* module = new CDovSoftdialModule(&kStandIns);
        module->ParseCommandLine(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_STREQ(module->GetInstanceMutexName().GetString(), c.mutex);
        EXPECT_STREQ(module->TakePendingCallTarget().GetString(), c.target);
        EXPECT_STREQ(module->TakePendingCallTarget().GetString(), ""); // taken once
        EXPECT_EQ(module->IsLanguageSwitchSet(), c.language);
        EXPECT_STREQ(module->GetSettingsStore().GetSettingsRoot().GetString(), c.root);
        module->Release();
    }
    // One case switches headless mode on; clearing it keeps that from carrying over into later
    // tests in the same process.
    DovClearHeadless();
}

} // namespace
