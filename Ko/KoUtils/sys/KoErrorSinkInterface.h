// The binary interface between the program and error-sink libraries: the error record, the
// error stack and the sink object, laid out exactly as a sink library reads them.
#pragma once
#include "KoTypes.h"

// The local time of an error record: eight 16-bit fields.
struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;     // 1..12
    WORD wDayOfWeek = 0; // 0 = Sunday
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// One error record. The texts are UTF-8 and owned by the record; a sink copies what it keeps.
struct STKoErrorStackElement {
    HRESULT m_hrCode = 0;
    char* m_pszDetail = nullptr;      // may be null
    DWORD m_dwLevel = 1;              // severity chosen by the reporter
    char* m_pszDescription = nullptr; // looked up from the code; null when none was found
    char* m_pszModuleName = nullptr;  // null when the process has no module name
    char* m_pszExtra = nullptr;       // may be null
    DWORD m_dwExtra = 0;
    STKoErrorStackElement* m_pNext = nullptr; // next younger record of the stack
    DWORD m_dwThreadId = 0;
    DWORD m_dwProcessId = 0;
    DWORD m_dwSerial = 0; // serial number of the stack the record was pushed onto
    SYSTEMTIME m_stTime;  // local time of the push
};

// One thread's stack of records, oldest first.
struct STKoErrorStack {
    DWORD m_dwCount = 0;
    STKoErrorStackElement* m_pFirst = nullptr;
    DWORD m_dwThreadId = 0;
    DWORD m_dwProcessId = 0;
    DWORD m_dwSerial = 0;
};

// The object a sink library hands out. Slot order is the interface: do not reorder. The
// program may call the Log methods from several threads at once. The object is given back
// with Release, never deleted by the program (hence no virtual destructor).
class IKoErrorSink {
public:
    virtual void Release() = 0;  // slot 0: called once, when the program drops the sink
    virtual void Reserved() = 0; // slot 1: never called by the program
    // slot 2: one log line; text2 is never null (the program passes "" and 0).
    virtual void LogMessage(const char* text, const char* text2, DWORD value) = 0;
    // slot 3: a new record, before it is appended to its stack.
    virtual void LogErrorElement(const STKoErrorStackElement* element) = 0;
    // slot 4: a whole stack (maybe empty) just before it is emptied.
    virtual void LogErrorStack(const STKoErrorStack* stack) = 0;

protected:
    IKoErrorSink() = default;
    ~IKoErrorSink() = default;
    IKoErrorSink(const IKoErrorSink&) = default;
    IKoErrorSink& operator=(const IKoErrorSink&) = default;
};

// The one export of a sink library: "KoGetErrorSink", returning its sink or null to decline.
extern "C" {
typedef IKoErrorSink* (*PFN_KoGetErrorSink)();
}
