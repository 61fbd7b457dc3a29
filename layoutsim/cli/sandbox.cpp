// `run`, `show` and `list` run the module in a child process: the same
// command line again, in a process that the module can crash, abort, end
// or hang without taking layoutsim with it. The parent hands the child
//
//   - a temporary file for the report, copied to standard output once the
//     child has ended by itself (with --json only then: the document is
//     whole, or in its place one that names the failure);
//   - a pipe for the child's own messages, one record a line: the call
//     into the module it is making, its error lines, the temporary files
//     it makes, its exit code;
//   - a pipe as its standard output and error, which only the module
//     writes to: each line goes on to standard error, marked as the
//     module's.
//
// The parent keeps the time limit on each call the child names, and
// decides the exit code: the child's own, or one that says how it ended.
#include <charconv>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <set>
#include <string>

#include "cli.h"
#include "layoutsim/json_writer.h"
#include "layoutsim/cleanup.h"
#include "layoutsim/output_file.h"
#include "layoutsim/process.h"
#include "layoutsim/text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

namespace process = sim::process;

// The child's handles, in the environment: "REPORT MESSAGES".
constexpr const char *kChildVariable = "LAYOUTSIM_SANDBOX";
// How each line of the module's output is marked on standard error.
constexpr const char *kModuleMark = "[module] ";

// ---- the records of the message pipe -------------------------------------------

std::string record(char kind, const std::string &payload)
{
    std::string line(1, kind);
    line += ' ';
    for (char c : payload) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    return line + "\n";
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i] == 'n' ? '\n' : text[i];
            continue;
        }
        out += text[i];
    }
    return out;
}

// Record kinds.
constexpr char kCall = 'c';   // a call into the module: what
constexpr char kBack = 'b';   // it returned
constexpr char kLine = 'l';   // an error line to print
constexpr char kTemp = 't';   // a temporary file made
constexpr char kGone = 'g';   // ... and gone (renamed into place or removed)
constexpr char kAbort = 'a';  // the module called abort (Windows: there is no signal to see)
constexpr char kCrash = 'x';  // an exception ended the child (Windows): its code
constexpr char kExit = 'e';   // the exit code the child chose

// ---- the child's side ---------------------------------------------------------

int g_messages = -1;  // the child's descriptor of the message pipe

void send(char kind, const std::string &payload)
{
    std::string line = record(kind, payload);
    sim::writeAll(g_messages, line.data(), line.size());
}

class ReportedCalls : public ModuleCalls {
public:
    void calling(const std::string &what) override { send(kCall, what); }
    void returned() override { send(kBack, ""); }
};

#ifdef _WIN32
// A crash ends the child at once with the exception's code, without a
// dialog box or a debugger: the parent says what happened.
LONG WINAPI endChildOnException(EXCEPTION_POINTERS *info)
{
    DWORD code = info->ExceptionRecord->ExceptionCode;
    send(kCrash, std::to_string(code));
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

void onAbort(int)
{
    send(kAbort, "");
    TerminateProcess(GetCurrentProcess(), 3);
}
#endif

int runAsChild(const char *channels, const std::function<int(std::ostream &, ModuleCalls &)> &body)
{
    long long report = -1, messages = -1;
    const char *end = channels + std::strlen(channels);
    auto first = std::from_chars(channels, end, report);
    if (first.ec != std::errc() || first.ptr == end || *first.ptr != ' ' ||
        std::from_chars(first.ptr + 1, end, messages).ec != std::errc())
        return kExitUsage;
#ifdef _WIN32
    _putenv_s(kChildVariable, "");
    int reportFd = _open_osfhandle(static_cast<intptr_t>(report), _O_BINARY | _O_WRONLY);
    g_messages = _open_osfhandle(static_cast<intptr_t>(messages), _O_BINARY | _O_WRONLY);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endChildOnException);
    signal(SIGABRT, onAbort);
#else
    unsetenv(kChildVariable);
    int reportFd = static_cast<int>(report);
    g_messages = static_cast<int>(messages);
    // Ends with its parent, however the parent ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // The module's own output reaches the parent as it is written.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    setErrorSink([](const std::string &what) { send(kLine, what); });
    sim::cleanup::observePaths([](bool added, const std::string &path) { send(added ? kTemp : kGone, path); });
    sim::DescriptorBuffer buffer(reportFd, std::size_t{1} << 18);
    std::ostream out(&buffer);
    ReportedCalls calls;
    int code = body(out, calls);
    out.flush();
    if (buffer.failed()) {
        error("cannot write the report to a temporary file: " + buffer.error() +
              " (TMPDIR names the folder; --in-process needs none)");
        code = kExitUsage;
    }
    send(kExit, std::to_string(code));
    return code;
}

