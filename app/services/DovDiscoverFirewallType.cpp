// CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN: the steps of the NAT discovery (the
// tests of RFC 3489 section 10.1 and their decisions), the port-lifetime cycle and the
// fallback to a public-address echo page.
#include "DovDiscoverFirewallType.h"

#include "DovHTTPRequest.h"
#include "DovSTUNMessage.h"
#include "DovSTUNServers.h"
#include "DovSettings.h"
#include "DovSoftdialModule.h"
#include "KoAlloc.h"
#include "KoDns.h"

#include <cstring>

namespace {

constexpr DWORD kDefaultResendPeriodMs = 200;
constexpr DWORD kDefaultRequestsPerStep = 5;
constexpr DWORD kFastTimerMs = 50;
constexpr DWORD kLifetimeTimerMs = 1000;
constexpr uint64_t kIntervalCapMs = 4233600000ull; // 49 days
constexpr DWORD kMaxEchoHostLength = 255;          // a host name's limit (RFC 1035 2.3.4)
const char kEchoMarker[] = "Your ip is ";

using TSink = IDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink;

bool IsDigitOrDot(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// The decisions of steps 2 to 12: an answer whose mapping differs from the first answer's, an
// answer with the same mapping, and no answer.
const CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::TRow
    CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::kDecisions[11] = {
        {{eFinish, 6}, {eEnter, 4}, {eEnter, 3}},     // 2: no NAT, the other address and port
        {{eFinish, 6}, {eFinish, 5}, {eFinish, 7}},   // 3: no NAT, the other address
        {{eFinish, 6}, {eFinish, 0}, {eFinish, 7}},   // 4: no NAT, to the other address and port
        {{eFinish, 4}, {eEnter, 7}, {eEnter, 6}},     // 5: NAT, the other address and port
        {{eFinish, 4}, {eEnter, 8}, {eFinish, 7}},    // 6: NAT, to the other address
        {{eFinish, 4}, {eFinish, 1}, {eFinish, 7}},   // 7: NAT, to the other address and port
        {{eFinish, 4}, {eFinish, 2}, {eFinish, 3}},   // 8: NAT, the other port
        {{eFinish, 4}, {eEnter, 11}, {eFinish, 4}},   // 9: NAT, port changed, to the other port
        {{eFinish, 6}, {eEnter, 12}, {eFinish, 6}},   // 10: no NAT, port changed, other port
        {{eFinish, 4}, {eFinish, 10}, {eFinish, 11}}, // 11: NAT, single mapping, other address
        {{eFinish, 6}, {eFinish, 12}, {eFinish, 13}}, // 12: no NAT, single mapping, other address
};

CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::
    CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN(TSink* sink)
    : m_pSink(sink) {
    Reset();
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::Reset() {
    m_dwStep = 0;
    m_ullIntervalUnderTest = 0;
    m_ullLastStep13 = 0;
    m_dwLastProven = 0;
    m_dwRequests = 0;
    m_ullLastSend = 0;
    std::memset(m_TransactionID, 0, sizeof m_TransactionID);
    m_dwResendPeriod = kDefaultResendPeriodMs;
    m_dwRequestsPerStep = kDefaultRequestsPerStep;
    m_lForcedMode = -1;
    m_dwServerIndex = 0;
}

// ---- what the engine stands on

CKoList<CKoIPAddress> CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::GetDNSServers() {
    CDovSoftdialModule* module = DovGetModule();
    return module != nullptr ? module->GetNetworkConfiguration().GetDNSServers()
                             : CKoList<CKoIPAddress>(10);
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::GetLocalAddresses(
    CKoList<CKoIPAddress>* out) {
    CKoDns::Resolve("", out, 0, false);
}

bool CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::FetchURL(const CKoString& url,
                                                                    BYTE** body, DWORD* length) {
    return DovHTTPRequest(url, nullptr, 0, body, length, 0, false, nullptr, nullptr,
                          INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE);
}

// ---- settings and start

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::ReadKeepAliveInterval() {
    const int32_t interval =
        DovGetSettingInt("settings:FrequencySendUDPKeepAliveMessagesToProxy", 1000);
    m_ullIntervalUnderTest = interval > 0 ? uint64_t(interval) : 1000;
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::ReadSettings() {
    ReadKeepAliveInterval();
    // The tunnel host stands in for an empty primary name, so it is the name compared.
    CKoString primary = DovGetSetting("STUN:PrimarySTUNServer", "");
    if (primary.IsEmpty()) primary = DovGetSetting("burrow:BurrowHost", "");
    const CKoString secondary = DovGetSetting("STUN:SecondarySTUNServer", "");
    const int32_t resend = DovGetSettingInt("STUN:ResendSTUNMessagesFrequencyInMilliseconds",
                                            int32_t(kDefaultResendPeriodMs));
    const int32_t perStep =
        DovGetSettingInt("STUN:MaxSTUNMessageRetries", int32_t(kDefaultRequestsPerStep));
    m_dwResendPeriod = resend < 0 ? kDefaultResendPeriodMs : DWORD(resend);
    m_dwRequestsPerStep = perStep < 0 ? kDefaultRequestsPerStep : DWORD(perStep);
    const int32_t forced = DovGetSettingInt("STUN:ForceFirewallType", -1);

    if (m_bNamesRead && primary.Compare(m_strPrimary, true) == 0 &&
        secondary.Compare(m_strSecondary, true) == 0 && forced == m_lForcedMode)
        return;
    m_bNamesRead = true;
    m_lForcedMode = forced;
    m_dwServerIndex = 0;
    m_strPrimary = primary;
    m_strSecondary = secondary;
    DovResolveSTUNServers(GetDNSServers(), &m_listServers);
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::Start() {
    m_dwStep = 1;
    m_dwRequests = 0;
    m_ullLastSend = 0;
    m_dwServerIndex = 0;
    m_listAnswerAddresses.RemoveAll();
    m_addrMapped.Clear();
    m_addrChanged.Clear();
    m_pSink->RequestTimer(kFastTimerMs);
}

bool CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::IsServerAddress(
    const CKoIPAddress& address) const {
    return address.GetPort() != 0 && m_listAnswerAddresses.Find(address) != nullptr;
}

// ---- steps

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::NewTransactionID() {
    GUID guid;
    KoCreateGuid(&guid);
    std::memcpy(m_TransactionID, &guid, sizeof m_TransactionID);
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::EnterStep(DWORD step, uint64_t now) {
    std::memset(m_TransactionID, 0, sizeof m_TransactionID);
    NewTransactionID();
    m_dwRequests = 0;
    m_ullLastSend = 0;
    m_dwStep = step;
    OnTimer(now); // the step's first request goes out at once
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::Finish(DWORD mode, uint64_t now) {
    ReadKeepAliveInterval();
    // Emptied before the first refresh goes out, so that its answer is already recognised.
    m_listAnswerAddresses.RemoveAll();
    EnterStep(13, now);
    m_pSink->NotifyFirewallType(mode, m_addrMapped);
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::Act(const TAction& action,
                                                               uint64_t now) {
    if (action.outcome == eEnter)
        EnterStep(action.value, now);
    else
        Finish(action.value, now);
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::OnTimer(uint64_t now) {
    if (m_dwStep == 0) return;
    if (m_dwStep == 14) {
        if (now > m_ullLastStep13 + m_ullIntervalUnderTest) {
            EnterStep(15, now);
            m_pSink->RequestTimer(kFastTimerMs);
        }
        return;
    }
    for (;;) {
        if (now <= m_ullLastSend + m_dwResendPeriod) return;
        m_ullLastSend = now;
        if (m_dwRequests == 0) NewTransactionID();
        if (m_dwRequests < m_dwRequestsPerStep) {
            SendRequest(now);
            return;
        }
        if (m_dwStep != 1) {
            OnStepTimeout(now);
            return;
        }
        // Step 1 timed out: the next server is asked at once.
        ++m_dwServerIndex;
        m_dwRequests = 0;
        m_ullLastSend = 0;
        if (m_dwServerIndex >= m_listServers.GetCount()) {
            if (m_addrMapped.IsNull()) HTTPFallback();
            if (m_lForcedMode != -1) {
                Finish(DWORD(m_lForcedMode), now);
            } else {
                m_dwServerIndex = 0;
                Finish(NAT_MODE_BLOCKED, now);
            }
            return;
        }
    }
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::OnStepTimeout(uint64_t now) {
    if (m_dwStep >= 2 && m_dwStep <= 12) {
        Act(kDecisions[m_dwStep - 2].timeout, now);
    } else if (m_dwStep == 13) {
        m_pSink->RequestTimer(kLifetimeTimerMs);
        EnterStep(14, now);
    } else if (m_dwStep == 15) {
        // The mapping closed before the interval under test ended; the last proven one stands.
        m_dwStep = 0;
        m_pSink->RequestTimer(0);
    }
}

bool CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::CurrentServer(
    CKoIPAddress* server) const {
    auto position = m_listServers.GetHeadPosition();
    for (DWORD i = m_dwServerIndex; i > 0 && position != nullptr; --i)
        m_listServers.GetNext(position);
    if (position == nullptr) return false;
    *server = m_listServers.GetAt(position);
    return true;
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::NoServerLeft(uint64_t now) {
    if (m_addrMapped.IsNull()) HTTPFallback();
    Finish(m_lForcedMode != -1 ? DWORD(m_lForcedMode) : NAT_MODE_NOT_DISCOVERED, now);
}

// The request of the current step towards server (RFC 3489 section 10.1: tests I, II and III,
// and their repeats towards the CHANGED-ADDRESS); false when the step has no destination.
bool CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::BuildRequest(
    const CKoIPAddress& server, CKoIPAddress* destination, CDovSTUNMessage* message) const {
    *destination = server;
    message->m_dwType = CDovSTUNMessage::eBindingRequest;
    std::memcpy(message->m_TransactionID, m_TransactionID, sizeof m_TransactionID);
    switch (m_dwStep) {
    case 1:
    case 13:
        break;
    case 2:
    case 5:
    case 11:
    case 12:
        message->m_bChangeIP = true;
        message->m_bChangePort = true;
        break;
    case 3:
    case 6:
        *destination = CKoIPAddress(m_addrChanged.GetAddress(), server.GetPort());
        break;
    case 4:
    case 7:
        *destination = m_addrChanged;
        break;
    case 8:
        message->m_bChangePort = true;
        break;
    case 9:
    case 10:
        *destination = CKoIPAddress(server.GetAddress(), m_addrChanged.GetPort());
        break;
    case 15:
        // The other address answers to the first socket's mapping, which then must still be
        // open; the request itself goes from the second socket.
        *destination = CKoIPAddress(m_addrChanged.GetAddress(), server.GetPort());
        message->m_bChangeIP = true;
        message->m_ResponseAddress = m_addrMapped;
        break;
    default:
        return false;
    }
    return true;
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::SendRequest(uint64_t now) {
    CKoIPAddress server;
    if (!CurrentServer(&server)) {
        if (m_dwStep >= 13)
            ++m_dwRequests;
        else
            NoServerLeft(now);
        return;
    }
    if (server.IsNull() || server.GetPort() == 0 ||
        (m_dwStep != 1 && (m_addrChanged.IsNull() || m_addrChanged.GetPort() == 0))) {
        ++m_dwRequests;
        return;
    }
    CDovSTUNMessage request;
    CKoIPAddress destination;
    if (!BuildRequest(server, &destination, &request)) return;
    if (m_dwStep == 13) m_ullLastStep13 = now;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    request.Encode(&data, &length);
    AddAnswerAddress(destination);
    if (data == nullptr) return;
    m_pSink->RequestSendTo(destination, data, length, m_dwStep == 15);
    ++m_dwRequests;
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::AddAnswerAddress(
    const CKoIPAddress& address) {
    if (m_listAnswerAddresses.Find(address) == nullptr) m_listAnswerAddresses.AddTail(address);
}

// ---- answers

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::OnResponse(
    const CKoIPAddress& localAddress, const BYTE* data, DWORD length, uint64_t now) {
    if (m_dwStep == 0 || m_dwStep == 14 || data == nullptr) return;
    CDovSTUNMessage answer;
    uint32_t consumed = 0;
    if (!answer.Parse(data, length, &consumed) || !answer.IsValid() || answer.IsErrorResponse())
        return;
    if (std::memcmp(answer.m_TransactionID, m_TransactionID, sizeof m_TransactionID) != 0) return;
    if (answer.m_dwType != CDovSTUNMessage::eBindingResponse) return;
    // Every test needs the CHANGED-ADDRESS of RFC 3489: a server that sends none cannot
    // tell the kinds of NAT apart.
    if (answer.m_MappedAddress.IsNull() || answer.m_MappedAddress.GetPort() == 0 ||
        answer.m_ChangedAddress.IsNull() || answer.m_ChangedAddress.GetPort() == 0)
        return;

    if (m_dwStep == 1) {
        OnFirstAnswer(localAddress, answer, now);
    } else if (m_dwStep >= 2 && m_dwStep <= 12) {
        const TRow& row = kDecisions[m_dwStep - 2];
        Act(answer.m_MappedAddress != m_addrMapped ? row.differs : row.same, now);
    } else {
        OnLifetimeAnswer(answer, now);
    }
}

bool CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::IsLocal(
    uint32_t address, const CKoIPAddress& localAddress) {
    if (address == localAddress.GetAddress()) return true;
    CKoList<CKoIPAddress> local(10);
    GetLocalAddresses(&local);
    for (const CKoIPAddress& candidate : local)
        if (candidate.GetAddress() == address) return true;
    return false;
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::OnFirstAnswer(
    const CKoIPAddress& localAddress, const CDovSTUNMessage& answer, uint64_t now) {
    m_addrMapped = answer.m_MappedAddress;
    m_addrChanged = answer.m_ChangedAddress;
    CKoIPAddress server;
    if (CurrentServer(&server)) {
        AddAnswerAddress(CKoIPAddress(server.GetAddress(), m_addrChanged.GetPort()));
        AddAnswerAddress(CKoIPAddress(m_addrChanged.GetAddress(), server.GetPort()));
        AddAnswerAddress(m_addrChanged);
    }
    if (m_lForcedMode != -1) {
        Finish(DWORD(m_lForcedMode), now);
        return;
    }
    const bool local = IsLocal(m_addrMapped.GetAddress(), localAddress);
    if (m_addrMapped.GetPort() == localAddress.GetPort())
        EnterStep(local ? 2 : 5, now);
    else
        EnterStep(local ? 10 : 9, now);
}

uint64_t CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::GrowInterval(uint64_t interval) {
    if (interval < 60000) return interval + 15000;
    if (interval < 300000) return interval + 30000;
    if (interval < 600000) return interval + 60000;
    if (interval < 1800000) return interval + 300000;
    if (interval < 86400000) return interval + 1800000;
    const uint64_t grown = interval + 86400000;
    return grown < kIntervalCapMs ? grown : kIntervalCapMs;
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::OnLifetimeAnswer(
    const CDovSTUNMessage& answer, uint64_t now) {
    if (m_dwStep == 13) {
        if (answer.m_MappedAddress.GetAddress() != m_addrMapped.GetAddress())
            m_pSink->NotifyExternalAddressChanged();
        m_pSink->RequestTimer(kLifetimeTimerMs);
        EnterStep(14, now);
        return;
    }
    // Step 15: the first socket's mapping outlived the interval under test.
    const uint64_t proven =
        m_ullIntervalUnderTest < kIntervalCapMs ? m_ullIntervalUnderTest : kIntervalCapMs;
    m_dwLastProven = DWORD(proven);
    m_ullIntervalUnderTest = GrowInterval(m_ullIntervalUnderTest);
    m_pSink->NotifyPortOpenDurationOkay(m_dwLastProven);
    EnterStep(13, now);
}

// ---- the echo page

CKoIPAddress CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::ParseEchoBody(const char* body,
                                                                                 DWORD length) {
    CKoIPAddress address;
    const char* end = body + length;
    const char* marker = nullptr;
    const DWORD markerLength = DWORD(sizeof kEchoMarker - 1);
    for (const char* at = body; at + markerLength <= end; ++at)
        if (std::memcmp(at, kEchoMarker, markerLength) == 0) {
            marker = at;
            break;
        }
    const char* start = body;
    const char* stop = end;
    if (marker != nullptr) {
        start = marker + markerLength;
        while (start < end && IsBlank(*start))
            ++start;
        stop = start;
        while (stop < end && IsDigitOrDot(*stop))
            ++stop;
    } else {
        while (start < stop && IsBlank(*start))
            ++start;
        while (stop > start && IsBlank(stop[-1]))
            --stop;
    }
    // A name longer than DNS allows, or one holding a NUL, is no host.
    if (stop == start || DWORD(stop - start) > kMaxEchoHostLength ||
        std::memchr(start, 0, size_t(stop - start)) != nullptr)
        return address;
    const CKoString text(start, int(stop - start));
    if (!address.Resolve(text.GetString(), 0) || address.IsNull()) address.Clear();
    return address;
}

void CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::HTTPFallback() {
    m_addrMapped.Clear();
    const CKoString url = DovGetSetting("STUN:BackupDiscoverNATIPServer", "");
    if (url.IsEmpty()) return;
    BYTE* body = nullptr;
    DWORD length = 0;
    if (FetchURL(url, &body, &length) && body != nullptr)
        m_addrMapped = ParseEchoBody(reinterpret_cast<const char*>(body), length);
    KoFree(&body);
}
