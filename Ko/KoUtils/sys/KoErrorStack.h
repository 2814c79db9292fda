// CKoErrorStack: every thread's stack of error records. A failing library operation pushes a
// record, which goes to the error sinks at once; the whole stack goes to them again whenever
// it is cleared (after each piece of dispatched work, on a fresh failure, at thread end).
#pragma once
#include "KoErrorSinkInterface.h"
#include "KoTypes.h"

class CKoModuleBase;

// The record and stack layouts are shared with sink libraries (KoErrorSinkInterface.h); this
// class adds no field and no virtual function to STKoErrorStack.
class CKoErrorStack : public STKoErrorStack {
public:
    using STKoErrorStackElement = ::STKoErrorStackElement;

    // New stack: no records, the calling thread's ids, the next serial number (the first
    // stack of the process gets 2).
    CKoErrorStack();
    ~CKoErrorStack();
    CKoErrorStack(const CKoErrorStack&) = delete;
    CKoErrorStack& operator=(const CKoErrorStack&) = delete;

    // Records one failure on the calling thread's stack. clearFirst: the stack goes to the
    // sinks and is emptied first. code -1: the top record's code; level 0: its level. The
    // description comes from the describer's tables, then the utility module's, then (for
    // Windows error codes 0x8007xxxx) the system's text. The new record goes to the sinks,
    // then onto the stack. Never throws.
    static void Push(bool clearFirst, HRESULT code, const char* detail, DWORD level,
                     CKoModuleBase* describer, const char* extra, DWORD extraValue);
    // Hands the calling thread's stack (even an empty one) to the sinks and empties it; no
    // stack, nothing happens.
    static void ClearThreadStack();
    // Null when the slot is not allocated or the thread has no stack yet.
    static CKoErrorStack* GetThreadStack();
    // Creates the stack when missing (stored only while the slot is allocated); null on
    // exhaustion. Sets the stack's thread and process ids from the caller.
    static CKoErrorStack* GetOrCreateThreadStack();
    // Stores stack as the thread's stack; returns it (without storing it while the slot is
    // not allocated).
    static CKoErrorStack* SetThreadStack(CKoErrorStack* stack);
    // Clears the thread's stack, then destroys it. Every library thread runs it as it ends.
    static void ReleaseThreadStack();
    // The per-thread slot: allocated when the utility module starts, freed when it stops
    // (which releases the stopping thread's stack first).
    static void AllocThreadSlot();
    static void FreeThreadSlot();
    static bool IsThreadSlotAllocated();
    // The message id the module's error-code map pairs with code; 0 when none.
    static DWORD LookupMessageId(CKoModuleBase* module, HRESULT code);

    // Destroys and frees every record.
    void Clear();
    // Takes ownership of element and links it last; null is ignored.
    void Append(STKoErrorStackElement* element);
    // The record at index, or the shared empty record (code 0, level 1) when there is none.
    const STKoErrorStackElement* GetElement(DWORD index) const;
    HRESULT GetTopCode() const;
    DWORD GetTopLevel() const;

    // A KoAlloc record filled as a push fills it (texts copied, module name and local time
    // taken now); null on exhaustion. DeleteElement destroys and frees it and nulls *element.
    static STKoErrorStackElement* NewElement(HRESULT code, const char* detail, DWORD level,
                                             const char* description, DWORD serial,
                                             const char* extra, DWORD extraValue);
    static void DeleteElement(STKoErrorStackElement** element);
    // Frees the record's texts and resets code, texts, extra value and next (level 1); the
    // ids, serial and time stay.
    static void DestroyElement(STKoErrorStackElement* element);
};
