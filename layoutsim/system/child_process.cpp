// Child processes: posix_spawn natively, CreateProcess on Windows. Every
// handle the bench opens is kept from children (close-on-exec natively, not
// inheritable on Windows); a child gets exactly the ones it is handed, so
// that children started at the same time never hold each other's files.
#include "layoutsim/process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "layoutsim/cleanup.h"
#include "layoutsim/files.h"
#include "layoutsim/output_file.h"
#include "layoutsim/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. Child::start reads the array to build the child's
// environment.
extern char **environ;
#endif

namespace sim::process {

// Falls through to the bare number for a signal not in the switch. On Windows the switch is
// compiled out, so the number is all there is.
std::string signalName(int signal)
{
#ifndef _WIN32
    switch (signal) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGTRAP: return "SIGTRAP (trap)";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGPIPE: return "SIGPIPE (broken pipe)";
    case SIGSYS: return "SIGSYS (bad system call)";
    default: break;
    }
#endif
    return "signal " + std::to_string(signal);
}

// An empty result means the code looks like an ordinary exit code, and exitText relies on that to
// choose its wording. A known code gets its name as well; another code from 0xC0000000 up, such as
// 0xC0000135, is still called an exception but without a name.
std::string exceptionName(unsigned code)
{
    struct Known {
        unsigned code;
        const char *name;
    };
    static constexpr Known kKnown[] = {
        {0xC0000005u, "access violation"},
        {0xC000001Du, "illegal instruction"},
        {0xC0000094u, "integer division by zero"},
        {0xC0000095u, "integer overflow"},
        {0xC00000FDu, "stack overflow"},
        {0xC0000409u, "stack buffer overrun"},
        {0xC0000096u, "privileged instruction"},
        {0xC0000006u, "in-page error"},
        {0xC000008Cu, "array bounds exceeded"},
        {0xC000008Eu, "floating-point division by zero"},
        {0x80000003u, "breakpoint"},
        {0xC0000374u, "heap corruption"},
    };
    for (const auto &k : kKnown)
        if (k.code == code)
            return "exception " + hexWord(code) + " (" + k.name + ")";
    // Windows status codes of error severity have the top two bits set, so they start at
    // 0xC0000000. The breakpoint code 0x80000003 lies below this and is recognised through the
    // table alone.
    if (code >= 0xC0000000u)
        return "exception " + hexWord(code);
    return "";
}

// Words that follow a program's name in a message. On Linux {true, 11} gives "was killed by
// SIGSEGV (segmentation fault)", and {false, 3} gives "exited with code 3". Windows has no signals
// here: Child::wait leaves signalled false there, and a crash is told from the code itself.
std::string exitText(const Exit &e)
{
    if (e.signalled)
        return "was killed by " + signalName(static_cast<int>(e.code));
#ifdef _WIN32
    std::string exception = exceptionName(e.code);
    if (!exception.empty())
        return "was ended by " + exception;
#endif
    return "exited with code " + std::to_string(e.code);
}

#ifdef _WIN32

