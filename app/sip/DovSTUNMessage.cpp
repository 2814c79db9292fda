// CDovSTUNMessage: life cycle, the checks of a message's members and the integrity key.
#include "DovSTUNMessage.h"

#include "KoAlloc.h"
#include "KoLock.h"

#include <cstring>

namespace {

// The program's built-in MESSAGE-INTEGRITY key: six ASCII letters.
const char kDefaultIntegrityKey[] = "Vexmor";

CKoLock& KeyLock() {
    static CKoLock lock;
    return lock;
}

// Held as a C string so that no string buffer is shared between threads.
char* g_pIntegrityKey = nullptr;

} // namespace

CDovSTUNMessage::CDovSTUNMessage() {
    Init();
}

CDovSTUNMessage::~CDovSTUNMessage() {
    Reset();
}

void CDovSTUNMessage::Init() {
    m_pUsername = nullptr;
    m_pPassword = nullptr;
    Reset();
}

void CDovSTUNMessage::Reset() {
    m_dwType = eNoMessage;
    std::memset(m_TransactionID, 0, sizeof m_TransactionID);
    GUID guid;
    KoCreateGuid(&guid);
    std::memcpy(m_TransactionID, &guid, sizeof m_TransactionID);
    for (CKoIPAddress* address : {&m_MappedAddress, &m_ResponseAddress, &m_ChangedAddress,
                                  &m_SourceAddress, &m_ReflectedFrom, &m_XorMappedAddress})
        address->Clear();
    m_bChangeIP = false;
    m_bChangePort = false;
    KoFree(&m_pUsername);
    m_dwUsernameLength = 0;
    KoFree(&m_pPassword);
    m_dwPasswordLength = 0;
    m_bIntegrity = false;
    std::memcpy(m_Integrity, "hmac-not-implemented", sizeof m_Integrity);
    m_cReasonPhrase.Empty();
    m_dwErrorCode = 0;
    m_UnknownAttributes.RemoveAll();
}

bool CDovSTUNMessage::IsValid() const {
    switch (m_dwType) {
    case eBindingRequest:
    case eSharedSecretRequest:
    case eSharedSecretResponse:
        return true;
    case eBindingResponse:
        // RFC 3489 asks for CHANGED-ADDRESS too; a server of RFC 5389 sends none, and its
        // XOR-MAPPED-ADDRESS still tells the mapped address.
        return !m_MappedAddress.IsNull() &&
               (!m_ChangedAddress.IsNull() || !m_XorMappedAddress.IsNull());
    case eBindingErrorResponse:
    case eSharedSecretErrorResponse:
        if (m_dwErrorCode < 100 || m_dwErrorCode > 699) return false;
        return m_dwErrorCode != 420 || !m_UnknownAttributes.IsEmpty();
    default:
        return false;
    }
}

bool CDovSTUNMessage::IsErrorResponse() const {
    return m_dwType == eBindingErrorResponse || m_dwType == eSharedSecretErrorResponse;
}

void CDovSTUNMessage::SetIntegrityKey(const char* key) {
    CKoSafeLock lock(&KeyLock());
    char* copy = (key != nullptr && *key != 0) ? KoStrDup(key) : nullptr;
    KoFree(&g_pIntegrityKey);
    g_pIntegrityKey = copy;
}

CKoString CDovSTUNMessage::GetIntegrityKey() {
    CKoSafeLock lock(&KeyLock());
    return CKoString(g_pIntegrityKey != nullptr ? g_pIntegrityKey : kDefaultIntegrityKey);
}

const char* CDovSTUNMessage::DefaultIntegrityKey() {
    return kDefaultIntegrityKey;
}