// ---- the parent's side --------------------------------------------------------

struct ChildState {
    std::string pending;  // a message line not yet ended
    std::string calling;  // the call the child is in, empty between calls
    std::chrono::steady_clock::time_point deadline;
    std::vector<std::string> lines;
    std::set<std::string> temps;
    bool aborted = false;
    unsigned crash = 0;
    int exitCode = -1;
};

void takeRecord(const std::string &line, ChildState &s, double timeout)
{
    if (line.size() < 2)
        return;
    std::string payload = unescape(line.substr(2));
    switch (line[0]) {
    case kCall:
        s.calling = payload;
        s.deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(timeout));
        break;
    case kBack: s.calling.clear(); break;
    case kLine: s.lines.push_back(payload); break;
    case kTemp:
        s.temps.insert(payload);
        sim::cleanup::addPath(payload);
        break;
    case kGone:
        s.temps.erase(payload);
        sim::cleanup::dropPath(payload);
        break;
    case kAbort: s.aborted = true; break;
    case kCrash: s.crash = static_cast<unsigned>(std::strtoul(payload.c_str(), nullptr, 10)); break;
    case kExit: s.exitCode = static_cast<int>(std::strtol(payload.c_str(), nullptr, 10)); break;
    default: break;
    }
}

// The module's output, a line at a time, marked, on standard error.
class ModuleOutput {
public:
    void take(const char *data, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] == '\n' || line_.size() >= std::size_t{64} * 1024) {
                emit();
                if (data[i] == '\n')
                    continue;
            }
            line_ += data[i];
        }
    }
    void end()
    {
        if (!line_.empty())
            emit();
    }

private:
    void emit()
    {
        if (!line_.empty() && line_.back() == '\r')
            line_.pop_back();
        std::cerr << kModuleMark << sim::shortened(sim::escapeBytes(line_, sim::Keep::Utf8), sim::kErrorLineMax)
                  << '\n';
        std::cerr.flush();
        line_.clear();
    }
    std::string line_;
};

// Reads what the pipes hold now; false once both are at their end.
bool drain(process::Handle messages, process::Handle output, bool ended[2], ChildState &state, ModuleOutput &module,
           double timeout)
{
    char buffer[65536];
    for (int which = 0; which < 2; ++which) {
        process::Handle h = which == 0 ? messages : output;
        while (!ended[which]) {
            std::size_t n = process::readNow(h, buffer, sizeof buffer, ended[which]);
            if (n == 0)
                break;
            if (which == 1) {
                module.take(buffer, n);
                continue;
            }
            state.pending.append(buffer, n);
            for (std::size_t at; (at = state.pending.find('\n')) != std::string::npos;) {
                takeRecord(state.pending.substr(0, at), state, timeout);
                state.pending.erase(0, at + 1);
            }
        }
    }
    return !(ended[0] && ended[1]);
}

// The report as the child wrote it, onto standard output.
void copyReport(process::Handle report)
{
    process::rewind(report);
    std::cout.flush();
#ifdef _WIN32
    // Through the run time's standard output, which writes its line ends
    // as the report in-process does.
    static char buffer[1 << 20];
    for (std::size_t n; (n = process::readSome(report, buffer, sizeof buffer)) > 0;)
        std::cout.write(buffer, static_cast<std::streamsize>(n));
    std::cout.flush();
#else
    standardOutput().copyFrom(report);
#endif
}

std::string handleText(process::Handle h, int index)
{
#ifdef _WIN32
    (void)index;
    return std::to_string(reinterpret_cast<std::intptr_t>(h));
#else
    (void)h;
    return std::to_string(3 + index);  // where the child finds the handles passed
#endif
}

