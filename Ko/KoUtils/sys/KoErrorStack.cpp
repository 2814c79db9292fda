// The per-thread error stacks: pushing records with their descriptions, handing stacks to
// the sinks, and the thread slot that holds each thread's stack.
#include "KoErrorStack.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoErrorTexts.h"
#include "KoModule.h"
#include "PlatformProcess.h"
#include "PlatformQueue.h"

#include <atomic>
#include <new>

namespace {

// The slot is a number, -1 while not allocated; each allocation gets a new number so that a
// stack stored under an earlier slot is never taken for the current one.
std::atomic<int32_t> g_nThreadSlot{-1};
// AllocThreadSlot raises this counter and takes the result, so the first slot is 1 and the next 2.
// FreeThreadSlot leaves it alone: if it were reset, a thread whose cell still says 1 would match a
// new slot 1 and get its old stack back.
std::atomic<int32_t> g_nSlotNumbers{0};
int32_t g_nSerial = 1; // raised with KoInterlockedIncrement

// The thread's cell. A stack still here when the thread ends (a thread that did not run
// ReleaseThreadStack) is cleared and freed then.
struct ThreadCell {
    // The slot number pStack was stored under. The pointer counts as the thread's stack only while
    // this equals g_nThreadSlot.
    int32_t nSlot = -1;
    // Owned by the cell. It is freed by the destructor, by ReleaseThreadStack, or by
    // SetThreadStack when the slot number has changed.
    CKoErrorStack* pStack = nullptr;
    ~ThreadCell();
};
thread_local ThreadCell t_cell;

// Stacks are built with placement new in a KoAlloc block, so the destructor runs by hand and the
// memory goes back through KoFree. Only the local pointer is passed on; a caller's own copy still
// holds the old address afterwards.
void DestroyStack(CKoErrorStack* stack) {
    if (!stack) return;
    stack->~CKoErrorStack();
    KoFree(&stack);
}

ThreadCell::~ThreadCell() {
    CKoErrorStack* stack = pStack;
    // The cell lets go of the stack first, so GetThreadStack cannot return it while it is logged
    // and destroyed.
    pStack = nullptr;
    if (!stack) return;
    // The stack goes to the sinks only while its number matches the current slot; otherwise it is
    // just freed.
    if (nSlot == g_nThreadSlot.load()) KoErrorSinkLogStack(stack);
    DestroyStack(stack);
}

SYSTEMTIME LocalTimeNow() {
    platform::LocalTime t = platform::GetLocalTime();
    SYSTEMTIME st;
    st.wYear = t.year;
    st.wMonth = t.month;
    st.wDayOfWeek = t.dayOfWeek;
    st.wDay = t.day;
    st.wHour = t.hour;
    st.wMinute = t.minute;
    st.wSecond = t.second;
    st.wMilliseconds = t.milliseconds;
    return st;
}

// The shared empty record: made on first use, never freed (it owns no text).
const STKoErrorStackElement& EmptyElement() {
    // The initialiser runs once even when several threads arrive together, so the ids and time are
    // those of the first caller. Every later miss returns the same object.
    static const STKoErrorStackElement empty = [] {
        STKoErrorStackElement e;
        e.m_dwThreadId = platform::CurrentThreadId();
        e.m_dwProcessId = platform::ProcessId();
        e.m_stTime = LocalTimeNow();
        return e;
    }();
    return empty;
}

// Description of code, first source that has one: the describer's tables, the utility
// module's, the system's text for a Windows error number. Null text when none has one.
CKoString Describe(CKoModuleBase* describer, HRESULT code, bool* found) {
    *found = false;
    CKoString text;
    // PushFileError passes the utility module as describer, in which case a miss searches the same
    // tables twice, with the same result.
    for (CKoModuleBase* module : {describer, KoUtilsGetModule()}) {
        if (!module) continue;
        DWORD id = CKoErrorStack::LookupMessageId(module, code);
        // An id of 0 means the code is not in this module's map. A mapped id without a text also
        // moves on to the next source, because found is still false.
        if (id == 0) continue;
        text = KoLoadResourceString(module, nullptr, id, found);
        if (*found) return text;
    }
    auto bits = static_cast<uint32_t>(code);
    // The mask drops the top five bits and keeps the facility: 0x80070005 gives 0x00070000 and
    // asks for system text 5, while 0x83980001 gives 0x03980000 and is left without a text.
    if ((bits & 0x07FF0000u) == 0x00070000u) {
        text = KoGetSystemMessage(bits & 0xFFFFu);
        *found = !text.IsEmpty();
    }
    return text;
}

char* DupOrNull(const char* text) {
    return text ? KoStrDup(text) : nullptr;
}

} // namespace

