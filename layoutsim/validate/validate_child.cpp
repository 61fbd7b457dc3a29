// The cases of a run in child processes, each case with a time limit: a
// crash or a hang of the module is reported as such and the run goes on.
// A child runs several cases one after the other (a process start costs
// most of a case under Wine); a case that crashes or hangs there is run
// again in a child of its own where that is needed to report it as one
// would. The workers take the cases in plan order.
//
// A case's time limit counts from when its child says it is ready, just
// before it loads the module: the start of a process of the bench (a
// second or more under Wine on a busy machine) is not the module's time,
// and counted in it made cases that pass time out.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "layoutsim/files.h"
#include "layoutsim/cleanup.h"
#include "layoutsim/output_file.h"
#include "layoutsim/process.h"
#include "layoutsim/text.h"
#include "validate_internal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace sim::validate {

namespace {

std::string lastLines(const std::string &file, std::size_t most)
{
    std::ifstream in(filePath(file), std::ios::binary);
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

struct CaseRun {
    bool started = false;
    bool timedOut = false;
    process::Exit exit;
    std::string error;
    bool late = false;   // not started: it did not say "ready" in time
    double seconds = 0;  // from its child's "ready"
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How long a child of the bench may take to start and say "ready": a bound
// for a machine that cannot start one at all, not a measure of the module.
constexpr double kReadyLimit = 60;

enum class Ready { Yes, Ended, Late };

// Waits at most `seconds` for the line "ready" on `pipe`; what comes after
// it stays in `pending`.
Ready waitForReady(process::Child &child, process::Handle pipe, std::string &pending, bool &ended, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        char buffer[4096];
        for (std::size_t n; !ended && (n = process::readNow(pipe, buffer, sizeof buffer, ended)) > 0;)
            pending.append(buffer, n);
        std::size_t at = pending.find('\n');
        if (at != std::string::npos) {
            bool ready = pending.compare(0, at, "ready") == 0;
            pending.erase(0, at + 1);
            return ready ? Ready::Yes : Ready::Ended;
        }
        if (ended)
            return Ready::Ended;
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return Ready::Late;
        child.waitForOutput({pipe}, left);
    }
}

std::string lateText() { return "its process did not start within " + shortDecimal(kReadyLimit) + " s"; }

// What every child of a run is told: the module, the seed, the scenes, and
// where a failing run is kept.
std::vector<std::string> childOptions(const Options &options, bool saving)
{
    std::vector<std::string> args = {
        "--module", options.module, "--seed", std::to_string(options.seed), "--cases", std::to_string(options.scenes)};
    if (saving && !options.saveFailures.empty()) {
        args.push_back("--save-failures");
        args.push_back(options.saveFailures);
    }
    return args;
}

// One case's child, its standard output and errors to `outputFile`.
CaseRun runCaseChild(const std::string &program, std::vector<std::string> args, double timeout,
                     const std::string &outputFile)
{
    CaseRun r;
    process::Handle output = process::createFile(outputFile, r.error);
    if (output == process::noHandle())
        return r;
    process::Handle readyRead = process::noHandle(), readyWrite = process::noHandle();
    if (!process::makePipe(readyRead, readyWrite, r.error)) {
        process::closeHandle(output);
        return r;
    }
    args.push_back("--ready");
    args.push_back(process::passedHandleText(readyWrite, 0));
    process::Launch launch;
    launch.program = program;
    launch.args = std::move(args);
    launch.output = launch.errors = output;
    launch.pass = {readyWrite};
    process::Child child;
    r.started = child.start(launch, r.error);
    process::closeHandle(output);
    process::closeHandle(readyWrite);
    if (r.started) {
        std::string pending;
        bool ended = false;
        Ready ready = waitForReady(child, readyRead, pending, ended, kReadyLimit);
        auto start = std::chrono::steady_clock::now();
        if (ready == Ready::Late) {
            child.kill();
            r.started = false;
            r.late = true;
            r.error = lateText();
        } else if (!child.wait(timeout)) {
            r.timedOut = true;
            child.kill();
        }
        r.seconds = secondsSince(start);
        r.exit = child.exit();
    }
    process::closeHandle(readyRead);
    return r;
}

// The outcome of a case from how its child ended (`e`), what it reported
// (`o`, when `have`) and the last lines it wrote (`output`).
Outcome judge(const CaseRun &e, bool have, Outcome o, const std::string &output, const Options &options)
{
    if (!e.started) {
        o = Outcome{};
        o.status = Status::Crashed;
        o.actual = "the case could not be started: " + e.error;
    } else if (e.timedOut) {
        o = Outcome{};
        o.status = Status::TimedOut;
        o.actual = "did not finish within " + shortDecimal(options.timeout) + " s" +
                   (output.empty() ? "" : "; output: " + output);
    } else if (!have) {
        o = Outcome{};
        o.status = Status::Crashed;
        o.actual =
            "the case " + process::exitText(e.exit) + " before it reported" + (output.empty() ? "" : ": " + output);
    } else if (e.exit.code != 0 || e.exit.signalled) {
        Status was = o.status;
        o.status = Status::Crashed;
        o.actual = std::string("the case ") + (was == Status::Passed ? "passed" : statusName(was)) + ", then " +
                   process::exitText(e.exit) + " as it ended" + (output.empty() ? "" : ": " + output) +
                   (o.actual.empty() ? "" : "; " + o.actual);
    }
    return o;
}

// A case alone in a child process of its own, `PROGRAM validate --case ID`.
Outcome childOutcome(const Case &c, const Options &options, const std::string &program, const std::string &dir,
                     int index)
{
    std::string resultFile = dir + "/case-" + std::to_string(index) + ".json";
    std::string outputFile = dir + "/case-" + std::to_string(index) + ".out";
    std::vector<std::string> args = {"validate", "--case", c.id(), "--case-out", resultFile};
    for (auto &a : childOptions(options, !c.subject.empty()))
        args.push_back(std::move(a));
    // A launch can fail for reasons of the machine, not the module: under
    // Wine a child that dies while it is still being set up reports a failed
    // CreateProcess. The case never ran then, so it is tried again a few times.
    CaseRun e;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(250 << attempt));
        e = runCaseChild(program, args, options.timeout, outputFile);
        if (e.started || e.late)
            break;
    }
    Outcome o;
    bool have = false;
    {
        std::ifstream in(filePath(resultFile), std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            have = outcomeFromJson(text.str(), o);
        }
    }
    std::string output = lastLines(outputFile, 6);
    std::error_code ignored;
    std::filesystem::remove(filePath(resultFile), ignored);
    std::filesystem::remove(filePath(outputFile), ignored);
    o = judge(e, have, std::move(o), output, options);
    o.seconds = e.seconds;
    return o;
}

