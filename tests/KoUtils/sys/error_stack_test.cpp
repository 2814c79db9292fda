// The per-thread error stack: push sequences, descriptions, the sinks' view, the thread slot.
#include "KoErrorSink.h"
#include "KoErrorStack.h"
#include "KoErrorTexts.h"
#include "KoModule.h"
#include "SinkRecorder.h"
#include "SysTestUtil.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

using Lines = std::vector<std::string>;

namespace {

// Sink A listens for the whole program.
class SinkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_folder = std::make_unique<TempFolder>();
        const char* path = TEST_SINK_A_PATH;
        ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, kKoDefaultErrorSinkKey,
                                          "a", platform::kRegSz, path, strlen(path)));
        KoLoadErrorSinks();
        ASSERT_EQ(SinkLines(), Lines{"A:factory"});
    }
    void TearDown() override {
        KoUnloadErrorSinks();
        m_folder.reset();
    }

private:
    std::unique_ptr<TempFolder> m_folder;
};
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new SinkEnvironment);

// A module of some other library: its map knows two codes, its table only one of the ids.
const STKoErrorCodeMapEntry kOtherMap[] = {
    {MakeHResult(0x80004005), 900}, {MakeHResult(0x83010001), 901}, {0, 0}};
const STKoErrorMessageEntry kOtherMessages[] = {{901, "Other library's own failure."},
                                                {0, nullptr}};

class ErrorStack : public ::testing::Test {
protected:
    void SetUp() override {
        m_utils = new CKoUtilsModule();
        m_utils->SetErrorTables(KoUtilsGetErrorCodeMap(), KoUtilsGetErrorMessageTable());
        KoUtilsSetModule(m_utils);
        ASSERT_TRUE(m_utils->OnStart());
        m_other = new CKoModuleBase();
        m_other->SetErrorTables(kOtherMap, kOtherMessages);
        SinkLines();
    }
    void TearDown() override {
        m_utils->OnStop();
        KoUtilsSetModule(nullptr);
        m_utils->Release();
        m_other->Release();
        SinkLines();
    }
    static CKoErrorStack* Stack() { return CKoErrorStack::GetThreadStack(); }
    static std::string Str(const char* text) { return text ? text : "(null)"; }

    CKoUtilsModule* m_utils = nullptr;
    CKoModuleBase* m_other = nullptr;
};

} // namespace

TEST_F(ErrorStack, TopCodeAndLevelOfAnEmptyStack) {
    EXPECT_EQ(Stack(), nullptr); // this thread never pushed since the slot was allocated
    CKoErrorStack::Push(false, -1, "first", 0, nullptr, nullptr, 0);
    ASSERT_NE(Stack(), nullptr);
    ASSERT_EQ(Stack()->m_dwCount, 1u);
    EXPECT_EQ(Stack()->GetElement(0)->m_hrCode, 0);
    EXPECT_EQ(Stack()->GetElement(0)->m_dwLevel, 1u);
    // -1 and 0 take the top element's code and level.
    CKoErrorStack::Push(false, MakeHResult(0x80004005), "second", 6, nullptr, nullptr, 0);
    CKoErrorStack::Push(false, -1, "third", 0, nullptr, "extra", 42);
    const STKoErrorStackElement* top = Stack()->GetElement(2);
    EXPECT_EQ(static_cast<uint32_t>(top->m_hrCode), 0x80004005u);
    EXPECT_EQ(top->m_dwLevel, 6u);
    EXPECT_EQ(Str(top->m_pszExtra), "extra");
    EXPECT_EQ(top->m_dwExtra, 42u);
    EXPECT_EQ(top->m_dwSerial, Stack()->m_dwSerial);
    EXPECT_EQ(top->m_dwProcessId, Stack()->m_dwProcessId);
    EXPECT_EQ(top->m_pNext, nullptr);
    EXPECT_EQ(SinkLines(),
              (Lines{"A:element:00000000|1|first|(null)",
                     "A:element:80004005|6|second|E_FAIL. An unspecified failure has occured.",
                     "A:element:80004005|6|third|E_FAIL. An unspecified failure has occured."}));
}

TEST_F(ErrorStack, ClearFirstHandsTheOldStackOverThenTheNewElement) {
    CKoErrorStack::Push(false, MakeHResult(0x80070002), "a", 5, nullptr, nullptr, 0);
    CKoErrorStack::Push(false, MakeHResult(0x80070003), "b", 5, nullptr, nullptr, 0);
    SinkLines();
    CKoErrorStack::Push(true, MakeHResult(0x80004005), "c", 6, nullptr, nullptr, 0);
    Lines lines = SinkLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "A:stack:2|80070002|80070003");
    EXPECT_EQ(lines[1].rfind("A:element:80004005|6|c|", 0), 0u);
    ASSERT_EQ(Stack()->m_dwCount, 1u);
    EXPECT_EQ(static_cast<uint32_t>(Stack()->GetTopCode()), 0x80004005u);
    // Clearing hands over even an empty stack.
    CKoErrorStack::ClearThreadStack();
    CKoErrorStack::ClearThreadStack();
    EXPECT_EQ(SinkLines(), (Lines{"A:stack:1|80004005", "A:stack:0"}));
}

