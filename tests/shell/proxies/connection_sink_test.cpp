// IKoConnectionSink made from its table: every callback crosses to the sink's thread with
// its arguments, addresses by value, blocks handed over, lost calls freed and logged.
#include "KoConnectionSink.h"
#include "ProxyTestSupport.h"

#include <gtest/gtest.h>

namespace {

using CRecordingSink = CKoReferenced<CKoRecordingIKoConnectionSink>;

struct BoundSink {
    TestThread thread;
    CRecordingSink sink;
    CKoProxyIKoConnectionSink proxy;
    BoundSink() {
        proxy.SetTarget(sink.GetInterfaceReference(), sink.GetReferenceFace(), nullptr,
                        thread.Id());
    }
};

BYTE* Block(std::initializer_list<BYTE> bytes) {
    auto* block = static_cast<BYTE*>(KoAlloc(bytes.size()));
    BYTE* p = block;
    for (BYTE b : bytes)
        *p++ = b;
    return block;
}

} // namespace

TEST(IKoConnectionSink, TheTableGivesEightMethodsFromSlotSix) {
    using Info = KoInterfaceInfo<IKoConnectionSink>;
    EXPECT_EQ(Info::kMethodCount, 8u);
    EXPECT_STREQ(Info::kMethodNames[0], "OnListening");
    EXPECT_STREQ(Info::kMethodNames[7], "OnAdoptSocket");
    EXPECT_EQ(Info::kKeyText, nullptr);
    EXPECT_STREQ(IIDTEXT_IKoConnectionSink, "{E6CC0B66-B0DC-4e1e-85B6-DA0EB7A45912}");
}

TEST(IKoConnectionSink, EveryCallbackRunsOnTheSinksThreadInOrder) {
    BoundSink bound;
    IKoConnectionSink* sink = bound.proxy.GetInterfaceFace();
    CKoIPAddress from(0x7F000001, 5060);
    BYTE* stream = Block({1, 2, 3});
    BYTE* datagram = Block({9, 8});
    EXPECT_EQ(sink->OnListening(1), S_OK);
    EXPECT_EQ(sink->OnConnection(2), S_OK);
    EXPECT_EQ(sink->OnAccept(3, 4, from, 5), S_OK);
    EXPECT_EQ(sink->OnDataArrived(6, stream, 3), S_OK);
    EXPECT_EQ(sink->OnPacketArrivedFrom(7, from, datagram, 2), S_OK);
    from.SetAddress(0x0A000001, 1); // the receiver keeps what was sent
    EXPECT_EQ(sink->OnDataSendReady(8), S_OK);
    EXPECT_EQ(sink->OnClose(9), S_OK);
    EXPECT_EQ(sink->OnAdoptSocket(10, 11), S_OK);
    bound.thread.Drain();

    std::vector<std::string> expected = {
        "OnListening(1)",
        "OnConnection(2)",
        "OnAccept(3, 4, 127.0.0.1:5060, 5)",
        "OnDataArrived(6, " + KoRecordPointerText(stream) + ", 3)",
        "OnPacketArrivedFrom(7, 127.0.0.1:5060, " + KoRecordPointerText(datagram) + ", 2)",
        "OnDataSendReady(8)",
        "OnClose(9)",
        "OnAdoptSocket(10, 11)",
    };
    EXPECT_EQ(bound.sink.Texts(), expected);
    for (const CKoRecordedCall& call : bound.sink.Calls())
        EXPECT_EQ(call.dwThreadId, bound.thread.Id()) << call.Text();
    // The blocks were the receiver's: the recorder freed them (LeakSanitizer watches).
}

TEST(IKoConnectionSink, QueryInterfaceAnswersTheIdentifierOnly) {
    CKoProxyIKoConnectionSink proxy;
    void* out = nullptr;
    EXPECT_EQ(proxy.QueryInterface(IID_IKoConnectionSink, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(proxy.GetInterfaceFace()));
    IID swapped = IID_IKoConnectionSink;
    swapped.Data1 = 0x660BCCE6; // the first field's bytes in text order
    out = nullptr;
    EXPECT_EQ(proxy.QueryInterface(swapped, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(IKoConnectionSink, ACallWithoutMemoryForItsStubIsLostFreedAndLogged) {
    ScopedLogLines log;
    BoundSink bound;
    KoFailStubAllocations(1);
    EXPECT_EQ(bound.proxy.OnDataArrived(1, Block({1, 2, 3, 4}), 4), S_OK);
    EXPECT_EQ(bound.proxy.OnClose(1), S_OK); // the next call has its stub again
    bound.thread.Drain();
    EXPECT_EQ(bound.sink.Texts(), std::vector<std::string>{"OnClose(1)"});
    std::vector<std::string> lines = log.Copy();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "OUT OF MEMORY: call IKoConnectionSink::OnDataArrived lost");
}
