// CDovSIPProtocol: the registration tick (start-up conditions, keep-alives, REGISTER cycles,
// the state reports and the shutdown answer) and the handling of each REGISTER's final answer.
// Runs on the component's thread, every 250 ms and on every REGISTER result.
#include "DovSIPProtocol.h"

#include "DovNATPorts.h"
#include "DovSIPRequest.h"
#include "DovSettings.h"
#include "KoAlloc.h"

#include <algorithm>

namespace {

constexpr uint64_t kFirstRetryMs = 10000;
constexpr uint64_t kLongestRetryMs = 60000;
// Bindings longer than this are refreshed kRefreshLeadMs before they lapse.
constexpr uint64_t kShortBindingMs = 61000;
constexpr uint64_t kRefreshLeadMs = 10000;
constexpr uint64_t kShortestRefreshMs = 1000;
constexpr uint32_t kIntervalTooBrief = 423;
// Credentials refused this often in a row end the attempts until the settings change: a
// registrar that locks accounts after a few failures must not see more.
constexpr uint32_t kMostRefusals = 2;
// The command number of a REGISTER that removes an older binding of ours.
constexpr uint32_t kRemoveOlderBinding = 1;
// Host part of a registration Call-ID when the account names no host at all.
constexpr const char* kFallbackCallIDHost = "softdial.invalid";

bool IsSuccess(uint32_t status) {
    return status >= 200 && status <= 299;
}

// Priority of a record's state in the overall state: 6 over 4 over 5 over 1 over 2 over 3.
int StatePriority(uint32_t state) {
    switch (state) {
    case REGISTRATION_CREDENTIALS_REFUSED:
        return 5;
    case REGISTRATION_FAILED:
        return 4;
    case REGISTRATION_TIMED_OUT:
        return 3;
    case REGISTRATION_NOT_REGISTERED:
        return 2;
    case REGISTRATION_REGISTERED:
        return 1;
    default:
        return 0;
    }
}

} // namespace

// How long a binding is used before the next cycle [ms]. A long one goes 10 s before it
// lapses; a short one (a registrar that grants 60 s) at the lesser of 10 s before and half
// its life, so the refresh is answered before the registrar drops the binding.
uint64_t CDovSIPProtocol::RegistrationInterval(const TRegistrationInfo& record) const {
    uint64_t interval = record.m_dwExpires != 0 ? uint64_t(record.m_dwExpires) * 1000
                                                : uint64_t(m_dwReregisterInterval);
    if (interval > kShortBindingMs) return interval - kRefreshLeadMs;
    uint64_t half = interval / 2;
    uint64_t lead = interval > kRefreshLeadMs ? interval - kRefreshLeadMs : half;
    return std::max(std::min(half, lead), kShortestRefreshMs);
}

// The Expires a REGISTER asks for [s]: the re-register interval, raised to the least that
// the registrar accepts once it answered 423 (RFC 3261 section 10.2.8).
uint32_t CDovSIPProtocol::RequestedExpires(const TRegistrationInfo& record) const {
    return std::max(m_dwReregisterInterval / 1000, record.m_dwMinExpires);
}

// Steps 1 to 7 of the tick: false when the tick stops before the records.
bool CDovSIPProtocol::RegistrationMayRun() {
    if (!m_bListening) return false;
    m_STUN.OnTimer(Now(), m_dwListenID);
    if (!m_bRegistrationAllowed) return false;
    if (!m_bNATModeKnown) {
        if (!m_bNATDiscoveryRequested) {
            m_bNATDiscoveryRequested = true;
            if (m_pBurrow != nullptr) m_pBurrow->NotifyDiscoverNAT();
        }
        return false;
    }
    if (m_STUN.m_bActive) return false;
    if (!m_bTuningWizardShown) {
        if (!m_bTuningWizardRequested && m_pUI != nullptr) m_pUI->NotifyRequestAudioTuningWizard();
        m_bTuningWizardRequested = true;
        return false;
    }
    if (m_mapRegistrations.GetCount() == 0) {
        if (!m_bApplicationClosing) RequestAccountDialog();
        return false;
    }
    if (!m_bCustomLoginDone) {
        if (!m_bCustomLoginRequested && m_pUI != nullptr) m_pUI->NotifyRequestCustomLoginDialog();
        m_bCustomLoginRequested = true;
        return false;
    }
    if (DovIsBurrowNATMode(m_dwNATMode) &&
        (m_addrBurrow.GetAddress() == 0 || m_addrBurrow.GetPort() == 0))
        return false;
    return true;
}

