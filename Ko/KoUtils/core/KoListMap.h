// CKoListMap<K, V> and CKoListMap2<K, V1, V2>: chained hash maps with pooled nodes that
// also keep their entries in one ordered list (insertion order unless a caller places an
// entry elsewhere).
#pragma once
#include "KoAlloc.h"
#include "KoNodePool.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

// How a key kind picks its bucket and compares. Integers, enumerations and pointers: their
// value as an unsigned 32-bit number.
template <class K> struct KoMapKey {
    static_assert(std::is_integral_v<K> || std::is_enum_v<K> || std::is_pointer_v<K>,
                  "map keys are numbers, pointers, CKoString or GUID");
    static uint32_t Hash(const K& key, bool /*ignoreCase*/) {
        if constexpr (std::is_pointer_v<K>)
            return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
        else
            return static_cast<uint32_t>(key);
    }
    static bool Equal(const K& a, const K& b, bool /*ignoreCase*/) { return a == b; }
};

// Strings: KoHashString, or KoHashStringNoCase and case-blind equality with the map's
// ignore-case flag.
template <> struct KoMapKey<CKoString> {
    static uint32_t Hash(const CKoString& key, bool ignoreCase) {
        return ignoreCase ? KoHashStringNoCase(key) : KoHashString(key);
    }
    static bool Equal(const CKoString& a, const CKoString& b, bool ignoreCase) {
        int length = a.GetLength();
        if (length != b.GetLength()) return false;
        // Keys usually come in the case they were stored in: try the exact bytes first.
        if (std::memcmp(a.GetString(), b.GetString(), static_cast<size_t>(length)) == 0)
            return true;
        return ignoreCase &&
               KoStrNICmp(a.GetString(), b.GetString(), static_cast<size_t>(length)) == 0;
    }
};

// GUIDs: the bucket of Data1; equal when all 16 bytes are.
template <> struct KoMapKey<GUID> {
    static uint32_t Hash(const GUID& key, bool /*ignoreCase*/) { return key.Data1; }
    static bool Equal(const GUID& a, const GUID& b, bool /*ignoreCase*/) { return a == b; }
};

template <class V> struct TKoMapValue { V value{}; };
template <class V1, class V2> struct TKoMapValues {
    V1 value1{};
    V2 value2{};
};

