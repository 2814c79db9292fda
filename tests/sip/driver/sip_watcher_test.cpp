// The address-change watcher in a network namespace of its own (made with unshare, so the
// machine's addresses are not touched): a burst of IPv4 address changes is reported once, and
// a stop ends the waiting thread at once.
#include "../../support/IPBatch.h"
#include "../../support/PollUntil.h"
#include "DovCheckIPThread.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using COwner = CKoReferenced<CKoRecordingIDovSIPProtocol>;

using test_support::kIP;
using test_support::RunIPBatch;

bool Until(const std::function<bool()>& pred) {
    return test_support::PollUntil(pred, 30000);
}

TEST(SipWatcher, ReportsABurstOnceAndStopsAtOnce) {
    if (access(kIP, X_OK) != 0) GTEST_SKIP() << "no " << kIP << " (iproute2) to change addresses";
    std::string skip;
    COwner* owner = new COwner;
    // Namespaces belong to the thread: this one enters a fresh network namespace, opens the
    // watcher there and changes addresses there; the watcher's thread inherits it.
    std::thread worker([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            skip = "unshare(CLONE_NEWNET) refused: no network namespace for the test";
            return;
        }
        auto* watcher = new CDovCheckIPThread(owner);
        // The burst is made before the thread runs, so it waits in the socket as one.
        int status = RunIPBatch("link set lo up\naddress add 10.9.8.1/32 dev lo\n"
                                "address add 10.9.8.2/32 dev lo\naddress add 10.9.8.3/32 dev lo\n");
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(watcher->Start(0, 0));
        EXPECT_TRUE(Until([&] { return owner->CallCount() >= 1; }));
        // A later single change is reported again.
        EXPECT_EQ(RunIPBatch("address del 10.9.8.2/32 dev lo\n"), 0);
        EXPECT_TRUE(Until([&] { return owner->CallCount() >= 2; }));
        // The thread is blocked waiting; a stop ends it without any address change.
        EXPECT_TRUE(watcher->Stop(2000));
        watcher->Unreference();
    });
    worker.join();
    if (!skip.empty()) {
        owner->Unreference();
        GTEST_SKIP() << skip;
    }
    EXPECT_EQ(owner->Texts(),
              (std::vector<std::string>{"NotifyIPAddressChanged()", "NotifyIPAddressChanged()"}));
    owner->Unreference();
}

TEST(SipWatcher, WithoutOwnerEndsAtOnce) {
    auto* watcher = new CDovCheckIPThread(nullptr);
    ASSERT_TRUE(watcher->Start(0, 0));
    EXPECT_TRUE(watcher->Stop(2000));
    watcher->Unreference();
}

} // namespace
