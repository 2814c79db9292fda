// CDovSIPProtocol: the registration records (one per usable account), the lookup of an
// account by index and the credential getters of the digest layer. The tick that registers
// them is in DovSIPRegistrationTick.cpp.
#include "DovSIPProtocol.h"

void CDovSIPProtocol::RebuildRegistrations() {
    for (int index = 0; index < kDovMaxAccounts; ++index) {
        TRegistrationInfo* record = nullptr;
        m_mapRegistrations.Lookup(uint32_t(index), record);
        // The address of record and the servers before the load, which rewrites the record's
        // account.
        CDovProxyInfo before;
        if (record != nullptr) before = record->m_Account;
        CDovProxyInfo loaded;
        bool changed = false;
        bool ok = DovLoadProxyInfo(index, record != nullptr ? record->m_Account : loaded, false,
                                   &changed);
        if (ok && !changed) continue;
        CDovSIPURL bound;
        CKoIPAddress seen;
        CKoString dialog;
        if (record != nullptr) {
            bound = record->m_BoundContact;
            seen = record->m_addrSeenAs;
            dialog = record->m_cCallID;
            if (!dialog.IsEmpty()) m_mapRegistrationsByCallID.Remove(dialog);
            m_mapRegistrations.Remove(uint32_t(index));
            delete record;
            ok = DovLoadProxyInfo(index, loaded, false, &changed);
        }
        const bool usable = ok && loaded.IsValid() && loaded.IsEnabled();
        // The same address of record at the same servers keeps its registration dialog
        // (RFC 3261 10.2: one Call-ID per registrar, CSeq counting on) and hands on its
        // binding, which the new record removes first when its contact differs.
        const bool same =
            usable && loaded.GetUsername() == before.GetUsername() &&
            loaded.GetDomain().Compare(before.GetDomain(), true) == 0 &&
            loaded.GetProxyServer().Compare(before.GetProxyServer(), true) == 0 &&
            loaded.GetOutboundSIPProxy().Compare(before.GetOutboundSIPProxy(), true) == 0;
        if (!same && !dialog.IsEmpty()) {
            // No unregistration is sent for it; its dialog is finished so that the call
            // tick deletes it once its last answer is in.
            if (CDovSIPCall* call = FindCallByCallID(dialog)) call->m_bFinished = true;
        }
        if (!usable) continue;
        auto* fresh = new (std::nothrow) TRegistrationInfo;
        if (fresh == nullptr) continue;
        fresh->m_dwAccount = uint32_t(index);
        fresh->m_Account.CopyFrom(loaded);
        fresh->m_qwLastKeepAlive = Now();
        if (same) {
            fresh->m_BoundContact = bound;
            fresh->m_addrSeenAs = seen;
            if (!dialog.IsEmpty()) {
                fresh->m_cCallID = dialog;
                m_mapRegistrationsByCallID.InsertAt(dialog, fresh);
            }
        }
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
