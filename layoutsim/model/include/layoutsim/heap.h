// Counting the heap blocks the module allocates and frees during an activation.
//
// The module may own one heap block at a time (Items_SetActive's copy of the
// selection on old hosts) and must free it before it returns. The bench
// counts the blocks that the module's own code allocates and frees while an
// activation runs; what the bench allocates for itself never counts.
//
// How the counting sees the module's calls:
//   - Linux: the bench program defines malloc, free, calloc and realloc
//     itself (they forward to the C library's), and a program's definitions
//     take precedence for the modules it loads. In a sanitizer build the
//     sanitizer's allocator hooks are used instead.
//   - Windows: the module's import address table entries for the C run
//     time's malloc, free, calloc and realloc are pointed at counting
//     wrappers the first time an activation of that module runs.
// On both, a thread-local flag says whether the module's code or the bench's
// is running: Session::run sets it around the activation call, every service
// entry point of the bench clears it for its own duration (HostCode), and the
// bench sets it again while it calls back into the module (ModuleCode) from
// inside open().
//
// The scopes below are part of every bench program; the counting is not.
// Only a program that links the heap counter (the CMake target
// layoutsim_heap) counts, and on Linux that counter replaces the program's
// malloc and free. In any other program supported() is false.
//
// Use: run an activation (Session::run or runOnce), then read heap::lastRun().
//
// The counter can also make the module's allocations fail, as a host short
// of memory would: while a FailAllocations lives, every malloc, calloc and
// realloc that the module's own code makes gives null (counted as failed,
// not as allocated). The bench's allocations never fail. Linux without a
// sanitizer and Windows refuse in the functions that count; under
// AddressSanitizer, whose hooks only report blocks, the module's relocation
// slots for malloc, calloc and realloc are pointed at refusing wrappers when
// an activation of it starts.
#pragma once

#include <cstddef>

namespace sim::heap {

struct Counts {
    std::size_t allocated = 0;  // blocks the module allocated: malloc, calloc, realloc of null
    std::size_t freed = 0;      // blocks the module freed: free of a block, realloc to size 0
    std::size_t peak = 0;       // most of the module's blocks alive at one time during the run
    std::size_t failed = 0;     // allocations the module asked for and was refused (FailAllocations)

    std::size_t live() const { return allocated >= freed ? allocated - freed : 0; }
    bool operator==(const Counts &) const = default;
};

// Whether this program sees the module's allocations: never without the heap
// counter; with it, on Linux, when a probe block is seen (not under a memory
// checker that replaces the program's malloc, such as valgrind), and on
// Windows once an activation has patched the module's imports, and only if
// the module imports an allocation function from a C run-time DLL. Where it
// is false the counts stay 0, so a check of them must be skipped, not passed.
bool supported();

// Whether this program can make the module's allocations fail: as
// supported(), and under AddressSanitizer once an activation has patched the
// module's slots (x86-64 only). Where it is false a FailAllocations changes
// nothing, so a check that needs it must be skipped.
bool canFail();

// The counts of the last activation that Session::run ran on this thread.
Counts lastRun();

// Marks one activation of the module whose image holds `moduleAddress` (any
// address inside the loaded module, e.g. its descriptor): resets the counts,
// makes sure the module's allocation calls are seen (Windows: patches its
// imports), and counts while the module's code runs. At its end the counts
// become lastRun(). Used by Session::run around the activation call; the
// fuzzer, which links the module in, passes null.
class Activation {
public:
    explicit Activation(const void *moduleAddress);
    ~Activation();
    Activation(const Activation &) = delete;
    Activation &operator=(const Activation &) = delete;

private:
    bool saved_;
};

// Bench code running on the module's behalf (a service entry point): its
// allocations are not the module's.
class HostCode {
public:
    HostCode();
    ~HostCode();
    HostCode(const HostCode &) = delete;
    HostCode &operator=(const HostCode &) = delete;

private:
    bool saved_;
};

// A bench entry point the module calls, as the function pointer a host
// record hands it: `hostEntry<f>` runs f as bench code (HostCode), so that
// the bench's heap blocks are never counted as the module's.
template <auto Entry>
struct HostEntry;

template <class Result, class... Args, Result (*Entry)(Args...)>
struct HostEntry<Entry> {
    static Result call(Args... args)
    {
        HostCode bench;
        return Entry(args...);
    }
};

template <auto Entry>
inline constexpr auto hostEntry = &HostEntry<Entry>::call;

// The module's code again, called back by the bench (dialog callbacks from
// inside open()).
class ModuleCode {
public:
    ModuleCode();
    ~ModuleCode();
    ModuleCode(const ModuleCode &) = delete;
    ModuleCode &operator=(const ModuleCode &) = delete;

private:
    bool saved_;
};

// While it lives, every allocation of the module's code on this thread fails
// (see above); the bench's own code allocates as usual.
class FailAllocations {
public:
    FailAllocations();
    ~FailAllocations();
    FailAllocations(const FailAllocations &) = delete;
    FailAllocations &operator=(const FailAllocations &) = delete;

private:
    bool saved_;
};

}  // namespace sim::heap
