// Memory for secrets (passwords, session keys): pages that a core file leaves out.
#pragma once
#include <cstddef>

namespace platform {

// Reserves bytes (a multiple of the page size) of zero-filled, read-write memory that core
// dumps (the kernel's and a debugger's) do not include. Pages take room only once touched.
// Null when the system refuses. Never freed.
void* ReserveUndumpedMemory(size_t bytes);

} // namespace platform
