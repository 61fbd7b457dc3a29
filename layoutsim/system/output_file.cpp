// Files written whole: a temporary file beside the target, written, closed
// and renamed over it (rename natively, MoveFileExW on Windows, both
// replacing in one step). The temporary file is registered for removal
// while it exists, so that a signal does not leave it behind.
#include "layoutsim/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "layoutsim/cleanup.h"
#include "layoutsim/files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sim {

namespace fs = std::filesystem;

// strerror may hand back a buffer that a later call overwrites; returning a std::string takes the
// words over at once.
std::string systemError(int errnoValue) { return std::strerror(errnoValue); }

// Loops because write may take fewer bytes than asked: each round moves `data` on by what went
// out, so a short write resumes at the first byte not yet written. With `n` 0 it succeeds without
// touching the descriptor or errno.
bool writeAll(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        // At most 1 GiB a call: _write takes an unsigned count but returns an int, so a larger
        // chunk could not be reported back as a positive number.
        std::size_t chunk = std::min<std::size_t>(n, std::size_t{1} << 30);
#ifdef _WIN32
        int wrote = _write(fd, data, static_cast<unsigned>(chunk));
#else
        ssize_t wrote = write(fd, data, chunk);
#endif
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // No progress without an error would loop for ever, and errno would hold something stale.
        // It is reported as a full disk.
        if (wrote == 0) {
            errno = ENOSPC;
            return false;
        }
        data += wrote;
        n -= static_cast<std::size_t>(wrote);
    }
    return true;
}

namespace {

#ifdef _WIN32
int openForWriting(const fs::path &path, bool exclusive)
{
    // _O_BINARY keeps line ends as they are given. _O_NOINHERIT, like O_CLOEXEC in the other
    // branch, keeps the descriptor out of child processes.
    return _wopen(path.wstring().c_str(),
                  _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (exclusive ? _O_EXCL : _O_TRUNC),
                  _S_IREAD | _S_IWRITE);
}
int closeFile(int fd) { return _close(fd); }
bool replaceFile(const fs::path &from, const fs::path &to)
{
    // Another program replacing the same file at the same moment holds it
    // for a moment: try again a few times.
    DWORD code = 0;
    // Twenty attempts 10 ms apart wait about 200 ms in all. Errors other than access denied and
    // sharing violation end the loop at once, as waiting would not help.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        code = GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)
            break;
        Sleep(10);
    }
    // The callers report through errno and systemError, so the Windows code is mapped to an errno
    // value here; what has no mapping becomes EIO.
    errno = code == ERROR_ACCESS_DENIED ? EACCES : code == ERROR_DISK_FULL ? ENOSPC : EIO;
    return false;
}
unsigned long processId() { return GetCurrentProcessId(); }
// A device (NUL, CON) or a pipe, which is written in place.
bool specialFile(const fs::path &path)
{
    // Access 0 asks for the object's type only, without reading or writing.
    // FILE_FLAG_BACKUP_SEMANTICS is needed for a folder to be opened at all.
    HANDLE h = CreateFileW(path.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}
#else
int openForWriting(const fs::path &path, bool exclusive)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), 0666);
}
int closeFile(int fd) { return close(fd); }
bool replaceFile(const fs::path &from, const fs::path &to) { return rename(from.c_str(), to.c_str()) == 0; }
unsigned long processId() { return static_cast<unsigned long>(getpid()); }
// fs::status follows links, so a link is judged by what it leads to. A path that does not exist is
// not special: it will become an ordinary new file.
bool specialFile(const fs::path &path)
{
    std::error_code ec;
    auto status = fs::status(path, ec);
    return fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}
#endif