// A child that runs cases one after the other, `PROGRAM validate --batch-in
// H --batch-out H`: it says "ready" on the second handle, then reads each
// case's id from the first and answers with the case's outcome on the
// second, a line each. A line "resident" before an outcome says that the
// module stayed loaded after the case: the child then takes no more, since
// the next case would not find a fresh module.
class BatchChild {
public:
    enum class Got { Outcome, Ended, TimedOut };

    ~BatchChild() { close(); }

    bool start(const std::string &program, const Options &options, const std::string &outputFile, std::string &error)
    {
        close();
        output_ = outputFile;
        process::Handle feedRead = process::noHandle(), resultsWrite = process::noHandle();
        process::Handle output = process::createFile(outputFile, error);
        bool made = output != process::noHandle() && process::makeInputPipe(feedRead, feed_, error) &&
                    process::makePipe(results_, resultsWrite, error);
        bool started = false;
        if (made) {
            process::Launch launch;
            launch.program = program;
            launch.args = {"validate", "--batch-in", process::passedHandleText(feedRead, 0), "--batch-out",
                           process::passedHandleText(resultsWrite, 1)};
            for (auto &a : childOptions(options, true))
                launch.args.push_back(std::move(a));
            launch.output = launch.errors = output;
            launch.pass = {feedRead, resultsWrite};
            started = child_.start(launch, error);
        }
        process::closeHandle(output);
        process::closeHandle(feedRead);
        process::closeHandle(resultsWrite);
        resident_ = ended_ = garbled_ = false;
        pending_.clear();
        if (started) {
            Ready ready = waitForReady(child_, results_, pending_, ended_, kReadyLimit);
            if (ready != Ready::Yes) {
                started = false;
                error = ready == Ready::Late ? lateText() : "it ended as it started";
            }
        }
        if (!started)
            close();
        return started;
    }

