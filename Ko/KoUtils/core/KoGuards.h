// Scope guards that release a pointer a function owns on every way out of the scope. The
// owner hands the object on by setting its pointer to null; the guard then does nothing.
#pragma once
#include "KoAlloc.h"

// CKoEnsureDeleteCalled<T*> guard(&p): delete p at scope exit, then p = null.
template <class TPointer> class CKoEnsureDeleteCalled;
template <class T> class CKoEnsureDeleteCalled<T*> {
public:
    explicit CKoEnsureDeleteCalled(T** owner) : m_ppObject(owner) {}
    ~CKoEnsureDeleteCalled() {
        if (m_ppObject == nullptr) return;
        delete *m_ppObject;
        *m_ppObject = nullptr;
    }
    CKoEnsureDeleteCalled(const CKoEnsureDeleteCalled&) = delete;
    CKoEnsureDeleteCalled& operator=(const CKoEnsureDeleteCalled&) = delete;

private:
    T** m_ppObject = nullptr;
};

// CKoEnsureArrayDeleteCalled<T*> guard(&p): delete[] p (an array of plain data from new[]).
template <class TPointer> class CKoEnsureArrayDeleteCalled;
template <class T> class CKoEnsureArrayDeleteCalled<T*> {
public:
    explicit CKoEnsureArrayDeleteCalled(T** owner) : m_ppArray(owner) {}
    ~CKoEnsureArrayDeleteCalled() {
        if (m_ppArray == nullptr) return;
        delete[] * m_ppArray;
        *m_ppArray = nullptr;
    }
    CKoEnsureArrayDeleteCalled(const CKoEnsureArrayDeleteCalled&) = delete;
    CKoEnsureArrayDeleteCalled& operator=(const CKoEnsureArrayDeleteCalled&) = delete;

private:
    T** m_ppArray = nullptr;
};

// CKoEnsureFreeCalled guard(&p): KoFree(&p) for a KoAlloc block of any pointer type.
class CKoEnsureFreeCalled {
public:
    template <class T>
    explicit CKoEnsureFreeCalled(T** owner) : m_pOwner(owner), m_pfnRelease(&Release<T>) {}
    ~CKoEnsureFreeCalled() {
        if (m_pOwner != nullptr) m_pfnRelease(m_pOwner);
    }
    CKoEnsureFreeCalled(const CKoEnsureFreeCalled&) = delete;
    CKoEnsureFreeCalled& operator=(const CKoEnsureFreeCalled&) = delete;

private:
    template <class T> static void Release(void* owner) { KoFree(static_cast<T**>(owner)); }

    void* m_pOwner = nullptr;
    void (*m_pfnRelease)(void*) = nullptr;
};