namespace {

// Paths and command lines are UTF-8 inside; the system takes UTF-16.
std::wstring wide(const std::string &text) { return wideText(text); }

// Call it straight after the failure: another system call in between can replace the error that
// GetLastError returns.
std::string lastError(const char *what)
{
    return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

// Quotes one argument so that the usual Windows argument parsing gives it back unchanged.
// Backslashes are literal there unless a double quote follows them, so they are counted and
// written out once the next character is known. An empty argument is quoted too, or it would
// vanish from the line.
std::string windowsQuote(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Doubled backslashes stand for themselves and the extra one escapes the quote: one
        // backslash before a quote becomes three, then the quote.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}


// Every child is in one job that ends them all when this program ends,
// however it ends (a console's signal that cannot be caught, a kill).
HANDLE childJob()
{
    // Made on the first call and held open from then on. The system closes the handle as this
    // process ends, and that closing is what ends the children. It is null if the job could not be
    // made, and Child::start then goes on without one.
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (j)
            SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return j;
    }();
    return job;
}

}  // namespace

Handle noHandle() { return INVALID_HANDLE_VALUE; }

// Both null and INVALID_HANDLE_VALUE count as no handle. The variable is reset, so closing it a
// second time does nothing.
void closeHandle(Handle &h)
{
    if (h != INVALID_HANDLE_VALUE && h != nullptr)
        CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

bool makePipe(Handle &read, Handle &write, std::string &error)
{
    // FALSE keeps both ends from children. Child::start turns inheritance on just for the handles
    // a launch names, and just while that child starts.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    if (!CreatePipe(&read, &write, &sa, 1 << 16)) {
        error = lastError("CreatePipe");
        read = write = INVALID_HANDLE_VALUE;
        return false;
    }
    return true;
}

// An anonymous pipe's reads wait already.
bool makeInputPipe(Handle &read, Handle &write, std::string &error) { return makePipe(read, write, error); }

bool writeAll(Handle h, std::string_view text)
{
    while (!text.empty()) {
        DWORD put = 0;
        // WriteFile counts in 32 bits, so a long text goes in pieces of at most 1 GiB. It may also
        // take less than it was offered; the loop drops what was written and goes on with the
        // rest.
        if (!WriteFile(h, text.data(), static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30)), &put, nullptr))
            return false;
        text.remove_prefix(put);
    }
    return true;
}

// A handle inherited keeps its value in the child.
std::string passedHandleText(Handle h, std::size_t) { return std::to_string(reinterpret_cast<std::intptr_t>(h)); }

// Reads back what passedHandleText wrote. The whole text must be a positive number: "12x" stops
// the parse before the end and is refused, as are an empty text and one too large for the type.
Handle passedHandle(const std::string &text)
{
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value <= 0)
        return INVALID_HANDLE_VALUE;
    return reinterpret_cast<Handle>(static_cast<std::intptr_t>(value));
}

Handle temporaryFile(std::string &error)
{
    wchar_t folder[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) {
        error = lastError("GetTempPath");
        return INVALID_HANDLE_VALUE;
    }
    wchar_t name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameW picks an unused name and creates an empty file to
    // claim it. That is why the open below uses CREATE_ALWAYS, and why a failed open has to delete
    // the file.
    if (!GetTempFileNameW(folder, L"lsm", 0, name)) {
        error = "cannot make a temporary file in " + std::string(folder, folder + n) + " (error " +
                std::to_string(GetLastError()) + ")";
        return INVALID_HANDLE_VALUE;
    }
    // The system deletes the file when its last handle is closed, so no caller has to remove it,
    // even if the program is killed.
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = lastError("CreateFile of a temporary file");
        DeleteFileW(name);
    }
    return h;
}

Handle createFile(const std::string &path, std::string &error)
{
    // Sharing is fully open, so others may read, write, rename or delete the file while it is
    // being written. An existing file is emptied.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        error = path + ": " + lastError("CreateFile");
    return h;
}

// Takes what is in the pipe without waiting. A return of 0 has two meanings: with ended untouched
// there is nothing yet, with ended set the pipe is finished.
std::size_t readNow(Handle h, char *buffer, std::size_t size, bool &ended)
{
    DWORD available = 0;
    // ReadFile would block on an empty pipe, so the pipe is peeked first. The peek fails once the
    // writing side is closed and the pipe is drained, which is taken as the end.
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
        ended = true;
        return 0;
    }
    if (available == 0)
        return 0;
    DWORD got = 0;
    // Asks for no more than was seen to be there. With available at 300 and size at 4096, it reads
    // 300 bytes.
    if (!ReadFile(h, buffer, static_cast<DWORD>(std::min<std::size_t>(size, available)), &got, nullptr)) {
        ended = true;
        return 0;
    }
    return got;
}

bool rewind(Handle h) { return SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER; }

// Reads with waiting, unlike readNow. The end of the data and an error both give 0, so a caller
// cannot tell them apart.
std::size_t readSome(Handle h, char *buffer, std::size_t size)
{
    DWORD got = 0;
    if (!ReadFile(h, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &got, nullptr))
        return 0;
    return got;
}

