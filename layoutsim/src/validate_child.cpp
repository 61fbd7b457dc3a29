// Each case of a run in a child process of its own, `PROGRAM validate --case
// ID`, with a time limit: a crash or a hang of the module is reported as
// such and the run goes on. The workers take the cases in plan order.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "layoutsim/text.h"
#include "validate_internal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// POSIX leaves it to the program to declare environ; it is handed to posix_spawn below so that a
// child sees the same environment as this process.
extern char **environ;
#endif

namespace sim::validate {

namespace {

// How one child process ended. started is set once the process exists, and until then no other
// flag is. A child killed for running too long on POSIX has both timedOut and signalled set, so
// readers must test timedOut first.
struct ChildExit {
    bool started = false;
    bool timedOut = false;
    bool signalled = false;
    int code = 0;  // exit code, or the signal
    std::string error;
};

#ifdef _WIN32

// Quotes one argument so that the usual Windows argument parsing in the child gives back the same
// text. Windows passes a single command line, not an array. An empty argument must become a pair
// of quotes or it would vanish and shift the ones after it.
std::string windowsQuote(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    // Backslashes are held back until the next character is known, since they are special only in
    // front of a quote. Before an ordinary character they are written as they were.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A quote inside the argument needs each backslash before it doubled and one more to
        // escape the quote itself: one backslash and a quote come out as three backslashes and a
        // quote.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes now stand before the closing quote, so they are doubled; otherwise an
    // argument such as a folder with a space and a final backslash would escape that quote and
    // swallow the next argument.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

ChildExit runChild(const std::string &program, const std::vector<std::string> &args, double timeout,
                   const std::string &outputFile)
{
    ChildExit e;
    std::string line = windowsQuote(program);
    for (const auto &a : args)
        line += " " + windowsQuote(a);
    // TRUE makes the two handles inheritable. Together with the TRUE passed to CreateProcessA,
    // this is what lets the child use them as its standard streams.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input;
    si.hStdOutput = output;
    si.hStdError = output;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes the command line as a writable, NUL-terminated buffer, hence the copy.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    // No console: the case talks through the files above only. A console of
    // its own (CREATE_NO_WINDOW) costs Wine a console host process per case.
    BOOL ok = CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                             nullptr, &si, &pi);
    // The child holds its own inherited copies by now, so the parent's are closed whether or not
    // the launch worked.
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (!ok) {
        e.error = "CreateProcess failed with error " + std::to_string(GetLastError());
        return e;
    }
    e.started = true;
    // The limit is in seconds and the call wants milliseconds: 2.5 becomes 2500.
    DWORD wait = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout * 1000));
    if (wait == WAIT_TIMEOUT) {
        e.timedOut = true;
        TerminateProcess(pi.hProcess, 1);
        // TerminateProcess only starts the end of the process. Waiting again makes sure that it is
        // gone before its exit code is read and its files are removed by the caller.
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    e.code = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return e;
}

#else

// Spawns the child with standard input from /dev/null and both output streams in outputFile, then
// polls until it ends or the limit passes. It fills the same ChildExit as the Windows variant, so
// childOutcome needs no platform cases.
ChildExit runChild(const std::string &program, const std::vector<std::string> &args, double timeout,
                   const std::string &outputFile)
{
    ChildExit e;
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    // argv only points into the strings of all, so all must stay alive and unchanged until the
    // spawn returns.
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added: stream 1 is opened first and then duplicated to 2.
    // Sharing one open file, and so one write position, keeps the two streams from overwriting
    // each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message is made from rc and not from
    // errno.
    if (rc != 0) {
        e.error = std::string("posix_spawn failed: ") + std::strerror(rc);
        return e;
    }
    e.started = true;
    auto start = std::chrono::steady_clock::now();
    long pause = 100000;  // ns, growing to 5 ms
    int status = 0;
    // waitpid has no time limit of its own, so it is polled without blocking. The sleeps run 0.1,
    // 0.2, 0.4, 0.8, 1.6 and 3.2 ms and then stay at 5 ms: short cases are noticed quickly and
    // long ones cost little. An interrupted call just goes round again.
    for (;;) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            break;
        if (got < 0 && errno != EINTR) {
            e.error = std::string("waitpid failed: ") + std::strerror(errno);
            return e;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout) {
            e.timedOut = true;
            kill(pid, SIGKILL);
            // The killed child still has to be reaped, or it would stay behind as a zombie. This
            // call blocks, but only until the kill takes effect.
            waitpid(pid, &status, 0);
            break;
        }
        timespec ts{0, pause};
        nanosleep(&ts, nullptr);
        pause = std::min(pause * 2, 5000000L);
    }
    if (WIFSIGNALED(status)) {
        e.signalled = true;
        e.code = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        e.code = WEXITSTATUS(status);
    }
    return e;
}

