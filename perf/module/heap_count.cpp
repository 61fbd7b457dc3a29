// The counting allocator. The process-wide functions forward to the C
// library's own allocator, so blocks from either side free the same way.
#include "heap_count.h"

#include <cstddef>

extern "C" {
// Counts heap calls by replacing the allocation functions of the process and by wrapping the
// references from the module's objects, then passes each call on. A wrapped call reaches the
// replaced function through its __real_ name, so while g_heapArmed is set a module block shows in
// both sets of counts.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void __libc_free(void *block);

void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *block, std::size_t size);
void __real_free(void *block);
}

namespace perf {

// Constant-initialised, so allocations made before main already find valid counters.
HeapCounts g_heap;
bool g_heapArmed = false;

}  // namespace perf

using perf::g_heap;
using perf::g_heapArmed;

// ---- the whole process ------------------------------------------------------

extern "C" void *malloc(std::size_t size)
{
    if (g_heapArmed)
        ++g_heap.armedBlocks;
    return __libc_malloc(size);
}

extern "C" void *calloc(std::size_t count, std::size_t size)
{
    if (g_heapArmed)
        ++g_heap.armedBlocks;
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *block, std::size_t size)
{
    // Growing an existing block is not a new one; only realloc of null counts.
    if (g_heapArmed && block == nullptr)
        ++g_heap.armedBlocks;
    return __libc_realloc(block, size);
}

extern "C" void free(void *block)
{
    // Freeing null releases nothing and is left out, which keeps blocks and frees comparable.
    if (g_heapArmed && block != nullptr)
        ++g_heap.armedFrees;
    __libc_free(block);
}

// ---- references from the module's object files -------------------------------

extern "C" void *__wrap_malloc(std::size_t size)
{
    ++g_heap.moduleBlocks;
    g_heap.moduleBytes += size;
    return __real_malloc(size);
}

extern "C" void *__wrap_calloc(std::size_t count, std::size_t size)
{
    ++g_heap.moduleBlocks;
    g_heap.moduleBytes += count * size;
    return __real_calloc(count, size);
}

extern "C" void *__wrap_realloc(void *block, std::size_t size)
{
    if (block == nullptr)
        ++g_heap.moduleBlocks;
    // Adds the full new size, not the growth: 100 bytes grown to 150 count as 250.
    g_heap.moduleBytes += size;
    return __real_realloc(block, size);
}

extern "C" void __wrap_free(void *block)
{
    if (block != nullptr)
        ++g_heap.moduleFrees;
    __real_free(block);
}
