// `layoutsim validate`: a conformance run of a module against this host.
// Each case runs as a child process, `layoutsim validate --case ID`, so that
// a crash or a hang is reported as such and the run goes on.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <thread>

#include "cli.h"
#include "layoutsim/files.h"
#include "layoutsim/json_writer.h"
#include "layoutsim/module_loader.h"
#include "layoutsim/output_file.h"
#include "layoutsim/process.h"
#include "layoutsim/text.h"
#include "layoutsim/validate.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

// Holds the options of both sides, the run that a user starts and the child processes it launches.
// runValidation picks the side from which of the child's fields are filled in.
struct ValidateOptions {
    sim::validate::Options run;
    // The option objects are kept because the values alone cannot tell an option left out from one
    // given as 0 or as an empty string.
    CLI::Option *seedOption = nullptr;
    CLI::Option *junitOption = nullptr, *saveOption = nullptr;
    bool json = false;
    bool quiet = false;
    std::string junit;
    bool listChecks = false;
    std::string caseId;             // the child's side: run this one case
    std::string caseOut;            // and write its outcome here
    std::string ready;              // a handle to say "ready" on once started
    std::string batchIn, batchOut;  // or run the cases whose ids come on the one handle, answering on the other
};

#ifdef _WIN32
// A crash in the child ends it with the exception code, without a dialog
// box or a debugger, so that the parent sees it at once.
LONG WINAPI endCaseOnException(EXCEPTION_POINTERS *info)
{
    DWORD code = info->ExceptionRecord->ExceptionCode;
    std::fprintf(stderr, "exception 0x%08lX at %p\n", static_cast<unsigned long>(code),
                 info->ExceptionRecord->ExceptionAddress);
    // TerminateProcess does not flush the C streams, so the message has to be pushed out first.
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), code);
    // Not reached once the process has ended itself; the filter's signature needs a value.
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// Has to run before the module is loaded, so that a crash while loading is covered as well.
void becomeChild()
{
#ifdef _WIN32
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endCaseOnException);
#else
    // Linux ties this signal to the thread that started the child, so that thread must live as
    // long as its child does.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a case ends with the run
#endif
}

// A child of a run that takes its cases one after the other: an id a line
// on one handle, each outcome a line on the other as soon as it is known,
// until the first handle ends. It stops after a case that left the module
// loaded (see BatchChild in validate_child.cpp).
int runChildBatch(const ValidateOptions &o)
{
    namespace process = sim::process;
    becomeChild();
    // Both handles are needed: ids come in on one and answers go out on the other, so one alone is
    // refused.
    const process::Handle in = process::passedHandle(o.batchIn), out = process::passedHandle(o.batchOut);
    if (in == process::noHandle() || out == process::noHandle()) {
        error("--batch-in, --batch-out: no handles passed by a run");
        return kExitUsage;
    }
    // Sent before any id is read, so the run can tell the time to start the process from the time
    // a case takes. If the write fails nobody is listening, and the child ends.
    if (!process::writeAll(out, "ready\n"))
        return kExitUsage;
    // Keeps what was read beyond the current line for the next round.
    std::string pending;
    for (;;) {
        std::size_t at;
        // A read need not match a line. If "A\nB\nC" arrives at once, A and then B are run from
        // the buffer, and C waits until its line end comes.
        while ((at = pending.find('\n')) == std::string::npos) {
            char buffer[4096];
            std::size_t n = process::readSome(in, buffer, sizeof buffer);
            // The end of the input is the normal way out. An id cut off before its line end is
            // dropped, not run.
            if (n == 0)
                return kExitOk;
            pending.append(buffer, n);
        }
        const std::string id = pending.substr(0, at);
        pending.erase(0, at + 1);
        sim::validate::Case c;
        // An unknown id ends the whole batch: no outcome is written for it, and the ids after it
        // are not run.
        if (!sim::validate::parseCaseId(id, c)) {
            error("no case '" + id + "'");
            return kExitUsage;
        }
        const sim::validate::Outcome outcome = sim::validate::runCase(c, o.run);
        // Asked after the case has finished, when the module should have been unloaded again.
        const bool resident = sim::validate::moduleStillLoaded(o.run.module);
        // The optional "resident" line comes before the outcome it belongs to, and both go out in
        // one write. The outcome's JSON must not contain a line break, since a line end closes
        // each answer.
        if (!process::writeAll(out, (resident ? "resident\n" : "") + sim::validate::outcomeJson(outcome) + "\n"))
            return kExitUsage;
        // The next case would start with the module's leftover state. Ids already read into
        // pending are left unanswered, so the run has to give them to another child.
        if (resident)
            return kExitOk;
    }
}

