// CKoTimer with an injected clock: one-shot, repeating, late polls, order, kills, removal
// at destruction, re-entrant calls from notifications, and a real polling thread.
#include "RuntimeTestSupport.h"

#include "KoTimer.h"

#include <gtest/gtest.h>

namespace {

std::atomic<uint64_t> g_now{1000};
uint64_t FakeNow() {
    return g_now.load();
}

struct Event {
    DWORD id;
    DWORD reason;
    bool operator==(const Event& o) const { return id == o.id && reason == o.reason; }
};

// Notified directly, as a proxy whose component thread has ended runs it: at once, on the
// calling thread. onNotify may call back into the timer.
class RecordingSink : public IKoTimerSink, public CKoReference {
public:
    KO_REFERENCE_FACE()

    HRESULT NotifyTimeEvent(DWORD id, DWORD reason) override {
        {
            std::lock_guard guard(lock);
            events.push_back({id, reason});
        }
        if (onNotify) onNotify(id, reason);
        return S_OK;
    }
    std::vector<Event> Take() {
        std::lock_guard guard(lock);
        std::vector<Event> out;
        out.swap(events);
        return out;
    }

    std::mutex lock;
    std::vector<Event> events;
    std::function<void(DWORD, DWORD)> onNotify;
};

using Events = std::vector<Event>;

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { g_now = 1000; }
    void TearDown() override {
        sink->onNotify = nullptr;
        timer->Unreference();
        EXPECT_EQ(sink->GetReferenceCount(), 1); // every timer let go of the sink
        sink->Unreference();
    }
    CKoTimer* timer = new CKoTimer(FakeNow);
    RecordingSink* sink = new RecordingSink;
};

} // namespace

TEST_F(TimerTest, NullSinkAndIdZero) {
    EXPECT_EQ(timer->SetTimer(nullptr, 10, false), 0u);
    EXPECT_FALSE(timer->KillTimer(0));
    EXPECT_FALSE(timer->KillTimer(12345));
}

TEST_F(TimerTest, OneShotWithIntervalZeroFiresAtTheNextPollThenIsGone) {
    DWORD id = timer->SetTimer(sink, 0, false);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(sink->GetReferenceCount(), 2);
    timer->FireDueTimers();
    EXPECT_EQ(sink->Take(), (Events{{id, KO_TIMER_FIRED}, {id, KO_TIMER_REMOVED}}));
    EXPECT_FALSE(timer->KillTimer(id));
    EXPECT_EQ(timer->GetTimerCount(), 0u);
    timer->FireDueTimers();
    EXPECT_TRUE(sink->Take().empty());
}

TEST_F(TimerTest, OneShotWaitsForItsDueTick) {
    DWORD id = timer->SetTimer(sink, 50, false);
    g_now = 1049;
    timer->FireDueTimers();
    EXPECT_TRUE(sink->Take().empty());
    g_now = 1050;
    timer->FireDueTimers();
    EXPECT_EQ(sink->Take(), (Events{{id, KO_TIMER_FIRED}, {id, KO_TIMER_REMOVED}}));
}

TEST_F(TimerTest, RepeatingTimerFiresAtMostOncePerPoll) {
    DWORD id = timer->SetTimer(sink, 100, true);
    for (uint64_t poll = 1250; poll <= 2000; poll += 250) {
        g_now = poll;
        timer->FireDueTimers();
        EXPECT_EQ(sink->Take(), (Events{{id, KO_TIMER_FIRED}})) << poll;
    }
    EXPECT_TRUE(timer->KillTimer(id));
    EXPECT_EQ(sink->Take(), (Events{{id, KO_TIMER_KILLED}}));
}

TEST_F(TimerTest, RepeatingTimerKeepsItsPhaseAfterAShortDelayAndRestartsAfterALongOne) {
    DWORD id = timer->SetTimer(sink, 100, true); // due 1100
    struct Row {
        uint64_t poll;
        bool fires;
    };
    // 1130: late by 30, next due 1200 (phase kept). 1200 fires, next 1300. 1550: a whole
    // interval late, next due 1650 (restarted from the poll).
    for (Row row : {Row{1099, false}, Row{1130, true}, Row{1199, false}, Row{1200, true},
                    Row{1550, true}, Row{1649, false}, Row{1650, true}}) {
        g_now = row.poll;
        timer->FireDueTimers();
        EXPECT_EQ(sink->Take().size(), row.fires ? 1u : 0u) << row.poll;
    }
    timer->KillTimer(id);
}

