// The heap counter under AddressSanitizer, which owns malloc: its hooks
// report every block, and the module's relocation slots for malloc, calloc
// and realloc point at refusing wrappers (see heap.h). CMake compiles this one
// of the three counters when VENDRIX_SANITIZE names address; only the
// programs that link layoutsim_heap count.
#include "layoutsim/heap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include "heap_counter.h"

#ifndef VENDRIX_ASAN
#error "heap_asan.cpp is the counter of an AddressSanitizer build"
#endif

// From the sanitizer run time (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));

namespace sim::heap {

using detail::noteAllocated;
using detail::noteFreed;
using detail::refuseAllocation;

// The sanitizer owns malloc; its hooks report every block instead.
namespace {

void mallocHook(const volatile void *, std::size_t) { noteAllocated(); }
void freeHook(const volatile void *) { noteFreed(); }

bool installHooks() { return __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook) != 0; }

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
    const ElfW(Rela) * tables[2] = {nullptr, nullptr};  // the PLT's, the others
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

// How many objects the loader has added to the process so far: while that
// stays the same, a module at the same address is the same load.
int countAdds(dl_phdr_info *info, std::size_t size, void *data)
{
    if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds)
        *static_cast<unsigned long long *>(data) = info->dlpi_adds;
    return 1;
}

// A load's slots are patched at its first activation only: its relocation
// tables run to thousands of entries in this build, and walking them at
// every activation took a quarter of the random-scene sweeps' time.
void attach(const void *moduleAddress)
{
    static unsigned long long patchedAdds = 0;
    static const void *patchedAddress = nullptr;
    unsigned long long adds = 0;
    dl_iterate_phdr(countAdds, &adds);
    if (adds != 0 && adds == patchedAdds && moduleAddress == patchedAddress)
        return;
    g_slotsPatched = patchSlots(moduleAddress);
    patchedAdds = adds;
    patchedAddress = moduleAddress;
}

// The hooks see every block the program's malloc hands out, unless a memory
// checker replaces it.
bool counterSupported()
{
    static const bool seen = detail::seesProgramBlocks();
    return seen;
}

bool counterCanFail() { return g_slotsPatched; }

// The program links the counter: the scopes use it from the start.
constexpr detail::Counter kCounter = {counterSupported, counterCanFail, attach};
const bool g_registered = (detail::useCounter(kCounter), true);

}  // namespace

}  // namespace sim::heap