// Serves two callers. With --case-out the outcome goes to a file for the run to read; without it
// the outcome is printed for a person who repeats a single case. The id is checked first, so a bad
// one never announces itself as ready.
int runChildCase(const ValidateOptions &o)
{
    becomeChild();
    sim::validate::Case c;
    if (!sim::validate::parseCaseId(o.caseId, c)) {
        error("no case '" + o.caseId + "'");
        return kExitUsage;
    }
    if (!o.ready.empty()) {
        sim::process::Handle ready = sim::process::passedHandle(o.ready);
        if (ready == sim::process::noHandle() || !sim::process::writeAll(ready, "ready\n")) {
            error("--ready: no handle passed by a run");
            return kExitUsage;
        }
        // Closed before the case starts, so the module does not run with this handle open.
        sim::process::closeHandle(ready);
    }
    sim::validate::Outcome outcome = sim::validate::runCase(c, o.run);
    std::string text = sim::validate::outcomeJson(outcome) + "\n";
    if (o.caseOut.empty()) {
        std::cout << c.id() << ": " << sim::validate::statusName(outcome.status) << "\n";
        if (!outcome.expected.empty())
            std::cout << "  expected: " << outcome.expected << "\n";
        if (!outcome.actual.empty())
            std::cout << "  " << (outcome.status == sim::validate::Status::Skipped ? "reason" : "actual") << ": "
                      << outcome.actual << "\n";
        // For a person the exit code carries the verdict; a skipped case still exits with 0.
        return outcome.status == sim::validate::Status::Failed ? kExitCheckFailed : kExitOk;
    }
    // Here the exit code says only whether the outcome was written. A failed case exits with 0
    // too, because its status is in the file.
    return writeFile(o.caseOut, text) ? kExitOk : kExitUsage;
}