    // Sends the case and waits at most `seconds` for its outcome.
    Got run(const Case &c, double seconds, Outcome &o)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        process::writeAll(feed_, c.id() + "\n");  // a child that is gone shows as the end of its answers
        for (;;) {
            char buffer[4096];
            for (std::size_t n; !ended_ && (n = process::readNow(results_, buffer, sizeof buffer, ended_)) > 0;)
                pending_.append(buffer, n);
            for (std::size_t at; (at = pending_.find('\n')) != std::string::npos;) {
                std::string line = pending_.substr(0, at);
                pending_.erase(0, at + 1);
                if (line == "resident")
                    resident_ = true;
                else if (outcomeFromJson(line, o))
                    return Got::Outcome;
                else {
                    garbled_ = true;  // no answer of a child of ours: it is ended
                    return Got::Ended;
                }
            }
            if (ended_) {
                // It has closed its answers: it has ended, or is ending.
                double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
                return child_.wait(std::max(left, 0.0)) ? Got::Ended : Got::TimedOut;
            }
            double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return Got::TimedOut;
            child_.waitForOutput({results_}, left);
        }
    }

    // Whether the child said that it takes no more cases.
    bool resident() const { return resident_; }
    // Whether it answered with something that is no outcome.
    bool garbled() const { return garbled_; }

    // Ends the child at once; how it ended, and the last lines it wrote.
    CaseRun stop(bool timedOut, std::string &output)
    {
        CaseRun e;
        e.started = true;
        e.timedOut = timedOut;
        if (timedOut || garbled_)
            child_.kill();
        else
            child_.wait(-1);  // its answers have ended, and so has it
        e.exit = child_.exit();
        close();
        output = lastLines(output_, 6);
        removeOutput();
        return e;
    }

    // No more cases: true when it then ends by itself, within `seconds`,
    // with code 0.
    bool finish(double seconds)
    {
        process::closeHandle(feed_);
        bool ended = child_.wait(seconds);
        if (!ended)
            child_.kill();
        const process::Exit &e = child_.exit();
        close();
        removeOutput();
        return ended && !e.signalled && e.code == 0;
    }

private:
    void close()
    {
        child_.kill();
        process::closeHandle(feed_);
        process::closeHandle(results_);
    }
    void removeOutput()
    {
        std::error_code ignored;
        std::filesystem::remove(filePath(output_), ignored);
    }

    process::Child child_;
    process::Handle feed_ = process::noHandle(), results_ = process::noHandle();
    std::string output_, pending_;
    bool ended_ = false, resident_ = false, garbled_ = false;
};

