// A scene file's bytes as the reader takes them: a plain file mapped where
// the system allows (read whole where it does not), a pipe or device read a
// piece at a time as the reader asks for more, never past the size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

private:
    const char *data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t limit_ = 0;
    void *mapped_ = nullptr;       // the whole file, when mapped
    std::size_t released_ = 0;     // mapped bytes given back so far
    std::FILE *stream_ = nullptr;  // a file read as it comes
    std::vector<char> bytes_;      // what has been read of it
    bool overLimit_ = false, readFailed_ = false;
};

}  // namespace sim