CKoErrorStack::CKoErrorStack() {
    m_dwCount = 0;
    m_pFirst = nullptr;
    m_dwThreadId = platform::CurrentThreadId();
    m_dwProcessId = platform::ProcessId();
    m_dwSerial = static_cast<DWORD>(KoInterlockedIncrement(&g_nSerial));
}

CKoErrorStack::~CKoErrorStack() {
    Clear();
}

void CKoErrorStack::Push(bool clearFirst, HRESULT code, const char* detail, DWORD level,
                         CKoModuleBase* describer, const char* extra, DWORD extraValue) {
    try {
        // Clearing comes before the -1 and 0 defaults are resolved, so clearFirst together with
        // code -1 yields the empty record's code 0, not the code just cleared.
        if (clearFirst) ClearThreadStack();
        CKoErrorStack* stack = GetOrCreateThreadStack();
        if (!stack) return;
        // Made while the slot is not allocated: nothing could reach it after this push.
        bool transient = GetThreadStack() != stack;
        // Lets a caller add context to a failure already on the stack: after a record with
        // 0x80070005 at level 6, a push of -1 and 0 repeats both values.
        if (code == -1) code = stack->GetTopCode();
        if (level == 0) level = stack->GetTopLevel();
        bool found = false;
        CKoString description = Describe(describer, code, &found);
        STKoErrorStackElement* element =
            NewElement(code, detail, level, found ? description.GetString() : nullptr,
                       stack->m_dwSerial, extra, extraValue);
        if (element) {
            // The sinks get the record while it is still unlinked, so its m_pNext is null here.
            KoErrorSinkLogElement(element);
            stack->Append(element);
        }
        // SetThreadStack did not store this stack, so Push is its only owner and has to log and
        // destroy it.
        if (transient) {
            KoErrorSinkLogStack(stack);
            DestroyStack(stack);
        }
    } catch (...) {
        KO_LOG_FATAL();
    }
}

void CKoErrorStack::ClearThreadStack() {
    try {
        CKoErrorStack* stack = GetThreadStack();
        if (!stack) return;
        // Logging must come before Clear, which frees the records the sinks read.
        KoErrorSinkLogStack(stack);
        stack->Clear();
    } catch (...) {
        KO_LOG_FATAL();
    }
}

CKoErrorStack* CKoErrorStack::GetThreadStack() {
    int32_t slot = g_nThreadSlot.load();
    // After FreeThreadSlot, other threads' cells still hold a number and a pointer. This
    // comparison is what hides them.
    if (slot == -1 || t_cell.nSlot != slot) return nullptr;
    return t_cell.pStack;
}

CKoErrorStack* CKoErrorStack::GetOrCreateThreadStack() {
    try {
        CKoErrorStack* stack = GetThreadStack();
        if (!stack) {
            void* block = KoAlloc(sizeof(CKoErrorStack));
            if (!block) return nullptr;
            stack = SetThreadStack(new (block) CKoErrorStack());
            if (!stack) return nullptr;
        }
        stack->m_dwThreadId = platform::CurrentThreadId();
        stack->m_dwProcessId = platform::ProcessId();
        return stack;
    } catch (...) {
        KO_LOG_FATAL();
        return nullptr;
    }
}

// A different stack already stored under the same slot is overwritten, not freed, so a caller must
// fetch it first, as ReleaseThreadStack does.
CKoErrorStack* CKoErrorStack::SetThreadStack(CKoErrorStack* stack) {
    int32_t slot = g_nThreadSlot.load();
    if (slot == -1) return stack;
    if (t_cell.nSlot != slot) {
        // A stack left under a slot that was freed since: unreachable, so free it now.
        DestroyStack(t_cell.pStack);
        t_cell.nSlot = slot;
    }
    t_cell.pStack = stack;
    return stack;
}

void CKoErrorStack::ReleaseThreadStack() {
    try {
        ClearThreadStack();
        // Fetched before the cell is set to null, or the pointer would be lost. Destruction comes
        // last, when the cell no longer refers to the stack.
        CKoErrorStack* stack = GetThreadStack();
        SetThreadStack(nullptr);
        DestroyStack(stack);
        t_cell.nSlot = -1;
    } catch (...) {
        KO_LOG_FATAL();
    }
}