// Prepares the command line and the handle list first, then does everything that touches
// process-wide state under the start lock. The child is created suspended, so it is in the job and
// registered for cleanup before it runs.
bool Child::start(const Launch &launch, std::string &error)
{
    std::wstring application, line;
    if (launch.ownCommandLine) {
        wchar_t self[32768];
        DWORD n = GetModuleFileNameW(nullptr, self, 32768);
        application.assign(self, n);
        // The line is handed on as it stands, without parsing and quoting it again, so the child
        // sees the very same arguments.
        line = GetCommandLineW();
    } else {
        application = wide(launch.program);
        std::string text = windowsQuote(launch.program);
        for (const auto &a : launch.args)
            text += " " + windowsQuote(a);
        line = wide(text);
    }
    // CreateProcessW may write into the command line it is given, so it gets a mutable copy ending
    // in a zero.
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A stream the launch leaves out goes to NUL, so the child has something valid to read from or
    // write to.
    auto orNull = [&](Handle h) { return h == INVALID_HANDLE_VALUE ? null : h; };
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = orNull(launch.input);
    si.StartupInfo.hStdOutput = orNull(launch.output);
    si.StartupInfo.hStdError = orNull(launch.errors);
    std::vector<HANDLE> inherited = {si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput, si.StartupInfo.hStdError};
    inherited.insert(inherited.end(), launch.pass.begin(), launch.pass.end());
    // Output and errors are often one handle, and several streams may share NUL. The list is
    // sorted and made unique so that no handle stands in it twice.
    std::sort(inherited.begin(), inherited.end());
    inherited.erase(std::unique(inherited.begin(), inherited.end()), inherited.end());
    inherited.erase(std::remove(inherited.begin(), inherited.end(), INVALID_HANDLE_VALUE), inherited.end());

    // Only the handles listed are inherited, though each must be
    // inheritable while the child starts.
    SIZE_T size = 0;
    // This first call is expected to fail: it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    bool listed = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                            inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    // The list holds a pointer to the data of inherited, so that vector must stay unchanged until
    // the process has been created.
    si.lpAttributeList = listed ? list : nullptr;

    PROCESS_INFORMATION pi{};
    BOOL ok;
    DWORD code = 0;
    {
        // One start at a time: another must see neither the environment
        // changes nor the handles made inheritable.
        std::lock_guard<std::mutex> hold(cleanup::startLock());
        // NUL is passed over here and below, as it was opened inheritable and is closed at the end
        // of this function.
        for (HANDLE h : inherited)
            if (h != null)
                SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        for (const auto &[name, value] : launch.environment)
            SetEnvironmentVariableA(name.c_str(), value.c_str());
        // No console: a child talks through the handles above only. A console
        // of its own (CREATE_NO_WINDOW) costs Wine a console host process each.
        // Under load, Wine now and then fails a start with an internal error
        // (1359) before the child exists: it is tried again a few times.
        for (int attempt = 0;; ++attempt) {
            ok = CreateProcessW(application.c_str(), buffer.data(), nullptr, nullptr, TRUE,
                                DETACHED_PROCESS | CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                nullptr, nullptr, &si.StartupInfo, &pi);
            // Kept at once, since the environment and handle calls below may change the last error
            // before the message is made.
            code = GetLastError();
            if (ok || code != ERROR_INTERNAL_ERROR || attempt == 4)
                break;
            // Waits 20, 40, 60 and 80 ms after the first four tries. The fifth, attempt 4, is the
            // last, so a start that keeps failing costs 200 ms of waiting.
            Sleep(20 * (attempt + 1));
        }
        for (const auto &[name, value] : launch.environment)
            SetEnvironmentVariableA(name.c_str(), nullptr);
        // Inheritance is turned off again whether or not the start worked, before the lock is let
        // go, so the next child does not pick these handles up.
        for (HANDLE h : inherited)
            if (h != null)
                SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
        if (ok) {
            // In the job before it runs a single instruction: a child must
            // not outlive this program, however it ends.
            if (HANDLE job = childJob())
                AssignProcessToJobObject(job, pi.hProcess);
            cleanup::addChild(pi.hProcess);
            ResumeThread(pi.hThread);
        }
    }
    if (listed)
        DeleteProcThreadAttributeList(list);
    if (null != INVALID_HANDLE_VALUE)
        CloseHandle(null);
    if (!ok) {
        error = "CreateProcess failed with error " + std::to_string(code);
        return false;
    }
    CloseHandle(pi.hThread);
    // The process handle belongs to this object from here on. A successful wait closes it, also
    // when reached through kill or the destructor.
    process_ = pi.hProcess;
    running_ = true;
    return true;
}