// One worker of a run: takes cases with `take` until there are none, runs
// them in batch children of up to Options::casesPerProcess cases, and hands
// each outcome to `finish` once it is final (with one case a process, each
// case alone as `PROGRAM validate --case ID`). An outcome is final when its
// child has ended by itself with code 0, or has been ended by a later case's
// own crash or hang. Every case is reported as a child of its own would
// report it:
// - a case that crashes or hangs first in its child is judged as such;
// - one that crashes or hangs after others is run again alone, and that run
//   is its outcome; when it does not fail alone in the same way, the fault
//   may have come from the cases before it in the child, which are then run
//   again alone as well;
// - when a child fails as it ends (a crash, another exit code, no end within
//   the time limit), each of its cases is run again alone.
void runWorker(const std::function<bool(std::size_t &)> &take, const std::function<void(std::size_t, Outcome)> &finish,
               const std::vector<Case> &cases, const Options &options, const std::string &program,
               const std::string &dir, int slot)
{
    struct Held {
        std::size_t index;
        Outcome outcome;
    };
    std::vector<Held> held;  // reported by the running child, not yet final
    auto alone = [&](std::size_t i) { return childOutcome(cases[i], options, program, dir, static_cast<int>(i)); };
    auto settle = [&](bool keep) {
        for (auto &h : held)
            finish(h.index, keep ? std::move(h.outcome) : alone(h.index));
        held.clear();
    };
    BatchChild child;
    bool alive = false;
    int sent = 0, children = 0;
    auto end = [&] {
        if (alive)
            settle(child.finish(options.timeout));
        alive = false;
    };
    for (std::size_t i; take(i);) {
        if (options.casesPerProcess <= 1) {
            finish(i, alone(i));
            continue;
        }
        if (!alive) {
            std::string error;
            std::string output = dir + "/batch-" + std::to_string(slot) + "-" + std::to_string(children++) + ".out";
            alive = child.start(program, options, output, error);
            sent = 0;
            if (!alive) {
                finish(i, alone(i));  // which tries its start again
                continue;
            }
        }
        auto start = std::chrono::steady_clock::now();
        Outcome o;
        BatchChild::Got got = child.run(cases[i], options.timeout, o);
        ++sent;
        if (got == BatchChild::Got::Outcome) {
            o.seconds = secondsSince(start);
            held.push_back({i, std::move(o)});
            if (sent >= options.casesPerProcess || child.resident())
                end();
            continue;
        }
        std::string output;
        CaseRun e = child.stop(got == BatchChild::Got::TimedOut, output);
        alive = false;
        if (sent == 1 && !child.garbled()) {
            // The child's first case: its child was as good as its own.
            Outcome judged = judge(e, false, Outcome{}, output, options);
            judged.seconds = secondsSince(start);
            finish(i, std::move(judged));
            continue;
        }
        Outcome lone = alone(i);
        settle(lone.status == (e.timedOut ? Status::TimedOut : Status::Crashed));
        finish(i, std::move(lone));
    }
    end();
}

// The checks that say whether the module loads at all.
bool loadCheck(const Case &c) { return c.subject.empty() && (c.code == "V-LOAD" || c.code == "V-DESC"); }

}  // namespace