TEST_F(ErrorStack, DescriptionSources) {
    struct {
        uint32_t code;
        CKoModuleBase* describer;
        std::string description;
    } rows[] = {
        // the utility module's table, not the system's text for the Windows error 0x57
        {0x80070057, nullptr, KoUtilsGetErrorMessageTable()[0].m_pszText},
        {0x80070057, m_utils, KoUtilsGetErrorMessageTable()[0].m_pszText},
        // a Windows error number without an entry: the system's text
        {0x80070005, nullptr, "Permission denied"},
        {0x80070002, m_other, "No such file or directory"},
        // a socket error: no description at all
        {0x8300274D, nullptr, "(null)"},
        // the describer's own text
        {0x83010001, m_other, "Other library's own failure."},
        // the describer maps the code but has no text for it: the utility module's text
        {0x80004005, m_other, "E_FAIL. An unspecified failure has occured."},
        {0x830A0004, nullptr, "Can not obtain file times."},
        {0x83010001, nullptr, "(null)"},
    };
    for (const auto& row : rows) {
        CKoErrorStack::Push(true, MakeHResult(row.code), "d", 6, row.describer, nullptr, 0);
        EXPECT_EQ(Str(Stack()->GetElement(0)->m_pszDescription), row.description)
            << std::hex << row.code;
    }
}

TEST_F(ErrorStack, ElementsAndTheSharedEmptyOne) {
    CKoErrorStack::Push(true, MakeHResult(0x80004005), "x", 6, nullptr, nullptr, 0);
    CKoErrorStack* stack = Stack();
    const STKoErrorStackElement* beyond = stack->GetElement(1);
    EXPECT_EQ(beyond->m_hrCode, 0);
    EXPECT_EQ(beyond->m_dwLevel, 1u);
    EXPECT_EQ(beyond->m_pszDetail, nullptr);
    EXPECT_EQ(stack->GetElement(1000), beyond);
    stack->Clear();
    EXPECT_EQ(stack->GetElement(0), beyond);
    EXPECT_EQ(stack->GetTopCode(), 0);
    EXPECT_EQ(stack->GetTopLevel(), 1u);
    stack->Append(nullptr);
    EXPECT_EQ(stack->m_dwCount, 0u);
}

TEST_F(ErrorStack, ModuleNameGoesIntoRecords) {
    CKoErrorStack::Push(true, E_FAIL, "x", 6, nullptr, nullptr, 0);
    EXPECT_EQ(Stack()->GetElement(0)->m_pszModuleName, nullptr);
    m_utils->SetModuleName("softdial");
    EXPECT_STREQ(m_utils->GetModuleName().GetString(), "softdial");
    CKoErrorStack::Push(true, E_FAIL, "x", 6, nullptr, nullptr, 0);
    EXPECT_EQ(Str(Stack()->GetElement(0)->m_pszModuleName), "softdial");
    m_utils->SetModuleName(nullptr);
}

TEST_F(ErrorStack, EveryNewStackGetsTheNextSerial) {
    CKoErrorStack::Push(true, E_FAIL, "x", 6, nullptr, nullptr, 0);
    DWORD mine = Stack()->m_dwSerial;
    EXPECT_GE(mine, 2u); // the process's first stack is number 2
    DWORD theirs = 0;
    std::thread([&] {
        CKoErrorStack::Push(true, E_FAIL, "y", 6, nullptr, nullptr, 0);
        theirs = CKoErrorStack::GetThreadStack()->m_dwSerial;
        CKoErrorStack::ReleaseThreadStack();
    }).join();
    EXPECT_GT(theirs, mine);
    SinkLines();
}

TEST_F(ErrorStack, ReleaseClearsThenDestroys) {
    CKoErrorStack::Push(true, E_FAIL, "x", 6, nullptr, nullptr, 0);
    SinkLines();
    CKoErrorStack::ReleaseThreadStack();
    EXPECT_EQ(SinkLines(), Lines{"A:stack:1|80004005"});
    EXPECT_EQ(Stack(), nullptr);
    CKoErrorStack::ClearThreadStack(); // no stack: nothing goes to the sinks
    EXPECT_TRUE(SinkLines().empty());
    m_utils->OnThreadExit(); // the same through the module
    EXPECT_TRUE(SinkLines().empty());
}

