// CKoReference, the shared face bodies, the interface lookup objects and IID matching.
#include "KoReference.h"

// Implements a shared object's lifetime count and its search for interfaces. A lookup member links
// itself into its owner's list while the owner is being constructed, and a query walks that list
// until one lookup recognises the IID and hands back its stored face. Calls on any face are
// forwarded to the one CKoReference, whose count decides when the object is deleted. Queries add
// no reference, so a caller who keeps the pointer must take one.
HRESULT CKoReference::QueryInterface(const IID& iid, void** out) {
    if (out == nullptr) return E_NOINTERFACE;
    if (iid == IID_IUnknown) {
        *out = static_cast<CKoReference*>(this);
        return S_OK;
    }
    for (TLookupNode* node = m_lookupHead.pNext; node != nullptr; node = node->pNext) {
        if (node->pLookup == nullptr) continue;
        HRESULT hr = node->pLookup->QueryInterface(iid, out);
        if (SUCCEEDED(hr)) return hr;
    }
    return E_NOINTERFACE;
}

LONG CKoReference::Reference() {
    // Relaxed order is enough, because the caller must already hold a reference that keeps the
    // object alive.
    return m_lRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

LONG CKoReference::Unreference() {
    // Acquire-release ordering lets the thread that drops the last reference see what other
    // threads wrote before dropping theirs.
    LONG count = m_lRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // A virtual call, so an override in the derived class runs first. The object may be gone
    // afterwards; only the local count is used from here on.
    if (count == 0) SelfDelete();
    return count;
}

LONG CKoReference::SelfDelete() {
    delete this;
    return 0;
}

void CKoReference::LinkLookup(TLookupNode* node) {
    if (node == nullptr) return;
    // Later lookups come first: after linking A and then B, a query asks B before A.
    node->pNext = m_lookupHead.pNext;
    m_lookupHead.pNext = node;
}

CKoReference::~CKoReference() {
    m_lRefCount.store(0, std::memory_order_relaxed);
}

// ---- the first face's bodies: qualified calls, so the derived overrides that call these
// do not recurse.

HRESULT KoFaceQueryInterface(CKoReference* object, const IID& iid, void** out) {
    return object ? object->CKoReference::QueryInterface(iid, out) : E_NOINTERFACE;
}

LONG KoFaceReference(CKoReference* object) {
    return object ? object->CKoReference::Reference() : 0;
}

LONG KoFaceUnreference(CKoReference* object) {
    return object ? object->CKoReference::Unreference() : 0;
}

LONG KoFaceSelfDelete(CKoReference* object) {
    return object ? object->CKoReference::SelfDelete() : 0;
}

// ---- lookup objects

CKoInterfaceLookup::CKoInterfaceLookup(CKoReference* owner, void* face, const char* iidText)
    : m_pOwner(owner), m_pFace(face), m_pszIID(iidText) {
    m_node.pLookup = this;
    if (m_pOwner != nullptr) m_pOwner->LinkLookup(&m_node);
}

HRESULT CKoInterfaceLookup::QueryInterface(const IID& iid, void** out) {
    if (out == nullptr) return E_NOINTERFACE;
    // Gives the lookup object itself, whose AddRef and Release still count on the owner.
    if (iid == IID_IUnknown) {
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    if (KoMatchIIDText(iid, m_pszIID) != S_OK) return E_NOINTERFACE;
    *out = m_pFace;
    return S_OK;
}

ULONG CKoInterfaceLookup::AddRef() {
    return static_cast<ULONG>(KoFaceReference(m_pOwner));
}
ULONG CKoInterfaceLookup::Release() {
    return static_cast<ULONG>(KoFaceUnreference(m_pOwner));
}

// The text lists Data1, Data2 and Data3 most significant byte first; the IID in memory holds
// them least significant first, so text byte k is compared with memory byte kOrder[k].
HRESULT KoMatchIIDText(const IID& iid, const char* text) {
    // For a text starting "12345678", byte 0x12 is compared with memory byte 3, because Data1 is
    // stored as 78 56 34 12.
    static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    if (text == nullptr) return E_NOINTERFACE;
    const auto* memory = reinterpret_cast<const unsigned char*>(&iid);
    int k = 0;
    bool high = true;
    unsigned byte = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        if (c < '-' || c > '}') return E_NOINTERFACE;
        if (c == '-' || c == '{' || c == '}') continue;
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        // The bound on k stops a 33rd digit from indexing past kOrder.
        if (v < 0 || k >= 16) return E_NOINTERFACE;
        if (high) {
            byte = static_cast<unsigned>(v) << 4;
        } else {
            byte |= static_cast<unsigned>(v);
            if (byte != memory[kOrder[k]]) return E_NOINTERFACE;
            ++k;
        }
        high = !high;
    }
    // A text that ends early matches so far but leaves k below 16, and is refused.
    return k == 16 && high ? S_OK : E_NOINTERFACE;
}
