// The scopes of the heap count: which code runs (the module's or the
// bench's), and the counts of each activation. They are part of every bench
// program; the counting itself (layoutsim/heap/) only of those that link
// the heap counter, and without it the counts stay 0.
#include "layoutsim/heap.h"

#include "heap_counter.h"

namespace sim::heap {

namespace {

// True while the module's own code runs on this thread.
thread_local bool t_counting = false;
thread_local bool t_failing = false;  // a FailAllocations lives
thread_local Counts t_counts;
thread_local Counts t_last;

const detail::Counter *g_counter = nullptr;  // set as the program starts, when it links the counter

}  // namespace

namespace detail {

void useCounter(const Counter &counter) { g_counter = &counter; }

void noteAllocated()
{
    if (!t_counting)
        return;
    ++t_counts.allocated;
    if (t_counts.live() > t_counts.peak)
        t_counts.peak = t_counts.live();
}

void noteFreed()
{
    if (t_counting)
        ++t_counts.freed;
}

bool refuseAllocation()
{
    if (!t_counting || !t_failing)
        return false;
    ++t_counts.failed;
    return true;
}

Counts countWhile(void (*body)())
{
    const Counts saved = t_counts;
    const bool was = t_counting;
    const bool wasFailing = t_failing;
    t_counts = Counts{};
    t_counting = true;
    t_failing = false;
    body();
    const Counts counted = t_counts;
    t_failing = wasFailing;
    t_counting = was;
    t_counts = saved;
    return counted;
}

}  // namespace detail

bool supported() { return g_counter && g_counter->supported(); }

bool canFail() { return g_counter && g_counter->canFail(); }

Counts lastRun() { return t_last; }

Activation::Activation(const void *moduleAddress) : saved_(t_counting)
{
    if (g_counter)
        g_counter->attach(moduleAddress);
    t_counts = Counts{};
    t_counting = true;
}

Activation::~Activation()
{
    t_counting = saved_;
    t_last = t_counts;
}

HostCode::HostCode() : saved_(t_counting) { t_counting = false; }
HostCode::~HostCode() { t_counting = saved_; }

ModuleCode::ModuleCode() : saved_(t_counting) { t_counting = true; }
ModuleCode::~ModuleCode() { t_counting = saved_; }

FailAllocations::FailAllocations() : saved_(t_failing) { t_failing = true; }
FailAllocations::~FailAllocations() { t_failing = saved_; }

}  // namespace sim::heap
