// CKoReference, the forwarding faces, the interface lookup objects and IID text matching.
#include "KoReference.h"

#include <gtest/gtest.h>

namespace {

// The same text feeds KoGuidFromText here and the lookup objects below, so the binary IID and the
// text a lookup matches against cannot drift apart.
constexpr char IIDTEXT_ITestSink[] = "{6870DA88-619D-44C3-A987-F8A6980C7ED8}";
constexpr IID IID_ITestSink = KoGuidFromText(IIDTEXT_ITestSink);
constexpr char IIDTEXT_ITestOther[] = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
constexpr IID IID_ITestOther = KoGuidFromText(IIDTEXT_ITestOther);

class ITestSink : public IKoReference {
public:
    virtual int Notify(int value) = 0;

protected:
    // Protected and not virtual: nobody can delete an object through an ITestSink pointer, so an
    // object ends through its count or SelfDelete.
    ~ITestSink() = default;
};

class ITestOther : public IKoReference {
public:
    virtual int Other() = 0;

protected:
    ~ITestOther() = default;
};

// Shared by the destructors of CSink and CPlain. A test sets it to 0 before the destruction it
// wants to count, so tests do not depend on their order.
int g_destroyed = 0;

// First base an interface, then the reference base: the layout of every component.
class CSink : public ITestSink, public CKoReference, public ITestOther {
public:
    // ITestSink and ITestOther each bring their own IKoReference base beside CKoReference. Calls
    // through either one must still end at the single count, which QueryInterfaceThroughLookups
    // checks face by face.
    KO_REFERENCE_FACE()
    int Notify(int value) override { return value + 1; }
    int Other() override { return 7; }

protected:
    ~CSink() override { ++g_destroyed; }

private:
    // The cast comes before the pointer is stored, because QueryInterface hands it back as void*
    // and the caller casts that straight to ITestSink*. Passing plain this would give the wrong
    // address for a base that is not the first.
    CKoInterfaceLookup m_lookupSink{this, static_cast<ITestSink*>(this), IIDTEXT_ITestSink};
    CKoInterfaceLookup m_lookupOther{this, static_cast<ITestOther*>(this), IIDTEXT_ITestOther};
};

class CPlain : public CKoReference {
protected:
    ~CPlain() override { ++g_destroyed; }
};

} // namespace

// The first three groups become numbers, the last two become bytes in reading order: A987 starts
// Data4 with 0xA9 and the closing D8 lands in Data4[7].
TEST(KoGuidFromText, MatchesTheFields) {
    EXPECT_EQ(IID_ITestSink.Data1, 0x6870DA88u);
    EXPECT_EQ(IID_ITestSink.Data2, 0x619D);
    EXPECT_EQ(IID_ITestSink.Data3, 0x44C3);
    EXPECT_EQ(IID_ITestSink.Data4[0], 0xA9);
    EXPECT_EQ(IID_ITestSink.Data4[7], 0xD8);
}

