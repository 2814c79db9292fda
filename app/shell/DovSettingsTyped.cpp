// Settings store: user-interface message texts, addresses and ports.
#include "DovSettingsStore.h"
#include "KoIpAddress.h"

namespace {
// Message number n (0 to 50) is the key "ui_messages:" + kUIMessageNames[n].
const char* const kUIMessageNames[] = {"DialTone",
                                       "Incoming",
                                       "Dialing",
                                       "Connecting",
                                       "Trying",
                                       "TryingSessionProgress",
                                       "Ringing",
                                       "Forwarding",
                                       "Queued",
                                       "Answering",
                                       "Reestablishing",
                                       "Connected",
                                       "PlacingOnHold",
                                       "CallOnHold",
                                       "SendingToVoiceMail",
                                       "Busy",
                                       "Reorder",
                                       "HangingUp",
                                       "Registered",
                                       "NotRegistered",
                                       "RegisterFailedNoProxy",
                                       "RegisterFailedError",
                                       "RegisterFailedTimeout",
                                       "LogoutRegistered",
                                       "LogoutNotRegistered",
                                       "CallTimer",
                                       "Transfer",
                                       "ForwardingToVoiceMail",
                                       "ForwardingIncomingCall",
                                       "HungUp",
                                       "BeingForwarded",
                                       "CallFailed",
                                       "Forwarded",
                                       "CallFrom",
                                       "CallSecureFrom",
                                       "CallIncomingFrom",
                                       "PreviouslyDialed",
                                       "ButtonVoiceMail",
                                       "ButtonForwardTo",
                                       "UpdateAvailableTitle",
                                       "UpdateAvailable",
                                       "SIPProxy",
                                       "OutBoundSIPProxy",
                                       "AccountCreateFailedTitle",
                                       "Balance",
                                       "MenuWindowTitle",
                                       "ReferCallForward",
                                       "TransferingNow",
                                       "ConnectingBurrow",
                                       "ConnectedBurrow",
                                       "YourPhoneNumberIs"};
constexpr DWORD kUIMessageCount = sizeof(kUIMessageNames) / sizeof(kUIMessageNames[0]);
static_assert(kUIMessageCount == 51);
} // namespace

CKoString CDovSettingsStore::GetUIMessage(DWORD number) {
    CKoSafeLock lock(m_pLock);
    CKoListMap<unsigned long, CKoString>::TNode* cached = m_mapUIText.GetNodeAt(number);
    if (cached != nullptr) return DovPrivateCopy(cached->value);
    if (number >= kUIMessageCount) return CKoString();
    CKoString text =
        GetSetting(CKoString("ui_messages:") + kUIMessageNames[number], CKoString(), true);
    m_mapUIText[number] = DovPrivateCopy(text);
    return text;
}

void CDovSettingsStore::GetSettingAddress(const CKoString& key, CKoIPAddress* address,
                                          const char* defaultText, uint16_t defaultPort) {
    if (address == nullptr) return;
    CKoString text = GetSetting(key, CKoString(defaultText), true);
    address->Resolve(text.GetString(), defaultPort);
}

void CDovSettingsStore::GetSettingPort(const CKoString& key, CKoIPAddress* address,
                                       uint16_t defaultPort) {
    if (address == nullptr) return;
    int32_t port = GetSettingInt(key, 0);
    // A number outside 1 to 65535 is no port: it counts as unset rather than wrapping.
    if (port > 0 && port <= 0xFFFF)
        address->SetPort(static_cast<uint16_t>(port));
    else if (address->GetPort() == 0)
        address->SetPort(defaultPort);
}
