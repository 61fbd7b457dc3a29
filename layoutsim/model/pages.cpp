/*
 * Runs one worker thread that takes spans of memory from a queue and asks the kernel to populate
 * their pages. `start` creates the shared state and the thread, `warm` queues a span and wakes the
 * worker, and `stop` ends and joins it. A mutex guards the queue and both flags, and is let go
 * during the kernel call. Without a started thread, `warm` and `stop` do nothing.
 */
#include "layoutsim/pages.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace sim {

struct PageWarmer::Shared {
    std::mutex mutex;
    std::condition_variable asked;
    struct Span {
        std::uintptr_t begin, end;
        Use use;
    };
    std::deque<Span> spans;
    bool stopping = false;
    bool unsupported = false;  // the kernel lacks the call: asks are dropped
    std::thread thread;

    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            asked.wait(lock, [&] { return stopping || !spans.empty(); });
            if (stopping)
                return;
            auto [begin, end, use] = spans.front();
            spans.pop_front();
            // A huge page at a time, so that a stop is seen soon.
            constexpr std::uintptr_t kStep = std::uintptr_t{2} << 20;
            // The lock is held whenever `stopping` is read here. A span of 5 MB goes in steps of
            // 2, 2 and 1 MB.
            for (std::uintptr_t at = begin; at < end && !stopping; at += kStep) {
                const std::uintptr_t upTo = end - at > kStep ? at + kStep : end;
                lock.unlock();
                const bool done = populate(at, upTo, use);
                lock.lock();
                // The worker stays alive after this, waiting for `stop`, while `warm` drops new
                // spans.
                if (!done) {
                    unsupported = true;
                    spans.clear();
                    break;
                }
            }
        }
    }

    // False means the advice is not to be had: EINVAL, or a build without it. Other errors count
    // as done, so the worker goes on.
    static bool populate(std::uintptr_t begin, std::uintptr_t end, Use use)
    {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        constexpr std::uintptr_t kPage = 4096;
        // madvise wants a page-aligned start: 0x12345 becomes 0x12000.
        const std::uintptr_t first = begin & ~(kPage - 1);
        // Other faults (a span freed meanwhile) are the span's own business.
        return madvise(reinterpret_cast<void *>(first), end - first,
                       use == Use::Write ? MADV_POPULATE_WRITE : MADV_POPULATE_READ) == 0 ||
               errno != EINVAL;
#else
        (void)begin;
        (void)end;
        (void)use;
        return false;
#endif
    }
};

PageWarmer::PageWarmer() = default;

PageWarmer::~PageWarmer() { stop(); }

void PageWarmer::start()
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (shared_)
        return;
    shared_ = std::make_unique<Shared>();
    try {
        // The thread borrows a bare pointer, which holds because `stop` joins before freeing the
        // state.
        shared_->thread = std::thread([s = shared_.get()] { s->work(); });
    } catch (const std::system_error &) {
        shared_.reset();  // no thread to be had: the pages come as they are touched
    }
#endif
}

bool PageWarmer::running() const { return shared_ != nullptr; }

void PageWarmer::warm(const void *at, std::size_t bytes, Use use)
{
    if (!shared_ || bytes == 0)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(at);
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->unsupported)
            return;
        shared_->spans.push_back({begin, begin + bytes, use});
    }
    shared_->asked.notify_one();
}

void PageWarmer::stop()
{
    if (!shared_)
        return;
    {
        // Setting the flag under the lock keeps the worker from missing it between its test and
        // its sleep.
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->asked.notify_one();
    shared_->thread.join();
    shared_.reset();
}

}  // namespace sim
