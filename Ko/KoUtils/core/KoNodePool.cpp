// Node blocks of the containers.
#include "KoNodePool.h"

#include "KoAlloc.h"

#include <new>

namespace {

// Storage for equal-sized nodes, carved from heap blocks and recycled through a free list. Each
// block begins with a link to the block allocated before it, so one pointer reaches them all.
// Alloc pops the free list and cuts up a new block only when the list is empty; Free pushes a node
// back without touching the heap. FreeAll releases the whole chain, so every node handed out
// before it becomes invalid.
constexpr size_t kBlockHeader = 16; // keeps the nodes 16-byte aligned
thread_local KoNodeBlockStats t_stats;

} // namespace

void* KoAllocNodeBlock(void** chain, uint32_t nodeCount, size_t nodeSize) {
    if (chain == nullptr || nodeCount == 0 || nodeSize == 0) return nullptr;
    // Keeps the size sum below from wrapping around to a small block.
    if (nodeSize > (SIZE_MAX - kBlockHeader) / nodeCount) return nullptr;
    void* block = KoAlloc(kBlockHeader + static_cast<size_t>(nodeCount) * nodeSize);
    if (block == nullptr) return nullptr;
    *static_cast<void**>(block) = *chain;
    *chain = block;
    ++t_stats.allocated;
    return block;
}

void KoFreeNodeBlocks(void** chain) {
    if (chain == nullptr) return;
    void* block = *chain;
    while (block != nullptr) {
        // The link lives inside the block, so it must be read before the block is freed.
        void* previous = *static_cast<void**>(block);
        KoFree(&block);
        ++t_stats.freed;
        block = previous;
    }
    *chain = nullptr;
}

KoNodeBlockStats KoGetNodeBlockStats() {
    return t_stats;
}

CKoNodePool::CKoNodePool(uint32_t nodesPerBlock, size_t nodeSize)
    : m_nBlockSize(nodesPerBlock ? nodesPerBlock : 1),
      m_nNodeSize(nodeSize < sizeof(TFree) ? sizeof(TFree) : nodeSize) {}

void* CKoNodePool::Alloc() {
    if (m_pFreeList == nullptr) {
        void* block = KoAllocNodeBlock(&m_pBlocks, m_nBlockSize, m_nNodeSize);
        if (block == nullptr) throw std::bad_alloc();
        // Pushed from the last node to the first, so nodes are handed out in address order.
        auto* nodes = static_cast<unsigned char*>(block) + kBlockHeader;
        // With three nodes the pushes run 2, 1, 0, leaving the list 0, 1, 2.
        for (uint32_t i = m_nBlockSize; i-- > 0;) {
            auto* node = new (nodes + i * m_nNodeSize) TFree{};
            node->pNext = m_pFreeList;
            m_pFreeList = node;
        }
    }
    TFree* node = m_pFreeList;
    m_pFreeList = node->pNext;
    return node;
}

void CKoNodePool::Free(void* node) {
    if (node == nullptr) return;
    // The link overwrites the node's first bytes, so its content must already be destroyed.
    auto* free = new (node) TFree{};
    free->pNext = m_pFreeList;
    m_pFreeList = free;
}

void CKoNodePool::FreeAll() {
    m_pFreeList = nullptr;
    KoFreeNodeBlocks(&m_pBlocks);
}
