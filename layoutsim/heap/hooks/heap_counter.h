// Between the scopes of the heap count (heap_scope.cpp, part of every bench
// program) and the counter (heap.cpp, only in the programs that link the
// layoutsim_heap target).
#pragma once

#include "layoutsim/heap.h"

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

} // namespace sim::heap::detail