void CKoErrorStack::AllocThreadSlot() {
    g_nThreadSlot.store(++g_nSlotNumbers);
}

void CKoErrorStack::FreeThreadSlot() {
    // Must run before the slot becomes -1, because ClearThreadStack finds the stack through the
    // slot. Only the calling thread's stack is released here.
    ReleaseThreadStack();
    g_nThreadSlot.store(-1);
}

bool CKoErrorStack::IsThreadSlotAllocated() {
    return g_nThreadSlot.load() != -1;
}

DWORD CKoErrorStack::LookupMessageId(CKoModuleBase* module, HRESULT code) {
    const STKoErrorCodeMapEntry* entry = module ? module->GetErrorCodeMap() : nullptr;
    // Code 0 ends the map, so 0 itself can never have a message. With duplicate codes the first
    // pair wins.
    for (; entry && entry->m_hrCode != 0; ++entry) {
        if (entry->m_hrCode == code) return entry->m_dwMessageId;
    }
    return 0;
}

void CKoErrorStack::Clear() {
    STKoErrorStackElement* element = m_pFirst;
    while (element) {
        // Read before DeleteElement frees the record that holds the link.
        STKoErrorStackElement* next = element->m_pNext;
        DeleteElement(&element);
        element = next;
    }
    m_dwCount = 0;
    m_pFirst = nullptr;
}

void CKoErrorStack::Append(STKoErrorStackElement* element) {
    if (!element) return;
    element->m_pNext = nullptr;
    // Points at the link to fill: m_pFirst for an empty stack, else the last record's m_pNext. An
    // empty stack therefore needs no case of its own.
    STKoErrorStackElement** tail = &m_pFirst;
    while (*tail)
        tail = &(*tail)->m_pNext;
    *tail = element;
    ++m_dwCount;
}

const STKoErrorStackElement* CKoErrorStack::GetElement(DWORD index) const {
    // The shared record belongs to no stack and must not be freed. A real record stays valid only
    // until its stack is cleared.
    if (index >= m_dwCount) return &EmptyElement();
    const STKoErrorStackElement* element = m_pFirst;
    for (DWORD i = 0; element && i < index; ++i)
        element = element->m_pNext;
    return element ? element : &EmptyElement();
}

HRESULT CKoErrorStack::GetTopCode() const {
    // The count is unsigned, so 0 - 1 would wrap. Index 0 on an empty stack gives the shared empty
    // record, hence code 0.
    return GetElement(m_dwCount == 0 ? 0 : m_dwCount - 1)->m_hrCode;
}

DWORD CKoErrorStack::GetTopLevel() const {
    return GetElement(m_dwCount == 0 ? 0 : m_dwCount - 1)->m_dwLevel;
}

STKoErrorStackElement* CKoErrorStack::NewElement(HRESULT code, const char* detail, DWORD level,
                                                 const char* description, DWORD serial,
                                                 const char* extra, DWORD extraValue) {
    void* block = KoAlloc(sizeof(STKoErrorStackElement));
    if (!block) return nullptr;
    auto* e = new (block) STKoErrorStackElement();
    e->m_hrCode = code;
    e->m_pszDetail = DupOrNull(detail);
    e->m_dwLevel = level;
    e->m_pszDescription = DupOrNull(description);
    CKoModuleBase* utils = KoUtilsGetModule();
    // This is the utility module's name, whichever module described the error.
    CKoString name = utils ? utils->GetModuleName() : CKoString();
    e->m_pszModuleName = name.IsEmpty() ? nullptr : KoStrDup(name.GetString());
    e->m_pszExtra = DupOrNull(extra);
    e->m_dwExtra = extraValue;
    e->m_pNext = nullptr;
    e->m_dwThreadId = platform::CurrentThreadId();
    e->m_dwProcessId = platform::ProcessId();
    e->m_dwSerial = serial;
    e->m_stTime = LocalTimeNow();
    return e;
}

void CKoErrorStack::DestroyElement(STKoErrorStackElement* element) {
    if (!element) return;
    KoFree(&element->m_pszDetail);
    KoFree(&element->m_pszDescription);
    KoFree(&element->m_pszModuleName);
    KoFree(&element->m_pszExtra);
    element->m_hrCode = 0;
    element->m_dwLevel = 1;
    element->m_dwExtra = 0;
    element->m_pNext = nullptr;
}

void CKoErrorStack::DeleteElement(STKoErrorStackElement** element) {
    if (!element || !*element) return;
    DestroyElement(*element);
    KoFree(element);
}
