// The heap counter on Linux: the program's own malloc, free, calloc and
// realloc, which the module's calls bind to, count and refuse (see heap.h).
// CMake compiles this one of the three counters for a Linux build without
// AddressSanitizer; only the programs that link layoutsim_heap count, and
// it replaces their malloc and free.
#include "layoutsim/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

#include "heap_counter.h"

#if defined(_WIN32) || defined(VENDRIX_ASAN)
#error "heap_linux.cpp is the counter of a Linux build without AddressSanitizer"
#endif

namespace sim::heap {

namespace {

void attach(const void *) {}

bool counterSupported()
{
    static const bool seen = detail::seesProgramBlocks();
    return seen;
}

// The program's own malloc and friends below refuse as well as count.
bool counterCanFail() { return counterSupported(); }

// The program links the counter: the scopes use it from the start.
constexpr detail::Counter kCounter = {counterSupported, counterCanFail, attach};
const bool g_registered = (detail::useCounter(kCounter), true);

}  // namespace

}  // namespace sim::heap
// ---- the program's own allocation functions (Linux) ---------------------------
//
// The module's calls to malloc and friends bind to these, since a program's
// definitions come first for the libraries it loads. Each forwards to the
// next definition (the C library's, or a memory checker's) and counts.

namespace {

using MallocFn = void *(*)(std::size_t);
using FreeFn = void (*)(void *);
using CallocFn = void *(*)(std::size_t, std::size_t);
using ReallocFn = void *(*)(void *, std::size_t);

MallocFn g_malloc = nullptr;
FreeFn g_free = nullptr;
CallocFn g_calloc = nullptr;
ReallocFn g_realloc = nullptr;
bool g_resolving = false;

// Finding the next definitions may itself allocate; those few early blocks
// come from here and are never freed.
alignas(16) unsigned char g_early[8192];
std::size_t g_earlyUsed = 0;

bool isEarly(const void *p)
{
    auto *b = static_cast<const unsigned char *>(p);
    return b >= g_early && b < g_early + sizeof g_early;
}

void *earlyAlloc(std::size_t n)
{
    std::size_t need = (n + 15) & ~std::size_t(15);
    if (g_earlyUsed + need > sizeof g_early)
        return nullptr;
    void *p = g_early + g_earlyUsed;
    g_earlyUsed += need;
    return p;  // zeroed: the buffer is static and never reused
}

bool resolve()
{
    if (g_malloc)
        return true;
    if (g_resolving)
        return false;
    g_resolving = true;
    g_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    g_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    g_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    g_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    g_resolving = false;
    return g_malloc && g_free && g_calloc && g_realloc;
}

}  // namespace

extern "C" {

void *malloc(std::size_t n) noexcept
{
    if (!resolve())
        return earlyAlloc(n);
    if (sim::heap::detail::refuseAllocation())
        return nullptr;
    void *p = g_malloc(n);
    if (p)
        sim::heap::detail::noteAllocated();
    return p;
}

void free(void *p) noexcept
{
    if (!p || isEarly(p))
        return;
    if (!resolve())
        return;
    sim::heap::detail::noteFreed();
    g_free(p);
}

void *calloc(std::size_t n, std::size_t size) noexcept
{
    if (!resolve())
        return size && n > SIZE_MAX / size ? nullptr : earlyAlloc(n * size);
    if (sim::heap::detail::refuseAllocation())
        return nullptr;
    void *p = g_calloc(n, size);
    if (p)
        sim::heap::detail::noteAllocated();
    return p;
}

// A block that moves or shrinks to nothing is freed; a new block is allocated.
// A refused realloc leaves the old block as it was.
void *realloc(void *old, std::size_t n) noexcept
{
    if (old && isEarly(old)) {
        void *p = malloc(n);
        std::size_t room = static_cast<std::size_t>(g_early + sizeof g_early - static_cast<unsigned char *>(old));
        if (p)
            std::memcpy(p, old, n < room ? n : room);
        return p;
    }
    if (!resolve())
        return old ? nullptr : earlyAlloc(n);
    if (sim::heap::detail::refuseAllocation())
        return nullptr;
    void *p = g_realloc(old, n);
    if (old && (p || n == 0))
        sim::heap::detail::noteFreed();
    if (p)
        sim::heap::detail::noteAllocated();
    return p;
}

}  // extern "C"
