// The node pool of the containers: nodes come from KoAlloc blocks of a fixed number of
// nodes and go back to the heap only all at once, when the container is emptied.
#pragma once
#include <cstddef>
#include <cstdint>

// Block chain helpers. A block is a link to the block allocated before it (padded to 16
// bytes) followed by nodeCount nodes of nodeSize bytes. Null when the heap refuses.
void* KoAllocNodeBlock(void** chain, uint32_t nodeCount, size_t nodeSize);
void KoFreeNodeBlocks(void** chain);

// Node blocks allocated and freed by the calling thread since it started; tests count
// blocks with it.
struct KoNodeBlockStats {
    uint64_t allocated = 0;
    uint64_t freed = 0;
};
KoNodeBlockStats KoGetNodeBlockStats();

// Raw node storage: Alloc hands out nodes in address order, Free takes one back, FreeAll
// returns every block to the heap. The owner constructs and destroys what lives in a node.
class CKoNodePool {
public:
    CKoNodePool(uint32_t nodesPerBlock, size_t nodeSize);
    ~CKoNodePool() { FreeAll(); }
    CKoNodePool(const CKoNodePool&) = delete;
    CKoNodePool& operator=(const CKoNodePool&) = delete;

    // Throws std::bad_alloc when the heap cannot supply a new block.
    void* Alloc();
    void Free(void* node);
    void FreeAll();

    uint32_t GetNodesPerBlock() const { return m_nBlockSize; }
    void SetNodesPerBlock(uint32_t nodesPerBlock) {
        m_nBlockSize = nodesPerBlock ? nodesPerBlock : 1;
    }
    bool HasBlocks() const { return m_pBlocks != nullptr; }

private:
    struct TFree {
        TFree* pNext = nullptr;
    };
    TFree* m_pFreeList = nullptr;
    void* m_pBlocks = nullptr;
    uint32_t m_nBlockSize = 10;
    size_t m_nNodeSize = 0;
};
