// CKoLock, a recursive lock with a holder count, and CKoSafeLock, the scope guard every
// locked region of the program uses.
#pragma once
#include <cstdint>
#include <mutex>

class CKoLock {
public:
    CKoLock() = default;
    virtual ~CKoLock() = default;
    CKoLock(const CKoLock&) = delete;
    CKoLock& operator=(const CKoLock&) = delete;

    void Lock();
    void Unlock();
    // Number of holders inside (recursion included); for diagnostics only.
    int32_t GetLockCount() const;

private:
    int32_t m_lLockCount = 0;
    std::recursive_mutex m_cs;
};

// Enters the lock at most once however often it is locked; the destructor leaves it when
// held, so every way out of a scope releases the lock.
class CKoSafeLock {
public:
    explicit CKoSafeLock(CKoLock* lock, bool lockNow = true);
    virtual ~CKoSafeLock();
    CKoSafeLock(const CKoSafeLock&) = delete;
    CKoSafeLock& operator=(const CKoSafeLock&) = delete;

    void Lock();
    void Unlock();

private:
    int32_t m_lHoldCount = 0;
    CKoLock* m_pLock = nullptr;
};
