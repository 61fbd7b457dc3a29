// `layoutsim validate`: a conformance run of a module against this host.
//
// A run is a plan of cases; each case applies one check (a stable code such
// as V-POST-ITEMS) to one subject (a server, or the module file). Every case
// runs in a child process with a time limit, so that a crash or a hang of the
// module is reported as such and the run goes on. The same seed gives the
// same plan, the same scenes and the same dialog scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/lw_module.h"

namespace sim::validate {

enum class Status { Passed, Failed, Crashed, TimedOut, Skipped };
const char *statusName(Status status);  // "passed", "failed", "crashed", "timed out", "skipped"

struct Options {
    std::string module;             // the module file under test
    std::uint32_t seed = 1;         // random scenes and dialog scripts
    int scenes = 12;                // random scenes per host profile in each batch case
    double timeout = 60;            // seconds one case may take
    int jobs = 1;                   // child processes running cases at the same time
    int casesPerProcess = 16;       // cases one child runs one after the other (1: each case alone)
    std::vector<std::string> only;  // run only cases whose id or code is listed
    std::string saveFailures;       // a folder for the scene, host and script of each failing case, or empty
};

// One check: its code and what it verifies, in a line.
struct Check {
    const char *code;
    const char *description;
};
const std::vector<Check> &checks();
const Check *findCheck(const std::string &code);

struct Case {
    std::string code;     // a Check's code
    std::string subject;  // a server name; empty for checks of the file
    std::string id() const { return subject.empty() ? code : code + " " + subject; }
};

// Every case of a run, in order: the checks of the file, then per server
// the activation rule, the postconditions, the command texts, the dialogs
// and the heap. The plan depends on the options only, never on the module.
std::vector<Case> plan(const Options &options);
bool parseCaseId(const std::string &id, Case &out);

struct Outcome {
    Status status = Status::Failed;
    std::string expected;  // failed: what should have happened
    std::string actual;    // failed: what happened; crashed, timed out: how; skipped: why
    int runs = 0;          // activations the case ran
    double seconds = 0;
};

// Runs one case here, in this process: the child's side of a run, also used
// by tests and handy under a debugger (`layoutsim validate --case ID`).
Outcome runCase(const Case &c, const Options &options);

// The command line that reproduces a case of a run.
std::string reproduceCommand(const Case &c, const Options &options, const std::string &program);

struct Result {
    Case c;
    Outcome outcome;
    std::string saved;  // with Options::saveFailures: the folder holding the failing run, or empty
};

// Runs every case of the plan in child processes of `program`, `options.jobs`
// at a time, each child up to `options.casesPerProcess` cases one after the
// other; a case's outcome is the one a child of its own would give it (a
// case that crashes or hangs after others in its child is run again alone
// as `program validate --case ID ...`). V-LOAD and V-DESC run first
// (also when the plan leaves them out, then unreported): when either does
// not pass, every other case is skipped, since it needs a module that loads.
// `done` is called for each case in plan order as the cases finish,
// `progress` with the count of finished cases of the plan whenever it grows.
// `folder` holds the children's files while they run (makeRunFolder).
std::vector<Result> runAll(const Options &options, const std::string &program, const std::string &folder,
                           const std::function<void(const Result &)> &done,
                           const std::function<void(std::size_t finished, std::size_t total)> &progress = {});

// The folder under Options::saveFailures for a case's failing run, and the
// files in it that `layoutsim run` takes.
std::string savedFolder(const Options &options, const Case &c);
inline constexpr const char *kSavedScene = "scene.json";   // the scene and the host profile
inline constexpr const char *kSavedScript = "script.txt";  // the dialog script, when the run had one
// The `layoutsim run` command that replays a saved run.
std::string replayCommand(const Result &r, const Options &options, const std::string &program);

// A new folder in the system's temporary folder for a run's files, checked
// to take them, and removed if the program is stopped; empty, with `error`
// naming the cause (a full disk, no permission), when it cannot be made.
std::string makeRunFolder(std::string &error);
// Removes it with all it holds.
void removeRunFolder(const std::string &folder);

// The file of this program, for re-running it as the child.
std::string programPath();

// Whether the module file is still loaded in this process, as it should
// not be once every load of it has been unloaded.
bool moduleStillLoaded(const std::string &path);

// The child's report of its case, one JSON object on one line; read back,
// false for anything but such an object with a known status.
std::string outcomeJson(const Outcome &o);
bool outcomeFromJson(std::string_view text, Outcome &o);

// Reports of a whole run.
struct Totals {
    int passed = 0, failed = 0, crashed = 0, timedOut = 0, skipped = 0;
    int failures() const { return failed + crashed + timedOut; }  // all that is not a pass or a skip
};
Totals totals(const std::vector<Result> &results);
std::string verdictLine(const Totals &t);  // "N passed, M failed"
std::string jsonReport(const std::vector<Result> &results, const Options &options,
                       const std::string &program);  // one document, without a line end
std::string junitReport(const std::vector<Result> &results, const Options &options, const std::string &program);

// The checks of the file on records already in memory (also for tests of
// broken records). Each returns the failed conditions, one line each.
std::vector<std::string> checkDescriptor(const ModuleDescriptor *descriptor);
std::vector<std::string> checkTable(const ServerRecord *table);
// `find` is the host's lookup by name: the name of the server it finds, or null.
std::vector<std::string> checkLookup(const std::function<const char *(const std::string &)> &find);

}  // namespace sim::validate