TEST_F(TimerTest, TimersDueTogetherFireInCreationOrder) {
    DWORD a = timer->SetTimer(sink, 10, true);
    DWORD b = timer->SetTimer(sink, 10, false);
    DWORD c = timer->SetTimer(sink, 10, true);
    g_now = 1010;
    timer->FireDueTimers();
    EXPECT_EQ(sink->Take(), (Events{{a, 0}, {b, 0}, {b, 2}, {c, 0}}));
    timer->KillTimer(a);
    timer->KillTimer(c);
}

TEST_F(TimerTest, DestroyingTheTimerRemovesWhatIsLeft) {
    DWORD a = timer->SetTimer(sink, 10, true);
    DWORD b = timer->SetTimer(sink, 5000, false);
    timer->Unreference();
    timer = new CKoTimer(FakeNow);
    EXPECT_EQ(sink->Take(), (Events{{a, KO_TIMER_REMOVED}, {b, KO_TIMER_REMOVED}}));
}

TEST_F(TimerTest, NotificationsMayKillAndSetTimersReentrantly) {
    DWORD a = timer->SetTimer(sink, 10, true);
    DWORD b = timer->SetTimer(sink, 10, true);
    DWORD c = timer->SetTimer(sink, 10, false);
    DWORD added = 0;
    sink->onNotify = [&](DWORD id, DWORD reason) {
        if (id == a && reason == KO_TIMER_FIRED) {
            EXPECT_TRUE(timer->KillTimer(b)); // b is due in this very poll
            EXPECT_TRUE(timer->KillTimer(a)); // and itself
            added = timer->SetTimer(sink, 0, false);
        }
    };
    g_now = 1010;
    timer->FireDueTimers();
    // b was killed before its turn: no KO_TIMER_FIRED after its KO_TIMER_KILLED.
    EXPECT_EQ(sink->Take(), (Events{{a, 0}, {b, 1}, {a, 1}, {c, 0}, {c, 2}}));
    ASSERT_NE(added, 0u);
    timer->FireDueTimers();
    EXPECT_EQ(sink->Take(), (Events{{added, 0}, {added, 2}}));
    EXPECT_EQ(timer->GetTimerCount(), 0u);
}

TEST_F(TimerTest, KillFromAnotherThreadNeverLetsAFiredEventFollowTheKill) {
    DWORD id = timer->SetTimer(sink, 1, true);
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop) {
            g_now += 1;
            timer->FireDueTimers();
        }
    });
    platform::SleepMs(5);
    EXPECT_TRUE(timer->KillTimer(id));
    stop = true;
    poller.join();
    Events events = sink->Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{id, KO_TIMER_KILLED}));
    for (size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i].reason, KO_TIMER_FIRED);
}

TEST_F(TimerTest, IdsSkipZeroWhenTheCounterWraps) {
    class WrappingTimer : public CKoTimer {
    public:
        WrappingTimer() : CKoTimer(FakeNow) { m_dwNextId = 0xFFFFFFFFu; }
    };
    timer->Unreference();
    timer = new WrappingTimer;
    DWORD last = timer->SetTimer(sink, 100, true);
    DWORD next = timer->SetTimer(sink, 100, true);
    EXPECT_EQ(last, 0xFFFFFFFFu);
    EXPECT_EQ(next, 1u);
    timer->KillTimer(last);
    timer->KillTimer(next);
    sink->Take();
}