// Writes the text to an open descriptor and closes it; false with errno.
bool writeAndClose(int fd, std::string_view text)
{
    bool ok = writeAll(fd, text.data(), text.size());
    int saved = errno;
    if (closeFile(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}

// A bare name has no parent: "report.json" gives ".", while "out/report.json" gives "out". Without
// this the folder tests would be asked about an empty path.
std::string folderOf(const fs::path &path)
{
    fs::path parent = path.parent_path();
    return parent.empty() ? "." : pathText(parent);
}

}  // namespace

bool checkOutputPath(const std::string &path, std::string &error)
{
    std::error_code ec;
    if (path.empty()) {
        error = "cannot write \"\": the file name is empty";
        return false;
    }
    fs::path target = filePath(path);
    if (fs::is_directory(target, ec)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    std::string folder = folderOf(target);
    if (!fs::is_directory(filePath(folder), ec)) {
        error = "cannot write " + path + ": " +
                (fs::exists(filePath(folder), ec) ? "" + folder + " is not a folder"
                                                  : "the folder " + folder + " does not exist");
        return false;
    }
    // This comes before the permission test because the folder of a device need not be writable:
    // an ordinary user may write to /dev/null but not create files in /dev.
    if (specialFile(target))
        return true;  // a device or a pipe: written in place
#ifndef _WIN32
    if (access(folder.c_str(), W_OK) != 0) {
        error = "cannot write " + path + ": " + systemError(errno) + " (in " + folder + ")";
        return false;
    }
#endif
    return true;
}

// After the path tests there are two ways: a special file is written directly, any other goes
// through a temporary file, its close and replaceFile. The target is not touched until the last of
// these, so an earlier failure leaves it as it was.
bool writeWholeFile(const std::string &path, std::string_view text, std::string &error)
{
    std::error_code ec;
    fs::path target = filePath(path);
    if (path.empty()) {
        error = "cannot write \"\": the file name is empty";
        return false;
    }
    if (fs::is_directory(target, ec)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    // A link is followed, so that the file it names is the one replaced.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        // Resolving the link also puts the temporary file in the real file's folder. rename cannot
        // cross file systems, so a temporary file beside the link could fail to replace a target
        // elsewhere.
        fs::path resolved = fs::canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    if (specialFile(target)) {
        // /dev/null, /dev/stdout, a pipe: nothing to replace.
        int fd = openForWriting(target, false);
        if (fd < 0 || !writeAndClose(fd, text)) {
            error = "cannot write " + path + ": " + systemError(errno);
            return false;
        }
        return true;
    }
    // The process id tells programs apart and the counter tells calls within one apart, also from
    // several threads. For "out/report.json" in process 4711 the first name is
    // "out/.report.json.4711-0.tmp".
    static std::atomic<unsigned> counter{0};
    fs::path temporary =
        target.parent_path() / filePath("." + pathText(target.filename()) + "." + std::to_string(processId()) + "-" +
                                        std::to_string(counter++) + ".tmp");
    // Registered before the file is created, so that there is no moment when it exists
    // unregistered.
    cleanup::addPath(pathText(temporary));
    int fd = openForWriting(temporary, true);
    bool ok = fd >= 0 && writeAndClose(fd, text);
    // errno is saved here because the removal and string work below may change it before the
    // message is built.
    int saved = errno;
    if (ok && !replaceFile(temporary, target)) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        fs::remove(temporary, ec);
        error = "cannot write " + path + ": " + systemError(saved);
        if (fd < 0)
            error += " (in " + folderOf(target) + ")";
    }
    // Unregistered last, when the temporary name is gone either by the rename or by the removal.
    cleanup::dropPath(pathText(temporary));
    return ok;
}

// Writes real bytes instead of asking for the free space, so that a quota or a permission shows up
// as well. The whole block is held in memory, so `bytes` should stay modest; with 0 only the
// creation of a file is tested.
bool checkFolderTakes(const std::string &folder, std::size_t bytes, std::string &error)
{
    fs::path probe = filePath(folder) / (".layoutsim-probe-" + std::to_string(processId()));
    cleanup::addPath(pathText(probe));
    int fd = openForWriting(probe, false);
    std::string block(bytes, '\0');
    bool ok = fd >= 0 && writeAndClose(fd, block);
    int saved = errno;
    std::error_code ec;
    fs::remove(probe, ec);
    cleanup::dropPath(pathText(probe));
    if (!ok)
        error = folder + ": " + systemError(saved);
    return ok;
}

// The put area covers the whole buffer with no spare byte, because overflow empties it before
// storing its character. `size` must therefore be at least 1.
DescriptorBuffer::DescriptorBuffer(int fd, std::size_t size) : fd_(fd), buffer_(new char[size]), size_(size)
{
    setp(buffer_.get(), buffer_.get() + size_);
}

// A failure in this last flush can no longer be asked for, so whoever needs to know flushes first
// and then looks at failed(). The descriptor stays open.
DescriptorBuffer::~DescriptorBuffer() { sync(); }

bool DescriptorBuffer::send(const char *data, std::size_t n)
{
    if (failed_)
        return false;
    if (!writeAll(fd_, data, n)) {
        failed_ = true;
        error_ = systemError(errno);
        return false;
    }
    return true;
}

// The buffered bytes must go out first, since both ways of copying below write past the buffer and
// would otherwise overtake them.
bool DescriptorBuffer::copyFrom(int from)
{
    if (sync() != 0)
        return false;
#ifndef _WIN32
    // A report of a million items is some hundred megabytes: sendfile copies
    // it in the kernel, which takes about half the time of read and write.
    for (bool first = true;; first = false) {
        // With a null offset sendfile reads from the file position of `from` and advances it, so
        // repeated calls continue where the last one stopped, and the fallback loop starts at the
        // right byte.
        ssize_t n = sendfile(fd_, from, nullptr, std::size_t{1} << 30);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (first && (errno == EINVAL || errno == ENOSYS))
            break;  // a descriptor sendfile does not write to: copy below
        // sendfile does not pass through send(), so the lasting failure is recorded by hand.
        failed_ = true;
        error_ = systemError(errno);
        return false;
    }
#endif
    std::unique_ptr<char[]> chunk(new char[std::size_t{1} << 20]);
    for (;;) {
#ifdef _WIN32
        int n = _read(from, chunk.get(), 1u << 20);
#else
        ssize_t n = read(from, chunk.get(), std::size_t{1} << 20);
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!send(chunk.get(), static_cast<std::size_t>(n)))
            return false;
    }
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c)
{
    if (sync() != 0)
        return traits_type::eof();
    // An end-of-file argument asks for a flush only, with no character to store; not_eof then
    // turns it into a value that does not read as failure.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

// With a 65536-byte buffer holding 60000, a text of 10000 does not fit in the 5536 left: the
// buffer is flushed and the text, being under half its size, is buffered. One of 40000 is sent
// directly after the flush, which saves a copy and keeps the order.
std::streamsize DescriptorBuffer::xsputn(const char *s, std::streamsize n)
{
    auto size = static_cast<std::size_t>(n);
    if (size <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(size));
        return n;
    }
    if (sync() != 0)
        return 0;
    if (size < size_ / 2) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(size));
        return n;
    }
    return send(s, size) ? n : 0;
}

int DescriptorBuffer::sync()
{
    std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    // Only the pointers are reset; the bytes stay in place for send() below. The buffer thus
    // counts as empty even when sending fails, and the lost bytes are not tried again.
    setp(buffer_.get(), buffer_.get() + size_);
    // An earlier failure is still reported when nothing is pending, so a later flush cannot appear
    // to succeed.
    if (n == 0)
        return failed_ ? -1 : 0;
    return send(pbase(), n) ? 0 : -1;
}

}  // namespace sim