// Returns true once the child has ended, with its result in exit_, and false if the time ran out
// first. Negative seconds wait without limit. A child already waited for, or not started, gives
// true at once.
bool Child::wait(double seconds)
{
    if (!running_)
        return true;
    // INFINITE is 4294967295. The cap of 4.0e9 ms, about 46 days, keeps a long finite wait below
    // it and within a DWORD.
    DWORD ms = seconds < 0 ? INFINITE : static_cast<DWORD>(std::min(seconds * 1000, 4.0e9));
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    exit_ = {false, static_cast<unsigned>(code)};
    running_ = false;
    // Taken off the cleanup list before the handle is closed. The other way round, a stop in
    // between would act on a handle that is no longer valid.
    cleanup::removeChild(process_);
    CloseHandle(process_);
    process_ = nullptr;
    return true;
}

void Child::waitForOutput(const std::vector<Handle> &pipes, double seconds)
{
    // Negative seconds become 1e9, over thirty years, which stands in for no limit.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds < 0 ? 1e9 : seconds);
    for (;;) {
        for (Handle h : pipes) {
            DWORD available = 0;
            // A failed peek counts as something to see, because the caller's next readNow then
            // reports the end of that pipe.
            if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) || available > 0)
                return;
        }
        double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        // A pipe has no event to wait on: look again every few milliseconds,
        // at once when the child ends.
        if (running_ &&
            WaitForSingleObject(process_, static_cast<DWORD>(std::min(left * 1000 + 1, 5.0))) == WAIT_OBJECT_0)
            return;
        // Without a running child there is no process to wait on, so this plain pause keeps the
        // loop from spinning.
        if (!running_)
            Sleep(5);
    }
}

void Child::kill()
{
    if (!running_)
        return;
    // TerminateProcess returns before the process is gone. The wait that follows sees it out,
    // records the exit code 1 and closes the handle.
    TerminateProcess(process_, 1);
    wait(-1);
}

Child::~Child() { kill(); }

std::string programPath() { return programFile(); }

#else

Handle noHandle() { return -1; }

// The variable is reset to -1 so that a second call cannot close a descriptor that has since been
// given the same number.
void closeHandle(Handle &h)
{
    if (h >= 0)
        close(h);
    h = -1;
}

bool makeInputPipe(Handle &read, Handle &write, std::string &error)
{
    int fds[2];
    // O_CLOEXEC is set in the same call that makes the pipe. With a separate fcntl, a child
    // started by another thread in between would get both ends.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        read = write = -1;
        return false;
    }
    read = fds[0];
    write = fds[1];
    return true;
}

bool makePipe(Handle &read, Handle &write, std::string &error)
{
    // Only the reading end is made non-blocking. The writing end, usually the child's output,
    // still waits when the pipe is full, as programs expect.
    if (!makeInputPipe(read, write, error))
        return false;
    fcntl(read, F_SETFL, fcntl(read, F_GETFL) | O_NONBLOCK);  // readNow never waits
    return true;
}