// Case, dashes and braces do not matter, not even a brace without its partner, but there must be
// exactly 32 hex digits. The row starting with 886870DA has the bytes of the first group rotated,
// so it fails on order alone.
TEST(KoMatchIIDText, Forms) {
    struct Row {
        const char* text;
        HRESULT expected;
    } rows[] = {
        {"{6870DA88-619D-44C3-A987-F8A6980C7ED8}", S_OK},
        {"6870da88-619d-44c3-a987-f8a6980c7ed8", S_OK},
        {"6870DA88619D44C3A987F8A6980C7ED8", S_OK},
        {"{6870DA88619D44C3-A987F8A6980C7ED8", S_OK},
        {"{6870DA88-619D-44C3-A987-F8A6980C7ED}", E_NOINTERFACE},   // 31 digits
        {"{6870DA88-619D-44C3-A987-F8A6980C7ED80}", E_NOINTERFACE}, // 33 digits
        {"{6870DA88-619D-44C3-A987 F8A6980C7ED8}", E_NOINTERFACE},  // a blank
        {"{6870DA88-619D-44C3-A987-F8A6980C7ED9}", E_NOINTERFACE},
        {"{6870DA88-619D-44C3-A987-F8A6980C7EDG}", E_NOINTERFACE},
        {"{886870DA-619D-44C3-A987-F8A6980C7ED8}", E_NOINTERFACE},
        {"", E_NOINTERFACE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(KoMatchIIDText(IID_ITestSink, r.text), r.expected) << r.text;
    EXPECT_EQ(KoMatchIIDText(IID_ITestSink, nullptr), E_NOINTERFACE);
}

// A new object starts with its creator's reference, and both pairs of methods work on that one
// count: 1, 2, 3, then 2, 1, 0. AddRef and Release return it unsigned, hence the u suffixes.
TEST(CKoReference, CountAndSingleDestruction) {
    g_destroyed = 0;
    auto* plain = new CPlain;
    EXPECT_EQ(plain->GetReferenceCount(), 1);
    EXPECT_EQ(plain->Reference(), 2);
    EXPECT_EQ(plain->AddRef(), 3u);
    EXPECT_EQ(plain->Release(), 2u);
    EXPECT_EQ(plain->Unreference(), 1);
    EXPECT_EQ(g_destroyed, 0);
    // Reaching 0 deletes the object, so from here plain must not be used; the check reads the
    // global counter instead.
    EXPECT_EQ(plain->Unreference(), 0);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(CKoReference, QueryInterfaceThroughLookups) {
    g_destroyed = 0;
    auto* sink = new CSink;
    CKoReference* reference = sink;
    void* out = nullptr;
    EXPECT_EQ(reference->QueryInterface(IID_IUnknown, &out), S_OK);
    // Comparing as void* tells which base the pointer refers to. ITestSink is the first base, so
    // the CKoReference part sits at another address.
    EXPECT_EQ(out, static_cast<void*>(static_cast<CKoReference*>(sink)));
    EXPECT_EQ(reference->GetReferenceCount(), 1); // no reference added

    out = nullptr;
    ITestSink* face = sink;
    EXPECT_EQ(face->QueryInterface(IID_ITestSink, &out), S_OK);
    EXPECT_EQ(static_cast<ITestSink*>(out)->Notify(1), 2);
    EXPECT_EQ(face->QueryInterface(IID_ITestOther, &out), S_OK);
    EXPECT_EQ(static_cast<ITestOther*>(out)->Other(), 7);
    EXPECT_EQ(face->QueryInterface(IID_IUnknown, &out), S_OK); // the reference face
    EXPECT_EQ(out, static_cast<void*>(reference));

    GUID unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // Preloaded with a known address, so that a write by the failing query would show.
    out = &g_destroyed;
    EXPECT_EQ(face->QueryInterface(unknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, static_cast<void*>(&g_destroyed)); // untouched
    EXPECT_EQ(face->QueryInterface(IID_ITestSink, nullptr), E_NOINTERFACE);
    EXPECT_EQ(reference->GetReferenceCount(), 1);

    // Every face reaches one count.
    EXPECT_EQ(face->Reference(), 2);
    ITestOther* other = sink;
    EXPECT_EQ(other->AddRef(), 3u);
    EXPECT_EQ(reference->Unreference(), 2);
    EXPECT_EQ(other->Release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    // The last reference goes through a face without a virtual destructor, yet ~CSink runs. After
    // this sink, face, other and reference all dangle.
    EXPECT_EQ(face->Unreference(), 0);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(CKoInterfaceLookup, AnswersUnknownWithItselfAndCountsOnOwner) {
    auto* plain = new CPlain;
    int face = 0;
    // Constructing the lookup attaches it to plain, which is why plain can answer for
    // IID_ITestSink below. The int serves as the interface because its address is compared and
    // never called through. plain is released before lookup leaves scope.
    CKoInterfaceLookup lookup(plain, &face, IIDTEXT_ITestSink);
    void* out = nullptr;
    EXPECT_EQ(lookup.QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<IUnknown*>(&lookup)));
    EXPECT_EQ(plain->QueryInterface(IID_ITestSink, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(&face));
    EXPECT_EQ(lookup.QueryInterface(IID_ITestOther, &out), E_NOINTERFACE);
    // For IUnknown the lookup gives its own address, but it keeps no count: this raises the
    // owner's from 1 to 2.
    EXPECT_EQ(lookup.AddRef(), 2u);
    EXPECT_EQ(lookup.Release(), 1u);
    g_destroyed = 0;
    plain->Unreference();
    EXPECT_EQ(g_destroyed, 1);
}

// With no object the counting calls give 0, which is also what a call that destroyed the object
// returns, so a caller cannot tell the two apart by the result.
TEST(KoFace, NullObjectGivesZero) {
    EXPECT_EQ(KoFaceReference(nullptr), 0);
    EXPECT_EQ(KoFaceUnreference(nullptr), 0);
    EXPECT_EQ(KoFaceSelfDelete(nullptr), 0);
    void* out = nullptr;
    EXPECT_EQ(KoFaceQueryInterface(nullptr, IID_IUnknown, &out), E_NOINTERFACE);
}

TEST(KoFace, SelfDeleteDestroysOnce) {
    g_destroyed = 0;
    auto* sink = new CSink;
    ITestSink* face = sink;
    EXPECT_EQ(face->SelfDelete(), 0);
    EXPECT_EQ(g_destroyed, 1);
}