TEST_F(ErrorStack, AThreadThatNeverPushedHandsNothingOver) {
    std::thread([] {
        CKoErrorStack::ClearThreadStack();
        CKoErrorStack::ReleaseThreadStack();
    }).join();
    EXPECT_TRUE(SinkLines().empty());
}

TEST_F(ErrorStack, AThreadEndingWithItsStackHandsItOver) {
    std::thread([] { CKoErrorStack::Push(true, E_FAIL, "left", 6, nullptr, nullptr, 0); }).join();
    Lines lines = SinkLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "A:stack:1|80004005"); // and nothing leaks (leak checker)
}

TEST_F(ErrorStack, PushWithoutTheSlotStillReachesTheSinks) {
    CKoErrorStack::FreeThreadSlot();
    EXPECT_FALSE(CKoErrorStack::IsThreadSlotAllocated());
    CKoErrorStack::Push(true, MakeHResult(0x80070002), "x", 5, nullptr, nullptr, 0);
    EXPECT_EQ(SinkLines(),
              (Lines{"A:element:80070002|5|x|No such file or directory", "A:stack:1|80070002"}));
    EXPECT_EQ(Stack(), nullptr);
    CKoErrorStack::ClearThreadStack();
    EXPECT_TRUE(SinkLines().empty());
    CKoErrorStack::AllocThreadSlot();
}

TEST_F(ErrorStack, FreeingTheSlotReleasesTheCallersStack) {
    CKoErrorStack::Push(true, E_FAIL, "x", 6, nullptr, nullptr, 0);
    SinkLines();
    CKoErrorStack::FreeThreadSlot();
    EXPECT_EQ(SinkLines(), Lines{"A:stack:1|80004005"});
    CKoErrorStack::AllocThreadSlot();
    EXPECT_EQ(Stack(), nullptr);
}

TEST_F(ErrorStack, LookupMessageId) {
    EXPECT_EQ(CKoErrorStack::LookupMessageId(m_utils, MakeHResult(0x830A0003)), 290u);
    EXPECT_EQ(CKoErrorStack::LookupMessageId(m_utils, MakeHResult(0x80070002)), 0u);
    EXPECT_EQ(CKoErrorStack::LookupMessageId(nullptr, E_FAIL), 0u);
    CKoModuleBase* bare = new CKoModuleBase();
    EXPECT_EQ(CKoErrorStack::LookupMessageId(bare, E_FAIL), 0u);
    bare->Release();
}

TEST(ErrorRecordLayout, FieldsInTheSharedOrder) {
    using E = STKoErrorStackElement;
    const size_t offsets[] = {
        offsetof(E, m_hrCode),         offsetof(E, m_pszDetail),     offsetof(E, m_dwLevel),
        offsetof(E, m_pszDescription), offsetof(E, m_pszModuleName), offsetof(E, m_pszExtra),
        offsetof(E, m_dwExtra),        offsetof(E, m_pNext),         offsetof(E, m_dwThreadId),
        offsetof(E, m_dwProcessId),    offsetof(E, m_dwSerial),      offsetof(E, m_stTime)};
    for (size_t i = 1; i < std::size(offsets); ++i)
        EXPECT_LT(offsets[i - 1], offsets[i]) << i;
    using S = STKoErrorStack;
    EXPECT_LT(offsetof(S, m_dwCount), offsetof(S, m_pFirst));
    EXPECT_LT(offsetof(S, m_pFirst), offsetof(S, m_dwThreadId));
    EXPECT_LT(offsetof(S, m_dwThreadId), offsetof(S, m_dwProcessId));
    EXPECT_LT(offsetof(S, m_dwProcessId), offsetof(S, m_dwSerial));
    EXPECT_EQ(sizeof(CKoErrorStack), sizeof(STKoErrorStack)); // no table, no field of its own
}

TEST(ErrorTexts, UtilityTables) {
    const STKoErrorMessageEntry* messages = KoUtilsGetErrorMessageTable();
    size_t count = 0;
    while (messages[count].m_dwMessageId != 0)
        ++count;
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(messages[count].m_pszText, nullptr);
    const STKoErrorCodeMapEntry* map = KoUtilsGetErrorCodeMap();
    size_t codes = 0;
    while (map[codes].m_hrCode != 0)
        ++codes;
    EXPECT_EQ(codes, 8u);
    EXPECT_STREQ(KoGetSystemMessage(2).GetString(), "No such file or directory");
    EXPECT_STREQ(KoGetSystemMessage(0xFFFF).GetString(), "");
    bool found = true;
    EXPECT_STREQ(KoLoadResourceString(nullptr, nullptr, 70, &found).GetString(), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(KoFindMessageText(nullptr, 70), nullptr);
}