// No usable account: provisioning, else the custom login, else the settings (every tick).
void CDovSIPProtocol::RequestAccountDialog() {
    if (m_pUI == nullptr) return;
    bool provisioning = !DovGetSetting("provisioning:ProvisioningURL", "").IsEmpty() &&
                        DovGetSettingInt("settings:AllowProvisioningDialog", 1) != 0 &&
                        DovGetSettingInt("provisioning:ProvisioningSuccess", 0) == 0;
    bool customLogin = !DovGetSetting("custom_login:Server", "").IsEmpty() &&
                       DovGetSettingInt("settings:AllowCustomLoginDialog", 1) != 0;
    if (provisioning)
        m_pUI->NotifyRequestProvisioningDialog();
    else if (customLogin)
        m_pUI->NotifyRequestCustomLoginDialog();
    else if (m_bCustomLoginDone)
        m_pUI->NotifyRequestSettingsDialog();
}

void CDovSIPProtocol::RunRegistrationTick() {
    uint32_t overall = REGISTRATION_NO_PROXY;
    bool allDone = true;
    if (RegistrationMayRun()) {
        uint64_t now = Now();
        for (auto& node : m_mapRegistrations) {
            TRegistrationInfo& record = *node.value;
            bool resolved = true;
            uint32_t state = RunRecordTick(record, now, resolved, allDone);
            if (state == REGISTRATION_NOT_REGISTERED && !resolved) {
                // an unresolvable server counts for nothing overall
            } else if (StatePriority(state) > StatePriority(overall)) {
                overall = state;
            }
            if (state != record.m_dwReportedState) {
                record.m_dwReportedState = state;
                if (m_pUI != nullptr) m_pUI->NotifyRegisterForProxyID(record.m_dwAccount, state);
            }
        }
    }
    if (!m_bNATDiscoveryRequested && overall != m_dwLastRegisterState) {
        m_dwLastRegisterState = overall;
        if (m_pUI != nullptr) m_pUI->NotifyRegister(overall);
    }
    if (m_bApplicationClosing && allDone) {
        if (DovIsBurrowNATMode(m_dwNATMode)) {
            if (m_pHTTPCalls != nullptr) m_pHTTPCalls->NotifyNATMode(1, 0);
            if (m_pRTP != nullptr) m_pRTP->NotifyNATMode(0);
            if (m_pBurrow != nullptr) m_pBurrow->NotifyNATMode(0);
        }
        if (m_pUI != nullptr) m_pUI->NotifyProtocolShutdownOk();
    }
}

// Step 8 for one record: its state for this tick.
uint32_t CDovSIPProtocol::RunRecordTick(TRegistrationInfo& record, uint64_t now, bool& resolved,
                                        bool& allDone) {
    CDovProxyInfo& account = record.m_Account;
    if (m_bSendKeepAlives && !account.IsDirectDialIP() && account.ShouldRegister() &&
        record.m_qwLastKeepAlive + m_dwKeepAliveInterval < now)
        SendKeepAlive(record, now);
    if (!account.IsDirectDialIP()) resolved = account.HasProxyAddress();
    uint32_t state = REGISTRATION_NOT_REGISTERED;
    if (record.m_bRequestOutstanding || !resolved) {
        if (resolved) allDone = false;
    } else if (!account.ShouldRegister()) {
        state = REGISTRATION_REGISTERED;
    } else if (record.m_bCredentialsRefused) {
        state = REGISTRATION_CREDENTIALS_REFUSED;
    } else {
        if (record.m_qwLastAttempt == 0 ||
            record.m_qwLastAttempt + RegistrationInterval(record) < now)
            StartRegistrationCycle(record);
        if (record.m_bRegistered ||
            (m_bApplicationClosing && (!record.m_bEverRegistered || record.m_qwLastAttempt != 0))) {
            state = REGISTRATION_REGISTERED;
        } else {
            allDone = false;
            state = record.m_bNewCycle || m_bApplicationClosing ? REGISTRATION_NOT_REGISTERED
                    : record.m_bTimedOut                        ? REGISTRATION_TIMED_OUT
                    : record.m_bRefused                         ? REGISTRATION_CREDENTIALS_REFUSED
                                                                : REGISTRATION_FAILED;
            if (record.m_qwLastAttempt + record.m_qwRetryInterval < now) SendRegister(record, now);
        }
    }
    if (record.m_bEverRegistered) {
        if (state == REGISTRATION_NOT_REGISTERED) state = REGISTRATION_REGISTERED;
        if (state == REGISTRATION_TIMED_OUT) state = REGISTRATION_NOT_REGISTERED;
    }
    return state;
}

