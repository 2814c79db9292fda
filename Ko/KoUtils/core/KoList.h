// CKoList<T>: the doubly linked list with pooled nodes that the whole program uses.
#pragma once
#include "KoNodePool.h"

#include <cstdint>
#include <new>
#include <utility>

// Not thread-safe: a list shared between threads is guarded by its owner's lock. Pointer
// elements are never deleted by the list. A position is a node pointer (null: none) and
// stays valid until its element is removed or the list emptied.
template <class T> class CKoList {
public:
    struct TNode {
        TNode* pNext = nullptr;
        TNode* pPrev = nullptr;
        T data{};
    };
    static_assert(alignof(TNode) <= 16);

    explicit CKoList(uint32_t nodesPerBlock = 10) : m_pool(nodesPerBlock, sizeof(TNode)) {}
    CKoList(const CKoList& other) : m_pool(other.m_pool.GetNodesPerBlock(), sizeof(TNode)) {
        AppendAll(other);
    }
    virtual ~CKoList() { RemoveAll(); }

    // Empties this list, takes the other's block size and appends copies of its elements.
    CKoList& operator=(const CKoList& other) {
        if (this != &other) {
            RemoveAll();
            m_pool.SetNodesPerBlock(other.m_pool.GetNodesPerBlock());
            AppendAll(other);
        }
        return *this;
    }

    TNode* AddHead(const T& element) { return InsertBefore(m_pHead, element); }
    TNode* AddTail(const T& element) { return InsertAfter(m_pTail, element); }
    // A default element made in place at the tail, for elements that cost more to copy
    // than to fill where they stand.
    TNode* AddTailDefault() {
        void* memory = m_pool.Alloc();
        TNode* node;
        try {
            node = new (memory) TNode{nullptr, m_pTail};
        } catch (...) {
            m_pool.Free(memory);
            throw;
        }
        ++m_nCount;
        Link(node);
        return node;
    }
    // A new node right before / after position; a null position means the head / tail.
    TNode* InsertBefore(TNode* position, const T& element) {
        if (position == nullptr) position = m_pHead;
        TNode* node = NewNode(position ? position->pPrev : nullptr, position, element);
        Link(node);
        return node;
    }
    TNode* InsertAfter(TNode* position, const T& element) {
        if (position == nullptr) position = m_pTail;
        TNode* node = NewNode(position, position ? position->pNext : nullptr, element);
        Link(node);
        return node;
    }

    // The tail's (head's) element, removed; a default element when the list is empty.
    T RemoveTail() { return Take(m_pTail); }
    T RemoveHead() { return Take(m_pHead); }
    void RemoveAt(TNode* position) {
        if (position == nullptr) return;
        Unlink(position);
        FreeNode(position);
    }
    // Destroys every element from the head on and returns all blocks to the heap.
    void RemoveAll() {
        for (TNode* node = m_pHead; node != nullptr;) {
            TNode* next = node->pNext;
            node->~TNode();
            node = next;
        }
        m_pHead = m_pTail = nullptr;
        m_nCount = 0;
        m_pool.FreeAll();
    }

    uint32_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    TNode* GetHeadPosition() const { return m_pHead; }
    TNode* GetTailPosition() const { return m_pTail; }
    // The element at position; position moves to the next (previous) node, null at the end.
    T& GetNext(TNode*& position) { return Step(position, position->pNext); }
    const T& GetNext(TNode*& position) const { return Step(position, position->pNext); }
    T& GetPrev(TNode*& position) { return Step(position, position->pPrev); }
    const T& GetPrev(TNode*& position) const { return Step(position, position->pPrev); }
    T& GetAt(TNode* position) { return position->data; }
    const T& GetAt(TNode* position) const { return position->data; }
    // Copies of the head / tail element; a default element when the list is empty.
    T GetHead() const { return m_pHead ? m_pHead->data : T{}; }
    T GetTail() const { return m_pTail ? m_pTail->data : T{}; }
    // The first node from the head whose element equals value (operator==), or null.
    TNode* Find(const T& value) const {
        for (TNode* node = m_pHead; node != nullptr; node = node->pNext)
            if (node->data == value) return node;
        return nullptr;
    }

    // Range-for over the elements from head to tail.
    template <class Ref> class TIterator {
    public:
        explicit TIterator(TNode* node) : m_pNode(node) {}
        Ref operator*() const { return m_pNode->data; }
        TIterator& operator++() {
            m_pNode = m_pNode->pNext;
            return *this;
        }
        bool operator!=(const TIterator& other) const { return m_pNode != other.m_pNode; }

    private:
        TNode* m_pNode = nullptr;
    };
    TIterator<T&> begin() { return TIterator<T&>(m_pHead); }
    TIterator<T&> end() { return TIterator<T&>(nullptr); }
    TIterator<const T&> begin() const { return TIterator<const T&>(m_pHead); }
    TIterator<const T&> end() const { return TIterator<const T&>(nullptr); }

private:
    TNode* NewNode(TNode* previous, TNode* next, const T& element) {
        void* memory = m_pool.Alloc();
        TNode* node;
        try {
            node = new (memory) TNode{next, previous, element};
        } catch (...) {
            m_pool.Free(memory);
            throw;
        }
        ++m_nCount;
        return node;
    }
    void FreeNode(TNode* node) {
        node->~TNode();
        m_pool.Free(node);
        if (--m_nCount == 0) RemoveAll();
    }
    // Links a node whose own links are set into its neighbours.
    void Link(TNode* node) {
        if (node->pPrev)
            node->pPrev->pNext = node;
        else
            m_pHead = node;
        if (node->pNext)
            node->pNext->pPrev = node;
        else
            m_pTail = node;
    }
    void Unlink(TNode* node) {
        if (node->pPrev)
            node->pPrev->pNext = node->pNext;
        else
            m_pHead = node->pNext;
        if (node->pNext)
            node->pNext->pPrev = node->pPrev;
        else
            m_pTail = node->pPrev;
    }
    static T& Step(TNode*& position, TNode* next) {
        TNode* node = position;
        position = next;
        return node->data;
    }
    T Take(TNode* node) {
        if (node == nullptr) return T{};
        T element(std::move(node->data));
        RemoveAt(node);
        return element;
    }
    void AppendAll(const CKoList& other) {
        for (TNode* node = other.m_pHead; node != nullptr; node = node->pNext)
            AddTail(node->data);
    }

    TNode* m_pHead = nullptr;
    TNode* m_pTail = nullptr;
    uint32_t m_nCount = 0;
    CKoNodePool m_pool;
};