// What the two maps share: buckets, node pool and the ordered list. Not thread-safe: a map
// shared between threads is guarded by its owner's lock. Pointer values are never deleted
// by the map. A position is a node pointer, valid until its entry is removed or the map
// emptied.
template <class K, class TPayload> class CKoListMapBase {
public:
    struct TNode : TPayload {
        TNode* pBucketNext = nullptr;
        K key{};
        TNode* pOrderPrev = nullptr;
        TNode* pOrderNext = nullptr;
    };
    static_assert(alignof(TNode) <= 16);

    CKoListMapBase(uint32_t buckets, uint32_t nodesPerBlock, bool ignoreCase)
        : m_nHashTableSize(buckets ? buckets : 1), m_pool(nodesPerBlock, sizeof(TNode)),
          m_bIgnoreCase(ignoreCase) {}
    virtual ~CKoListMapBase() { RemoveAll(); }
    CKoListMapBase(const CKoListMapBase&) = delete;
    CKoListMapBase& operator=(const CKoListMapBase&) = delete;

    // Sets the bucket count; only while the map holds no entries.
    void InitHashTable(uint32_t buckets, bool allocateNow = true) {
        KoFree(&m_pHashTable);
        m_nHashTableSize = buckets ? buckets : 1;
        if (allocateNow) AllocHashTable();
    }
    uint32_t GetHashTableSize() const { return m_nHashTableSize; }
    bool IsIgnoreCase() const { return m_bIgnoreCase; }
    uint32_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

    // The entry of key, or null; *bucket receives the key's bucket in every case.
    TNode* GetNodeAt(const K& key, uint32_t* bucket = nullptr) const {
        uint32_t index = KoMapKey<K>::Hash(key, m_bIgnoreCase) % m_nHashTableSize;
        if (bucket != nullptr) *bucket = index;
        if (m_pHashTable == nullptr) return nullptr;
        for (TNode* node = m_pHashTable[index]; node != nullptr; node = node->pBucketNext)
            if (KoMapKey<K>::Equal(node->key, key, m_bIgnoreCase)) return node;
        return nullptr;
    }
    bool Contains(const K& key) const { return GetNodeAt(key) != nullptr; }

    // False when the key is absent. Removing the last entry frees buckets and blocks.
    bool Remove(const K& key) { return RemoveAt(GetNodeAt(key)); }
    bool RemoveAt(TNode* node) {
        if (node == nullptr || m_pHashTable == nullptr) return false;
        uint32_t index = KoMapKey<K>::Hash(node->key, m_bIgnoreCase) % m_nHashTableSize;
        for (TNode** link = &m_pHashTable[index]; *link != nullptr; link = &(*link)->pBucketNext) {
            if (*link == node) {
                *link = node->pBucketNext;
                UnlinkNode(node);
                FreeNode(node);
                return true;
            }
        }
        return false;
    }
    // Destroys every entry and frees buckets and blocks; bucket count and flag stay.
    void RemoveAll() {
        for (TNode* node = m_pFirst; node != nullptr;) {
            TNode* next = node->pOrderNext;
            node->~TNode();
            node = next;
        }
        KoFree(&m_pHashTable);
        m_pool.FreeAll();
        m_nCount = 0;
        m_pFirst = m_pLast = nullptr;
    }

    // The ordered list.
    TNode* GetHeadPosition() const { return m_pFirst; }
    TNode* GetTailPosition() const { return m_pLast; }
    // The node at position; position moves to the next (previous) entry, null at the end.
    TNode* GetNextNode(TNode*& position) const { return Step(position, position->pOrderNext); }
    TNode* GetPrevNode(TNode*& position) const { return Step(position, position->pOrderPrev); }
    K GetKeyAt(TNode* position) const { return position ? position->key : K{}; }

    // Links an unlinked node: into an empty list as its only entry; with a null position at
    // the head (insertBefore) or the tail; else right before or after position.
    void LinkNode(TNode* node, TNode* position, bool insertBefore) {
        if (node == nullptr || node == position) return;
        if (m_pFirst == nullptr) {
            node->pOrderPrev = node->pOrderNext = nullptr;
            m_pFirst = m_pLast = node;
            return;
        }
        if (position == nullptr) position = insertBefore ? m_pFirst : m_pLast;
        TNode* previous = insertBefore ? position->pOrderPrev : position;
        TNode* next = insertBefore ? position : position->pOrderNext;
        node->pOrderPrev = previous;
        node->pOrderNext = next;
        if (previous)
            previous->pOrderNext = node;
        else
            m_pFirst = node;
        if (next)
            next->pOrderPrev = node;
        else
            m_pLast = node;
    }
    void UnlinkNode(TNode* node) {
        if (node == nullptr) return;
        if (node->pOrderPrev)
            node->pOrderPrev->pOrderNext = node->pOrderNext;
        else if (m_pFirst == node)
            m_pFirst = node->pOrderNext;
        if (node->pOrderNext)
            node->pOrderNext->pOrderPrev = node->pOrderPrev;
        else if (m_pLast == node)
            m_pLast = node->pOrderPrev;
        node->pOrderPrev = node->pOrderNext = nullptr;
    }
    void MoveNode(TNode* node, TNode* position, bool insertBefore) {
        if (node == nullptr || node == position) return;
        UnlinkNode(node);
        LinkNode(node, position, insertBefore);
    }

    // Range-for over the entries in order, giving nodes (node.key, node.value...).
    template <class Node> class TIterator {
    public:
        explicit TIterator(TNode* node) : m_pNode(node) {}
        Node& operator*() const { return *m_pNode; }
        TIterator& operator++() {
            m_pNode = m_pNode->pOrderNext;
            return *this;
        }
        bool operator!=(const TIterator& other) const { return m_pNode != other.m_pNode; }

    private:
        TNode* m_pNode = nullptr;
    };
    TIterator<TNode> begin() { return TIterator<TNode>(m_pFirst); }
    TIterator<TNode> end() { return TIterator<TNode>(nullptr); }
    TIterator<const TNode> begin() const { return TIterator<const TNode>(m_pFirst); }
    TIterator<const TNode> end() const { return TIterator<const TNode>(nullptr); }

protected:
    // The entry of key, inserted (with default value) at the given place when absent.
    // present reports which. Throws std::bad_alloc when the heap refuses.
    TNode* FindOrInsert(const K& key, TNode* position, bool insertBefore, bool* present) {
        uint32_t bucket = 0;
        TNode* node = GetNodeAt(key, &bucket);
        *present = node != nullptr;
        if (node != nullptr) return node;
        if (m_pHashTable == nullptr) AllocHashTable();
        node = NewNode();
        node->key = key;
        node->pBucketNext = m_pHashTable[bucket];
        m_pHashTable[bucket] = node;
        LinkNode(node, position, insertBefore);
        return node;
    }

private:
    static TNode* Step(TNode*& position, TNode* next) {
        TNode* node = position;
        position = next;
        return node;
    }
    void AllocHashTable() {
        // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of node pointers
        m_pHashTable = static_cast<TNode**>(KoCalloc(m_nHashTableSize, sizeof(TNode*)));
        if (m_pHashTable == nullptr) throw std::bad_alloc();
    }
    TNode* NewNode() {
        void* memory = m_pool.Alloc();
        TNode* node = new (memory) TNode{};
        ++m_nCount;
        return node;
    }
    void FreeNode(TNode* node) {
        node->~TNode();
        m_pool.Free(node);
        if (--m_nCount == 0) RemoveAll();
    }

    TNode** m_pHashTable = nullptr;
    uint32_t m_nHashTableSize = 17;
    uint32_t m_nCount = 0;
    CKoNodePool m_pool;
    bool m_bIgnoreCase = false;
    TNode* m_pFirst = nullptr;
    TNode* m_pLast = nullptr;
};