// Counts bytes, which suits the ASCII codes and statuses passed in. "skipped" in 11 columns gets 4
// spaces; a text that fills the width or exceeds it still gets one, so two columns never touch.
std::string padded(const std::string &text, std::size_t width)
{
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void printCase(const sim::validate::Result &r, const sim::validate::Options &options, const std::string &program,
               bool quiet)
{
    using sim::validate::Status;
    const auto &o = r.outcome;
    // Crashed and timed-out cases are printed even in quiet mode, as failed ones are.
    if (quiet && (o.status == Status::Passed || o.status == Status::Skipped))
        return;
    std::string status = sim::validate::statusName(o.status);
    // Capitals make the cases that need attention stand out. The cast to unsigned char is needed
    // because toupper is undefined for negative values other than EOF.
    if (o.status != Status::Passed && o.status != Status::Skipped)
        for (char &ch : status)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::cout << "  " << padded(status, 11) << r.c.id();
    // A skipped case carries its reason in the actual field and has nothing to reproduce.
    if (o.status == Status::Skipped) {
        std::cout << ": " << o.actual << "\n";
        return;
    }
    std::cout << "\n";
    if (o.status == Status::Passed)
        return;
    // The lookup can come back empty; the bare code then stands in for the description.
    const sim::validate::Check *check = sim::validate::findCheck(r.c.code);
    std::cout << "             check:     " << (check ? check->description : r.c.code) << "\n";
    // A crash or a time-out has no expected value to compare with, only what happened.
    if (o.status == Status::Failed)
        std::cout << "             expected:  " << o.expected << "\n";
    std::cout << "             actual:    " << o.actual << "\n"
              << "             reproduce: " << sim::validate::reproduceCommand(r.c, options, program) << "\n";
    // The replay command is offered only when this case's files were saved.
    if (!r.saved.empty())
        std::cout << "             saved:     " << r.saved << "\n"
                  << "             replay:    " << sim::validate::replayCommand(r, options, program) << "\n";
}

// Decides whether the progress line is shown: its carriage returns would only clutter a pipe or a
// file.
bool stdoutIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

// "[120/205] cases done" on a terminal, written over in place and wiped
// before each line of the report.
class Progress {
public:
    explicit Progress(bool shown) : shown_(shown) {}
    void show(std::size_t finished, std::size_t total)
    {
        if (!shown_)
            return;
        std::string line = "[" + std::to_string(finished) + "/" + std::to_string(total) + "] cases done";
        // Clears the old text first, so that a shorter line leaves no tail of a longer one behind.
        wipe();
        std::cout << line;
        // The line has no line end, so without a flush it could stay in the buffer.
        std::cout.flush();
        width_ = line.size();
    }
    void wipe()
    {
        // Overwrites with as many spaces as were shown, then returns to the start: "[120/205]
        // cases done" takes 20. Bytes equal columns here because the text is ASCII.
        if (width_ > 0)
            std::cout << "\r" << std::string(width_, ' ') << "\r";
        // Back to zero, so a second wipe in a row writes nothing.
        width_ = 0;
    }

private:
    bool shown_;
    // Length of the text now on the terminal; 0 when there is none.
    std::size_t width_ = 0;
};

void listChecks(bool json)
{
    if (json) {
        sim::JsonText text;
        sim::JsonWriter writer(text);
        writer.array([&] {
            for (const auto &c : sim::validate::checks())
                writer.object([&] {
                    writer.key("code").string(c.code);
                    writer.key("description").string(c.description);
                });
        });
        std::cout << text.text << "\n";
        return;
    }
    for (const auto &c : sim::validate::checks())
        std::cout << padded(c.code, 19) << c.description << "\n";
}

// The order of the steps matters. The child's modes return first, then --list-checks, which needs
// no module; outputs are tested before any case runs, and the reports are made from the results
// once the run's folder is gone.
int runValidation(ValidateOptions &o)
{
    // Comes before a seed is drawn, so a child keeps the seed it was given and builds the same
    // scenes as its run.
    if (!o.caseId.empty())
        return runChildCase(o);
    // Either handle is enough to get here, so that runChildBatch can refuse a lone one instead of
    // a full run starting by mistake.
    if (!o.batchIn.empty() || !o.batchOut.empty())
        return runChildBatch(o);
    // Tests the count and not the value, since 0 is a valid seed. A drawn seed lies between 0 and
    // 999999999, within what --seed accepts, so the printed one can be passed back.
    if (!o.seedOption || o.seedOption->count() == 0)
        o.run.seed = std::random_device{}() % 1000000000u;
    if (o.listChecks) {
        listChecks(o.json);
        return kExitOk;
    }
    // What cannot be done is said before the first case runs.
    for (const auto &[option, name] : {std::pair{o.junitOption, "--junit"}, std::pair{o.saveOption, "--save-failures"}})
        if (option && option->count() && option->as<std::string>().empty()) {
            // An empty name would otherwise look like an option left out, and the report or the
            // saved files would silently be missing.
            error(std::string("validate: ") + name + " needs a name; `layoutsim validate --help` lists its options");
            return kExitUsage;
        }
    if (!o.junit.empty() && !checkOutput(o.junit))
        return kExitUsage;
    if (!o.run.saveFailures.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(sim::filePath(o.run.saveFailures), ec);
        // This test decides, not the result of create_directories. It also sets ec anew, so an
        // empty ec in the message below means the path was looked up and is something other than a
        // folder.
        if (!std::filesystem::is_directory(sim::filePath(o.run.saveFailures), ec)) {
            error("--save-failures: cannot make the folder " + o.run.saveFailures +
                  (ec ? ": " + ec.message() : ": a file of that name is there"));
            return kExitUsage;
        }
        std::string why;
        // A folder can exist and still refuse new files, so that is asked separately.
        if (!sim::checkFolderTakes(o.run.saveFailures, 4096, why)) {
            error("--save-failures: cannot write in " + why);
            return kExitUsage;
        }
    }
    const std::string program = sim::validate::programPath();
    std::vector<sim::validate::Case> cases = sim::validate::plan(o.run);
    // A filter that matches nothing counts as a failure, so a mistyped --only cannot pass for a
    // good run. The verdict line is still printed, with all totals at zero.
    if (cases.empty()) {
        error("no case matches --only; `layoutsim validate --list-checks` lists the checks");
        std::cout << sim::validate::verdictLine({}) << "\n";
        return kExitCheckFailed;
    }
    // With --json, standard output is kept for the document alone, so the introduction is left
    // out.
    if (!o.json) {
        std::cout << "layoutsim validate: " << o.run.module << "\n"
                  << "seed " << o.run.seed << " (--seed " << o.run.seed << " reproduces this run), " << o.run.scenes
                  << " random scenes per host profile, " << cases.size() << (cases.size() == 1 ? " case" : " cases")
                  << ", each in a child process "
                  << "with a limit of " << sim::shortDecimal(o.run.timeout) << " s, " << o.run.jobs << " at a time"
                  << (o.quiet ? "; only the cases that do not pass are listed" : "") << "\n\n";
    }
    std::string why;
    const std::string folder = sim::validate::makeRunFolder(why);
    // An empty name signals failure, with the cause in why.
    if (folder.empty()) {
        error(why);
        return kExitUsage;
    }
    Progress progress(!o.json && stdoutIsTerminal());
    // The first callback prints each result as it comes in, the second redraws the progress line.
    // Both write to standard output and share the progress width without a lock, so they must not
    // be called at the same time.
    auto results = sim::validate::runAll(
        o.run, program, folder,
        [&](const sim::validate::Result &r) {
            if (!o.json) {
                // The progress line has to go first, or the result would be printed on the end of
                // it.
                progress.wipe();
                printCase(r, o.run, program, o.quiet);
                std::cout.flush();
            }
        },
        [&](std::size_t finished, std::size_t total) { progress.show(finished, total); });
    progress.wipe();
    sim::validate::removeRunFolder(folder);
    sim::validate::Totals t = sim::validate::totals(results);
    // If the JUnit file cannot be written, the command ends here, before the JSON document or the
    // totals are printed.
    if (!o.junit.empty() && !writeFile(o.junit, sim::validate::junitReport(results, o.run, program)))
        return kExitUsage;
    if (o.json) {
        std::cout << sim::validate::jsonReport(results, o.run, program) << "\n";
        // Sent to standard error, so that the document stays valid JSON for whoever reads standard
        // output.
        std::cerr << sim::validate::verdictLine(t) << "\n";
    } else {
        std::cout << "\n"
                  << t.skipped << " skipped; " << t.failures() << " failed (" << t.crashed << " crashed, " << t.timedOut
                  << " timed out)\n"
                  << sim::validate::verdictLine(t) << "\n";
    }
    // A module file that is not there is no module, as for run and list.
    std::error_code ec;
    // Tested after the report, which is therefore still printed; this exit code takes precedence
    // over that of failed checks.
    if (!std::filesystem::is_regular_file(sim::filePath(o.run.module), ec))
        return kExitModule;
    // A run in which nothing passed is not a success: with 5 cases skipped and none failed, passed
    // is 0 and the exit code is still that of a failed check.
    return t.failures() > 0 || t.passed == 0 ? kExitCheckFailed : kExitOk;
}

}  // namespace