#endif

// Joins the last non-empty lines of a file into one line for a report. With 8 such lines and a
// limit of 6, the first two are dropped. A file that can't be opened gives an empty string, which
// callers take as no output.
std::string lastLines(const std::string &file, std::size_t most)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    std::vector<std::string> tail(lines.size() > most ? lines.end() - static_cast<long>(most) : lines.begin(),
                                  lines.end());
    std::string text;
    for (const auto &l : tail)
        text += (text.empty() ? "" : " | ") + l;
    return text;
}

std::string signalName(int sig)
{
#ifndef _WIN32
    // The names are looked up only off Windows, where not all of these constants exist. Other
    // signals get the general text below.
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGKILL: return "SIGKILL";
    default: break;
    }
#endif
    return "signal " + std::to_string(sig);
}

std::string exitText(const ChildExit &e)
{
    if (e.signalled)
        return "was killed by " + signalName(e.code) + " (signal " + std::to_string(e.code) + ")";
#ifdef _WIN32
    // Windows reports an unhandled exception as the exit code, such as 0xC0000005 for an access
    // violation. Stored in an int it is negative, so it is cast back before the comparison.
    if (static_cast<unsigned>(e.code) >= 0xC0000000u)
        return "was ended by exception " + hexNumber(static_cast<unsigned>(e.code));
#endif
    return "exited with code " + std::to_string(e.code);
}

// Runs one case in a child and turns what is left behind, the result file, the output and the way
// it ended, into an Outcome. The index makes the file names unique, so workers can share dir. It
// takes no lock and may run in several threads at once.
Outcome childOutcome(const Case &c, const Options &options, const std::string &program, const std::string &dir,
                     int index)
{
    std::string resultFile = dir + "/case-" + std::to_string(index) + ".json";
    std::string outputFile = dir + "/case-" + std::to_string(index) + ".out";
    std::vector<std::string> args = {"validate",       "--case",  c.id(),
                                     "--case-out",     resultFile, "--module",
                                     options.module,   "--seed",  std::to_string(options.seed),
                                     "--cases",        std::to_string(options.scenes)};
    if (!options.saveFailures.empty() && !c.subject.empty()) {
        args.push_back("--save-failures");
        args.push_back(options.saveFailures);
    }
    auto start = std::chrono::steady_clock::now();
    // A launch can fail for reasons of the machine, not the module: under
    // Wine a child that dies while it is still being set up reports a failed
    // CreateProcess. The case never ran then, so it is tried again a few times.
    ChildExit e;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The waits before the second, third and fourth attempt are 500, 1000 and 2000 ms. A child
        // that started is never tried again, even if it crashed or timed out.
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(250 << attempt));
        e = runChild(program, args, options.timeout, outputFile);
        if (e.started)
            break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Outcome o;
    bool have = false;
    {
        std::ifstream in(resultFile, std::ios::binary);
        if (in) {
            try {
                // A child that died while writing can leave a cut-off file. The parse error then
                // counts as no result, and the way the process ended decides the outcome.
                nlohmann::json j = nlohmann::json::parse(in);
                have = outcomeFromJson(j, o);
            } catch (const nlohmann::json::exception &) {
                have = false;
            }
        }
    }
    std::string output = lastLines(outputFile, 6);
    std::error_code ignored;
    std::filesystem::remove(resultFile, ignored);
    std::filesystem::remove(outputFile, ignored);
    // The order of these tests matters: a missing start or a timeout outranks whatever the result
    // file says, and outcomes built here begin from a fresh Outcome so that nothing half-read from
    // the file remains.
    if (!e.started) {
        o = Outcome{};
        o.status = Status::Crashed;
        o.actual = "the case could not be started: " + e.error;
    } else if (e.timedOut) {
        o = Outcome{};
        o.status = Status::TimedOut;
        o.actual = "did not finish within " + shortDecimal(options.timeout) + " s" + (output.empty() ? "" : "; output: " + output);
    } else if (!have) {
        o = Outcome{};
        o.status = Status::Crashed;
        o.actual = "the case " + exitText(e) + " before it reported" + (output.empty() ? "" : ": " + output);
    } else if (e.code != 0 || e.signalled) {
        // A result was reported but the process still ended badly, for instance while unloading.
        // The case counts as crashed, and the earlier status and text are kept in the message, as
        // in "the case passed, then exited with code 3 as it ended".
        Status was = o.status;
        o.status = Status::Crashed;
        o.actual = std::string("the case ") + (was == Status::Passed ? "passed" : statusName(was)) + ", then " +
                   exitText(e) + " as it ended" + (output.empty() ? "" : ": " + output) +
                   (o.actual.empty() ? "" : "; " + o.actual);
    }
    o.seconds = seconds;
    return o;
}

