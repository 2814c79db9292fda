// What the SIP call benchmarks stand on: the test driver's module (the real SIP component
// beside its stand-ins) with a UI stand-in that wakes the benchmark on line events instead
// of recording them, and a SIP peer on a loopback socket that answers the component's
// calls and sends it OPTIONS.
#pragma once
#include "SipDriverCore.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace sipbench {

// Counts of the line events the UI was told, for the benchmark to wait on. Shared by the
// UI stand-in (on its thread) and the benchmark; the component is made by the module, so
// it reaches this through Events().
class CLineEvents {
public:
    void OnState(DWORD state) {
        std::lock_guard guard(m_lock);
        if (state == LINE_STATE_CONNECTED) ++m_qwConnected;
        m_changed.notify_all();
    }
    void OnHungUp() {
        std::lock_guard guard(m_lock);
        ++m_qwHungUp;
        m_changed.notify_all();
    }
    uint64_t Connected() {
        std::lock_guard guard(m_lock);
        return m_qwConnected;
    }
    uint64_t HungUp() {
        std::lock_guard guard(m_lock);
        return m_qwHungUp;
    }
    // Waits until a line has been connected (hung up) more than count times; false after
    // limit.
    bool WaitConnected(uint64_t count, std::chrono::milliseconds limit) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_qwConnected > count; });
    }
    bool WaitHungUp(uint64_t count, std::chrono::milliseconds limit) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_qwHungUp > count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_qwConnected = 0;
    uint64_t m_qwHungUp = 0;
};

inline CLineEvents& Events() {
    static CLineEvents events;
    return events;
}

// The UI: keeps nothing (diagnostics texts of thousands of calls would pile up in a
// recording one) and reports line states and hang-ups to Events().
class CBenchUI final : public CKoLifeTime,
                       public CKoNothingIDovSIPUI,
                       public sipdriver::CSIPPeerHolder {
    SIPDRIVER_STAND_IN_BODY(CBenchUI, IDovSIPUI)
    HRESULT NotifyLineState(DWORD, DWORD, DWORD state, BYTE) override {
        Events().OnState(state);
        return S_OK;
    }
    HRESULT NotifyLineHungUp(DWORD) override {
        Events().OnHungUp();
        return S_OK;
    }
};

// The driver's components with the UI above.
inline STDovComponentFactory BenchFactory() {
    STDovComponentFactory factory = sipdriver::kDriverFactory;
    factory.pfnSIPUI = DovNewComponent<CBenchUI>;
    return factory;
}

// The value of the first header name (full form) of a message, "" when absent.
inline std::string Header(const std::string& message, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    size_t start = message.find(key);
    if (start == std::string::npos) return "";
    start += key.size();
    return message.substr(start, message.find("\r\n", start) - start);
}

// A response of the peer at port to request: its Via, From, To (with the peer's tag beyond
// 100), Call-ID and CSeq, and the peer as Contact; sdp adds an answer of PCMU and telephone
// events.
inline std::string Response(const std::string& request, int status, uint16_t port,
                            bool sdp = false) {
    std::string to = Header(request, "To");
    if (status > 100 && to.find(";tag=") == std::string::npos) to += ";tag=peer";
    std::string text =
        "SIP/2.0 " + std::to_string(status) + " X\r\nVia: " + Header(request, "Via") +
        "\r\nFrom: " + Header(request, "From") + "\r\nTo: " + to +
        "\r\nCall-ID: " + Header(request, "Call-ID") + "\r\nCSeq: " + Header(request, "CSeq") +
        "\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(port) + ">\r\n";
    if (!sdp) return text + "Content-Length: 0\r\n\r\n";
    const std::string body = "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                             "t=0 0\r\nm=audio 40000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
                             "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";
    return text +
           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// An OPTIONS outside any dialog from port to the component at sipPort, with a Call-ID of
// its own (serial).
inline std::string Options(uint16_t port, uint16_t sipPort, uint64_t serial) {
    const std::string n = std::to_string(serial);
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    const std::string phone = "sip:alice@127.0.0.1:" + std::to_string(sipPort);
    return "OPTIONS " + phone + " SIP/2.0\r\nVia: SIP/2.0/UDP " + peer + ";branch=z9hG4bKo" + n +
           ";rport\r\nFrom: <sip:bob@" + peer + ">;tag=b" + n + "\r\nTo: <" + phone +
           ">\r\nCall-ID: o" + n +
           "@bench\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
           "Content-Length: 0\r\n\r\n";
}

// The component with the bench UI, account 0's proxy at peerPort.
class CWorld {
public:
    explicit CWorld(uint16_t peerPort) {
        sipdriver::CSipDriver::ResetConfig();
        m_bStarted = m_driver.Start("", true, peerPort, &m_factory);
    }

    bool Started() const { return m_bStarted; }
    sipdriver::CSipDriver& Driver() { return m_driver; }
    IDovSIPProtocol* SIP() { return m_driver.sip; }

    // Moves the component's clock past every keep time (finished calls, released lines) and
    // runs its tick, so that what ended is deleted; the stand-ins forget what they recorded.
    // The clock moves on the component's thread, after what it was doing (such as releasing
    // a line the UI was just told of), so nothing it does is stamped with the later time.
    void Sweep() {
        m_driver.OnSIPThread([&] {
            sipdriver::Config().clockAhead += 120000;
            m_driver.protocol->NotifyTimeEvent(0, 0);
        });
        m_driver.Find<sipdriver::CDriverCodecManager>(1)->Clear();
        m_driver.Find<sipdriver::CDriverAudioManager>(2)->Clear();
        m_driver.Find<sipdriver::CDriverRTPManager>(5)->Clear();
    }
    // The call records and line records the component holds.
    size_t Records() {
        return m_driver.Read([&] {
            return size_t(m_driver.protocol->m_mapCalls.GetCount() +
                          m_driver.protocol->m_mapLinesByNumber.GetCount());
        });
    }

private:
    sipdriver::CDriverSettings m_settings;
    STDovComponentFactory m_factory = sipbench::BenchFactory();
    sipdriver::CSipDriver m_driver;
    bool m_bStarted = false;
};

// A sipp UAS that answers every call at once (100, 180, 200 with SDP) and the BYE.
inline std::string AnsweringUAS() {
    const std::string answer = "      SIP/2.0 %s\n      [last_Via:]\n      [last_From:]\n"
                               "      [last_To:];tag=[pid]sipp[call_number]\n"
                               "      [last_Call-ID:]\n      [last_CSeq:]\n"
                               "      Contact: <sip:sipp@[local_ip]:[local_port]>\n";
    auto send = [&](const std::string& status, bool sdp) {
        std::string text = answer;
        text.replace(text.find("%s"), 2, status);
        if (sdp)
            text += "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
                    "      v=0\n      o=sipp 1 1 IN IP4 [local_ip]\n      s=-\n"
                    "      c=IN IP4 [media_ip]\n      t=0 0\n"
                    "      m=audio [media_port] RTP/AVP 0 101\n      a=rtpmap:0 PCMU/8000\n"
                    "      a=rtpmap:101 telephone-event/8000\n";
        else
            text += "      Content-Length: 0\n";
        return "  <send><![CDATA[\n\n" + text + "\n    ]]></send>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"uas\">\n"
           "  <recv request=\"INVITE\" />\n" +
           send("100 Trying", false) + send("180 Ringing", false) + send("200 OK", true) +
           "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + send("200 OK", false) +
           "</scenario>\n";
}

} // namespace sipbench
