// Child processes of the bench: `validate` runs each case in one, `run`,
// `show` and `list` run the module in one. Starting a child, handing it
// pipes and files, waiting for it with a limit, and saying how it ended.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::process {

// A file or pipe of the operating system: a descriptor natively, a HANDLE
// on Windows. The bench's own are never inherited by a child unless passed.
#ifdef _WIN32
using Handle = void *;
#else
using Handle = int;
#endif
Handle noHandle();
void closeHandle(Handle &h);  // and sets it to noHandle()

// A pipe: what is written to `write` is read from `read`.
bool makePipe(Handle &read, Handle &write, std::string &error);
// A pipe whose `read` end a child is handed (Launch::pass): reading it
// waits until something comes or the writer closes it.
bool makeInputPipe(Handle &read, Handle &write, std::string &error);
// Writes all of `text`; false on an error, also when the reader has gone
// (which ends no one with SIGPIPE).
bool writeAll(Handle h, std::string_view text);
// How a child names a handle it was passed as Launch::pass[index]: text for
// its command line, and back; passedHandle gives noHandle() for text that
// names none.
std::string passedHandleText(Handle h, std::size_t index);
Handle passedHandle(const std::string &text);
// A new file in the temporary folder for reading and writing, without a
// name left behind: it goes when the last handle on it closes.
Handle temporaryFile(std::string &error);
// A file opened for writing (created or emptied), for a child's output.
Handle createFile(const std::string &path, std::string &error);

// Reads what `h` holds now, without waiting; 0 when nothing is there or at
// its end (`ended`).
std::size_t readNow(Handle h, char *buffer, std::size_t size, bool &ended);
// Reads from the start of a file (a temporary file the child wrote).
bool rewind(Handle h);
std::size_t readSome(Handle h, char *buffer, std::size_t size);  // 0 at the end or on an error

struct Launch {
    std::string program;
    std::vector<std::string> args;  // after the program's name
    // The child runs this program's own command line as it was given (for
    // the sandbox: the same command again, read the same way); `program`
    // and `args` are then not used.
    bool ownCommandLine = false;
    // The child's standard streams; noHandle(): the null device.
    Handle input = noHandle(), output = noHandle(), errors = noHandle();
    // Handed on: natively as descriptors 3, 4, ... in this order; on Windows
    // inherited with their values.
    std::vector<Handle> pass;
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child's
};

struct Exit {
    bool signalled = false;  // natively: ended by the signal `code`
    unsigned code = 0;       // the exit code; on Windows also an exception's code
};

// "SIGSEGV (segmentation fault)", "signal 37"
std::string signalName(int signal);
// A Windows exception as it ends a process, or empty when `code` is none:
// "exception 0xC0000005 (access violation)".
std::string exceptionName(unsigned code);
// "was killed by SIGSEGV (segmentation fault)", "was ended by exception
// 0xC0000005 (access violation)", "exited with code 3".
std::string exitText(const Exit &e);

class Child {
public:
    Child() = default;
    ~Child();  // a child still running is ended
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // False, with `error`, when it cannot be started.
    bool start(const Launch &launch, std::string &error);
    // Waits until it ends, at most `seconds` (negative: no limit); true
    // when it ended.
    bool wait(double seconds);
    // Waits at most `seconds` until one of `pipes` holds something or is at
    // its end, or the child ends.
    void waitForOutput(const std::vector<Handle> &pipes, double seconds);
    void kill();  // ends it at once and waits for it
    bool running() const { return running_; }
    const Exit &exit() const { return exit_; }

private:
    bool running_ = false;
    Exit exit_;
#ifdef _WIN32
    void *process_ = nullptr;
#else
    int pid_ = -1;
#endif
};

// The running program's own file.
std::string programPath();

}  // namespace sim::process