// Registers the options and a callback that runs the command during parsing. The options are
// shared because the parser fills them in after this function has returned.
void addValidateCommand(CLI::App &app, int &result)
{
    auto o = std::make_shared<ValidateOptions>();
    // Set before the option is added, because capture_default_str copies the value of that moment
    // into the help text.
    o->run.module = sim::defaultModulePath();
    auto *cmd = app.add_subcommand(
        "validate", "Check a module against this host: the file, the activation rules, the postconditions over "
                    "random scenes, the command texts, the dialogs and the heap");
    cmd->add_option("--module", o->run.module, "Module file to check (default: the one built next to layoutsim)")
        ->capture_default_str()
        ->type_name("FILE");
    // Shows no captured default: without the option, runValidation draws a new seed, and it needs
    // this pointer to know.
    o->seedOption = cmd->add_option("--seed", o->run.seed,
                                    "Seed of the random scenes and scripts (default: a new "
                                    "one, printed); the same seed repeats a run")
                        ->transform(wholeNumber(0, UINT32_MAX))
                        ->type_name("N");
    cmd->add_option("--cases", o->run.scenes, "Random scenes per host profile in each case")
        ->capture_default_str()
        ->transform(wholeNumber(1, 100000))
        ->type_name("N");
    cmd->add_option("--timeout", o->run.timeout,
                    "Seconds each case may take once its process has started, before it counts as timed out")
        ->capture_default_str()
        ->transform(secondsNumber(0.1, 86400))
        ->type_name("SECONDS");
    // One child per core: a full run's cases fill about thirteen children,
    // so more than 16 would wait idle.
    o->run.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    cmd->add_option("--jobs", o->run.jobs, "Child processes running cases at the same time")
        ->capture_default_str()
        ->transform(wholeNumber(1, 256))
        ->type_name("N");
    cmd->add_option("--cases-per-process", o->run.casesPerProcess,
                    "Cases a child process runs one after the other (1: each case in a process of its own); a "
                    "case that crashes or hangs after others is run again alone")
        ->capture_default_str()
        ->transform(wholeNumber(1, 100000))
        ->type_name("N");
    cmd->add_option("--only", o->run.only, "Run only this case, check code or server (repeatable)")->type_name("ID");
    cmd->add_flag("--json", o->json, "Print the report as one JSON document (the verdict line goes to stderr)");
    // Kept so that runValidation can refuse a name given as empty.
    o->junitOption = cmd->add_option("--junit", o->junit, "Also write a JUnit XML report to FILE")->type_name("FILE");
    cmd->add_flag("--list-checks", o->listChecks, "List the checks with their codes and stop (as JSON with --json)");
    cmd->add_flag("--quiet", o->quiet, "List only the cases that do not pass, then the totals");
    o->saveOption =
        cmd->add_option("--save-failures", o->run.saveFailures,
                        "Write the scene, host and script of each failing case's run to a folder of its own in DIR, "
                        "as files that `layoutsim run` takes")
            ->type_name("DIR");
    // The child's side of a run: one case, its outcome written to a file.
    cmd->add_option("--case", o->caseId)->group("");
    cmd->add_option("--case-out", o->caseOut)->group("");
    cmd->add_option("--ready", o->ready)->group("");
    cmd->add_option("--batch-in", o->batchIn)->group("");
    cmd->add_option("--batch-out", o->batchOut)->group("");
    cmd->footer(
        "Each case runs in a child process with a time limit; its status is passed, failed, crashed, timed "
        "out or skipped (with its reason; a skip is never a pass). A failure shows what was expected, what "
        "happened and a command that repeats the case. The last line is \"N passed, M failed\" (crashes "
        "and time-outs count as failures); the exit code is 1 when anything failed or nothing ran. V-LOAD and V-DESC "
        "run first: when the module does not load, every other case is skipped. On a terminal a progress "
        "line shows how many cases are done.\n\n"
        "Examples:\n"
        "  layoutsim validate\n"
        "  layoutsim validate --module build/native/Vendrix.so --seed 42 --junit validate.xml\n"
        "  layoutsim validate --only V-POST-AXIS --only 'V-HEAP Items_Active'\n"
        "  layoutsim validate --quiet --save-failures failures");
    // The pointer is captured by value and keeps the options alive until the command has run;
    // result is a reference and must outlive the parse.
    cmd->callback([o, &result] { result = runValidation(*o); });
}

}  // namespace cli