TEST_F(TimerTest, StopThreadIgnoresNullAndThreadsOfOtherTimers) {
    timer->StopThread(nullptr);
    auto* other = new CKoTimer(FakeNow);
    CKoTimer::CKoTimerThread* thread = other->StartThread(1, 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(other->GetReferenceCount(), 2);
    timer->StopThread(thread);
    EXPECT_TRUE(thread->IsRunning());
    other->StopThread(thread);
    EXPECT_EQ(other->GetReferenceCount(), 1);
    other->Unreference();
}

namespace {

// Counts events on the thread the proxy delivers them to.
class CountingSink : public IKoTimerSink, public CKoReference {
public:
    KO_REFERENCE_FACE()
    HRESULT NotifyTimeEvent(DWORD, DWORD reason) override {
        thread = platform::CurrentThreadId();
        if (reason == KO_TIMER_REMOVED) done.Set();
        return S_OK;
    }
    std::atomic<uint32_t> thread{0};
    platform::Event done{true};
};

class CKoProxyIKoTimerSinkForTest : public CKoProxyOf<IKoTimerSink> {
public:
    CKoProxyIKoTimerSinkForTest() : CKoProxyOf<IKoTimerSink>(IIDTEXT_IKoTimerSink) {}
    HRESULT NotifyTimeEvent(DWORD id, DWORD reason) override {
        return PostCall<&IKoTimerSink::NotifyTimeEvent>(id, reason);
    }
};

} // namespace

TEST(KoTimerThread, EventsReachTheSinksThreadThroughItsProxy) {
    auto* target = new CKoQueueThread;
    ASSERT_TRUE(target->Start(INFINITE, 0));
    auto* component = new CountingSink;
    CKoProxyIKoTimerSinkForTest proxy;
    proxy.SetTarget(static_cast<IKoReference*>(static_cast<IKoTimerSink*>(component)),
                    static_cast<CKoReference*>(component), nullptr, target->GetThreadId());
    auto* timer = new CKoTimer;
    CKoTimer::CKoTimerThread* poller = timer->StartThread(5, 0);
    ASSERT_NE(poller, nullptr);
    ASSERT_NE(timer->SetTimer(proxy.GetInterfaceFace(), 10, false), 0u);
    EXPECT_TRUE(component->done.Wait(10000));
    EXPECT_EQ(component->thread.load(), target->GetThreadId());
    timer->StopThread(poller);
    timer->Unreference();
    target->Stop(INFINITE); // the proxy's posted releases run before the thread ends
    target->Unreference();
    EXPECT_EQ(component->GetReferenceCount(), 1);
    component->Unreference();
}

namespace {

// A component whose thread has ended: its proxy's posts fail, so its notifications run at
// once on the timer's thread, where it kills and adds timers.
class ReentrantSink : public IKoTimerSink, public CKoReference {
public:
    KO_REFERENCE_FACE()
    HRESULT NotifyTimeEvent(DWORD id, DWORD reason) override {
        events.push_back({id, reason});
        if (reason == KO_TIMER_FIRED && id == first) {
            timer->KillTimer(second);
            timer->KillTimer(first);
            added = timer->SetTimer(proxy, 0, false);
        }
        return S_OK;
    }
    CKoTimer* timer = nullptr;
    IKoTimerSink* proxy = nullptr;
    DWORD first = 0, second = 0, added = 0;
    Events events;
};

} // namespace

TEST(KoTimerInline, NotificationsRunAtOnceForADeadThreadMayChangeTheTimers) {
    ScopedRecordedServices recorded; // keeps the DEAD THREAD lines off the output
    DWORD ended = 0;
    {
        auto* thread = new CKoQueueThread;
        ASSERT_TRUE(thread->Start(INFINITE, 0));
        ended = thread->GetThreadId();
        thread->Stop(INFINITE);
        thread->Unreference();
    }
    g_now = 1000;
    auto* timer = new CKoTimer(FakeNow);
    auto* component = new ReentrantSink;
    CKoProxyIKoTimerSinkForTest proxy;
    proxy.SetTarget(static_cast<IKoTimerSink*>(component), static_cast<CKoReference*>(component),
                    nullptr, ended);
    component->timer = timer;
    component->proxy = proxy.GetInterfaceFace();
    component->first = timer->SetTimer(proxy.GetInterfaceFace(), 10, true);
    component->second = timer->SetTimer(proxy.GetInterfaceFace(), 10, true);
    g_now = 1010;
    timer->FireDueTimers();
    timer->FireDueTimers(); // the one-shot added from inside fires now
    DWORD a = component->first, b = component->second, c = component->added;
    ASSERT_NE(c, 0u);
    EXPECT_EQ(component->events, (Events{{a, 0}, {b, 1}, {a, 1}, {c, 0}, {c, 2}}));
    EXPECT_EQ(timer->GetTimerCount(), 0u);
    timer->Unreference();
    // Every reference the timers took went back, on this thread (the target is gone).
    EXPECT_EQ(component->GetReferenceCount(), 1);
    component->Unreference();
}
