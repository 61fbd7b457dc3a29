// Between the scopes of the heap count (the model's heap_scope.cpp, part of
// every bench program) and the counter (heap_linux.cpp, heap_asan.cpp or
// heap_windows.cpp, only in the programs that link the layoutsim_heap
// target). Only those two see this header.
#pragma once

#include <cstdlib>

#include "layoutsim/heap.h"

// Whether this build runs under AddressSanitizer, which owns malloc: the
// counter of such a build is heap_asan.cpp.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VENDRIX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VENDRIX_ASAN 1
#endif

namespace sim::heap::detail {

// What the counter offers the scopes once the program links it.
struct Counter {
    bool (*supported)();                        // whether this program sees the module's allocations
    bool (*canFail)();                          // whether it can also make them fail
    void (*attach)(const void *moduleAddress);  // makes sure that module's allocation calls are seen
};

// The counter hands itself over as the program starts.
void useCounter(const Counter &counter);

// One block allocated or freed; it counts while the module's code runs on
// this thread.
void noteAllocated();
void noteFreed();

// Whether the allocation about to be made must fail instead: true while a
// FailAllocations lives and the module's code runs on this thread; the
// refusal is counted.
bool refuseAllocation();

// Runs `body` as the module's own code with fresh counts and gives what it
// counted; the counts of the activation around it stay as they were.
Counts countWhile(void (*body)());

// Whether a block the program's own malloc hands out is seen at all, for
// the counters that count the program's blocks (Linux, AddressSanitizer): a
// memory checker that replaces the program's malloc (valgrind does) hides
// every block.
inline bool seesProgramBlocks()
{
    const Counts c = countWhile([] {
        void *(*volatile allocate)(std::size_t) = std::malloc;
        void (*volatile release)(void *) = std::free;
        release(allocate(16));
    });
    return c.allocated == 1 && c.freed == 1;
}

}  // namespace sim::heap::detail