// Step 8.1: CR LF to each server of the account (RFC 5626 section 4.4.1 keeps the NAT
// binding open); in the tunnel modes only the time advances.
void CDovSIPProtocol::SendKeepAlive(TRegistrationInfo& record, uint64_t now) {
    record.m_qwLastKeepAlive = now;
    if (DovIsBurrowNATMode(m_dwNATMode)) return;
    CKoList<CKoIPAddress> servers(10);
    if (record.m_Account.ShouldUseOutboundProxy(m_dwNATMode))
        record.m_Account.ResolveOutboundBySRV(servers, true);
    else
        record.m_Account.ResolveBySRV(servers, true);
    for (const CKoIPAddress& server : servers) {
        if (server.IsNull()) continue;
        auto* buffer = static_cast<BYTE*>(KoAlloc(2));
        if (buffer == nullptr) return;
        buffer[0] = '\r';
        buffer[1] = '\n';
        TransmitPacket(server, buffer, 2); // a zero port becomes 5060 there
    }
}

// Step 8.5: a new cycle starts; the first one tells the diagnostics where it registers.
void CDovSIPProtocol::StartRegistrationCycle(TRegistrationInfo& record) {
    bool first = record.m_qwLastAttempt == 0;
    record.m_qwRetryInterval = kFirstRetryMs;
    record.m_bNewCycle = true;
    record.m_bRegistered = false;
    record.m_bTimedOut = false;
    if (first && !m_bApplicationClosing) ReportServers(record);
    if (!record.m_cCallID.IsEmpty()) return;
    GUID guid{};
    KoCreateGuid(&guid);
    CKoString callID(guid);
    callID.Remove("{");
    callID.Remove("}");
    callID.Remove("-");
    callID.MakeUpper();
    CKoString host = record.m_Account.GetDomain();
    if (host.IsEmpty()) host = GetLocalContact(int(record.m_dwAccount)).m_URL.m_cHost;
    if (host.IsEmpty()) host = kFallbackCallIDHost;
    record.m_cCallID = callID + "@" + host;
    m_mapRegistrationsByCallID.InsertAt(record.m_cCallID, &record);
}

void CDovSIPProtocol::ReportServers(TRegistrationInfo& record) {
    CKoString index(record.m_dwAccount);
    auto report = [&](const char* label, const CKoList<CKoIPAddress>& servers) {
        for (const CKoIPAddress& server : servers)
            Diagnostic(CKoString(label) + index + ": " + server.ToString(true) + "\r\n\r\n");
    };
    CKoList<CKoIPAddress> proxies(10);
    record.m_Account.ResolveBySRV(proxies, true);
    report("PROXY#", proxies);
    CKoList<CKoIPAddress> outbound(10);
    record.m_Account.ResolveOutboundBySRV(outbound, true);
    report("OUTBOUND-PROXY#", outbound);
}

// Step 8.7: posts one REGISTER (Expires 0 while closing) on the account's dialog.
void CDovSIPProtocol::SendRegister(TRegistrationInfo& record, uint64_t now) {
    record.m_qwLastAttempt = now;
    record.m_bNewCycle = false;
    CDovSIPCall* call = FindCallByCallID(record.m_cCallID);
    if (call == nullptr) {
        call = new (std::nothrow) CDovSIPCall(this, int(record.m_dwAccount), record.m_cCallID);
        if (call == nullptr) return; // tried again after the retry interval
        call->m_RemoteParty = GetLocalContact(int(record.m_dwAccount));
        call->m_LocalParty = call->m_RemoteParty;
        call->m_LocalParty.m_cTag = CKoString(KoRandom(0xFFFFFFFF, 0));
        m_mapCalls.InsertAt(record.m_cCallID, call);
    }
    CDovSIPCommand command;
    command.m_dwKind = SIP_COMMAND_REGISTER;
    command.m_dwExpires = m_bApplicationClosing ? 0 : RequestedExpires(record);
    if (!record.m_BoundContact.IsEmpty()) {
        if (m_bApplicationClosing) {
            // The unregistration names the binding the registrar holds.
            command.m_URL[CDovSIPCommand::eURLContact] = record.m_BoundContact;
        } else if (record.m_BoundContact.ToString() != NextRegisterContact(record).ToString()) {
            // Our contact moved (port, address, what the registrar saw): the old binding
            // goes first, so the registrar keeps one binding of this phone. The call runs
            // its commands in order.
            CDovSIPCommand removal = command;
            removal.m_dwNumber = kRemoveOlderBinding;
            removal.m_dwExpires = 0;
            removal.m_URL[CDovSIPCommand::eURLContact] = record.m_BoundContact;
            call->PostCommand(removal);
            record.m_BoundContact.Clear();
        }
    }
    call->PostCommand(command);
    record.m_bRequestOutstanding = true;
}

CDovSIPURL CDovSIPProtocol::NextRegisterContact(TRegistrationInfo& record) {
    CKoIPAddress server;
    if (CDovSIPCall* call = FindCallByCallID(record.m_cCallID)) {
        server = call->m_addrCurrentServer;
        if (server.IsNull() && !call->m_Destinations.IsEmpty())
            server = call->m_Destinations.GetHead();
    }
    return GetLocalURL(int(record.m_dwAccount), false, server);
}