bool writeAll(Handle h, std::string_view text)
{
    // A reader that has gone would end this whole program with SIGPIPE:
    // held back in this thread while it writes, and taken if it came.
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    // The qualified name is needed: this function hides the outer writeAll, which does the
    // writing.
    const bool written = sim::writeAll(h, text.data(), text.size());
    if (!written && errno == EPIPE) {
        timespec now{0, 0};
        // A zero timeout takes the pending SIGPIPE without waiting for one. Left pending, it would
        // be delivered as soon as the old mask is restored.
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written;
}

// Launch::pass puts the handles at 3, 4, ... in the child.
std::string passedHandleText(Handle, std::size_t index) { return std::to_string(3 + index); }

// Reads back what passedHandleText wrote. Values below 3 are refused, since 0 to 2 are the
// standard streams and passed handles start after them.
Handle passedHandle(const std::string &text)
{
    int value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 3)
        return -1;
    return value;
}

Handle temporaryFile(std::string &error)
{
    const char *dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as not set.
    std::string folder = dir && *dir ? dir : "/tmp";
    std::string name = folder + "/layoutsim-XXXXXX";
    // mkostemp replaces the six X in place, so it needs the writable buffer, and name afterwards
    // holds the real path for the unlink.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot make a temporary file in " + folder + ": " + std::strerror(errno);
        return -1;
    }
    // The name goes at once, while the file lives on until its last descriptor is closed. Nothing
    // is left to remove, however the program ends.
    unlink(name.c_str());
    return fd;
}

Handle createFile(const std::string &path, std::string &error)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        error = path + ": " + std::strerror(errno);
    return fd;
}

// Needs a non-blocking descriptor, as makePipe gives for its reading end; on a blocking one it
// would wait. A return of 0 with ended untouched means nothing is there yet, and an error other
// than EAGAIN is taken as the end.
std::size_t readNow(Handle h, char *buffer, std::size_t size, bool &ended)
{
    for (;;) {
        ssize_t n = read(h, buffer, size);
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n == 0) {
            ended = true;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            ended = true;
        return 0;
    }
}

bool rewind(Handle h) { return lseek(h, 0, SEEK_SET) == 0; }