int supervise(const ModuleCommand &command)
{
    std::string why;
    process::Handle report = process::temporaryFile(why);
    if (report == process::noHandle()) {
        error("cannot make a temporary file for the report: " + why + " (--in-process needs none)");
        return kExitUsage;
    }
    process::Handle messagesRead, messagesWrite, outputRead, outputWrite;
    if (!process::makePipe(messagesRead, messagesWrite, why) || !process::makePipe(outputRead, outputWrite, why)) {
        error(why);
        return kExitUsage;
    }
    process::Launch launch;
    launch.ownCommandLine = true;
#ifndef _WIN32
    // The command's own standard input, as in-process: a scene or a script
    // read from /dev/stdin is the child's to read (with the null device
    // there, a piped scene read as empty, "not valid JSON" at 1:1).
    launch.input = STDIN_FILENO;
#endif
    launch.output = launch.errors = outputWrite;
    launch.pass = {report, messagesWrite};
    launch.environment = {{kChildVariable, handleText(report, 0) + " " + handleText(messagesWrite, 1)}};
    process::Child child;
    bool started = child.start(launch, why);
    process::closeHandle(messagesWrite);
    process::closeHandle(outputWrite);
    if (!started) {
        error("cannot start the child process that runs the module: " + why + " (--in-process runs it in layoutsim)");
        return kExitUsage;
    }

    ChildState state;
    ModuleOutput module;
    bool ended[2] = {false, false};
    bool hung = false;
    const double timeout = command.timeout;
    while (drain(messagesRead, outputRead, ended, state, module, timeout)) {
        double wait = -1;
        if (!state.calling.empty()) {
            wait = std::chrono::duration<double>(state.deadline - std::chrono::steady_clock::now()).count();
            if (wait <= 0) {
                hung = true;
                child.kill();
                drain(messagesRead, outputRead, ended, state, module, timeout);
                break;
            }
        }
        std::vector<process::Handle> open;
        if (!ended[0])
            open.push_back(messagesRead);
        if (!ended[1])
            open.push_back(outputRead);
        child.waitForOutput(open, wait);
    }
    child.wait(-1);
    module.end();
    process::closeHandle(messagesRead);
    process::closeHandle(outputRead);
    // What a child ended hard left behind.
    for (const auto &path : state.temps) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        sim::cleanup::dropPath(path);
    }

    const process::Exit &e = child.exit();
    const bool chose = !hung && state.exitCode >= 0 && !e.signalled && e.code == static_cast<unsigned>(state.exitCode);
    // A document is whole or not there; a text report keeps the reports of
    // the calls that returned.
    if (chose || !command.json)
        copyReport(report);
    process::closeHandle(report);
    for (const auto &line : state.lines)
        error(line);
    if (chose)
        return state.exitCode;
    const std::string in = state.calling.empty() ? "outside its calls" : "in " + state.calling;
    // The one line, and with --json a document that says the same, so that
    // standard output is valid JSON whatever the module did.
    auto failed = [&](int code, const std::string &line) {
        error(line);
        if (command.json) {
            std::string doc = "{\n  \"error\": ";
            sim::appendJsonString(doc, sim::errorLine(line));
            doc += ",\n  \"exitCode\": " + std::to_string(code) + "\n}\n";
            std::cout << doc;
        }
        return code;
    };
    if (hung) {
        const std::string limit = sim::shortDecimal(timeout);
        return failed(kExitHung, state.calling + " did not return within " + limit + " s (--timeout " + limit + ")");
    }
#ifdef _WIN32
    const bool aborted = state.aborted;
    const std::string crash = process::exceptionName(state.crash ? state.crash : e.code);
#else
    const bool aborted = state.aborted || (e.signalled && e.code == SIGABRT);
    const std::string crash = e.signalled ? process::signalName(static_cast<int>(e.code)) : "";
#endif
    if (aborted)
        return failed(kExitAborted, "the module aborted " + in);
    if (!crash.empty())
        return failed(kExitCrashed, "the module crashed " + in + ": " + crash);
    return failed(kExitEnded, "the module ended the process " + in + " (exit code " + std::to_string(e.code) + ")" +
                                  (state.exitCode >= 0 ? " after layoutsim had finished" : ""));
}

}  // namespace

int runModuleCommand(const ModuleCommand &command,
                     const std::function<int(std::ostream &report, ModuleCalls &calls)> &body)
{
    if (const char *channels = std::getenv(kChildVariable); channels && *channels)
        return runAsChild(channels, body);
    if (command.inProcess) {
        Watchdog watchdog(command.timeout);
        return finishOutput(body(std::cout, watchdog));
    }
    return finishOutput(supervise(command));
}

void addInProcessOption(CLI::App *command, bool &inProcess)
{
    command->add_flag("--in-process", inProcess,
                      "Run the module in layoutsim itself, not in a child process: for a debugger. A crash of the "
                      "module then ends layoutsim");
}

}  // namespace cli
