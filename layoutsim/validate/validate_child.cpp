// Each case of a run in a child process of its own, `PROGRAM validate --case
// ID`, with a time limit: a crash or a hang of the module is reported as
// such and the run goes on. The workers take the cases in plan order.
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
};

// One case's child, its standard output and errors to `outputFile`.
CaseRun runCaseChild(const std::string &program, const std::vector<std::string> &args, double timeout,
                     const std::string &outputFile)
{
    CaseRun r;
    process::Handle output = process::createFile(outputFile, r.error);
    if (output == process::noHandle())
        return r;
    process::Launch launch;
    launch.program = program;
    launch.args = args;
    launch.output = launch.errors = output;
    process::Child child;
    r.started = child.start(launch, r.error);
    process::closeHandle(output);
    if (!r.started)
        return r;
    if (!child.wait(timeout)) {
        r.timedOut = true;
        child.kill();
    }
    r.exit = child.exit();
    return r;
}

Outcome childOutcome(const Case &c, const Options &options, const std::string &program, const std::string &dir,
                     int index)
{
    std::string resultFile = dir + "/case-" + std::to_string(index) + ".json";
    std::string outputFile = dir + "/case-" + std::to_string(index) + ".out";
    std::vector<std::string> args = {"validate",
                                     "--case",
                                     c.id(),
                                     "--case-out",
                                     resultFile,
                                     "--module",
                                     options.module,
                                     "--seed",
                                     std::to_string(options.seed),
                                     "--cases",
                                     std::to_string(options.scenes)};
    if (!options.saveFailures.empty() && !c.subject.empty()) {
        args.push_back("--save-failures");
        args.push_back(options.saveFailures);
    }
    auto start = std::chrono::steady_clock::now();
    // A launch can fail for reasons of the machine, not the module: under
    // Wine a child that dies while it is still being set up reports a failed
    // CreateProcess. The case never ran then, so it is tried again a few times.
    CaseRun e;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(250 << attempt));
        e = runCaseChild(program, args, options.timeout, outputFile);
        if (e.started)
            break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    o.seconds = seconds;
    return o;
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

}  // namespace sim::validate