bool CDovSIPProtocol::TakeBinding(TRegistrationInfo& record, const CDovSIPRequest& request) {
    if (request.m_Command.m_dwNumber == kRemoveOlderBinding) return false;
    if (request.m_Command.m_dwExpires != 0)
        record.m_BoundContact = request.m_SentContact;
    else
        record.m_BoundContact.Clear();
    // RFC 3581 section 4: a registrar that saw another address or port than our contact
    // names is reached through a NAT; the contact becomes what it saw, at once.
    const CKoIPAddress& seen = request.m_addrSeenAs;
    const CDovSIPURL& sent = request.m_SentContact;
    if (seen.IsNull() || m_bApplicationClosing || request.m_Command.m_dwExpires == 0) return true;
    if (seen.ToString(false).Compare(sent.m_cHost, true) == 0 &&
        CKoString(unsigned(seen.GetPort())).Compare(sent.m_cPort) == 0)
        return true;
    if (seen == record.m_addrSeenAs) return true;
    record.m_addrSeenAs = seen;
    Diagnostic(CKoString("The registrar sees this phone at ") + seen.ToString(true) + "\r\n\r\n");
    record.m_bRegistered = false;
    record.m_bNewCycle = true;
    record.m_qwRetryInterval = 0;
    return true;
}

bool CDovSIPProtocol::CountRefusal(TRegistrationInfo& record, const CDovSIPRequest& request) {
    const uint32_t status =
        request.m_dwReceivedStatus != 0 ? request.m_dwReceivedStatus : request.m_dwStatus;
    const bool credentials = request.m_bSendAuthorization || request.m_bSendProxyAuthorization;
    const bool refused = status == 403 || ((status == 401 || status == 407) && credentials);
    if (!refused) return false;
    if (++record.m_dwRefusals >= kMostRefusals && !m_bApplicationClosing) {
        record.m_bCredentialsRefused = true;
        Diagnostic(CKoString("Registration of account ") + CKoString(record.m_dwAccount) +
                   " refused again: no more attempts until its settings change\r\n\r\n");
    }
    return true;
}

void CDovSIPProtocol::OnRegisterResult(CDovSIPRequest& request) {
    if (request.IsServer() || request.m_dwStatus < 200) return;
    TRegistrationInfo* record = nullptr;
    if (request.m_pCall == nullptr ||
        !m_mapRegistrationsByCallID.Lookup(request.m_pCall->m_cCallID, record))
        return;
    if (request.m_Command.m_dwNumber == kRemoveOlderBinding) return; // the REGISTER follows
    record->m_bRequestOutstanding = false;
    record->m_bRegistered = false;
    record->m_bTimedOut = false;
    record->m_qwLastAttempt = Now();
    if (IsSuccess(request.m_dwStatus)) {
        record->m_qwRetryInterval = kFirstRetryMs;
        record->m_dwRefusals = 0;
        record->m_bRefused = false;
        if (request.m_Command.m_dwExpires != 0) record->m_dwExpires = request.m_Command.m_dwExpires;
        record->m_bRegistered = true;
        record->m_bEverRegistered = true;
        TakeBinding(*record, request);
        if (m_bApplicationClosing && request.m_Command.m_dwExpires != 0) {
            // A REGISTER still under way at the close made a binding: it is removed too, so
            // the registrar keeps no contact of a program that has ended.
            record->m_bRegistered = false;
            record->m_qwLastAttempt = 0;
        }
        if (record->m_dwReportedState != REGISTRATION_REGISTERED) {
            record->m_dwReportedState = REGISTRATION_REGISTERED;
            if (m_pUI != nullptr)
                m_pUI->NotifyRegisterForProxyID(record->m_dwAccount, REGISTRATION_REGISTERED);
        }
        return;
    }
    if (request.m_dwReceivedStatus == kIntervalTooBrief && !m_bApplicationClosing &&
        request.m_dwMinExpires > RequestedExpires(*record)) {
        // RFC 3261 section 10.2.8: at once again, asking for at least Min-Expires.
        record->m_dwMinExpires = request.m_dwMinExpires;
        record->m_bNewCycle = true;
        record->m_qwRetryInterval = 0;
        return;
    }
    if (request.m_dwStatus == 408) record->m_bTimedOut = true;
    record->m_bRefused = CountRefusal(*record, request);
    if (!m_bApplicationClosing) record->m_qwRetryInterval *= 2;
    record->m_qwRetryInterval =
        std::clamp(record->m_qwRetryInterval, kFirstRetryMs, kLongestRetryMs);
}
