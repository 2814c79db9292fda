// Reference counting behind every shared object: the interface shape IKoReference, the base
// CKoReference, the interface-lookup objects QueryInterface walks, and the forwarding
// bodies of classes whose first base is an interface.
//
// Declaring an interface (its own methods start at slot 6):
//     class IKoStream : public IKoReference {
//     public:
//         virtual bool Write(const void* data, uint32_t length, uint32_t* done) = 0;
//     protected:
//         ~IKoStream() = default;
//     };
//     inline constexpr char IIDTEXT_IKoStream[] = "{...}";
//     inline constexpr IID IID_IKoStream = KoGuidFromText(IIDTEXT_IKoStream);
// Implementing it:
//     class CKoMemoryStream : public IKoStream, public CKoReference {
//     public:
//         KO_REFERENCE_FACE()
//         bool Write(...) override;
//     private:
//         CKoInterfaceLookup m_lookupStream{this, static_cast<IKoStream*>(this),
//         IIDTEXT_IKoStream};
//     };
// Create with new (count 1, owned by the creator); drop with Unreference, never delete.
#pragma once
#include "KoTypes.h"

#include <atomic>
#include <cstdint>

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// Slots 0-5: QueryInterface, AddRef, Release, Reference, Unreference, SelfDelete. Every
// interface of the program derives from it. No path of QueryInterface adds a reference.
class IKoReference : public IUnknown {
public:
    virtual LONG Reference() = 0;   // the new count
    virtual LONG Unreference() = 0; // the new count; the object is gone at 0
    virtual LONG SelfDelete() = 0;  // destroys the object; 0

protected:
    ~IKoReference() = default;
};

// The reference-counted base. The count is atomic: references may be taken and dropped on
// any thread; the object is destroyed on the thread that drops the last one.
class CKoReference : public IKoReference {
public:
    // A node of the lookup list; each lookup object embeds one.
    struct TLookupNode {
        IUnknown* pLookup = nullptr;
        TLookupNode* pNext = nullptr;
    };

    CKoReference() = default;
    CKoReference(const CKoReference&) = delete;
    CKoReference& operator=(const CKoReference&) = delete;

    // IID_IUnknown gives this CKoReference face; any other IID is offered to the lookup
    // objects in list order (first success wins). E_NOINTERFACE for a null out or no match.
    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override { return static_cast<ULONG>(Reference()); }
    ULONG Release() override { return static_cast<ULONG>(Unreference()); }
    LONG Reference() override;
    LONG Unreference() override;
    LONG SelfDelete() override;

    // Links a lookup node at the front of the list (lookup objects do this themselves).
    void LinkLookup(TLookupNode* node);
    LONG GetReferenceCount() const { return m_lRefCount.load(std::memory_order_acquire); }

protected:
    virtual ~CKoReference();

private:
    std::atomic<LONG> m_lRefCount{1};
    TLookupNode m_lookupHead{};
};

// The shared bodies of the first face of a class that derives first from an interface and
// then from CKoReference: each forwards to the CKoReference; a null object gives 0 (and
// E_NOINTERFACE for QueryInterface).
HRESULT KoFaceQueryInterface(CKoReference* object, const IID& iid, void** out);
LONG KoFaceReference(CKoReference* object);
LONG KoFaceUnreference(CKoReference* object);
LONG KoFaceSelfDelete(CKoReference* object);

// Put in the public part of such a class: every face's slots 0-5 reach the one
// CKoReference, so all faces share one count.
#define KO_REFERENCE_FACE()                                                                        \
    HRESULT QueryInterface(const IID& iid, void** out) override {                                  \
        return KoFaceQueryInterface(static_cast<CKoReference*>(this), iid, out);                   \
    }                                                                                              \
    ULONG AddRef() override {                                                                      \
        return static_cast<ULONG>(KoFaceReference(static_cast<CKoReference*>(this)));              \
    }                                                                                              \
    ULONG Release() override {                                                                     \
        return static_cast<ULONG>(KoFaceUnreference(static_cast<CKoReference*>(this)));            \
    }                                                                                              \
    LONG Reference() override {                                                                    \
        return KoFaceReference(static_cast<CKoReference*>(this));                                  \
    }                                                                                              \
    LONG Unreference() override {                                                                  \
        return KoFaceUnreference(static_cast<CKoReference*>(this));                                \
    }                                                                                              \
    LONG SelfDelete() override {                                                                   \
        return KoFaceSelfDelete(static_cast<CKoReference*>(this));                                 \
    }

// One per interface an object exposes beyond IKoReference, a member of the object. It
// answers QueryInterface for the interface whose IID has the given GUID text with the
// owner's face of that interface, without adding a reference.
class CKoInterfaceLookup : public IUnknown {
public:
    // iidText must outlive the object (a string literal or constant).
    CKoInterfaceLookup(CKoReference* owner, void* face, const char* iidText);
    CKoInterfaceLookup(const CKoInterfaceLookup&) = delete;
    CKoInterfaceLookup& operator=(const CKoInterfaceLookup&) = delete;
    virtual ~CKoInterfaceLookup() = default;

    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

private:
    CKoReference* m_pOwner = nullptr;
    void* m_pFace = nullptr;
    const char* m_pszIID = nullptr;
    CKoReference::TLookupNode m_node{};
};

// S_OK when iid is the GUID written in text (registry form; braces and dashes may stand
// anywhere or be left out, hexadecimal in either case), else E_NOINTERFACE.
HRESULT KoMatchIIDText(const IID& iid, const char* text);

// The GUID of a text in registry form, for constants: KoGuidFromText("{...}"). A malformed
// text does not compile.
consteval GUID KoGuidFromText(const char* text) {
    uint8_t bytes[16] = {};
    int count = 0;
    bool high = true;
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        if (c == '{' || c == '}' || c == '-') continue;
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0 || count >= 16) throw "malformed GUID text";
        bytes[count] = static_cast<uint8_t>(high ? v << 4 : bytes[count] | v);
        if (!high) ++count;
        high = !high;
    }
    if (count != 16 || !high) throw "malformed GUID text";
    GUID g{};
    g.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
              static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return g;
}