std::string tempFolder()
{
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        base = ".";
#ifdef _WIN32
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    for (int n = 0;; ++n) {
        // create_directory returns false for a folder that already exists, so a name left by an
        // earlier process with the same id is passed over and the next number is tried.
        std::filesystem::path dir = base / ("vendrix-validate-" + std::to_string(pid) + "-" + std::to_string(n));
        if (std::filesystem::create_directory(dir, ec))
            return dir.string();
        if (n > 100)
            return base.string();
    }
}

// The checks that say whether the module loads at all.
bool loadCheck(const Case &c) { return c.subject.empty() && (c.code == "V-LOAD" || c.code == "V-DESC"); }

} // namespace

// Runs the plan and returns its results in plan order. A runner thread starts the workers, while
// the calling thread waits and makes the done and progress calls itself, so these never overlap
// each other. Both are called without the lock, so a slow callback does not hold up the workers.
std::vector<Result> runAll(const Options &options, const std::string &program,
                           const std::function<void(const Result &)> &done,
                           const std::function<void(std::size_t, std::size_t)> &progress)
{
    const std::vector<Case> planned = plan(options);
    // The load checks the plan leaves out run as well, unreported, after it.
    std::vector<Case> cases = planned;
    // Added checks sit behind the plan, so an index below planned.size() is a planned case. The
    // counting and the final resize rely on this.
    for (const char *code : {"V-LOAD", "V-DESC"})
        if (std::none_of(planned.begin(), planned.end(), [&](const Case &c) { return c.id() == code; }))
            cases.push_back({code, ""});
    std::vector<std::size_t> first, rest;
    for (std::size_t i = 0; i < cases.size(); ++i)
        (loadCheck(cases[i]) ? first : rest).push_back(i);

    std::vector<Result> results(cases.size());
    std::vector<char> finished(cases.size(), 0);
    std::size_t finishedPlanned = 0;
    std::string dir = tempFolder();
    std::mutex lock;
    std::condition_variable ready;
    // The one place where a case becomes finished: result, flag and count change under the same
    // lock, so the reporting loop never sees a flag without its result. It takes the lock itself
    // and must not be called with it held.
    auto finish = [&](std::size_t i, Outcome o) {
        std::lock_guard<std::mutex> hold(lock);
        results[i] = {cases[i], std::move(o), ""};
        finished[i] = 1;
        finishedPlanned += i < planned.size() ? 1 : 0;
        ready.notify_all();
    };
    // Workers take the cases in order; each case is one child process.
    auto runCases = [&](const std::vector<std::size_t> &which) {
        std::size_t next = 0;
        std::mutex take;
        auto work = [&] {
            for (;;) {
                std::size_t i;
                {
                    std::lock_guard<std::mutex> hold(take);
                    if (next == which.size())
                        return;
                    i = which[next++];
                }
                finish(i, childOutcome(cases[i], options, program, dir, static_cast<int>(i)));
            }
        };
        // Never more threads than cases, and at least one: 8 jobs for 2 cases start 2 threads.
        // With no cases the single worker returns at once.
        const int jobs = std::max(1, std::min(options.jobs, static_cast<int>(which.size())));
        std::vector<std::thread> workers;
        for (int j = 0; j < jobs; ++j)
            workers.emplace_back(work);
        for (auto &w : workers)
            w.join();
    };
    std::thread runner([&] {
        runCases(first);
        // A module that does not load would fail or hang every other case
        // in the same way: skip them, as a child would on a wrong descriptor.
        std::string blocked;
        // The workers for these checks have been joined, so their outcomes are settled. Only the
        // first check that did not pass is named as the reason.
        for (std::size_t i : first)
            if (blocked.empty() && results[i].outcome.status != Status::Passed)
                blocked = "the module does not load: " + cases[i].code + " " + statusName(results[i].outcome.status) +
                          (results[i].outcome.actual.empty() ? "" : " (" + results[i].outcome.actual + ")");
        if (blocked.empty()) {
            runCases(rest);
            return;
        }
        // Skipped cases go through finish like the others; without that the reporting loop would
        // wait for them forever.
        for (std::size_t i : rest) {
            Outcome o;
            o.status = Status::Skipped;
            o.actual = blocked;
            finish(i, std::move(o));
        }
    });
    // Report in plan order as the cases finish. The count is shown whenever
    // it grows, and again before each case is reported if it grew meanwhile:
    // so "[N/N] cases done" always comes before the last case, however the
    // cases' ends fall.
    std::size_t reported = 0, counted = 0;
    std::unique_lock<std::mutex> hold(lock);
    auto showCount = [&] {
        if (finishedPlanned == counted)
            return;
        // The count is copied before the lock is released, as workers may raise finishedPlanned
        // during the callback.
        counted = finishedPlanned;
        hold.unlock();
        if (progress)
            progress(counted, planned.size());
        hold.lock();
    };
    while (reported < planned.size()) {
        // Wakes for a finished next case or for a grown count. If the third of five cases ends
        // first, progress shows 1 of 5 while nothing is reported until the first case is done.
        ready.wait(hold, [&] { return finished[reported] != 0 || finishedPlanned != counted; });
        showCount();
        while (reported < planned.size() && finished[reported]) {
            showCount();
            // A copy is taken under the lock, so the file work and the callback below can go on
            // without it.
            Result r = results[reported++];
            hold.unlock();
            std::error_code ec;
            if (!r.c.subject.empty() && !options.saveFailures.empty()) {
                std::string folder = savedFolder(options, r.c);
                // A passed or skipped case leaves no scene, so a folder from an earlier run is
                // removed. For other outcomes the folder is named only if the scene file is really
                // there, since a crashed or timed-out child may not have written it.
                if (r.outcome.status == Status::Passed || r.outcome.status == Status::Skipped)
                    std::filesystem::remove_all(folder, ec);
                else if (std::filesystem::exists(std::filesystem::path(folder) / kSavedScene, ec))
                    r.saved = folder;
            }
            if (done)
                done(r);
            hold.lock();
            results[reported - 1].saved = r.saved;
        }
    }
    // The lock must be released before the join: load checks outside the plan may still be
    // running, and they need it in finish. Holding it here would block both threads for good.
    hold.unlock();
    runner.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // Drops the load checks that were added to the plan.
    results.resize(planned.size());
    return results;
}

std::string programPath()
{
#ifdef _WIN32
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return std::string(buffer, n);
#else
    char buffer[4096];
    // readlink does not end the text with a NUL, so the string is built from the returned length.
    // A failure gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
#endif
}

} // namespace sim::validate
