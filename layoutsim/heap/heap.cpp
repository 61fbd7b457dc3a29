// The heap counter: how the module's allocation calls reach the counts (see
// heap.h). Only the programs that link it (the layoutsim_heap target) count;
// on Linux it replaces the program's malloc and free.
#include "layoutsim/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "heap_counter.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VENDRIX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VENDRIX_ASAN 1
#endif

#ifdef _WIN32
#include <windows.h>
#elif defined(VENDRIX_ASAN)
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
// From the sanitizer run time (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));
#else
#include <dlfcn.h>
#endif

namespace sim::heap {

using detail::noteAllocated;
using detail::noteFreed;
using detail::refuseAllocation;

// ---- how the module's calls reach the counters ---------------------------

#if defined(_WIN32)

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

} // namespace

#elif defined(VENDRIX_ASAN)

// The sanitizer owns malloc; its hooks report every block instead.
namespace {

void mallocHook(const volatile void *, std::size_t) { noteAllocated(); }
void freeHook(const volatile void *) { noteFreed(); }

bool installHooks()
{
    return __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook) != 0;
}

bool g_installed = installHooks();

// The hooks see each block only once it is made, so to refuse one the
// module's own calls to malloc, calloc and realloc go through these: its
// relocation slots for them are pointed here, as the import table is on
// Windows. What they pass on the hooks count as usual.
void *refusingMalloc(std::size_t n) { return refuseAllocation() ? nullptr : std::malloc(n); }
void *refusingCalloc(std::size_t n, std::size_t size) { return refuseAllocation() ? nullptr : std::calloc(n, size); }
void *refusingRealloc(void *old, std::size_t n) { return refuseAllocation() ? nullptr : std::realloc(old, n); }

// The loaded image that holds an address: its load bias, dynamic section
// and the part the loader makes read-only after relocation.
struct Image {
    ElfW(Addr) address = 0;
    ElfW(Addr) base = 0;
    const ElfW(Dyn) *dynamic = nullptr;
    ElfW(Addr) relroStart = 0, relroEnd = 0;
};

int findImage(dl_phdr_info *info, std::size_t, void *data)
{
    auto *image = static_cast<Image *>(data);
    bool inside = false;
    Image found = *image;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && image->address >= start && image->address < start + ph.p_memsz)
            inside = true;
        else if (ph.p_type == PT_DYNAMIC)
            found.dynamic = reinterpret_cast<const ElfW(Dyn) *>(start);
        else if (ph.p_type == PT_GNU_RELRO) {
            found.relroStart = start;
            found.relroEnd = start + ph.p_memsz;
        }
    }
    if (!inside || !found.dynamic)
        return 0;
    found.base = info->dlpi_addr;
    *image = found;
    return 1;
}

void patchSlot(const Image &image, ElfW(Addr) address, void *wrapper)
{
    auto *slot = reinterpret_cast<void **>(address);
    if (*slot == wrapper)
        return;  // patched already
    const bool readOnly = address >= image.relroStart && address < image.relroEnd;
    const auto pageSize = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
    void *page = reinterpret_cast<void *>(address & ~(pageSize - 1));
    if (readOnly && mprotect(page, pageSize, PROT_READ | PROT_WRITE) != 0)
        return;
    *slot = wrapper;
    if (readOnly)
        mprotect(page, pageSize, PROT_READ);
}

// Points the slots of the image's relocations against malloc, calloc and
// realloc at the wrappers. Returns false when it has none.
bool patchSlots(const void *moduleAddress)
{
#if defined(__x86_64__)
    Image image;
    image.address = reinterpret_cast<ElfW(Addr)>(moduleAddress);
    if (!moduleAddress || !dl_iterate_phdr(findImage, &image))
        return false;
    // The loader has usually relocated the dynamic section's addresses in place.
    auto pointer = [&](ElfW(Addr) value) { return value < image.base ? image.base + value : value; };
    const ElfW(Sym) *symbols = nullptr;
    const char *names = nullptr;
    const ElfW(Rela) *tables[2] = {nullptr, nullptr};  // the PLT's, the others
    std::size_t sizes[2] = {0, 0};
    for (const ElfW(Dyn) *d = image.dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym) *>(pointer(d->d_un.d_ptr)); break;
        case DT_STRTAB: names = reinterpret_cast<const char *>(pointer(d->d_un.d_ptr)); break;
        case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela) *>(pointer(d->d_un.d_ptr)); break;
        case DT_PLTRELSZ: sizes[0] = d->d_un.d_val; break;
        case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela) *>(pointer(d->d_un.d_ptr)); break;
        case DT_RELASZ: sizes[1] = d->d_un.d_val; break;
        default: break;
        }
    }
    if (!symbols || !names)
        return false;
    bool found = false;
    for (int t = 0; t < 2; ++t) {
        for (std::size_t i = 0; tables[t] && i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela) &r = tables[t][i];
            const auto type = ELF64_R_TYPE(r.r_info);
            if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT)
                continue;
            const char *name = names + symbols[ELF64_R_SYM(r.r_info)].st_name;
            void *wrapper = std::strcmp(name, "malloc") == 0    ? reinterpret_cast<void *>(refusingMalloc)
                            : std::strcmp(name, "calloc") == 0  ? reinterpret_cast<void *>(refusingCalloc)
                            : std::strcmp(name, "realloc") == 0 ? reinterpret_cast<void *>(refusingRealloc)
                                                                : nullptr;
            if (!wrapper)
                continue;
            patchSlot(image, image.base + r.r_offset, wrapper);
            found = true;
        }
    }
    return found;
#else
    (void)moduleAddress;
    return false;
#endif
}

bool g_slotsPatched = false;

void attach(const void *moduleAddress) { g_slotsPatched = patchSlots(moduleAddress); }

bool counterCanFail() { return g_slotsPatched; }

} // namespace

#else

namespace {

void attach(const void *) {}

} // namespace

#endif

#ifndef _WIN32
namespace {

// Whether a block allocated here is seen at all: a memory checker that
// replaces the program's own malloc (valgrind does) hides every block.
bool probe()
{
    const Counts c = detail::countWhile([] {
        void *(*volatile allocate)(std::size_t) = std::malloc;
        void (*volatile release)(void *) = std::free;
        release(allocate(16));
    });
    return c.allocated == 1 && c.freed == 1;
}

bool counterSupported()
{
    static const bool seen = probe();
    return seen;
}

#ifndef VENDRIX_ASAN
// The program's own malloc and friends below refuse as well as count.
bool counterCanFail() { return counterSupported(); }
#endif

} // namespace
#endif

namespace {

// The program links the counter: the scopes use it from the start.
constexpr detail::Counter kCounter = {counterSupported, counterCanFail, attach};
const bool g_registered = (detail::useCounter(kCounter), true);

} // namespace

} // namespace sim::heap

#if !defined(_WIN32) && !defined(VENDRIX_ASAN)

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

} // namespace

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

} // extern "C"

#endif
