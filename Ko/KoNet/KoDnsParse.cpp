// CKoDns::ParseSRVResponse: reads one DNS response to an SRV query (RFC 1035 4.1,
// RFC 2782), orders its targets and caches the result.
#include "KoAlloc.h"
#include "KoDns.h"
#include "KoNetInternal.h"

namespace {

constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kOpcodeMask = 0x7000;
constexpr uint16_t kRcodeLowBits = 0x0003;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeSRV = 33;
constexpr uint64_t kMaxLifetimeMs = 1440000;
constexpr uint64_t kFailureLifetimeMs = 60000;
// Targets without an address in the additional section that are looked up by name; each
// lookup blocks, so a hostile answer cannot hold the caller for long.
constexpr uint32_t kMaxNameLookups = 8;

// One SRV answer while a response is read.
struct TKoNetSRVTarget {
    uint16_t priority = 0;
    uint32_t orderKey = 0;
    uint16_t port = 0;
    CKoString target;
    CKoList<CKoIPAddress> addresses{10};

    TKoNetSRVTarget() = default;
    TKoNetSRVTarget(const TKoNetSRVTarget& other) { *this = other; }
    TKoNetSRVTarget& operator=(const TKoNetSRVTarget& other) {
        if (this == &other) return *this;
        priority = other.priority;
        orderKey = other.orderKey;
        port = other.port;
        target = other.target;
        addresses = other.addresses;
        return *this;
    }
};

// The fixed fields of a resource record (RFC 1035 4.1.3) and where its data lies.
struct TRecord {
    CKoString owner;
    uint16_t type = 0;
    uint16_t klass = 0;
    uint32_t ttl = 0;
    uint16_t dataLength = 0;
    const uint8_t* data = nullptr;
};

struct TReader {
    const uint8_t* message = nullptr;
    uint32_t length = 0;
    const uint8_t* pos = nullptr;
    uint32_t left = 0;
};

uint32_t RandomU32() {
    uint32_t value = 0;
    KoRandomBytes(&value, sizeof value);
    return value;
}

// Reads a record's fixed fields and moves the reader past its data. False when the
// fields are cut or the data runs past the message.
bool ReadRecord(TReader* r, TRecord* record) {
    record->owner = CKoDns::ReadName(r->message, r->length, &r->pos, &r->left);
    if (!CKoDns::ReadU16(&r->pos, &r->left, &record->type)) return false;
    if (!CKoDns::ReadU16(&r->pos, &r->left, &record->klass)) return false;
    if (!CKoDns::ReadU32(&r->pos, &r->left, &record->ttl)) return false;
    if (!CKoDns::ReadU16(&r->pos, &r->left, &record->dataLength)) return false;
    if (record->dataLength > r->left) return false;
    record->data = r->pos;
    r->pos += record->dataLength;
    r->left -= record->dataLength;
    return true;
}

void LowerLifetime(uint64_t* lifetime, uint32_t ttl) {
    const uint64_t ms = uint64_t{ttl} * 1000u;
    if (ms < *lifetime) *lifetime = ms;
}

// Ascending priority; within a priority descending order key; equal ones keep their
// arrival order.
void InsertSorted(CKoList<TKoNetSRVTarget>* targets, const TKoNetSRVTarget& t) {
    for (auto* pos = targets->GetHeadPosition(); pos != nullptr;) {
        auto* here = pos;
        const TKoNetSRVTarget& e = targets->GetNext(pos);
        if (e.priority > t.priority || (e.priority == t.priority && e.orderKey < t.orderKey)) {
            targets->InsertBefore(here, t);
            return;
        }
    }
    targets->AddTail(t);
}

// An SRV answer record; false when its fixed fields do not fit its data.
bool ReadSRV(const TReader& r, const TRecord& rec, const CKoString& name, uint64_t* lifetime,
             CKoList<TKoNetSRVTarget>* targets) {
    const uint8_t* p = rec.data;
    uint32_t left = rec.dataLength;
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    if (!CKoDns::ReadU16(&p, &left, &priority) || !CKoDns::ReadU16(&p, &left, &weight) ||
        !CKoDns::ReadU16(&p, &left, &port))
        return false;
    CKoString target = CKoDns::ReadName(r.message, r.length, &p, &left);
    // RFC 2782: a target of "." means the service is not offered there.
    if (rec.owner.Compare(name, true) != 0 || target.IsEmpty()) return true;
    LowerLifetime(lifetime, rec.ttl);
    TKoNetSRVTarget t;
    t.priority = priority;
    // A random key below weight + 10: heavier targets tend to lead their priority, and
    // every target, weight 0 too, has a chance to (RFC 2782 weight selection).
    t.orderKey = RandomU32() % (uint32_t{weight} + 10u);
    t.port = port;
    t.target = target;
    InsertSorted(targets, t);
    return true;
}

// An additional record; an A record lends its address to the targets of its name.
bool ReadAdditional(const TRecord& rec, uint64_t* lifetime, CKoList<TKoNetSRVTarget>* targets) {
    if (rec.type != kTypeA || rec.owner.IsEmpty()) return true;
    const uint8_t* p = rec.data;
    uint32_t left = rec.dataLength;
    uint32_t address = 0;
    if (!CKoDns::ReadU32(&p, &left, &address)) return false;
    if (address == 0) return true;
    bool used = false;
    for (TKoNetSRVTarget& t : *targets) {
        if (t.target.Compare(rec.owner, true) != 0) continue;
        CKoIPAddress value(address, t.port);
        if (RandomU32() & 1u) {
            t.addresses.AddHead(value);
        } else {
            t.addresses.AddTail(value);
        }
        used = true;
    }
    if (used) LowerLifetime(lifetime, rec.ttl);
    return true;
}

void AppendAll(CKoList<CKoIPAddress>* out, const CKoList<CKoIPAddress>& from) {
    for (const CKoIPAddress& a : from)
        out->AddTail(a);
}

void Assemble(const CKoList<TKoNetSRVTarget>& targets, CKoList<CKoIPAddress>* out) {
    uint32_t lookups = 0;
    for (const TKoNetSRVTarget& t : targets) {
        if (t.addresses.GetCount() > 0) {
            AppendAll(out, t.addresses);
            continue;
        }
        if (lookups >= kMaxNameLookups) continue;
        ++lookups;
        CKoList<CKoIPAddress> resolved(10);
        CKoDns::Resolve(t.target.GetString(), &resolved, t.port, true);
        AppendAll(out, resolved);
    }
}

// Skips count records of the authority section; false when one is malformed.
bool SkipRecords(TReader* r, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        TRecord rec;
        if (!ReadRecord(r, &rec)) return false;
    }
    return true;
}

