// The heap counter on Windows: the module's import address table entries
// for the C run time's malloc, free, calloc and realloc point at counting
// wrappers (see heap.h). CMake compiles this one of the three counters for a
// Windows build; only the programs that link layoutsim_heap count.
#include "layoutsim/heap.h"

#include <cstring>

#include <windows.h>

#include "heap_counter.h"

#ifndef _WIN32
#error "heap_windows.cpp is the Windows counter"
#endif

namespace sim::heap {

using detail::noteAllocated;
using detail::noteFreed;
using detail::refuseAllocation;

namespace {

using MallocFn = void *(__cdecl *)(std::size_t);
using FreeFn = void(__cdecl *)(void *);
using CallocFn = void *(__cdecl *)(std::size_t, std::size_t);
using ReallocFn = void *(__cdecl *)(void *, std::size_t);

// The C run time's own functions, as the module imported them.
MallocFn g_malloc = nullptr;
FreeFn g_free = nullptr;
CallocFn g_calloc = nullptr;
ReallocFn g_realloc = nullptr;

void *__cdecl countingMalloc(std::size_t n)
{
    if (refuseAllocation())
        return nullptr;
    void *p = g_malloc(n);
    if (p)
        noteAllocated();
    return p;
}

void __cdecl countingFree(void *p)
{
    if (p)
        noteFreed();
    g_free(p);
}

void *__cdecl countingCalloc(std::size_t n, std::size_t size)
{
    if (refuseAllocation())
        return nullptr;
    void *p = g_calloc(n, size);
    if (p)
        noteAllocated();
    return p;
}

// A block that moves or shrinks to nothing is freed; a new block is allocated.
// A refused realloc leaves the old block as it was.
void *__cdecl countingRealloc(void *old, std::size_t n)
{
    if (refuseAllocation())
        return nullptr;
    void *p = g_realloc(old, n);
    if (old && (p || n == 0))
        noteFreed();
    if (p)
        noteAllocated();
    return p;
}

bool crtName(const char *dll)
{
    return _stricmp(dll, "msvcrt.dll") == 0 || _stricmp(dll, "ucrtbase.dll") == 0 ||
           _stricmp(dll, "api-ms-win-crt-heap-l1-1-0.dll") == 0 || _strnicmp(dll, "msvcr", 5) == 0;
}

void patchSlot(ULONG_PTR *slot, void *hook, void **original)
{
    if (reinterpret_cast<void *>(*slot) == hook)
        return;  // patched already
    if (!*original)
        *original = reinterpret_cast<void *>(*slot);
    DWORD old;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old))
        return;
    *slot = reinterpret_cast<ULONG_PTR>(hook);
    VirtualProtect(slot, sizeof *slot, old, &old);
}

// Points the module's imports of the four allocation functions at the
// counting wrappers. Returns false when the image has no such import.
bool patchImports(HMODULE module)
{
    auto *base = reinterpret_cast<unsigned char *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return false;
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return false;
    bool found = false;
    for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); imp->Name; ++imp) {
        if (!crtName(reinterpret_cast<const char *>(base + imp->Name)) || !imp->OriginalFirstThunk)
            continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const char *name = reinterpret_cast<const char *>(
                reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData)->Name);
            auto *slot = reinterpret_cast<ULONG_PTR *>(&slots->u1.Function);
            if (std::strcmp(name, "malloc") == 0)
                patchSlot(slot, reinterpret_cast<void *>(countingMalloc), reinterpret_cast<void **>(&g_malloc));
            else if (std::strcmp(name, "free") == 0)
                patchSlot(slot, reinterpret_cast<void *>(countingFree), reinterpret_cast<void **>(&g_free));
            else if (std::strcmp(name, "calloc") == 0)
                patchSlot(slot, reinterpret_cast<void *>(countingCalloc), reinterpret_cast<void **>(&g_calloc));
            else if (std::strcmp(name, "realloc") == 0)
                patchSlot(slot, reinterpret_cast<void *>(countingRealloc), reinterpret_cast<void **>(&g_realloc));
            else
                continue;
            found = true;
        }
    }
    return found;
}

bool g_supported = false;

void attach(const void *moduleAddress)
{
    HMODULE module = nullptr;
    if (!moduleAddress ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(moduleAddress), &module))
        return;
    g_supported = patchImports(module);
}

bool counterSupported() { return g_supported; }
bool counterCanFail() { return g_supported; }

// The program links the counter: the scopes use it from the start.
constexpr detail::Counter kCounter = {counterSupported, counterCanFail, attach};
const bool g_registered = (detail::useCounter(kCounter), true);

}  // namespace

}  // namespace sim::heap
