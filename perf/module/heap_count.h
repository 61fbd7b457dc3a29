// Heap blocks counted two ways while the benchmark process runs:
//  - the module's own calls: its object files are linked with
//    -Wl,--wrap for malloc, calloc, realloc and free, so only references
//    from those files reach the counting wrappers (the host and the
//    benchmark allocate through operator new in the shared C++ library,
//    which the link-time wrap does not touch);
//  - every block the process asks for while `g_heapArmed` is set: malloc
//    and friends are replaced for the whole process, which also catches
//    blocks the C library allocates on the module's behalf.
#pragma once

#include <cstdint>

namespace perf {

struct HeapCounts {
    std::uint64_t moduleBlocks = 0;  // malloc, calloc and realloc of null, from module code
    std::uint64_t moduleFrees = 0;   // free of a block, from module code
    std::uint64_t moduleBytes = 0;
    std::uint64_t armedBlocks = 0;  // any block while armed
    std::uint64_t armedFrees = 0;
};

extern HeapCounts g_heap;
extern bool g_heapArmed;

inline void Heap_Reset() { g_heap = HeapCounts{}; }

}  // namespace perf