// The sections after the header. False: the response is malformed.
bool ReadSections(TReader* r, const CKoString& name, const uint16_t counts[4], uint64_t* lifetime,
                  CKoList<TKoNetSRVTarget>* targets) {
    for (uint16_t i = 0; i < counts[0]; ++i) {
        CKoDns::ReadName(r->message, r->length, &r->pos, &r->left);
        uint16_t type = 0;
        uint16_t klass = 0;
        if (!CKoDns::ReadU16(&r->pos, &r->left, &type) ||
            !CKoDns::ReadU16(&r->pos, &r->left, &klass))
            return false;
    }
    for (uint16_t i = 0; i < counts[1]; ++i) {
        TRecord rec;
        if (!ReadRecord(r, &rec)) return false;
        if (rec.type == kTypeSRV && !ReadSRV(*r, rec, name, lifetime, targets)) return false;
    }
    if (!SkipRecords(r, counts[2])) return false;
    for (uint16_t i = 0; i < counts[3]; ++i) {
        TRecord rec;
        if (!ReadRecord(r, &rec)) return false;
        if (!ReadAdditional(rec, lifetime, targets)) return false;
    }
    return true;
}

} // namespace

void CKoDns::ParseSRVResponse(const CKoString& name, const uint8_t* data, uint32_t length,
                              CKoListMap<unsigned short, unsigned long>* sentIds, bool* ignored,
                              bool* failed, CKoList<CKoIPAddress>* out) {
    try {
        *ignored = false;
        *failed = false;
        out->RemoveAll();
        if (name.IsEmpty()) return;
        TReader r{data, length, data, data != nullptr ? length : 0};
        uint16_t id = 0;
        uint16_t flags = 0;
        uint16_t counts[4] = {};
        bool ok = ReadU16(&r.pos, &r.left, &id) && ReadU16(&r.pos, &r.left, &flags);
        for (uint16_t& count : counts)
            ok = ok && ReadU16(&r.pos, &r.left, &count);
        if (!ok || sentIds == nullptr || sentIds->GetNodeAt(id) == nullptr ||
            (flags & kFlagResponse) == 0 || (flags & kOpcodeMask) != 0) {
            *ignored = true;
            return;
        }
        CKoNetDNSSRVCache* cache = KoNetGetDNSSRVCache();
        if ((flags & kRcodeLowBits) != 0) {
            *failed = true;
            cache->Insert(name, CKoNetDNSSRVCache::Now() + kFailureLifetimeMs,
                          CKoList<CKoIPAddress>(10));
            return;
        }
        uint64_t lifetime = kMaxLifetimeMs;
        CKoList<TKoNetSRVTarget> targets(10);
        if (!ReadSections(&r, name, counts, &lifetime, &targets)) {
            *ignored = true;
            return;
        }
        Assemble(targets, out);
        if (lifetime == 0) {
            cache->Insert(name, 0, *out);
        } else {
            cache->Insert(name, CKoNetDNSSRVCache::Now() + lifetime, *out);
        }
    } catch (...) {
        KoNetUnhandledException(__FILE__, __LINE__);
        *ignored = true;
    }
}
