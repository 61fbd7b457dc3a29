#include "layoutsim/scene_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "layoutsim/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sim {

namespace {

std::string tooLarge(const std::string &path, std::uint64_t limit)
{
    return path + ": larger than " + std::to_string(limit) + " bytes, the most a scene file may hold";
}

#ifndef _WIN32
// The mapped texts open now, each a range of whole pages, for the bus-error
// handler; a text that finds no free slot is read rather than mapped.
struct GuardedRange {
    std::atomic<std::uintptr_t> begin{0}, end{0};
    std::atomic<bool> cut{false};
};
constexpr int kGuardedRanges = 8;
GuardedRange g_guarded[kGuardedRanges];
std::uintptr_t g_pageSize = 0;
struct sigaction g_previousBusError;

void onBusError(int, siginfo_t *info, void *)
{
    const int saved = errno;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // si_code > 0: a fault of this process's own, not a signal sent to it.
    for (GuardedRange &range : g_guarded) {
        const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = range.end.load(std::memory_order_acquire);
        if (info->si_code <= 0 || at < begin || at >= end)
            continue;
        const std::uintptr_t page = at & ~(g_pageSize - 1);
        if (mmap(reinterpret_cast<void *>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                 0) != MAP_FAILED) {
            range.cut.store(true, std::memory_order_release);
            errno = saved;
            return;  // the read is made again, of zeros
        }
    }
    // Not a scene file's: handled as it was before this handler came, the
    // fault happening again on return.
    sigaction(SIGBUS, &g_previousBusError, nullptr);
    if (info->si_code <= 0)
        raise(SIGBUS);
    errno = saved;
}

// A slot for `size` bytes mapped at `at`, the handler installed the first
// time; -1 when all are taken or the handler cannot be.
int guardRange(const void *at, std::size_t size)
{
    static std::mutex taking;
    static bool installed = false;
    std::lock_guard hold(taking);
    if (!installed) {
        g_pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction ours = {};
        ours.sa_sigaction = onBusError;
        ours.sa_flags = SA_SIGINFO;
        sigemptyset(&ours.sa_mask);
        if (sigaction(SIGBUS, &ours, &g_previousBusError) != 0)
            return -1;
        installed = true;
    }
    for (int i = 0; i < kGuardedRanges; ++i) {
        GuardedRange &range = g_guarded[i];
        if (range.end.load(std::memory_order_relaxed) != 0)
            continue;
        const auto begin = reinterpret_cast<std::uintptr_t>(at);
        range.cut.store(false, std::memory_order_relaxed);
        range.begin.store(begin, std::memory_order_release);
        range.end.store((begin + size + g_pageSize - 1) & ~(g_pageSize - 1), std::memory_order_release);
        return i;
    }
    return -1;
}

void releaseRange(int slot)
{
    GuardedRange &range = g_guarded[slot];
    range.begin.store(0, std::memory_order_release);
    range.end.store(0, std::memory_order_release);
}

long long nanoseconds(const struct timespec &t) { return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec; }
#endif

}  // namespace

SceneText::~SceneText()
{
#ifndef _WIN32
    if (guard_ >= 0)
        releaseRange(guard_);
    if (mapped_)
        munmap(mapped_, size_);
    if (file_ >= 0)
        close(file_);
#endif
    if (stream_)
        std::fclose(stream_);
}

bool SceneText::open(const std::string &path, std::uint64_t limit, std::string &error)
{
    limit_ = limit;
    std::error_code ec;
    if (isFolder(path)) {
        error = path + ": is a folder, not a scene file";
        return false;
    }
    auto cannotOpen = [&] {
        error = path + ": cannot open the scene file: " + std::strerror(errno);
        return false;
    };
#ifndef _WIN32
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return cannotOpen();
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<std::uint64_t>(info.st_size) > limit) {
            close(fd);
            error = tooLarge(path, limit);
            return false;
        }
        if (info.st_size > 0) {
            // Not populated up front: the pages come in a little ahead of the
            // reader (warmAhead) and go again behind it (passed), so that a
            // large file is never resident whole beside the scene built from it.
            const auto size = static_cast<std::size_t>(info.st_size);
            void *at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (at != MAP_FAILED && (guard_ = guardRange(at, size)) < 0)
                munmap(at, size);
            else if (at != MAP_FAILED) {
                madvise(at, size, MADV_SEQUENTIAL);
                mapped_ = at;
                data_ = static_cast<const char *>(at);
                size_ = size;
                file_ = fd;
                openedSize_ = info.st_size;
                openedTime_ = nanoseconds(info.st_mtim);
                return true;
            }
        }
    }
    // A pipe, a device, or a file that does not map: read as it comes.
    stream_ = fdopen(fd, "rb");
    if (!stream_) {
        close(fd);
        return cannotOpen();
    }
