// What the parts of `layoutsim validate` share (validate*.cpp):
//
//   validate.cpp             the checks, the plan of cases, one case run here
//   validate_inputs.cpp      host profiles, random scenes and dialog scripts
//   validate_bench.cpp       the module under test and the verdict of a case
//   validate_rules.cpp       V-RULE-*: missing services, empty selection, host version
//   validate_passes.cpp      V-POST-*, V-TEXT, V-HEAP: random runs under every host
//   validate_dialogs.cpp     V-DIALOG-*: cancel, destroy, no panel
//   validate_file.cpp        V-LOAD, V-DESC, V-TABLE, V-LOOKUP: the module file
//   validate_child.cpp       the cases in child processes, several a child
//   validate_report.cpp      the JSON and JUnit reports, the reproduce command
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "layoutsim/catalogue.h"
#include "layoutsim/host.h"
#include "layoutsim/validate.h"

namespace sim::validate {

// ---- the plan (validate.cpp) ------------------------------------------------------

// The postcondition check of a family: "V-POST-ITEMS", ...
const char *postCode(Family family);

// ---- inputs (validate_inputs.cpp) ---------------------------------------------------

// Every host profile a server is checked under: both sides of each build
// threshold on each major version. With `liveListMajor`, also the hosts of
// that major version whose selected-items list follows the module's own
// selection commands.
std::vector<HostProfile> hostProfiles(int liveListMajor = kNever);
std::string describe(const HostProfile &p);  // "major 9, build 1600, without ..."

// The random stream of one case: the same for the same seed and case.
class Dice {
public:
    Dice(const Options &o, const Case &c);
    std::uint32_t at(std::uint64_t a, std::uint64_t b = 0) const;

private:
    std::uint64_t base_;
};

struct SceneDraw {
    Scene scene;
    std::uint32_t seed;  // randomScene's seed, for the report
};

// A random scene; `selected` asks for a non-empty selection. The item IDs
// get random low bits (their kind kept), so that the ID texts hold every
// hexadecimal digit, letters included.
SceneDraw drawScene(const Dice &dice, std::uint64_t a, std::uint64_t b, bool selected);

// Random user input for a dialog, ending as confirmed or as cancelled.
std::string confirmedScript(Dialog d, const HostProfile &p, std::mt19937 &rng);
std::string cancelledScript(Dialog d, const HostProfile &p, std::mt19937 &rng);

// ---- the bench and the verdict (validate_bench.cpp) ---------------------------------

// The module under test, loaded afresh for each host profile: a host keeps
// one build for the module's whole lifetime, and what the module keeps
// between activations (the controller lists, the subpatch choice) is
// per load.
struct Bench {
    const Options &options;
    std::unique_ptr<LoadedModule> module;
    std::string error;
    // With Options::saveFailures: the case's folder, where each run's scene,
    // host and script are written before it runs, until `kept` (the first
    // failure) holds them. A crash or a hang leaves the run it was in.
    std::string saveTo;
    std::string saveNote;  // the saved scene's description
    bool kept = false;

    explicit Bench(const Options &o) : options(o) {}
    // A fresh load of the module; one that has not run a server since its
    // load is fresh already and is kept (a load costs most under Wine).
    bool load();
    RunResult run(const std::string &server, const Scene &scene, const HostProfile &profile, const std::string &script);

private:
    bool fresh_ = false;  // loaded, and no server run since
    void saveRun(const Scene &scene, const HostProfile &profile, const std::string &script);
    void saveScript(const std::string &script);
    void keepPlayedSteps(const RunResult &r, const Script &parsed);
};

// The verdict of a case built up over its runs: the first failure is kept in
// full, the others are counted.
struct Verdict {
    int runs = 0;
    int failedRuns = 0;
    std::string expected, actual;
    Status skip = Status::Passed;
    std::string skipReason;
    Bench *saving = nullptr;  // keeps its saved run at the first failure

    void fail(const std::string &want, const std::string &got);
    void skipped(const std::string &why);
    Outcome outcome() const;
};

// Where a failing run came from, for the report.
std::string context(const HostProfile &p, const SceneDraw *scene, const std::string &script);
// The first `most` lines, joined with "; ", and how many more there were.
std::string joinLines(const std::vector<std::string> &lines, std::size_t most = 4);
// The command texts a run sent, quoted, or "nothing".
std::string sentText(const RunResult &r);
// What a run that must do nothing but give `result` did: empty when it did
// nothing. With `dialogs`, a dialog it made counts too.
std::vector<std::string> didSomething(const RunResult &r, int result, bool dialogs = false);
// Whether the server cannot do without `service`.
bool needs(const Server &s, std::string_view service);
inline bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// ---- the checks of a server, one a code -------------------------------------------

using ServerCheck = void (*)(Bench &bench, const Server &subject, const Dice &dice, Verdict &v);

void checkMissing(Bench &bench, const Server &subject, const Dice &dice, Verdict &v);  // V-RULE-MISSING
void checkEmpty(Bench &bench, const Server &subject, const Dice &dice, Verdict &v);    // V-RULE-EMPTY
void checkVersion(Bench &bench, const Server &subject, const Dice &dice, Verdict &v);  // V-RULE-VERSION
void checkPost(Bench &bench, const Server &subject, const Dice &dice, Verdict &v);     // V-POST-*
void checkText(Bench &bench, const Server &subject, const Dice &dice, Verdict &v);     // V-TEXT
void checkHeap(Bench &bench, const Server &subject, const Dice &dice, Verdict &v);     // V-HEAP
void checkCancel(Bench &bench, const Server &subject, const Dice &dice, Verdict &v);   // V-DIALOG-CANCEL
void checkDestroy(Bench &bench, const Server &subject, const Dice &dice, Verdict &v);  // V-DIALOG-DESTROY
void checkNoPanel(Bench &bench, const Server &subject, const Dice &dice, Verdict &v);  // V-DIALOG-NOPANEL

// ---- the checks of the file (validate_file.cpp) -------------------------------------

// V-LOAD, V-DESC, V-TABLE and V-LOOKUP, by the case's code.
void checkFile(const Case &c, const Options &options, Verdict &v);

}  // namespace sim::validate
