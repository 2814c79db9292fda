// Work posting and dispatch over the platform's thread queues and windows.
#include "KoWork.h"

#include "KoRuntimeServices.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

// Carries a call across threads as one registered message: the stub travels in wParam and its
// target in lParam. KoPostWork packs the two pointers and runs the stub itself when the post is
// refused. On the receiving side KoDispatchWork unpacks and invokes them, while KoDiscardWork
// disposes of a stub that will not run. All three compare or send the number registered here.
UINT KoCWMWorkDispatcher = KoRegisterWorkMessage();

UINT KoRegisterWorkMessage() {
    // The same name always gives the same number, so a second registration is harmless.
    UINT number = platform::RegisterMessageName("KoCWMWorkDispatcher");
    KoCWMWorkDispatcher = number;
    return number;
}

namespace {

// A depth and not a flag, because a stub run in place may post to another dead target: the count
// goes 0, 1, 2, and back to 1 while the outer stub is still running.
thread_local int g_nDeadWorkDepth = 0;

void RunHere(IKoStub* stub, IKoReference* target) {
    ++g_nDeadWorkDepth;
    // An exception from the stub has to end here, or the decrement below would be skipped and
    // KoIsRunningDeadWork would stay true on this thread.
    try {
        stub->Invoke(target);
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
    --g_nDeadWorkDepth;
}

} // namespace

void KoPostWork(HWND window, DWORD threadId, IKoStub* stub, IKoReference* target) {
    const auto wParam = reinterpret_cast<WPARAM>(stub);
    const auto lParam = reinterpret_cast<LPARAM>(target);
    bool posted = false;
    if (window != nullptr) {
        posted = platform::PostToWindow(window, KoCWMWorkDispatcher, wParam, lParam);
    } else {
        MSG message;
        message.message = KoCWMWorkDispatcher;
        message.wParam = wParam;
        message.lParam = lParam;
        posted = platform::PostToThread(threadId, message);
    }
    // After a successful post the stub belongs to the receiver and may already have run and freed
    // itself, so it must not be touched from here on.
    if (posted || stub == nullptr) return;
    KoRuntimeDebugOutput(window != nullptr ? ">>> TRYING TO PERFORM WORK ON A DEAD WINDOW <<<\n"
                                           : ">>> TRYING TO PERFORM WORK ON A DEAD THREAD <<<\n");
    RunHere(stub, target);
}

bool KoIsRunningDeadWork() {
    return g_nDeadWorkDepth > 0;
}

bool KoDispatchWork(const MSG* message) {
    if (message == nullptr || message->message != KoCWMWorkDispatcher || message->wParam == 0)
        return false;
    // NOLINTBEGIN(performance-no-int-to-ptr): a work message carries its stub and target
    auto* stub = reinterpret_cast<IKoStub*>(message->wParam);
    auto* target = reinterpret_cast<IKoReference*>(message->lParam);
    // NOLINTEND(performance-no-int-to-ptr)
    try {
        stub->Invoke(target);
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
        return true;
    }
    KoRuntimeClearThreadStack();
    return true;
}

void KoDiscardWork(const MSG* message) {
    if (message == nullptr || message->message != KoCWMWorkDispatcher || message->wParam == 0)
        return;
    try {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a work message carries its stub
        reinterpret_cast<IKoStub*>(message->wParam)->Discard();
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
}
