// Windows as dispatch targets, window classes and registered message names.
#include "PlatformEvent.h"
#include "PlatformQueue.h"
#include "PlatformThread.h"
#include "PlatformWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace platform;

namespace {

struct Seen {
    WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    ThreadId thread;
};
std::vector<Seen> g_seen; // written only on the owner thread, read after joining it

intptr_t Record(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t) {
    g_seen.push_back({window, message, wParam, CurrentThreadId()});
    return static_cast<intptr_t>(wParam) + 1;
}

} // namespace

TEST(PlatformMessageName, SameNameSameNumberIgnoringCase) {
    uint32_t a = RegisterMessageName("PlatformTestMessageA");
    uint32_t b = RegisterMessageName("PlatformTestMessageB");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterMessageName("platformtestmessagea"), a);
    EXPECT_EQ(RegisterMessageName("PLATFORMTESTMESSAGEB"), b);
    EXPECT_EQ(RegisterMessageName(nullptr), 0u);
    EXPECT_EQ(RegisterMessageName(""), 0u);
}

TEST(PlatformWindow, ClassesRegisterOnceAndStayWhileWindowsLive) {
    EXPECT_EQ(RegisterWindowClass(nullptr, Record), 0);
    EXPECT_EQ(RegisterWindowClass("PlatformTestClass1", nullptr), 0);
    uint16_t atom = RegisterWindowClass("PlatformTestClass1", Record);
    EXPECT_GE(atom, 0xC000);
    EXPECT_EQ(RegisterWindowClass("platformtestclass1", Record), 0);
    WindowHandle w = CreateWindowOfClass("PLATFORMTESTCLASS1", "title one");
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(UnregisterWindowClass("PlatformTestClass1"));
    EXPECT_EQ(FindWindowByName("PlatformTestClass1", "title one"), w);
    EXPECT_EQ(FindWindowByName(nullptr, "title one"), w);
    EXPECT_EQ(FindWindowByName("PlatformTestClass1", "other"), nullptr);
    g_seen.clear();
    EXPECT_TRUE(DestroyWindowHandle(w));
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, kMessageDestroy);
    EXPECT_FALSE(DestroyWindowHandle(w));
    EXPECT_FALSE(IsLiveWindow(w));
    EXPECT_TRUE(UnregisterWindowClass("PlatformTestClass1"));
    EXPECT_FALSE(UnregisterWindowClass("PlatformTestClass1"));
    EXPECT_EQ(CreateWindowOfClass("PlatformTestClass1", "x"), nullptr);
}

TEST(PlatformWindow, PostsRunOnTheOwnerAndDeadWindowsRefuse) {
    ASSERT_NE(RegisterWindowClass("PlatformTestClass2", Record), 0);
    std::atomic<WindowHandle> window{nullptr};
    Event created(true), destroyNow(true), destroyed(true);
    ThreadId owner = 0;
    g_seen.clear();
    ThreadHandle thread = StartThread(
        [&] {
            window = CreateWindowOfClass("PlatformTestClass2", "w");
            created.Set();
            Message m;
            while (GetNextMessage(&m)) {
                if (m.message == 0x500) break;
                DispatchToWindow(m);
            }
            EXPECT_EQ(DispatchToWindow(m), 0x500 + 1); // the handler's answer comes back
            destroyNow.Wait(kWaitForever);
            DestroyWindowHandle(window);
            destroyed.Set();
        },
        0, false, &owner);
    ASSERT_NE(thread, nullptr);
    created.Wait(kWaitForever);
    WindowHandle w = window;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(WindowThreadId(w), owner);
    EXPECT_FALSE(DestroyWindowHandle(w)); // not the owner
    for (uintptr_t i = 1; i <= 3; ++i)
        EXPECT_TRUE(PostToWindow(w, 0x400, i, 0));
    EXPECT_TRUE(PostToWindow(w, 0x500, 0x500, 0));
    destroyNow.Set();
    destroyed.Wait(kWaitForever);
    EXPECT_FALSE(PostToWindow(w, 0x400, 9, 0));
    ASSERT_TRUE(WaitForThread(thread, kWaitForever));
    ASSERT_EQ(g_seen.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_seen[i].wParam, i + 1);
        EXPECT_EQ(g_seen[i].thread, owner);
        EXPECT_EQ(g_seen[i].window, w);
    }
    EXPECT_EQ(g_seen[4].message, kMessageDestroy);
}

TEST(PlatformWindow, WindowsOfAnEndedThreadRefusePosts) {
    ASSERT_NE(RegisterWindowClass("PlatformTestClass3", Record), 0);
    WindowHandle w = nullptr;
    ThreadHandle thread =
        StartThread([&] { w = CreateWindowOfClass("PlatformTestClass3", "w"); }, 0, false, nullptr);
    ASSERT_TRUE(WaitForThread(thread, kWaitForever));
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(IsLiveWindow(w));
    EXPECT_FALSE(PostToWindow(w, 0x400, 0, 0));
    EXPECT_TRUE(UnregisterWindowClass("PlatformTestClass3"));
}

TEST(PlatformWindow, NullWindowPostsToTheCallingThread) {
    EnsureQueue();
    EXPECT_TRUE(PostToWindow(nullptr, 0x401, 5, 6));
    Message m;
    ASSERT_TRUE(PeekNextMessage(&m));
    EXPECT_EQ(m.window, nullptr);
    EXPECT_EQ(m.message, 0x401u);
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(m.lParam, 6);
}

TEST(PlatformWindow, UserDataStaysWithTheWindow) {
    ASSERT_NE(RegisterWindowClass("PlatformTestClass4", Record), 0);
    WindowHandle w = CreateWindowOfClass("PlatformTestClass4", nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(GetWindowUserData(w), 0u);
    EXPECT_TRUE(SetWindowUserData(w, 0x1234));
    EXPECT_EQ(GetWindowUserData(w), 0x1234u);
    EXPECT_TRUE(DestroyWindowHandle(w));
    EXPECT_FALSE(SetWindowUserData(w, 1));
    EXPECT_EQ(GetWindowUserData(w), 0u);
    EXPECT_TRUE(UnregisterWindowClass("PlatformTestClass4"));
}
