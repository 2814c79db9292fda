// Undumped memory: an anonymous mapping marked MADV_DONTDUMP.
#include "PlatformSecretMemory.h"

#include <sys/mman.h>

namespace platform {

void* ReserveUndumpedMemory(size_t bytes) {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    // Without the mark the secrets would be in every core file: no mapping rather than that.
    if (madvise(pages, bytes, MADV_DONTDUMP) != 0) {
        munmap(pages, bytes);
        return nullptr;
    }
    return pages;
}

} // namespace platform
