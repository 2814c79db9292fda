// CDovSTUNBindingClient: a run of Binding Requests to the configured STUN servers in turn,
// and the matching of their responses.
#include "DovSTUNBindingClient.h"

#include "DovSTUNMessage.h"
#include "DovSTUNServers.h"
#include "DovSettings.h"
#include "DovSoftdialModule.h"
#include "KoAlloc.h"
#include "KoConnectionServer.h"

#include <cstring>

namespace {

constexpr uint32_t kDefaultResendPeriodMs = 200;
constexpr uint32_t kDefaultTriesPerServer = 5;

// A setting that must not be negative; a negative value gives the default.
uint32_t ReadCount(const char* key, uint32_t defaultValue) {
    const int32_t value = DovGetSettingInt(key, int32_t(defaultValue));
    return value < 0 ? defaultValue : uint32_t(value);
}

} // namespace

CDovSTUNBindingClient::CDovSTUNBindingClient() {
    Reset();
}

CDovSTUNBindingClient::~CDovSTUNBindingClient() {
    Clear();
}

void CDovSTUNBindingClient::Reset() {
    m_bActive = false;
    m_bFailed = false;
    m_wMappedPort = 0;
    m_dwRequests = 0;
    m_listServers.RemoveAll();
    std::memset(m_TransactionID, 0, sizeof m_TransactionID);
    m_ullLastSend = 0;
    m_dwResendPeriod = kDefaultResendPeriodMs;
    m_dwTriesPerServer = kDefaultTriesPerServer;
}

void CDovSTUNBindingClient::Clear() {
    m_listServers.RemoveAll();
    Reset();
}

CKoList<CKoIPAddress> CDovSTUNBindingClient::GetDNSServers() {
    CDovSoftdialModule* module = DovGetModule();
    return module != nullptr ? module->GetNetworkConfiguration().GetDNSServers()
                             : CKoList<CKoIPAddress>(10);
}

void CDovSTUNBindingClient::SendTo(DWORD connectionId, const CKoIPAddress& to, uint8_t* data,
                                   uint32_t length) {
    CKoConnectionServer* server = DovGetConnectionServer();
    if (server != nullptr)
        server->WriteTo(connectionId, to, data, length);
    else
        KoFree(&data);
}

void CDovSTUNBindingClient::Start() {
    Clear();
    const CKoList<CKoIPAddress> dnsServers = GetDNSServers();
    DovResolveSTUNServers(dnsServers, &m_listServers);
    if (dnsServers.IsEmpty()) {
        Clear();
        return;
    }
    m_bActive = true;
    GUID guid;
    KoCreateGuid(&guid);
    std::memcpy(m_TransactionID, &guid, sizeof m_TransactionID);
    m_dwResendPeriod =
        ReadCount("STUN:ResendSTUNMessagesFrequencyInMilliseconds", kDefaultResendPeriodMs);
    m_dwTriesPerServer = ReadCount("STUN:MaxSTUNMessageRetries", kDefaultTriesPerServer);
}

void CDovSTUNBindingClient::OnTimer(uint64_t now, DWORD connectionId) {
    if (!m_bActive || connectionId == 0) return;
    if (now < m_ullLastSend + m_dwResendPeriod) return;
    const uint32_t servers = m_listServers.GetCount();
    if (uint64_t(m_dwRequests) >= uint64_t(servers) * m_dwTriesPerServer) {
        Clear();
        m_bFailed = true;
        return;
    }
    // Request k of a run goes to server k mod n: the servers take turns in list order.
    auto position = m_listServers.GetHeadPosition();
    for (uint32_t i = m_dwRequests % servers; i > 0 && position != nullptr; --i)
        m_listServers.GetNext(position);
    if (position == nullptr || m_listServers.GetAt(position).IsNull() ||
        m_listServers.GetAt(position).GetPort() == 0) {
        ++m_dwRequests; // an unusable entry uses up one try
        return;
    }
    const CKoIPAddress server = m_listServers.GetAt(position);

    CDovSTUNMessage request;
    request.m_dwType = CDovSTUNMessage::eBindingRequest;
    std::memcpy(request.m_TransactionID, m_TransactionID, sizeof m_TransactionID);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    request.Encode(&data, &length);
    if (data == nullptr) return;

    m_ullLastSend = now;
    SendTo(connectionId, server, data, length);
    ++m_dwRequests;
}

bool CDovSTUNBindingClient::HandleResponse(const CKoIPAddress& sender, const BYTE* data,
                                           DWORD length) {
    if (!m_bActive || data == nullptr || m_listServers.Find(sender) == nullptr) return false;
    CDovSTUNMessage response;
    uint32_t consumed = 0;
    if (!response.Parse(data, length, &consumed) || response.IsErrorResponse()) return false;
    if (std::memcmp(response.m_TransactionID, m_TransactionID, sizeof m_TransactionID) != 0)
        return false;
    if (response.m_dwType != CDovSTUNMessage::eBindingResponse) return false;
    // Only the mapped port is wanted here, so a MAPPED-ADDRESS (or an XOR-MAPPED-ADDRESS,
    // which the parser also gives as the mapped address) is enough: most servers of RFC 5389
    // send no CHANGED-ADDRESS. The NAT discovery keeps the strict check of RFC 3489.
    if (response.m_MappedAddress.IsNull() || response.m_MappedAddress.GetPort() == 0) return false;
    m_wMappedPort = response.m_MappedAddress.GetPort();
    m_bActive = false;
    return true;
}
