// A scene file's bytes as the reader takes them: a plain file mapped where
// the system allows (read whole where it does not), a pipe or device read a
// piece at a time as the reader asks for more, never past the size limit.
//
// A mapped file that another program cuts short while it is read would end
// the process with a bus error at the first page past its new end. While
// the text is open such a fault inside it is answered with pages of zeros
// in place of the lost ones, where the reader stops at a NUL byte, and
// changed() says so; a file written over in place is told by its size and
// time of change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layoutsim/pages.h"

namespace sim {

class SceneText {
public:
    SceneText() = default;
    explicit SceneText(std::string_view text) : data_(text.data()), size_(text.size()), limit_(text.size()) {}
    SceneText(const SceneText &) = delete;
    SceneText &operator=(const SceneText &) = delete;
    ~SceneText();

    // Opens the file; false with one line in `error` for a folder, a file
    // that does not open and a plain file larger than `limit`.
    bool open(const std::string &path, std::uint64_t limit, std::string &error);

    const char *data() const { return data_; }
    std::size_t size() const { return size_; }

    // Reads more of a pipe or device; false at its end, on a read error and
    // at the limit. data() may move.
    bool more();
    bool overLimit() const { return overLimit_; }
    bool readFailed() const { return readFailed_; }

    // The reader is past `offset`: a mapped file's pages before it are given
    // back (they are read again from the file should an error need them).
    void passed(std::size_t offset);
    // The reader is at `offset`: a mapped file's pages up to some way
    // ahead of it are faulted in by `warmer`.
    void warmAhead(PageWarmer &warmer, std::size_t offset);

    // Whether the mapped file was cut short or written to since it was
    // opened: what was read of it is then not one file's bytes.
    bool changed() const;

private:
    const char *data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t limit_ = 0;
    void *mapped_ = nullptr;                     // the whole file, when mapped
    int file_ = -1;                              // ... and its descriptor, kept to see whether it changed
    int guard_ = -1;                             // its slot among the guarded ranges
    long long openedSize_ = 0, openedTime_ = 0;  // its size and time of change at open (ns)
    std::size_t released_ = 0;                   // mapped bytes given back so far
    std::size_t warmedTo_ = 0;                   // mapped bytes asked to be faulted in so far
    std::FILE *stream_ = nullptr;                // a file read as it comes
    std::vector<char> bytes_;                    // what has been read of it
    bool overLimit_ = false, readFailed_ = false;
};

// Words of zero for a table read at random, such as the reader's names by
// hash: on Linux in huge pages where the system gives them, as with the
// default 4 KB pages nearly every lookup in a table of millions of names
// also misses the address cache. With the scene's own room in huge pages
// too (FlatScene::reserve), the load of 1,000,000 items went from 802 to
// 573 ms with the selection in the user's order and from 501 to 325 ms in
// scene order (medians of 9 on a busy machine).
class ZeroedWords {
public:
    ZeroedWords() = default;
    explicit ZeroedWords(std::size_t count);
    ZeroedWords(ZeroedWords &&other) noexcept { *this = std::move(other); }
    ZeroedWords &operator=(ZeroedWords &&other) noexcept;
    ~ZeroedWords();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint64_t &operator[](std::size_t i) { return words_[i]; }
    const std::uint64_t &operator[](std::size_t i) const { return words_[i]; }
    const std::uint64_t *begin() const { return words_; }
    const std::uint64_t *end() const { return words_ + size_; }

private:
    void release();
    std::uint64_t *words_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped for them; 0 when allocated
};

}  // namespace sim
