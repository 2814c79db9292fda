// Recursive lock and its scope guard.
#include "KoLock.h"

#include "KoAlloc.h"

#include <atomic>

// Counts the holders of a recursive mutex and lets a scope guard enter it once. The count rises
// after entry and falls before exit, so waiting threads are not counted.
void CKoLock::Lock() {
    m_cs.lock();
    KoInterlockedIncrement(&m_lLockCount);
}

void CKoLock::Unlock() {
    KoInterlockedDecrement(&m_lLockCount);
    m_cs.unlock();
}

int32_t CKoLock::GetLockCount() const {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(m_lLockCount)).load();
}

CKoSafeLock::CKoSafeLock(CKoLock* lock, bool lockNow) : m_pLock(lock) {
    if (lockNow) Lock();
}

CKoSafeLock::~CKoSafeLock() {
    // A hold count of 2 still needs one Unlock, since only the first Lock entered.
    if (m_lHoldCount != 0 && m_pLock != nullptr) m_pLock->Unlock();
}

void CKoSafeLock::Lock() {
    if (m_pLock == nullptr) return;
    if (m_lHoldCount == 0) m_pLock->Lock();
    ++m_lHoldCount;
}

void CKoSafeLock::Unlock() {
    if (m_pLock == nullptr || m_lHoldCount == 0) return;
    if (--m_lHoldCount == 0) m_pLock->Unlock();
}