// An interrupted read is tried again. The end of the data and any other error both give 0.
std::size_t readSome(Handle h, char *buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = read(h, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

// Builds the arguments, the environment and the list of descriptor moves, then spawns and
// registers the child under the start lock. The moves run in the child, so this process's own
// streams are not disturbed.
bool Child::start(const Launch &launch, std::string &error)
{
    std::vector<std::string> all;
    std::string program = launch.program;
    if (launch.ownCommandLine) {
        // The arguments exactly as this program got them.
        program = programPath();
        int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
        std::string text;
        char chunk[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        if (fd >= 0)
            close(fd);
        // The kernel ends each argument with a zero byte, so the text is cut at those. Empty
        // arguments survive: a, zero, zero, b, zero gives "a", "" and "b".
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\0', at);
            if (end == std::string::npos)
                end = text.size();
            all.push_back(text.substr(at, end - at));
            at = end + 1;
        }
    } else {
        all.push_back(launch.program);
        all.insert(all.end(), launch.args.begin(), launch.args.end());
    }
    // These pointers lead into the strings of all, which must not be changed or grown until the
    // spawn is done. The same holds for envp and envText.
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envText;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The "=" is part of the comparison, so replacing PATH leaves an entry such as PATHEXT
        // alone. Replaced entries are left out here and added with their new value below.
        for (const auto &[name, value] : launch.environment)
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced)
            envText.push_back(entry);
    }
    for (const auto &[name, value] : launch.environment)
        envText.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (auto &e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Each handle goes to its place from a copy above every place, so that
    // no move overwrites a handle still to be moved.
    std::vector<int> copies;
    // With input 1 and output 0, moving 1 to 0 directly would lose the old 0. Copied to, say, 100
    // and 101 first, both arrive. The copies are close-on-exec and dup2 clears that flag on its
    // target, so the child's program sees the places but not the copies.
    auto copy = [&](int fd) {
        int c = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 100) : -1;
        if (c >= 0)
            copies.push_back(c);
        return c;
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int streams[3] = {launch.input, launch.output, launch.errors};
    // A stream without a handle is opened on /dev/null in the child, for reading as input and for
    // writing otherwise. Left alone, the child would share this program's own stream.
    for (int i = 0; i < 3; ++i) {
        int c = copy(streams[i]);
        if (c >= 0)
            posix_spawn_file_actions_adddup2(&actions, c, i);
        else
            posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // pass[0] lands at 3 and pass[1] at 4, the numbers that passedHandleText tells the child.
    for (std::size_t i = 0; i < launch.pass.size(); ++i) {
        int c = copy(launch.pass[i]);
        if (c >= 0)
            posix_spawn_file_actions_adddup2(&actions, c, static_cast<int>(3 + i));
    }
    // The child starts with the signals as a program normally does: this
    // one blocks them for its own signal thread.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // A signal ignored here would stay ignored in the child, and clearing the mask does not change
    // that. These are therefore set back to their default action as well.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // Covers the spawn and addChild together. The stop on a signal takes this lock first, so it
    // cannot fall between them and miss a child that is running but not yet listed.
    std::unique_lock<std::mutex> hold(cleanup::startLock());
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (rc == 0)
        cleanup::addChild(pid);
    hold.unlock();
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own duplicates by now. These are closed after a failed start too, or every
    // launch would leak descriptors.
    for (int c : copies)
        close(c);
    if (rc != 0) {
        // posix_spawn returns its error number rather than setting errno, hence rc here.
        error = std::string("posix_spawn failed: ") + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    running_ = true;
    return true;
}

// Returns true once the child has ended and exit_ is filled, false when the time ran out. Negative
// seconds block in waitpid; otherwise the child is polled, at least once even for 0 seconds.
bool Child::wait(double seconds)
{
    if (!running_)
        return true;
    auto start = std::chrono::steady_clock::now();
    long pause = 100000;  // ns, growing to 5 ms
    int status = 0;
    for (;;) {
        pid_t got = waitpid(pid_, &status, seconds < 0 ? 0 : WNOHANG);
        if (got == pid_)
            break;
        if (got < 0 && errno != EINTR) {
            status = 0;
            break;
        }
        if (got == 0) {
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
                return false;
            timespec ts{0, pause};
            nanosleep(&ts, nullptr);
            // Sleeps 0.1, 0.2, 0.4 ms and so on up to 5 ms, so a short-lived child is noticed
            // quickly and a long one costs little.
            pause = std::min(pause * 2, 5000000L);
        }
    }
    if (WIFSIGNALED(status))
        exit_ = {true, static_cast<unsigned>(WTERMSIG(status))};
    else
        exit_ = {false, static_cast<unsigned>(WEXITSTATUS(status))};
    running_ = false;
    // Once reaped, the number may be given to another process, so it is taken off the cleanup list
    // and forgotten here.
    cleanup::removeChild(pid_);
    pid_ = -1;
    return true;
}

// Returns when a pipe has data or its writers are gone, as poll reports a hang-up unasked, or when
// the time is up. It does not say which; readNow on each pipe tells.
void Child::waitForOutput(const std::vector<Handle> &pipes, double seconds)
{
    std::vector<pollfd> fds;
    for (int fd : pipes)
        fds.push_back({fd, POLLIN, 0});
    // The added 1 keeps a short wait from being cut to 0 and turning into a busy loop: 0.0004 s
    // gives 1.4, so 1 ms. The cap of 2.0e9 stays within an int.
    int ms = seconds < 0 ? -1 : static_cast<int>(std::min(seconds * 1000 + 1, 2.0e9));
    poll(fds.data(), fds.size(), ms);
}

void Child::kill()
{
    if (!running_)
        return;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait without limit comes to an end. It also reaps the
    // child, which would otherwise stay as a zombie.
    wait(-1);
}

// A child still running does not outlive its object: destroying it kills the child and waits for
// it.
Child::~Child() { kill(); }

std::string programPath()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no ending zero, so the length it returns is used. A failure gives an empty
    // path.
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

#endif

}  // namespace sim::process
