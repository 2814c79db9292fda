// CDovSIPProtocol: the registration records (one per usable account), the lookup of an
// account by index and the credential getters of the digest layer. The tick that registers
// them is in DovSIPRegistrationTick.cpp.
#include "DovSIPProtocol.h"

void CDovSIPProtocol::RebuildRegistrations() {
    for (int index = 0; index < kDovMaxAccounts; ++index) {
        TRegistrationInfo* record = nullptr;
        m_mapRegistrations.Lookup(uint32_t(index), record);
        CDovProxyInfo loaded;
        bool changed = false;
        bool ok = DovLoadProxyInfo(index, record != nullptr ? record->m_Account : loaded, false,
                                   &changed);
        if (ok && !changed) continue;
        if (record != nullptr) {
            // No unregistration is sent for it; its dialog is finished so that the call
            // tick deletes it once its last answer is in.
            if (!record->m_cCallID.IsEmpty()) {
                m_mapRegistrationsByCallID.Remove(record->m_cCallID);
                if (CDovSIPCall* call = FindCallByCallID(record->m_cCallID))
                    call->m_bFinished = true;
            }
            m_mapRegistrations.Remove(uint32_t(index));
            delete record;
            ok = DovLoadProxyInfo(index, loaded, false, &changed);
        }
        if (!ok || !loaded.IsValid() || !loaded.IsEnabled()) continue;
        auto* fresh = new (std::nothrow) TRegistrationInfo;
        if (fresh == nullptr) continue;
        fresh->m_dwAccount = uint32_t(index);
        fresh->m_Account.CopyFrom(loaded);
        fresh->m_qwLastKeepAlive = Now();
        m_mapRegistrations.InsertAt(uint32_t(index), fresh);
    }
}

CDovProxyInfo* CDovSIPProtocol::GetAccountRecord(int account, bool noDefault) {
    TRegistrationInfo* record = nullptr;
    if (account >= 0 && m_mapRegistrations.Lookup(uint32_t(account), record))
        return &record->m_Account;
    if (noDefault) return nullptr;
    if (account != 0 && m_mapRegistrations.Lookup(0u, record)) return &record->m_Account;
    return &m_DefaultAccount;
}

CKoString CDovSIPProtocol::GetAccountDisplayName(int account) {
    CDovProxyInfo* record = GetAccountRecord(account, false);
    return record != nullptr ? record->GetDisplayName() : CKoString();
}

CKoString CDovSIPProtocol::GetAccountAuthorizationUsername(int account) {
    CDovProxyInfo* record = GetAccountRecord(account, false);
    return record != nullptr ? record->GetAuthorizationUsername() : CKoString();
}

CKoString CDovSIPProtocol::GetAccountPassword(int account) {
    CDovProxyInfo* record = GetAccountRecord(account, false);
    return record != nullptr ? record->GetPassword() : CKoString();
}

void CDovSIPProtocol::RestartRegistrations() {
    for (auto& node : m_mapRegistrations) {
        TRegistrationInfo* record = node.value;
        if (record->m_bRequestOutstanding) continue; // its answer ends that cycle first
        record->m_qwLastAttempt = 0;
    }
}
