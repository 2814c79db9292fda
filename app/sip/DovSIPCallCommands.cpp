// CDovSIPCall: the command queue. Answers go out at once; every other command waits until
// the dialog's newest transaction has its final response, and an end command cancels an
// INVITE that has no dialog yet.
#include "DovSIPCall.h"

#include "DovProxyInfo.h"
#include "DovSIPDestinations.h"
#include "DovSIPMessage.h"
#include "DovSIPNumbers.h"
#include "DovSIPRequest.h"

namespace {

bool SurvivesPurge(const CDovSIPCommand& command) {
    return command.m_dwKind == SIP_COMMAND_SUBSCRIBE || command.m_dwKind == SIP_COMMAND_NOTIFY ||
           (command.m_dwKind == SIP_COMMAND_END && command.HasCredentials());
}

uint32_t MethodOfKind(uint32_t kind) {
    switch (kind) {
    case SIP_COMMAND_REGISTER:
        return eSIPMethodRegister;
    case SIP_COMMAND_END:
        return eSIPMethodBye;
    case SIP_COMMAND_REFER:
        return eSIPMethodRefer;
    case SIP_COMMAND_SUBSCRIBE:
        return eSIPMethodSubscribe;
    case SIP_COMMAND_NOTIFY:
        return eSIPMethodNotify;
    default:
        return eSIPMethodInvite;
    }
}

// RFC 3263 4.2: a URI that names its port (or an IP address) is looked up directly.
uint16_t ExplicitPort(const CDovSIPURL& url) {
    uint32_t port = DovSIPParseUInt32(url.m_cPort);
    if (port == 0 || port > 65535) return 0;
    bool named = url.m_bForcePort || url.m_cPort.Compare("5060") != 0;
    return named ? static_cast<uint16_t>(port) : 0;
}

} // namespace

void CDovSIPCall::PostCommand(const CDovSIPCommand& command) {
    if (m_nAccount < 0 || command.m_dwKind == SIP_COMMAND_NONE) return;
    uint32_t kind = command.m_dwKind;
    if (kind == SIP_COMMAND_ANSWER || kind == SIP_COMMAND_BUSY || kind == SIP_COMMAND_REDIRECT) {
        if (CDovSIPRequest* request = RingingServerInvite()) {
            request->m_dwStatus = kind == SIP_COMMAND_ANSWER ? 200
                                  : kind == SIP_COMMAND_BUSY ? 486
                                                             : 302;
            request->m_cReasonPhrase.Empty();
            if (kind != SIP_COMMAND_ANSWER) m_bEnding = true;
            request->m_Command = command;
            request->ResetTimers();
            ReportResult(*request);
            Tick(Now(), false);
        }
        return;
    }
    if (kind == SIP_COMMAND_END && RingingServerInvite() != nullptr) {
        // Hanging up a call that still rings refuses it at once (RFC 3261 section 13.3.1.3)
        // instead of leaving the caller to a time-out.
        CDovSIPCommand busy = command;
        busy.m_dwKind = SIP_COMMAND_BUSY;
        PostCommand(busy);
        return;
    }
    if (kind == SIP_COMMAND_END) m_bEnding = true;
    m_Commands.AddTail(command);
    RunCommands();
}

CDovSIPRequest* CDovSIPCall::RingingServerInvite() const {
    for (auto* node = m_Requests.GetTailPosition(); node != nullptr;) {
        CDovSIPRequest* request = m_Requests.GetPrev(node);
        if (request->IsServer() && request->m_dwMethod == eSIPMethodInvite &&
            !request->HasFinalResponse() && !request->m_bGlare && !request->m_bForeignTag &&
            request->m_Command.m_dwKind == SIP_COMMAND_NONE)
            return request;
    }
    return nullptr;
}

bool CDovSIPCall::HasRunningEndCommand() const {
    for (const CDovSIPRequest* request : m_Requests)
        if (request->IsClient() && request->CarriesEndCommand()) return true;
    return false;
}

