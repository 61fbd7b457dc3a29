// Fresh memory faulted in ahead of the code that is about to fill it.
#pragma once

#include <cstddef>
#include <memory>

namespace sim {

// Starts fetching the cache line at `at` for a read soon. g++ 12 takes some
// __builtin_prefetch calls for dead code and drops them (two fetches of one
// vector's elements in one function, one of them chosen by a condition,
// both vanish): the reader's fetches of the records and table slots of a
// selection were not in the program. An asm statement it keeps: with them,
// the load of 1,000,000 items selected in the user's order went from 714 to
// 673 ns an item (vendrix_perf_layoutsim load, medians of 20, interleaved).
inline void fetchAhead(const void *at)
{
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(at)));
#else
    __builtin_prefetch(at);
#endif
}

// Faults pages in on a thread of its own, as if written (or read), leaving
// their bytes as they are: the first touch of fresh memory makes the system find and
// zero a page, and on a virtual machine that costs more than the parse that
// fills it (a run on 1,000,000 items spent a quarter of its time so).
// Linux only; elsewhere, and on a kernel without the call, it does nothing.
// A span that is freed before its turn costs the call and nothing else.
class PageWarmer {
public:
    PageWarmer();
    PageWarmer(const PageWarmer &) = delete;
    PageWarmer &operator=(const PageWarmer &) = delete;
    ~PageWarmer();  // stops it

    // Starts the thread; spans asked for before are not warmed.
    void start();
    bool running() const;
    // Asks for the pages of [at, at + bytes) to be faulted in: as if
    // written, or, for a file's pages mapped to be read, as if read.
    enum class Use { Write, Read };
    void warm(const void *at, std::size_t bytes, Use use = Use::Write);
    // Stops the thread at the next page and waits for it; what is still
    // asked for is dropped.
    void stop();

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace sim