#else
    // The path is UTF-8: opened as UTF-16, so that any name opens as given.
    const std::filesystem::path file = filePath(path);
    stream_ = _wfopen(file.c_str(), L"rb");
    if (!stream_)
        return cannotOpen();
    std::uint64_t size = std::filesystem::is_regular_file(file, ec) ? std::filesystem::file_size(file, ec) : 0;
    if (!ec && size > limit) {
        error = tooLarge(path, limit);
        return false;
    }
    bytes_.reserve(static_cast<std::size_t>(ec ? 0 : size));
#endif
    return true;
}

bool SceneText::more()
{
    if (!stream_ || overLimit_ || readFailed_)
        return false;
    // Pieces grow with what has come, so that a large file takes few reads
    // and a small one no large buffer.
    std::size_t piece = std::max<std::size_t>(std::size_t{1} << 16, bytes_.size() / 2);
    piece = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit_ - bytes_.size() + 1));
    std::size_t had = bytes_.size();
    bytes_.resize(had + piece);
    std::size_t got = std::fread(bytes_.data() + had, 1, piece, stream_);
    bytes_.resize(had + got);
    if (got == 0)
        readFailed_ = std::ferror(stream_) != 0;
    if (bytes_.size() > limit_) {
        overLimit_ = true;
        bytes_.resize(static_cast<std::size_t>(limit_));
    }
    data_ = bytes_.data();
    size_ = bytes_.size();
    return got > 0 && !overLimit_;
}

void SceneText::passed(std::size_t offset)
{
#ifndef _WIN32
    // In steps of 2 MB: one call for many pages.
    constexpr std::size_t kStep = std::size_t{2} << 20;
    if (!mapped_ || offset < released_ + kStep)
        return;
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t upTo = offset / page * page;
    madvise(static_cast<char *>(mapped_) + released_, upTo - released_, MADV_DONTNEED);
    released_ = upTo;
#else
    (void)offset;
#endif
}

void SceneText::warmAhead(PageWarmer &warmer, std::size_t offset)
{
    // On a thread of its own, off the reader's way: the load of 1,000,000
    // items selected in the user's order went from 686 to 665 ns an item
    // (vendrix_perf_layoutsim load, medians of 14, interleaved; 731 to 699
    // in 12 more). 4 MB ahead is some 35,000 items.
    constexpr std::size_t kAhead = std::size_t{4} << 20;
    if (!mapped_ || offset + kAhead <= warmedTo_)
        return;
    const std::size_t from = std::max(warmedTo_, offset), to = std::min(size_, offset + kAhead);
    if (to > from)
        warmer.warm(data_ + from, to - from, PageWarmer::Use::Read);
    warmedTo_ = to;
}

bool SceneText::changed() const
{
#ifndef _WIN32
    if (!mapped_)
        return false;
    if (g_guarded[guard_].cut.load(std::memory_order_acquire))
        return true;
    struct stat info;
    return fstat(file_, &info) != 0 || info.st_size != openedSize_ || nanoseconds(info.st_mtim) != openedTime_;
#else
    return false;
#endif
}

ZeroedWords::ZeroedWords(std::size_t count) : size_(count)
{
    if (count == 0)
        return;
#ifdef __linux__
    const std::size_t bytes = count * sizeof(std::uint64_t);
    // Huge pages are 2 MB, and given only to ranges aligned to them.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (bytes >= kHuge) {
        const std::size_t span = (bytes + kHuge - 1) / kHuge * kHuge;
        void *at = mmap(nullptr, span + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at != MAP_FAILED) {
            auto *start = static_cast<char *>(at);
            auto *aligned =
                reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) / kHuge * kHuge);
            if (aligned != start)
                munmap(start, static_cast<std::size_t>(aligned - start));
            munmap(aligned + span, static_cast<std::size_t>(start + span + kHuge - aligned - span));
            madvise(aligned, span, MADV_HUGEPAGE);
            words_ = reinterpret_cast<std::uint64_t *>(aligned);
            mapped_ = span;
            return;
        }
    }
#endif
    words_ = static_cast<std::uint64_t *>(std::calloc(count, sizeof(std::uint64_t)));
    if (!words_)
        throw std::bad_alloc();
}

ZeroedWords &ZeroedWords::operator=(ZeroedWords &&other) noexcept
{
    if (this != &other) {
        release();
        words_ = std::exchange(other.words_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

ZeroedWords::~ZeroedWords() { release(); }

void ZeroedWords::release()
{
#ifdef __linux__
    if (mapped_) {
        munmap(words_, mapped_);
        words_ = nullptr;
        return;
    }
#endif
    std::free(words_);
    words_ = nullptr;
}

}  // namespace sim