void CDovSIPCall::RunCommands() {
    if (m_bFinished || HasRunningEndCommand()) {
        for (auto* node = m_Commands.GetHeadPosition(); node != nullptr;) {
            auto* at = node;
            if (!SurvivesPurge(m_Commands.GetNext(node))) m_Commands.RemoveAt(at);
        }
        CDovSIPRequest* newest = m_Requests.IsEmpty() ? nullptr : m_Requests.GetTail();
        if (newest != nullptr && newest->HasFinalResponse() && !newest->m_bGlare &&
            !newest->m_bForeignTag)
            StartNextCommand();
        return;
    }
    bool behindEnd = false;
    for (auto* node = m_Commands.GetHeadPosition(); node != nullptr;) {
        auto* at = node;
        const CDovSIPCommand& command = m_Commands.GetNext(node);
        uint32_t kind = command.m_dwKind;
        if (behindEnd && kind != SIP_COMMAND_SUBSCRIBE && kind != SIP_COMMAND_NOTIFY)
            m_Commands.RemoveAt(at);
        if (kind == SIP_COMMAND_END) behindEnd = true;
    }
    if (m_Commands.IsEmpty()) return;
    if (m_Requests.IsEmpty()) {
        StartNextCommand();
        return;
    }
    CDovSIPRequest* pending = NewestUnmarked();
    if (pending == nullptr) return;
    if (pending->HasFinalResponse()) {
        StartNextCommand();
        return;
    }
    if (pending->m_dwMethod != eSIPMethodInvite || !pending->IsClient() ||
        pending->m_dwState == SIP_REQUEST_CANCELLING)
        return;
    // With a dialog up (or being set up by the peer) the end must wait for its own BYE.
    for (CDovSIPRequest* older : m_Requests) {
        if (older == pending || older->m_dwMethod != eSIPMethodInvite || older->m_bGlare ||
            older->m_bForeignTag)
            continue;
        if (older->IsServer() || !older->HasFinalResponse() || older->HasSuccess()) return;
    }
    for (auto* node = m_Commands.GetHeadPosition(); node != nullptr;) {
        auto* at = node;
        const CDovSIPCommand& command = m_Commands.GetNext(node);
        if (command.m_dwKind != SIP_COMMAND_END) continue;
        pending->m_Command = command;
        m_Commands.RemoveAt(at);
        CancelPendingInvite();
        return;
    }
}

void CDovSIPCall::CancelPendingInvite() {
    CDovSIPRequest* request = NewestUnmarked();
    if (request == nullptr) return;
    request->m_dwState = SIP_REQUEST_CANCELLING;
    request->ResetTimers();
    Tick(Now(), false);
}

void CDovSIPCall::StartNextCommand() {
    if (m_Commands.IsEmpty()) return;
    CDovSIPCommand command = m_Commands.RemoveHead();
    StartCommand(command);
}

void CDovSIPCall::StartByeForLateAnswer() {
    CDovSIPCommand command;
    command.m_dwKind = SIP_COMMAND_END;
    m_bEnding = true;
    StartCommand(command);
}

void CDovSIPCall::StartCommand(const CDovSIPCommand& command) {
    auto* request = new CDovSIPRequest(this);
    request->m_dwState = SIP_REQUEST_CLIENT;
    request->m_dwCSeq = ++m_dwLocalCSeq;
    request->m_dwMethod = MethodOfKind(command.m_dwKind);
    request->m_Command = command;
    CDovProxyInfo* record = m_pHost->GetAccountRecord(m_nAccount);
    if (command.m_dwKind == SIP_COMMAND_INVITE) {
        const CDovSIPURL& target = command.m_URL[CDovSIPCommand::eURLTarget];
        m_RemoteParty.Clear();
        m_RemoteParty.m_URL = target;
        // Only the default port goes: a port the target names is where the peer listens.
        if (ExplicitPort(target) == 0) m_RemoteParty.ClearURLPort();
        if (record != nullptr && record->IsDirectDialIP()) {
            m_Destinations.RemoveAll();
            DovResolveSIPServer(target.m_cHost, ExplicitPort(target), "_sip._udp.",
                                m_pHost->GetDNSServers(), m_Destinations);
        }
        if (m_LocalParty.m_URL.IsEmpty()) {
            m_LocalParty = m_pHost->GetLocalContact(m_nAccount);
            m_LocalParty.ClearURLPort();
            m_LocalParty.m_cTag = NewTag();
        }
    } else if (command.m_dwKind == SIP_COMMAND_REGISTER) {
        CKoString remoteTag = m_RemoteParty.m_cTag;
        CKoString localTag = m_LocalParty.m_cTag;
        m_RemoteParty = m_pHost->GetLocalContact(m_nAccount);
        m_RemoteParty.ClearURLPort();
        m_RemoteParty.m_cTag = remoteTag;
        m_LocalParty = m_RemoteParty;
        m_LocalParty.m_cTag = localTag.IsEmpty() ? NewTag() : localTag;
    }
    request->m_RemoteParty = m_RemoteParty;
    request->m_LocalParty = m_LocalParty;
    request->m_RouteSet = m_RouteSet;
    request->m_RemoteTarget = m_RemoteTarget;
    request->m_cBody = command.m_cBody;
    request->m_bSendAuthorization = command.m_bAnswerWWWAuthenticate;
    request->m_bSendProxyAuthorization = command.m_bAnswerProxyAuthenticate;
    request->m_cRealm = command.m_cRealm;
    request->m_cNonce = command.m_cNonce;
    request->m_cOpaque = command.m_cOpaque;
    request->m_cQop = command.m_cQop;
    request->m_cAlgorithm = command.m_cAlgorithm;
    request->m_dwSerial = m_pHost->NextRequestSerial();
    m_Requests.AddTail(request);
    ReportResult(*request);
    Tick(Now(), false);
}
