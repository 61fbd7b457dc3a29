// Files the bench writes, written whole or not at all, and standard output
// with its errors kept. A file is written to a temporary file beside it,
// which replaces it only once every byte is written: a full disk, a signal
// or a second run writing the same file never leaves half a file.
#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace sim {

// Writes `text` to `path` whole; false with `error` ("cannot write PATH:
// No space left on device") when it could not, the file as it was. A path
// that is no regular file (/dev/null, a pipe) is written in place.
bool writeWholeFile(const std::string &path, std::string_view text, std::string &error);

// Whether a file can be written at `path`: its folder is there and takes a
// new file, and the path is no folder. For the output paths of a long run,
// checked before it starts.
bool checkOutputPath(const std::string &path, std::string &error);

// Whether the folder takes `bytes` more (a test file written and removed):
// false, with the reason, on a full disk or without permission.
bool checkFolderTakes(const std::string &folder, std::size_t bytes, std::string &error);

// The system's words for an errno value: "No space left on device".
std::string systemError(int errnoValue);

// A stream buffer over a C run-time file descriptor (1 for standard
// output) that keeps the first write error: after one, nothing more is
// written, and error() says why.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd, std::size_t size = std::size_t{1} << 16);
    ~DescriptorBuffer() override;
    bool failed() const { return failed_; }
    // Sends the rest of the file open at `from` after what is buffered
    // (natively with sendfile, without a copy through this program); false
    // when writing failed.
    bool copyFrom(int from);
    const std::string &error() const { return error_; }  // the system's words
    int fd() const { return fd_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
    int sync() override;

private:
    bool send(const char *data, std::size_t n);
    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t size_;
    bool failed_ = false;
    std::string error_;
};

// Writes all of `data` to a descriptor; false, with errno set, on an error.
bool writeAll(int fd, const char *data, std::size_t n);

}  // namespace sim