// One value per key. Most owners use 17 buckets and blocks of 10 nodes.
template <class K, class V> class CKoListMap : public CKoListMapBase<K, TKoMapValue<V>> {
    using Base = CKoListMapBase<K, TKoMapValue<V>>;

public:
    using TNode = typename Base::TNode;

    explicit CKoListMap(uint32_t buckets = 17, uint32_t nodesPerBlock = 10)
        : Base(buckets, nodesPerBlock, false) {}
    // String keys compared and hashed ignoring ASCII case.
    CKoListMap(bool ignoreCase, uint32_t buckets,
               uint32_t nodesPerBlock) requires std::is_same_v<K, CKoString>
        : Base(buckets, nodesPerBlock, ignoreCase) {}
    // Catches CKoListMap(true) and CKoListMap(true, n), which would read the flag as a
    // bucket count.
    template <class B>
    requires std::is_same_v<B, bool>
    explicit CKoListMap(B, uint32_t = 17) = delete;

    // The key's value; a missing key is first appended with a default value.
    V& operator[](const K& key) {
        bool present = false;
        return this->FindOrInsert(key, nullptr, false, &present)->value;
    }
    // A new key is stored with value and placed before or after position (null position:
    // head when insertBefore, else tail). A present key is only moved there; its value is
    // kept and value ignored.
    TNode* InsertAt(const K& key, const V& value, TNode* position = nullptr,
                    bool insertBefore = false) {
        bool present = false;
        TNode* node = this->FindOrInsert(key, position, insertBefore, &present);
        if (present)
            this->MoveNode(node, position, insertBefore);
        else
            node->value = value;
        return node;
    }
    // Copies the key's value into value; false (value untouched) when absent.
    bool Lookup(const K& key, V& value) const {
        TNode* node = this->GetNodeAt(key);
        if (node == nullptr) return false;
        value = node->value;
        return true;
    }
    // The value at position; position moves to the next entry (null after the last).
    V& GetNext(TNode*& position) { return this->GetNextNode(position)->value; }
    const V& GetNext(TNode*& position) const { return this->GetNextNode(position)->value; }
    V GetValueAt(TNode* position) const { return position ? position->value : V{}; }
};

// Two values per key.
template <class K, class V1, class V2>
class CKoListMap2 : public CKoListMapBase<K, TKoMapValues<V1, V2>> {
    using Base = CKoListMapBase<K, TKoMapValues<V1, V2>>;

public:
    using TNode = typename Base::TNode;

    explicit CKoListMap2(uint32_t buckets = 17, uint32_t nodesPerBlock = 10)
        : Base(buckets, nodesPerBlock, false) {}
    CKoListMap2(bool ignoreCase, uint32_t buckets,
                uint32_t nodesPerBlock) requires std::is_same_v<K, CKoString>
        : Base(buckets, nodesPerBlock, ignoreCase) {}
    template <class B>
    requires std::is_same_v<B, bool>
    explicit CKoListMap2(B, uint32_t = 17) = delete;

    // As CKoListMap::InsertAt, with both values.
    TNode* InsertAt(const K& key, const V1& value1, const V2& value2, TNode* position = nullptr,
                    bool insertBefore = false) {
        bool present = false;
        TNode* node = this->FindOrInsert(key, position, insertBefore, &present);
        if (present) {
            this->MoveNode(node, position, insertBefore);
        } else {
            node->value1 = value1;
            node->value2 = value2;
        }
        return node;
    }
    // The key's entry, appended with default values when absent.
    TNode* GetOrAdd(const K& key) {
        bool present = false;
        return this->FindOrInsert(key, nullptr, false, &present);
    }
    bool Lookup(const K& key, V1& value1, V2& value2) const {
        TNode* node = this->GetNodeAt(key);
        if (node == nullptr) return false;
        value1 = node->value1;
        value2 = node->value2;
        return true;
    }
};
