// The twelve tables as the system defines them (identifiers, keys, slots, the methods whose
// stubs are embedded), and QueryInterface on every proxy for every identifier.
#include "AllInterfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct InterfaceFacts {
    const char* pszName;
    const char* pszIID;
    const char* pszKey; // null: registered without a key
    int nLastSlot;
    std::vector<int> embedded; // slots of the methods without arguments
};

const InterfaceFacts kFacts[] = {
    {"IDovSIPProtocol",
     "{B13475BA-CE77-4779-AFF3-A0712161EE83}",
     "{9254D33B-D979-435f-A58E-9B3844E3B146}",
     44,
     {19, 20, 21, 33, 34, 35, 44}},
    {"IDovSIPUI",
     "{CDA3992B-067C-474f-93E2-88428A364ABB}",
     "{56968BDB-237C-401c-B42B-52DF8CDB3259}",
     48,
     {12, 13, 14, 15, 17, 34, 37, 38, 42, 45}},
    {"IDovAudioManager",
     "{234CE479-E520-45fd-9A5A-911AF12D2C7D}",
     "{7725F693-2DD6-4eb5-8F08-58411AAE7435}",
     25,
     {21}},
    {"IDovCodecManager",
     "{3342E2F7-B997-4ea1-AA5F-978BB1FC2A44}",
     "{BB9943FA-FC60-4a54-8747-76C10FE91773}",
     10,
     {}},
    {"IDovRTPManager",
     "{08E770F1-B250-471e-9210-29249707E772}",
     "{07E8C173-4947-476b-BD62-644D5BD000AC}",
     22, // the last: whether the peer takes our media (an offer's direction)
     {16}},
    {"IDovHTTPCalls",
     "{87D00BBC-8156-4422-943F-11E746426CDA}",
     "{CD2D6B51-BB8B-4162-9E34-208D6766A8C5}",
     14,
     {6}},
    {"IDovUSB",
     "{0D285B7D-3DA9-463e-ADB9-3BF182743A62}",
     "{96247F61-AE2D-459d-B936-B8313F5FEDDF}",
     9,
     {6, 8}},
    {"IDovBurrow",
     "{EEF9310F-1E3A-445e-9270-F1E50A256207}",
     "{7F9CB71B-702C-4a10-A402-70701F24BA4F}",
     13,
     {6, 7, 9}},
    {"IDovMurmur",
     "{7731FD0A-E07C-4857-93F3-9365276B7297}",
     "{A0FCF201-699D-41f3-A294-E97AFE2C3B2C}",
     10,
     {6}},
    {"IKoLifeTime", "{6870DA88-619D-44c3-A987-F8A6980C7ED8}", nullptr, 8, {}},
    {"IKoTimerSink", "{0748D919-D117-4e0b-9835-04F37942A5E5}", nullptr, 6, {}},
    {"IKoConnectionSink", "{E6CC0B66-B0DC-4e1e-85B6-DA0EB7A45912}", nullptr, 13, {}},
};

// What the generated code says of one interface.
struct Generated {
    const char* pszName;
    const char* pszIID;
    const char* pszKey;
    size_t nMethods;
    int nLastSlot;
    std::vector<int> embedded;
};

template <class I> Generated Describe() {
    using Info = KoInterfaceInfo<I>;
    Generated g{Info::kName,
                Info::kIIDText,
                Info::kKeyText,
                Info::kMethodCount,
                Info::kSlots[Info::kMethodCount - 1],
                {}};
    for (size_t i = 0; i < Info::kMethodCount; ++i)
        if (Info::kArgCounts[i] == 0) g.embedded.push_back(Info::kSlots[i]);
    return g;
}

#define DESCRIBE(I) Describe<I>(),
const std::vector<Generated> kGenerated = {ALL_INTERFACES(DESCRIBE)};

// A proxy of each interface, as the IKoReference its QueryInterface is asked through, with
// the face that QueryInterface must give for the interface's own identifier.
struct ProxyUnderTest {
    IKoReference* pAsked;
    void* pFace;
    IID iid;
};

std::string Key(const char* text) {
    return text != nullptr ? text : "<none>";
}

} // namespace

TEST(InterfaceTables, TheTwelveTablesHoldTheSystemsInterfaces) {
    ASSERT_EQ(kGenerated.size(), std::size(kFacts));
    size_t methods = 0;
    for (size_t i = 0; i < kGenerated.size(); ++i) {
        const Generated& g = kGenerated[i];
        const InterfaceFacts& f = kFacts[i];
        SCOPED_TRACE(f.pszName);
        EXPECT_STREQ(g.pszName, f.pszName);
        EXPECT_STREQ(g.pszIID, f.pszIID);
        EXPECT_EQ(Key(g.pszKey), Key(f.pszKey));
        EXPECT_EQ(g.nLastSlot, f.nLastSlot);
        EXPECT_EQ(g.nMethods, static_cast<size_t>(f.nLastSlot - 5));
        EXPECT_EQ(g.embedded, f.embedded);
        methods += g.nMethods;
    }
    EXPECT_EQ(methods, 162u);
}

TEST(InterfaceTables, EachProxyAnswersItsOwnIdentifierOnly) {
#define DECLARE_PROXY(I) CKoProxy##I proxy##I;
    ALL_INTERFACES(DECLARE_PROXY)
#define LIST_PROXY(I)                                                                              \
    ProxyUnderTest{proxy##I.GetInterfaceReference(), proxy##I.GetInterfaceFace(), IID_##I},
    const std::vector<ProxyUnderTest> proxies = {ALL_INTERFACES(LIST_PROXY)};
    ASSERT_EQ(proxies.size(), 12u);
    for (size_t p = 0; p < proxies.size(); ++p) {
        for (size_t i = 0; i < proxies.size(); ++i) {
            SCOPED_TRACE(std::string(kFacts[p].pszName) + " asked for " + kFacts[i].pszName);
            void* out = nullptr;
            HRESULT hr = proxies[p].pAsked->QueryInterface(proxies[i].iid, &out);
            if (p == i) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(out, proxies[p].pFace);
            } else {
                EXPECT_EQ(hr, E_NOINTERFACE);
                EXPECT_EQ(out, nullptr);
            }
        }
    }
}

TEST(InterfaceTables, AnIdentifierWithItsFieldsInTextByteOrderIsNoMatch) {
    CKoProxyIDovSIPUI proxy;
    auto swap32 = [](uint32_t v) { return __builtin_bswap32(v); };
    auto swap16 = [](uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); };
    struct Case {
        const char* pszWhat;
        IID iid;
        HRESULT hr;
    };
    IID first = IID_IDovSIPUI, second = IID_IDovSIPUI, third = IID_IDovSIPUI;
    first.Data1 = swap32(first.Data1);
    second.Data2 = swap16(second.Data2);
    third.Data3 = swap16(third.Data3);
    IID lastByte = IID_IDovSIPUI;
    lastByte.Data4[7] ^= 1;
    const Case cases[] = {
        {"as defined", IID_IDovSIPUI, S_OK},
        {"first field byte-swapped", first, E_NOINTERFACE},
        {"second field byte-swapped", second, E_NOINTERFACE},
        {"third field byte-swapped", third, E_NOINTERFACE},
        {"last byte changed", lastByte, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        EXPECT_EQ(proxy.QueryInterface(c.iid, &out), c.hr) << c.pszWhat;
    }
    void* out = nullptr;
    EXPECT_EQ(proxy.QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<CKoProxy*>(&proxy)));
    EXPECT_EQ(proxy.QueryInterface(IID_IDovSIPUI, nullptr), E_NOINTERFACE);
}