std::vector<Result> runAll(const Options &options, const std::string &program, const std::string &dir,
                           const std::function<void(const Result &)> &done,
                           const std::function<void(std::size_t, std::size_t)> &progress)
{
    const std::vector<Case> planned = plan(options);
    // The load checks the plan leaves out run as well, unreported, after it.
    std::vector<Case> cases = planned;
    for (const char *code : {"V-LOAD", "V-DESC"})
        if (std::none_of(planned.begin(), planned.end(), [&](const Case &c) { return c.id() == code; }))
            cases.push_back({code, ""});
    std::vector<std::size_t> first, rest;
    for (std::size_t i = 0; i < cases.size(); ++i)
        (loadCheck(cases[i]) ? first : rest).push_back(i);

    std::vector<Result> results(cases.size());
    std::vector<char> finished(cases.size(), 0);
    std::size_t finishedPlanned = 0;
    std::mutex lock;
    std::condition_variable ready;
    auto finish = [&](std::size_t i, Outcome o) {
        std::lock_guard<std::mutex> hold(lock);
        results[i] = {cases[i], std::move(o), ""};
        finished[i] = 1;
        finishedPlanned += i < planned.size() ? 1 : 0;
        ready.notify_all();
    };
    // Workers take the cases in order, each into its batch children.
    auto runCases = [&](const std::vector<std::size_t> &which) {
        std::size_t next = 0;
        std::mutex take;
        auto takeNext = [&](std::size_t &i) {
            std::lock_guard<std::mutex> hold(take);
            if (next == which.size())
                return false;
            i = which[next++];
            return true;
        };
        const int jobs = std::max(1, std::min(options.jobs, static_cast<int>(which.size())));
        std::vector<std::thread> workers;
        for (int j = 0; j < jobs; ++j)
            workers.emplace_back([&, j] { runWorker(takeNext, finish, cases, options, program, dir, j); });
        for (auto &w : workers)
            w.join();
    };
    std::thread runner([&] {
        runCases(first);
        // A module that does not load would fail or hang every other case
        // in the same way: skip them, as a child would on a wrong descriptor.
        std::string blocked;
        for (std::size_t i : first)
            if (blocked.empty() && results[i].outcome.status != Status::Passed)
                blocked = "the module does not load: " + cases[i].code + " " + statusName(results[i].outcome.status) +
                          (results[i].outcome.actual.empty() ? "" : " (" + results[i].outcome.actual + ")");
        if (blocked.empty()) {
            runCases(rest);
            return;
        }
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
        counted = finishedPlanned;
        hold.unlock();
        if (progress)
            progress(counted, planned.size());
        hold.lock();
    };
    while (reported < planned.size()) {
        ready.wait(hold, [&] { return finished[reported] != 0 || finishedPlanned != counted; });
        showCount();
        while (reported < planned.size() && finished[reported]) {
            showCount();
            Result r = results[reported++];
            hold.unlock();
            std::error_code ec;
            if (!r.c.subject.empty() && !options.saveFailures.empty()) {
                std::string folder = savedFolder(options, r.c);
                if (r.outcome.status == Status::Passed || r.outcome.status == Status::Skipped)
                    std::filesystem::remove_all(filePath(folder), ec);
                else if (std::filesystem::exists(filePath(folder) / kSavedScene, ec))
                    r.saved = folder;
            }
            if (done)
                done(r);
            hold.lock();
            results[reported - 1].saved = r.saved;
        }
    }
    hold.unlock();
    runner.join();
    results.resize(planned.size());
    return results;
}

namespace {

bool processRunning(unsigned long pid)
{
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED;
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// The folders of runs whose program is gone: one that was ended outright
// (SIGKILL; SIGTERM under Wine, which a Windows program never sees) could
// not remove its own. A run writes files into its folder all the time, so
// one untouched for a minute whose process is not there (or is one of
// another system sharing the folder) is no live run's.
void removeAbandonedFolders(const std::filesystem::path &base)
{
    std::error_code ec;
    const auto stale = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const auto &entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string prefix = "vendrix-validate-";
        if (name.rfind(prefix, 0) != 0 || !entry.is_directory(ec))
            continue;
        unsigned long pid = std::strtoul(name.c_str() + prefix.size(), nullptr, 10);
        auto touched = std::filesystem::last_write_time(entry.path(), ec);
        if (pid != 0 && !ec && touched < stale && !processRunning(pid))
            std::filesystem::remove_all(entry.path(), ec);
    }
}

}  // namespace

std::string makeRunFolder(std::string &error)
{
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        error = "no temporary folder: " + ec.message();
        return "";
    }
#ifdef _WIN32
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    removeAbandonedFolders(base);
    for (int n = 0; n < 100; ++n) {
        std::filesystem::path dir = base / ("vendrix-validate-" + std::to_string(pid) + "-" + std::to_string(n));
        if (!std::filesystem::create_directory(dir, ec)) {
            if (ec) {
                error = "cannot make a folder in " + base.string() + ": " + ec.message();
                return "";
            }
            continue;  // there already
        }
        cleanup::addPath(dir.string());
        // Each case writes its outcome and output there: a full disk would
        // otherwise read as cases that crashed without a word.
        if (!checkFolderTakes(dir.string(), std::size_t{256} * 1024, error)) {
            removeRunFolder(dir.string());
            error = "cannot write temporary files in " + error + " (TMPDIR names the folder to use)";
            return "";
        }
        return dir.string();
    }
    error = "cannot make a folder in " + base.string() + ": 100 names taken";
    return "";
}

void removeRunFolder(const std::string &folder)
{
    cleanup::removeWhenFree(folder);
    cleanup::dropPath(folder);
}

std::string programPath() { return process::programPath(); }

bool moduleStillLoaded(const std::string &path)
{
#ifdef _WIN32
    // A bare name is looked for as LoadLibrary found it, by name; a path
    // in full, as the loader keeps it.
    std::wstring name = wideText(path);
    if (path.find_first_of("/\\:") != std::string::npos) {
        wchar_t full[32768];
        DWORD n = GetFullPathNameW(name.c_str(), 32768, full, nullptr);
        if (n == 0 || n >= 32768)
            return false;
        name.assign(full, n);
    }
    return GetModuleHandleW(name.c_str()) != nullptr;
#else
    // As the loader opened it (openModuleFile); the system finds a file
    // already loaded by its identity, whatever the path that names it.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void *h = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
#endif
}

}  // namespace sim::validate
