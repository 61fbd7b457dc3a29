// The checks of `layoutsim validate` and the runner that gives each case a
// child process of its own.
#include "layoutsim/validate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "layoutsim/catalogue.h"
#include "layoutsim/check.h"
#include "layoutsim/heap.h"
#include "layoutsim/host.h"
#include "layoutsim/module_loader.h"
#include "layoutsim/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// Tests a module by activating its servers on simulated hosts and comparing what they sent,
// changed and returned with what is expected. plan() turns the server table into cases, and
// runAll() hands these to worker threads. childOutcome() gives each case a child process, so a
// crash or a hang ends one case and not the whole run. For one case, runCase() picks the check,
// which draws scenes and scripts from Dice, runs them on a Bench and gathers failures in a
// Verdict. The child's Outcome comes back as a JSON file, and the results feed the JSON and JUnit
// reports.
extern char **environ;
#endif

namespace sim::validate {

namespace {

// ---- what the module must offer ---------------------------------------------

const char *postCode(Family f)
{
    // The string has to equal a code in kChecks, since plan() puts it in the case and runCase()
    // compares it again to choose checkPost(). Without a default label a compiler can warn when a
    // new family has no case here.
    switch (f) {
    case Family::Items: return "V-POST-ITEMS";
    case Family::Axis: return "V-POST-AXIS";
    case Family::Controller: return "V-POST-CONTROLLER";
    case Family::Subpatch: return "V-POST-SUBPATCH";
    }
    return "V-POST-ITEMS";
}

// The services are C strings; comparing them with a string_view compares the characters, so equal
// names at different addresses still match.
bool needs(const Server &s, std::string_view service)
{
    return std::find(s.services.begin(), s.services.end(), service) != s.services.end();
}

// ---- the checks --------------------------------------------------------------

const std::vector<Check> kChecks = {
    {"V-LOAD", "the file loads with every symbol resolved and exports _mod_descrip"},
    {"V-DESC", "the descriptor: sync word 0x04121994, version 3, machine 0x300, zero padding, "
               "startup returns 4, shutdown and the server table present"},
    {"V-TABLE", "the table: the 31 servers in order, unique names, class \"LayoutGeneric\", one shared tag list "
                "(\"Corvane\", 0x20000, then the null end), ended by a record of four nulls"},
    {"V-LOOKUP", "every server is found by its exact name; the name with a suffix, cut short or in other case is not"},
    {"V-RULE-MISSING", "each service the server needs, withheld in turn, gives 2 with nothing sent, nothing changed "
                       "and no dialog; a service it does not need, withheld, does not give 2"},
    {"V-RULE-EMPTY", "an empty selection gives 0 with nothing sent, nothing changed and no dialog"},
    {"V-RULE-VERSION", "too old a host gives 1 where the rules say so (ItemsVis_VPort on major 8 or less, with "
                       "nothing looked up but \"Product Info\" and nothing sent), and no other server ever gives 1"},
    {"V-POST-ITEMS", "the item family's postconditions over random scenes under every host profile; "
                     "no property changes but those the server targets"},
    {"V-POST-AXIS", "the axis family's postconditions over random scenes and confirmed dialogs under every host "
                    "profile; no property changes but those the server targets"},
    {"V-POST-CONTROLLER", "the controller family's postconditions over random scenes and confirmed dialogs under "
                          "every host profile; no property changes but those the server targets"},
    {"V-POST-SUBPATCH", "the subpatch family's postconditions over random scenes and confirmed dialogs under every "
                        "host profile; no property changes but those the server targets"},
    {"V-TEXT", "every command text has its exact form: the server's own commands only, IDs of scene items as "
               "8 upper-case hexadecimal digits"},
    {"V-DIALOG-CANCEL", "a cancelled dialog, after any input, sends nothing, changes nothing and leaves what the "
                        "next dialog shows as it was"},
    {"V-DIALOG-DESTROY", "every panel created is destroyed, last, on every path: confirm, close by key, cancel, "
                         "a failed addControl"},
    {"V-DIALOG-NOPANEL", "without \"LWPanelServices\", or when create fails, the server gives 0 with nothing sent "
                         "and nothing changed"},
    {"V-HEAP", "the module's heap blocks are all freed before it returns: at most one, and only Items_Active and "
               "Items_DeActive on major 7 or less have one"},
};

// ---- host profiles -------------------------------------------------------------

// Both sides of every build threshold the module compares, on each major
// version with its own rules.
constexpr std::array<unsigned, 10> kBuilds = {598, 599, 997, 998, 1291, 1292, 1446, 1447, 1539, 1540};
// hostProfiles() pairs each major with each of the ten builds, so one more major here means ten
// more profiles, each with a fresh load of the module.
constexpr std::array<unsigned, 3> kMajors = {7, 8, 9};

// With `liveListMajor`, also the hosts of that major version whose
// selected-items list follows the module's own selection commands (the old
// hosts that list models). Only a server that walks a copy of the list there
// is built for them; every other pass relies on a list that stays as it was
// while its own "SelectItem" commands run, so those hosts are not theirs to
// meet.
std::vector<HostProfile> hostProfiles(int liveListMajor = kNever)
{
    // Three majors times ten builds give 30 profiles; a live-list major adds its ten builds once
    // more with liveSelection set, which makes 40. The order is part of the random draw, because
    // callers use a profile's index as a stream number: a profile put in the middle gives those
    // behind it other scenes for the same seed.
    std::vector<HostProfile> out;
    for (unsigned major : kMajors)
        for (unsigned build : kBuilds) {
            HostProfile p;
            p.major = major;
            p.build = build;
            out.push_back(p);
        }
    if (liveListMajor != kNever)
        for (unsigned build : kBuilds) {
            HostProfile p;
            p.major = static_cast<unsigned>(liveListMajor);
            p.build = build;
            p.liveSelection = true;
            out.push_back(p);
        }
    return out;
}

// Names only what departs from a plain host, such as "major 7, build 598, live selection list". A
// new switch in HostProfile needs a line here, or a failure under it reads like one on a plain
// host.
std::string describe(const HostProfile &p)
{
    std::string text = "major " + std::to_string(p.major) + ", build " + std::to_string(p.build);
    if (p.liveSelection)
        text += ", live selection list";
    for (const auto &s : p.withheld)
        text += ", without \"" + s + "\"";
    if (p.panelCreateFails)
        text += ", panel create fails";
    // Index 0 is a real choice, the first one checkDestroy() tries, so the test is for a negative
    // value and not for zero.
    if (p.failAddControlAt >= 0)
        text += ", addControl #" + std::to_string(p.failAddControlAt) + " fails";
    return text;
}

// ---- random scenes and scripts -----------------------------------------------

std::uint32_t mix(std::uint64_t a, std::uint64_t b)
{
    // The multiplications and shifts wrap modulo 2^64, as unsigned arithmetic does. The two inputs
    // enter in different ways, so swapping them is a different draw. The constants are part of
    // what a seed means: with others, an old reproduce command would draw other scenes.
    std::uint64_t z = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint32_t>(z);
}

// The result depends on the bytes alone, whereas std::hash may differ from one standard library to
// the next. The same seed and case ID therefore give the same stream on each platform.
std::uint64_t hashText(const std::string &text)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    // Taken as unsigned char so that a byte above 0x7F is not sign-extended before the xor, which
    // would make the hash depend on the signedness of char.
    for (unsigned char c : text)
        h = (h ^ c) * 0x100000001B3ull;
    return h;
}

// The random stream of one case: the same for the same seed and case.
struct Dice {
    std::uint64_t base;
    // Because the case ID is hashed in, a case draws the same whether it runs alone through --only
    // or among all the others.
    Dice(const Options &o, const Case &c) : base(mix(o.seed, hashText(c.id()))) {}
    // Keeps no state: the value depends on a and b and not on earlier calls. The checks use a as
    // the number of a stream, with scripts and scenes on different ones, and b as the position in
    // it.
    std::uint32_t at(std::uint64_t a, std::uint64_t b = 0) const { return mix(base ^ (a << 20), b); }
};

// The seed is the one drawScene() settled on and goes into the failure report. Some checks change
// the scene after the draw, for example by clearing the selection, so the seed alone does not
// always give back the scene that ran.
struct SceneDraw {
    Scene scene;
    std::uint32_t seed;
};

// A random scene; `selected` asks for a non-empty selection. The item IDs
// get random low bits (their kind kept), so that the ID texts hold every
// hexadecimal digit, letters included.
SceneDraw drawScene(const Dice &dice, std::uint64_t a, std::uint64_t b, bool selected)
{
    // Redraws use the positions b * 64 to b * 64 + 32. For b = 3 that is 192 to 224, which cannot
    // run into b = 4, starting at 256. If the scene of attempt 32 has no selection either, it is
    // taken as it is and its item 0 gets selected, so the loop ends.
    for (std::uint64_t attempt = 0;; ++attempt) {
        std::uint32_t seed = dice.at(a, b * 64 + attempt);
        Scene s = randomScene(seed);
        if (!selected || !s.selection.empty() || attempt == 32) {
            if (selected && s.selection.empty())
                s.selection = {0};
            // Seeded with the scene's own seed, so that the one number in the report gives back
            // the item IDs as well.
            std::mt19937 rng(seed);
            // The command texts name an item by the low 32 bits of its ID, so these must be unique
            // within the scene; a repeated value is drawn again.
            std::set<std::uint32_t> used;
            for (Item &item : s.items) {
                // The top four bits carry the kind and the other 28 are random: kind 2 with the
                // bits 0x0ABCDEF gives 0x20ABCDEF. The upper half of the 64-bit ID stays as it
                // was.
                std::uint32_t low;
                do
                    low = (item.kind() << 28) | (rng() & 0x0FFFFFFFu);
                while (!used.insert(low).second);
                item.id = (item.id & 0xFFFFFFFF00000000ull) | low;
            }
            return {std::move(s), seed};
        }
    }
}

// Random user input for a dialog, ending as confirmed or as cancelled.
std::string confirmedScript(Dialog d, const HostProfile &p, std::mt19937 &rng)
{
    // Moves the caller's generator on, so the order of the script draws matters: one more script
    // in between changes those after it for the same seed.
    return randomScript(d, p.build, rng, Ending::Confirm);
}

std::string cancelledScript(Dialog d, const HostProfile &p, std::mt19937 &rng)
{
    return randomScript(d, p.build, rng, Ending::Cancel);
}

// ---- running activations ---------------------------------------------------------

// The module under test, loaded afresh for each host profile: a host keeps
// one build for the module's whole lifetime, and what the module keeps
// between activations (the controller lists, the subpatch choice) is
// per load.
struct Bench {
    // Held by reference, so the Options must outlive the Bench.
    const Options &options;
    std::unique_ptr<LoadedModule> module;
    std::string error;

    explicit Bench(const Options &o) : options(o) {}

    bool load()
    {
        // The old module goes first. While a library is still open, the system's loader hands back
        // the image already in memory, state included, and the new load would not be a fresh one.
        module.reset();
        module = LoadedModule::load(options.module, error);
        return module != nullptr;
    }

    RunResult run(const std::string &server, const Scene &scene, const HostProfile &profile, const std::string &script)
    {
        Script parsed;
        std::string why;
        // A script that does not parse never reaches the module. The reason goes into the run's
        // error field, which didSomething() and checkPost() report as a failure like any other.
        if (!Script::parse(script, parsed, why)) {
            RunResult r;
            r.error = "bad script '" + script + "': " + why;
            return r;
        }
        // Each run gets a Session of its own, but the module stays loaded, so what it keeps in its
        // own memory lasts from one run to the next until load() is called. checkCancel() relies
        // on that.
        return Session(*module).run(server, scene, profile, parsed);
    }
};

std::string names(const Scene &scene)
{
    std::string text;
    for (const auto &n : scene.selectionNames())
        text += (text.empty() ? "" : " ") + n;
    return text.empty() ? "(none)" : text;
}

// Where a failing run came from, for the report.
std::string context(const HostProfile &p, const SceneDraw *scene, const std::string &script)
{
    // Gathers what is needed to rebuild the run by hand: the host, the scene's seed with its
    // actual selection, and the script. A null scene is left out of the text.
    std::string text = describe(p);
    if (scene)
        text += "; random scene " + std::to_string(scene->seed) + " (" + std::to_string(scene->scene.items.size()) +
                " items, selection " + names(scene->scene) + ")";
    if (!script.empty())
        text += "; script \"" + script + "\"";
    return text;
}

// Six lines with the default limit give the first four, parted by semicolons, and then "and 2
// more", so that one bad run cannot flood a report.
std::string joinLines(const std::vector<std::string> &lines, std::size_t most = 4)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < most; ++i)
        text += (i ? "; " : "") + lines[i];
    if (lines.size() > most)
        text += "; and " + std::to_string(lines.size() - most) + " more";
    return text;
}

std::string sentText(const RunResult &r)
{
    // Lists the commands in the order they were sent. An empty transcript reads "nothing", which
    // keeps sentences such as "sent nothing" whole.
    std::string text;
    for (const auto &c : r.transcript)
        text += (text.empty() ? "\"" : ", \"") + c.text + "\"";
    return text.empty() ? "nothing" : text;
}

// The verdict of a case built up over its runs: the first failure is kept in
// full, the others are counted.
struct Verdict {
    int runs = 0;
    int failedRuns = 0;
    std::string expected, actual;
    // Passed here means that no skip was asked for. A skip counts only when nothing failed, see
    // outcome().
    Status skip = Status::Passed;
    std::string skipReason;

    void fail(const std::string &want, const std::string &got)
    {
        // The old count is compared before it goes up, so only the first call stores its texts and
        // later ones just add to the number.
        if (failedRuns++ == 0) {
            expected = want;
            actual = got;
        }
    }
    void skipped(const std::string &why)
    {
        skip = Status::Skipped;
        skipReason = why;
    }
    Outcome outcome() const
    {
        Outcome o;
        o.runs = runs;
        // The order of these tests is the rule: a failure outranks a skip, and a case without runs
        // is skipped, so that a loop that never turned cannot pass. Three failures in 60 runs show
        // the first in full, then "(2 more of 60 runs failed)".
        if (failedRuns > 0) {
            o.status = Status::Failed;
            o.expected = expected;
            o.actual = actual;
            if (failedRuns > 1)
                o.actual += " (" + std::to_string(failedRuns - 1) + " more of " + std::to_string(runs) +
                            " runs failed)";
        } else if (skip == Status::Skipped) {
            o.status = Status::Skipped;
            o.actual = skipReason;
        } else if (runs == 0) {
            o.status = Status::Skipped;
            o.actual = "nothing to run";
        } else {
            o.status = Status::Passed;
        }
        return o;
    }
};

// What a run that must do nothing did: empty when it did nothing.
std::vector<std::string> didSomething(const RunResult &r, int result)
{
    // The tests do not exclude each other, so one run can list several lines. Dialogs are left out
    // on purpose of this list: a cancelled dialog is allowed to appear, and the callers that
    // forbid one add that line themselves.
    std::vector<std::string> what;
    if (!r.error.empty())
        what.push_back(r.error);
    if (r.result != result)
        what.push_back("result " + std::to_string(r.result));
    if (!r.transcript.empty())
        what.push_back("sent " + sentText(r));
    // A change without an item name belongs to the scene as a whole and is reported as "scene".
    for (const auto &c : r.changes())
        what.push_back((c.item.empty() ? std::string("scene") : c.item) + " " + c.property + " changed from " + c.before +
                       " to " + c.after);
    return what;
}

// ---- V-RULE-* --------------------------------------------------------------------

void checkMissing(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    // A server for newer hosts compares the version first: only those hosts reach the lookups.
    std::vector<HostProfile> profiles;
    // Pairs of major version and build. Hosts older than the server's fromMajor are passed over,
    // since there the answer is 1 before a service is asked for; a server with fromMajor 9 keeps
    // the three pairs of major 9.
    for (auto [major, build] : {std::pair{9u, 1600u}, {9u, 1292u}, {9u, 598u}, {7u, 1600u}, {8u, 1291u}, {7u, 598u}}) {
        if (major < subject.fromMajor)
            continue;
        HostProfile p;
        p.major = major;
        p.build = build;
        profiles.push_back(p);
    }
    // Counts on across the profiles, so each scene has a position of its own and no host merely
    // repeats the scenes of the one before.
    std::uint64_t n = 0;
    for (const HostProfile &base : profiles) {
        if (!bench.load()) {
            v.fail("the module loads", bench.error);
            return;
        }
        std::mt19937 rng(dice.at(1, n));
        // A quarter of the scene count, but at least two, so that both the empty and the non-empty
        // selection come up: 20 scenes give 5 rounds, 4 scenes give 2.
        for (int i = 0; i < std::max(2, bench.options.scenes / 4); ++i, ++n) {
            SceneDraw draw = drawScene(dice, 2, n, i != 0);  // the first with an empty selection
            // Fixes the order of the server's own tests: with a service missing, an empty
            // selection must still give 2 and not the 0 that checkEmpty() asks for.
            if (i == 0)
                draw.scene.selection.clear();
            std::string script = confirmedScript(subject.dialog, base, rng);
            // One service is withheld at a time, from a fresh copy of the base profile, so each
            // lookup has to be tested by the server on its own.
            for (const char *service : subject.services) {
                HostProfile p = base;
                p.withheld = {service};
                RunResult r = bench.run(subject.name, draw.scene, p, script);
                ++v.runs;
                std::vector<std::string> what = didSomething(r, 2);
                if (!r.dialogs.empty())
                    what.push_back("made the dialog \"" + r.dialogs[0].title + "\"");
                if (!what.empty())
                    v.fail(std::string("without \"") + service + "\": result 2, nothing sent, nothing changed, no dialog",
                           context(p, &draw, script) + ": " + joinLines(what));
            }
            // The converse: without a service it does not need, the server may go on and do its
            // work. Only the result 2 is ruled out here; what else the run did is not looked at.
            for (const char *service : kInfoServices) {
                if (needs(subject, service))
                    continue;
                HostProfile p = base;
                p.withheld = {service};
                RunResult r = bench.run(subject.name, draw.scene, p, script);
                ++v.runs;
                if (r.result == 2)
                    v.fail(std::string("without \"") + service + "\", which " + subject.name + " does not need: not 2",
                           context(p, &draw, script) + ": result 2");
            }
        }
    }
}

void checkEmpty(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    // Such a server has work to do whatever is selected, so result 0 with nothing sent is not its
    // rule.
    if (subject.scope == Scope::FileObjects) {
        v.skipped(std::string(subject.name) + " works on every object of the scene and does not read the selection");
        return;
    }
    std::uint64_t n = 0;
    // The 30 plain profiles with two scenes each make 60 runs.
    for (const HostProfile &p : hostProfiles()) {
        if (!bench.load()) {
            v.fail("the module loads", bench.error);
            return;
        }
        std::mt19937 rng(dice.at(1, n));
        for (int i = 0; i < 2; ++i, ++n) {
            SceneDraw draw = drawScene(dice, 2, n, false);
            // Passing false to drawScene() merely permits an empty selection, so it is cleared
            // here to be sure of one.
            draw.scene.selection.clear();
            std::string script = confirmedScript(subject.dialog, p, rng);
            RunResult r = bench.run(subject.name, draw.scene, p, script);
            ++v.runs;
            std::vector<std::string> what = didSomething(r, 0);
            if (!r.dialogs.empty())
                what.push_back("made the dialog \"" + r.dialogs[0].title + "\"");
            // Breaches of the host's rules count here too, so a server that walks into an empty
            // selection is caught even when it returns 0 and sends nothing.
            for (const auto &violation : r.violations)
                what.push_back("host violation: " + violation);
            if (!what.empty())
                v.fail("an empty selection: result 0, nothing sent, nothing changed, no dialog",
                       context(p, &draw, script) + ": " + joinLines(what));
        }
    }
}

void checkVersion(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    if (!bench.load()) {
        v.fail("the module loads", bench.error);
        return;
    }
    std::mt19937 rng(dice.at(1));
    std::uint64_t n = 0;
    // Sixteen major versions with five builds each make 80 runs, well past the versions in kMajors
    // on both sides, so that a comparison with the wrong operator or on the build number shows.
    for (unsigned major = 0; major <= 15; ++major) {
        for (unsigned build : {0u, 598u, 1291u, 1600u, 4095u}) {
            HostProfile p;
            p.major = major;
            p.build = build;
            SceneDraw draw = drawScene(dice, 2, n++, true);
            std::string script = confirmedScript(subject.dialog, p, rng);
            RunResult r = bench.run(subject.name, draw.scene, p, script);
            ++v.runs;
            // With fromMajor 9, major 8 falls in this branch and major 9 in the other. A fromMajor
            // of 0 sends each run to the other branch, where a 1 is a failure.
            if (major < subject.fromMajor) {
                std::vector<std::string> what = didSomething(r, 1);
                // The version has to be settled before anything else is touched, so each host call
                // but the lookup of the product information is listed as a fault.
                for (const auto &call : r.calls)
                    if (call != "lookup(" + quotedOrNull(kProductInfo) + ")")
                        what.push_back("called " + call);
                if (!what.empty())
                    v.fail("on a host of major version " + std::to_string(subject.fromMajor - 1) +
                               " or less: result 1 with only \"Product Info\" looked up and nothing sent",
                           context(p, &draw, script) + ": " + joinLines(what));
            } else if (r.result == 1) {
                // Any other result passes here, since the scene and the script are random and may
                // rightly lead to success or to nothing.
                v.fail(std::string(subject.name) + " never gives 1 (host too old) on this host",
                       context(p, &draw, script) + ": result 1");
            }
        }
    }
}

// ---- V-POST-*, V-TEXT, V-HEAP: runs over random scenes and every profile ------

// Calls `each(profile, scene, script, run)` for every random run of a
// case: all host profiles the server is meant for, a fresh load for each,
// `options.scenes` scenes with a non-empty selection each, confirmed
// dialog scripts (and, when `cancels`, cancelled ones as well).
template <class Each>
void randomRuns(Bench &bench, const Server &subject, const Dice &dice, Verdict &v, bool cancels, Each each)
{
    // With 20 scenes the 30 plain profiles give 600 runs; a server with a live-list major gets 40
    // profiles and 800 runs.
    std::vector<HostProfile> profiles = hostProfiles(subject.copiesListUpToMajor);
    for (std::size_t k = 0; k < profiles.size(); ++k) {
        const HostProfile &p = profiles[k];
        if (!bench.load()) {
            v.fail("the module loads", bench.error);
            return;
        }
        // Scripts come from stream 3 and the scenes of profile k from stream 4 + k, so the two
        // never share a stream.
        std::mt19937 rng(dice.at(3, k));
        for (int i = 0; i < bench.options.scenes; ++i) {
            SceneDraw draw = drawScene(dice, 4 + k, static_cast<std::uint64_t>(i), true);
            // About one dialog in three is cancelled. The generator is asked only when cancelling
            // is possible at all, so the scripts of the other checks do not depend on this choice.
            bool cancel = cancels && subject.dialog != Dialog::None && rng() % 3 == 0;
            std::string script = cancel ? cancelledScript(subject.dialog, p, rng) : confirmedScript(subject.dialog, p, rng);
            RunResult r = bench.run(subject.name, draw.scene, p, script);
            ++v.runs;
            // A callback that returns false ends the whole case, the remaining profiles included;
            // checkHeap() uses this when it has nothing to measure.
            if (!each(p, draw, script, r))
                return;
        }
    }
}

void checkPost(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    randomRuns(bench, subject, dice, v, false, [&](const HostProfile &p, const SceneDraw &draw, const std::string &script,
                                                const RunResult &r) {
        // Gathers what is wrong with one run from several sources and makes it a single failure,
        // so that a bad run counts once however many conditions it breaks.
        std::vector<std::string> failures;
        if (!r.error.empty())
            failures.push_back(r.error);
        // If the dialog refused part of the script, the postconditions would be judged against
        // input that was never given, so this is a failure in itself.
        if (!r.scriptError.empty())
            failures.push_back("the dialog did not take the user's input: " + r.scriptError);
        // Panels left alive are V-DIALOG-DESTROY's to report.
        for (auto &f : checkPostcondition(subject.name, p, r))
            if (f.find("was not destroyed") == std::string::npos)
                failures.push_back(f);
        // Collected apart and merged without repeats, because the postconditions may already have
        // reported the same change in the same words.
        std::vector<std::string> own;
        expectOnlyChanged(r, subject.changes, own);
        for (auto &f : own)
            if (std::find(failures.begin(), failures.end(), f) == failures.end())
                failures.push_back(f);
        if (!failures.empty())
            v.fail(std::string("the postconditions of ") + subject.name + " hold",
                   context(p, &draw, script) + ": " + joinLines(failures) + "; sent " + sentText(r));
        return true;
    });
}

bool hexId(const std::string &text, std::size_t at, const Scene &scene)
{
    // The length is tested first, so exactly eight characters follow the command word: "SelectItem
    // 2000001F" has 19, which is 11 + 8. Shorter or longer IDs and trailing blanks fail here.
    if (text.size() != at + 8)
        return false;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        // Lower-case letters give -1 like any other character, since the exact form asks for upper
        // case.
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    // Eight good digits are not enough: the number must also belong to an item of the scene, which
    // catches a stale or garbled ID.
    return scene.findId(value) >= 0;
}

bool unsignedText(const std::string &s)
{
    // Accepts "0" but not "07" or an empty text. The limit of ten digits also keeps std::stoull in
    // range, so it cannot throw; 4294967296 has ten digits and is refused by the last comparison.
    if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0'))
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return std::stoull(s) <= 0xFFFFFFFFull;
}

// With start position 0, rfind() tries only the beginning of the string and does not search the
// rest of it.
bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Whether `text` is one of the command texts `subject` may send, exactly.
bool commandForm(const Server &subject, const std::string &text, const Scene &scene)
{
    // The two selection commands are accepted for every family, before the family is looked at, as
    // long as the ID names a scene item.
    if (startsWith(text, "SelectItem "))
        return hexId(text, 11, scene);
    if (startsWith(text, "AddToSelection "))
        return hexId(text, 15, scene);
    // The first entry of changes tells the kinds of item server apart below, so the list must not
    // be empty and its order matters.
    const std::string_view property = subject.changes.front();
    const int value = subject.target.value;
    switch (subject.family) {
    case Family::Items:
        if (property == "active")
            return text == "ItemActive " + std::to_string(value);
        if (property == "locked")  // unlocking names the item on newer hosts
            return text == "ItemLock 1" || (value == 0 && startsWith(text, "ItemUnlock ") && hexId(text, 11, scene));
        // A server for all objects may send the plain word or the scene's own viewport level; the
        // target value of the server plays no part here.
        if (subject.scope == Scope::FileObjects)
            return text == "EditObjects" || text == "ItemVisibility " + std::to_string(scene.viewportLevel);
        // Bounding box stands in when the first item is not an object.
        return text == "ItemVisibility " + std::to_string(value) || text == "ItemVisibility 1";
    case Family::Axis:
        if (text == "MoveTool" || text == "RotateTool" || text == "StretchTool" || text == "EnableXH" ||
            text == "EnableYP" || text == "EnableZB")
            return true;
        // The length test comes first and keeps the indexes in range. "LockAxis 8 1" has twelve
        // characters, with the axis digit at 9, the blank at 10 and the on or off digit at 11.
        return text.size() == 12 && startsWith(text, "LockAxis ") && text[9] >= '0' && text[9] <= '8' &&
               text[10] == ' ' && (text[11] == '0' || text[11] == '1');
    case Family::Controller:
        for (const char *channel : kChannelNames) {
            std::string prefix = std::string(channel) + "Controller ";
            // Once the channel's prefix fits, the rest decides at once: exactly one more
            // character, from 0 to 6. Anything longer, such as a two-digit number, fails on the
            // length.
            if (startsWith(text, prefix.c_str()))
                return text.size() == prefix.size() + 1 && text.back() >= '0' && text.back() <= '6';
        }
        return false;
    case Family::Subpatch: {
        if (!startsWith(text, "SubPatchLevel "))
            return false;
        // The command word with its blank is 14 characters long, and two numbers must follow, as
        // in "SubPatchLevel 0 4". A third number leaves a blank in the second part, which
        // unsignedText() refuses.
        std::string args = text.substr(14);
        std::size_t blank = args.find(' ');
        return blank != std::string::npos && unsignedText(args.substr(0, blank)) && unsignedText(args.substr(blank + 1));
    }
    }
    return false;
}

void checkText(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    randomRuns(bench, subject, dice, v, false, [&](const HostProfile &p, const SceneDraw &draw, const std::string &script,
                                                const RunResult &r) {
        // IDs are looked up in the drawn scene, and the first text with a wrong form ends the
        // search in this run. The case itself goes on, so the verdict still counts how many runs
        // went wrong.
        for (const auto &c : r.transcript)
            if (!commandForm(subject, c.text, draw.scene)) {
                v.fail(std::string("only ") + subject.name + "'s own command texts, IDs as 8 upper-case hex digits of scene items",
                       context(p, &draw, script) + ": sent \"" + c.text + "\"");
                break;
            }
        return true;
    });
}

void checkHeap(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    // Whether allocations can be counted is asked once, after the first run. If they cannot, the
    // case is skipped and stops there, since the counts of later runs would mean nothing.
    bool first = true;
    randomRuns(bench, subject, dice, v, true, [&](const HostProfile &p, const SceneDraw &draw, const std::string &script,
                                               const RunResult &) {
        if (first && !heap::supported()) {
            v.skipped("this program cannot see the module's allocations (it imports no allocation function from a "
                      "C run-time DLL)");
            return false;
        }
        first = false;
        // Has to be read here, before the next activation, because it describes the latest run
        // only.
        heap::Counts c = heap::lastRun();
        // One block is allowed where the server copies the selected-items list on this major
        // version, otherwise none. The message below quotes the same number.
        const std::size_t allowed = copiesList(subject, p.major) ? 1 : 0;
        std::vector<std::string> what;
        if (c.allocated != c.freed)
            what.push_back(std::to_string(c.allocated) + " blocks allocated, " + std::to_string(c.freed) + " freed");
        // Both the total and the peak are held to the limit. A server that frees one block and
        // then takes another has a peak of 1 but a total of 2, and fails.
        if (c.allocated > allowed || c.peak > allowed)
            what.push_back(std::to_string(c.allocated) + " blocks allocated (" + std::to_string(c.peak) +
                           " at once), at most " + std::to_string(allowed) + " allowed here");
        if (!what.empty())
            v.fail("every heap block freed before the activation returns; at most " + std::to_string(allowed) +
                       " block on this host",
                   context(p, &draw, script) + ": " + joinLines(what));
        return true;
    });
}

// ---- V-DIALOG-* -----------------------------------------------------------------

std::vector<std::pair<int, std::vector<std::string>>> shown(const RunResult &r)
{
    // Reduces the first dialog to the value and entries of each control as it opened, in an order
    // that == can compare. A run without a dialog gives an empty list.
    std::vector<std::pair<int, std::vector<std::string>>> out;
    if (r.dialogs.empty())
        return out;
    for (const auto &c : r.dialogs[0].atOpen)
        out.push_back({c.value, c.items});
    return out;
}

// Runs `body(profile, k)` for each host profile a dialog server is checked
// under, with the module loaded afresh for each; skips a server without one.
template <class Body>
void forEachDialogProfile(Bench &bench, const Server &subject, Verdict &v, Body body)
{
    // A server without a dialog makes the case skipped and not passed, so the report does not
    // claim a check that never ran.
    if (subject.dialog == Dialog::None) {
        v.skipped("no dialog");
        return;
    }
    // The body gets the index as well as the profile, and uses it to pick its random streams.
    std::vector<HostProfile> profiles = hostProfiles(subject.copiesListUpToMajor);
    for (std::size_t k = 0; k < profiles.size(); ++k) {
        if (!bench.load()) {
            v.fail("the module loads", bench.error);
            return;
        }
        body(profiles[k], k);
    }
}

void checkCancel(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    forEachDialogProfile(bench, subject, v, [&](const HostProfile &p, std::size_t k) {
        std::mt19937 rng(dice.at(5, k));
        // Half the scene count, but at least one, because each turn costs three activations: one
        // confirmed and two cancelled.
        for (int i = 0; i < std::max(1, bench.options.scenes / 2); ++i) {
            SceneDraw draw = drawScene(dice, 6 + k, static_cast<std::uint64_t>(i), true);
            // A confirmed dialog first, so that there is something to keep.
            std::string confirm = confirmedScript(subject.dialog, p, rng);
            // The result is not looked at, since judging a confirmed dialog is checkPost()'s
            // business. The run only leaves something in the module that a cancelled dialog could
            // spoil.
            bench.run(subject.name, draw.scene, p, confirm);
            std::string cancel = cancelledScript(subject.dialog, p, rng);
            // The same scene and script twice on the same loaded module: if the first cancelled
            // dialog leaked its input into what the module keeps, the second one opens
            // differently.
            RunResult a = bench.run(subject.name, draw.scene, p, cancel);
            RunResult b = bench.run(subject.name, draw.scene, p, cancel);
            v.runs += 3;
            // Both cancelled runs must have done nothing, but the pair adds at most one failure,
            // as the first bad one ends the loop.
            for (const RunResult *r : {&a, &b}) {
                std::vector<std::string> what = didSomething(*r, 0);
                if (!r->scriptError.empty())
                    what.push_back("the dialog did not take the user's input: " + r->scriptError);
                if (!what.empty()) {
                    v.fail("a cancelled dialog: result 0, nothing sent, nothing changed",
                           context(p, &draw, cancel) + ": " + joinLines(what));
                    break;
                }
            }
            // Compared only when the first dialog really opened; otherwise there are no opening
            // values to hold the second against.
            if (!a.dialogs.empty() && a.dialogs[0].opened && shown(a) != shown(b))
                v.fail("the dialog after a cancelled one opens as the cancelled one did",
                       context(p, &draw, cancel) + ", after \"" + confirm +
                           "\": the next dialog opened with other values or entries");
        }
    });
}

void checkDestroy(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    forEachDialogProfile(bench, subject, v, [&](const HostProfile &p, std::size_t k) {
        std::mt19937 rng(dice.at(7, k));
        SceneDraw draw = drawScene(dice, 8 + k, 0, true);
        // Make the dialog show: the subpatch dialog needs an object first.
        if (subject.dialog == Dialog::Subpatch)
            for (std::size_t i = 0; i < draw.scene.items.size(); ++i)
                if (draw.scene.items[i].kind() == kKindObject) {
                    // Moves the first object found to the head of the selection. It is taken out
                    // before it is put back in, so that the index does not stand there twice.
                    draw.scene.selection.erase(std::remove(draw.scene.selection.begin(), draw.scene.selection.end(), i),
                                               draw.scene.selection.end());
                    draw.scene.selection.insert(draw.scene.selection.begin(), i);
                    break;
                }
        // Five scripts on the plain profile and 25 runs with a failing addControl make 30 runs for
        // each profile, all on one loaded module and one scene.
        std::vector<std::pair<HostProfile, std::string>> paths;
        paths.push_back({p, confirmedScript(subject.dialog, p, rng)});
        paths.push_back({p, "key #13"});
        paths.push_back({p, "key #100"});
        paths.push_back({p, cancelledScript(subject.dialog, p, rng)});
        // With an empty script the dialog gets no input at all, and its panel still has to be
        // destroyed.
        paths.push_back({p, ""});
        // An index beyond the dialog's last control makes nothing fail, so one range serves
        // dialogs of any size up to 25 controls. Odd indexes end in a confirm and even ones in a
        // cancel, should the dialog open all the same.
        for (int at = 0; at < 25; ++at) {
            HostProfile q = p;
            q.failAddControlAt = at;
            paths.push_back({q, at % 2 ? "confirm" : "cancel"});
        }
        for (const auto &[q, script] : paths) {
            RunResult r = bench.run(subject.name, draw.scene, q, script);
            ++v.runs;
            std::vector<std::string> what;
            if (!r.error.empty())
                what.push_back(r.error);
            // Being destroyed is not enough: destroy() must also be the last call recorded, so a
            // use of the panel after its end is caught. Results, commands and refused scripts are
            // not judged in this check.
            for (const auto &d : r.dialogs) {
                if (!d.destroyed)
                    what.push_back("panel \"" + d.title + "\" was not destroyed");
                else if (d.calls.empty() || d.calls.back() != "destroy()")
                    what.push_back("panel \"" + d.title + "\": " + (d.calls.empty() ? "" : d.calls.back()) +
                                   " after destroy");
            }
            // Only breaches that concern panels and controls belong to this check; others are left
            // out of its report.
            for (const auto &violation : r.violations)
                if (startsWith(violation, "panel") || startsWith(violation, "control"))
                    what.push_back("host violation: " + violation);
            if (!what.empty())
                v.fail("every panel destroyed, as the last call on it", context(q, &draw, script) + ": " + joinLines(what));
        }
    });
}

void checkNoPanel(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    forEachDialogProfile(bench, subject, v, [&](const HostProfile &profile, std::size_t k) {
        std::mt19937 rng(dice.at(9, k));
        for (int i = 0; i < 2; ++i) {
            SceneDraw draw = drawScene(dice, 10 + k, static_cast<std::uint64_t>(i), true);
            // Way 0 takes the panel service away and way 1 keeps it but makes the creation fail.
            // Two scenes with two ways give four runs for each profile.
            for (int way = 0; way < 2; ++way) {
                HostProfile p = profile;
                if (way == 0)
                    p.withheld = {kPanelServices};
                else
                    p.panelCreateFails = true;
                std::string script = confirmedScript(subject.dialog, p, rng);
                RunResult r = bench.run(subject.name, draw.scene, p, script);
                ++v.runs;
                // The expected result is 0, unlike the 2 that checkMissing() wants for a service
                // the server needs.
                std::vector<std::string> what = didSomething(r, 0);
                if (!r.dialogs.empty())
                    what.push_back("made the dialog \"" + r.dialogs[0].title + "\"");
                if (!what.empty())
                    v.fail("no panel: result 0, nothing sent, nothing changed", context(p, &draw, script) + ": " +
                                                                                    joinLines(what));
            }
        }
    });
}

// ---- the file: V-LOAD, V-DESC, V-TABLE, V-LOOKUP ------------------------------------

// The module file opened as the host opens it, for the checks of the file.
struct RawModule {
    // Stays null when loading fails, and the destructor then has nothing to close. A file that
    // loads without the export still has its handle here, and it is closed as usual.
    void *handle = nullptr;
    const ModuleDescriptor *descriptor = nullptr;
    std::string error;

    explicit RawModule(const std::string &path)
    {
#ifdef _WIN32
        HMODULE h = LoadLibraryA(path.c_str());
        if (!h) {
            error = path + ": LoadLibrary failed with error " + std::to_string(GetLastError());
            return;
        }
        handle = h;
        descriptor = reinterpret_cast<const ModuleDescriptor *>(GetProcAddress(h, "_mod_descrip"));
#else
        // dlopen() looks for a name without a slash on the library search path and not in the
        // current folder, so "./" is put in front of a bare file name.
        std::string file = path.find('/') == std::string::npos ? "./" + path : path;
        // RTLD_NOW resolves every symbol during the call, so an unresolved one fails here and is
        // reported by V-LOAD. With lazy binding it would show only when first called.
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror() may return null, and a std::string must not be made from that, hence the
            // fallback text.
            const char *why = dlerror();
            error = why ? why : path + ": dlopen failed";
            return;
        }
        descriptor = static_cast<const ModuleDescriptor *>(dlsym(handle, "_mod_descrip"));
#endif
        if (!descriptor)
            error = path + ": loads, but exports no _mod_descrip";
    }
    ~RawModule()
    {
#ifdef _WIN32
        if (handle)
            FreeLibrary(static_cast<HMODULE>(handle));
#else
        if (handle)
            dlclose(handle);
#endif
    }
};

void checkFile(const Case &c, const Options &options, Verdict &v)
{
    RawModule raw(options.module);
    // The checks of the file build on each other: load, then descriptor, then table. A later one
    // is skipped when an earlier one fails, so that one defect shows as one failure and not as
    // four.
    ++v.runs;
    if (c.code == "V-LOAD") {
        if (!raw.error.empty())
            v.fail("the file loads with every symbol resolved and exports _mod_descrip", raw.error);
        return;
    }
    if (!raw.descriptor) {
        v.skipped("the module does not load (see V-LOAD): " + raw.error);
        return;
    }
    if (c.code == "V-DESC") {
        auto failures = checkDescriptor(raw.descriptor);
        if (!failures.empty())
            v.fail(findCheck("V-DESC")->description, joinLines(failures, 8));
        return;
    }
    // Also makes sure that the table pointer is not null before checkTable() walks it. It runs
    // startup and shutdown once more, as each of these cases is run by itself.
    if (!checkDescriptor(raw.descriptor).empty()) {
        v.skipped("the descriptor is wrong (see V-DESC)");
        return;
    }
    if (c.code == "V-TABLE") {
        auto failures = checkTable(raw.descriptor->serverDefs);
        if (!failures.empty())
            v.fail(findCheck("V-TABLE")->description, joinLines(failures, 8));
        return;
    }
    // V-LOOKUP: through the bench's loader, as the host registers the table.
    std::string error;
    // Goes through the same loader as the Bench, so the names are tried on the table as that
    // loader registered it.
    auto module = LoadedModule::load(options.module, error);
    if (!module) {
        v.fail("the module loads", error);
        return;
    }
    // The returned pointer belongs to the loaded module's own record, so the module must stay
    // alive while checkLookup() compares the names.
    auto failures = checkLookup([&](const std::string &name) -> const char * {
        const ServerInfo *info = module->find(name);
        return info ? info->name.c_str() : nullptr;
    });
    if (!failures.empty())
        v.fail(findCheck("V-LOOKUP")->description, joinLines(failures, 8));
}

// ---- text for reports ----------------------------------------------------------

// Valid UTF-8 without control characters: other bytes become \xNN.
std::string clean(const std::string &in) { return escapeBytes(in, Keep::Utf8); }

// The same for XML character data and double-quoted attributes.
std::string xml(const std::string &in) { return xmlEscape(clean(in), false); }

std::string shellQuote(const std::string &s)
{
#ifdef _WIN32
    return "\"" + s + "\"";
#else
    // A text made only of these characters is left bare. A case ID such as "V-TEXT Items_Active"
    // has a blank and gets quotes; so does an empty text, which would otherwise vanish from the
    // command line.
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:") ==
                          std::string::npos)
        return s;
    // Nothing is special to a POSIX shell inside single quotes but the quote itself. Each one
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

// ---- child processes ----------------------------------------------------------------

struct ChildExit {
    // The other fields mean something only when this is set; when it is not, the error says why.
    // After a timeout on POSIX, signalled is set too, as the child was killed, so timedOut must be
    // tested first.
    bool started = false;
    bool timedOut = false;
    bool signalled = false;
    int code = 0;  // exit code, or the signal
    std::string error;
};

#ifdef _WIN32

// Quotes one argument so that the usual Windows splitting into argv gives it back unchanged.
// Backslashes are special there only in front of a double quote, so they are counted and written
// out when the next character is known.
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
        // Before a quote the backslashes are doubled and one more escapes the quote itself: two
        // backslashes and a quote become five backslashes and a quote. Before any other character
        // they are written as they came.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes at the end stand before the closing quote and are doubled as well. Without this
    // a folder path ending in one would escape that quote and swallow the next argument.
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
    // The TRUE makes the handles inheritable, which the child needs to write to them;
    // CreateProcessA must be told to inherit as well.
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
    // CreateProcessA takes its command line as a writable pointer, so it gets a buffer of its own
    // with a terminating null.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    BOOL ok = CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi);
    // The child holds its own copies by now, so the parent's are closed whether or not the start
    // succeeded.
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (!ok) {
        e.error = "CreateProcess failed with error " + std::to_string(GetLastError());
        return e;
    }
    e.started = true;
    // The limit is given in seconds and the wait in milliseconds, so 2.5 becomes 2500.
    DWORD wait = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout * 1000));
    if (wait == WAIT_TIMEOUT) {
        e.timedOut = true;
        TerminateProcess(pi.hProcess, 1);
        // TerminateProcess() only asks for the end and returns at once. Waiting for it means that
        // the child no longer holds the output file when that is read and removed.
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

ChildExit runChild(const std::string &program, const std::vector<std::string> &args, double timeout,
                   const std::string &outputFile)
{
    ChildExit e;
    // The argv pointers lead into these strings, so the vector must be complete before they are
    // taken and stay unchanged until the spawn. Growing it could move the characters of short
    // strings.
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added: descriptor 1 must be the output
    // file before it is copied to 2, or the error output would go where the parent's does.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // The program is taken as a path, without a search along PATH. The error comes back as the
    // return value and not in errno, which is why strerror() gets rc.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        e.error = std::string("posix_spawn failed: ") + std::strerror(rc);
        return e;
    }
    e.started = true;
    auto start = std::chrono::steady_clock::now();
    // Doubles after each look: 0.1, 0.2, 0.4, 0.8, 1.6, 3.2 and then 5 ms. Short cases are noticed
    // almost at once, while long ones cost few wake-ups.
    long pause = 100000;  // ns, growing to 5 ms
    int status = 0;
    for (;;) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            break;
        // An interrupted call just goes round again; any other error means that this child cannot
        // be waited for.
        if (got < 0 && errno != EINTR) {
            e.error = std::string("waitpid failed: ") + std::strerror(errno);
            return e;
        }
        // Tested after the look at the child, so one that has just ended is still counted as
        // finished. The steady clock keeps changes to the system time out of the limit.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout) {
            e.timedOut = true;
            // SIGKILL cannot be caught or ignored, so the blocking wait that follows comes to an
            // end; it also collects the child, which would otherwise stay as a zombie.
            kill(pid, SIGKILL);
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

std::string lastLines(const std::string &file, std::size_t most)
{
    // A file that cannot be opened gives no lines and so an empty text, which the callers treat as
    // no output.
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    // With 10 lines and a limit of 6 it starts at the fifth; with fewer lines than the limit it
    // takes them all. Empty lines were dropped above and do not count.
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
    // Signals without a case above, and any number on Windows, are given by number only.
    return "signal " + std::to_string(sig);
}

std::string exitText(const ChildExit &e)
{
    if (e.signalled)
        return "was killed by " + signalName(e.code) + " (signal " + std::to_string(e.code) + ")";
#ifdef _WIN32
    // The code is held as an int, in which these values are negative, so it is compared as
    // unsigned. Windows ends a process with such a status when an exception goes unhandled, for
    // example 0xC0000005 for an access violation.
    if (static_cast<unsigned>(e.code) >= 0xC0000000u)
        return "was ended by exception " + hexNumber(static_cast<unsigned>(e.code));
#endif
    return "exited with code " + std::to_string(e.code);
}

Outcome childOutcome(const Case &c, const Options &options, const std::string &program, const std::string &dir,
                     int index)
{
    // The case's index in the plan keeps the file names apart, since several workers use the same
    // folder at once.
    std::string resultFile = dir + "/case-" + std::to_string(index) + ".json";
    std::string outputFile = dir + "/case-" + std::to_string(index) + ".out";
    // Seed and scene count go along so that the child draws what the reproduce command would draw.
    // The time limit is not passed on; it is kept by runChild() here in the parent.
    std::vector<std::string> args = {"validate",       "--case",  c.id(),
                                     "--case-out",     resultFile, "--module",
                                     options.module,   "--seed",  std::to_string(options.seed),
                                     "--cases",        std::to_string(options.scenes)};
    auto start = std::chrono::steady_clock::now();
    // A launch can fail for reasons of the machine, not the module: under
    // Wine a child that dies while it is still being set up reports a failed
    // CreateProcess. The case never ran then, so it is tried again a few times.
    ChildExit e;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The waits are 500, 1000 and 2000 ms before the second, third and fourth attempt. Only a
        // failed launch is repeated; a child that started and then crashed is not run again.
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
        // A child that dies early leaves no file or half of one. A parse error, or a field of the
        // wrong type, throws and counts as no report. The block closes the stream before the file
        // is removed.
        std::ifstream in(resultFile, std::ios::binary);
        if (in) {
            try {
                nlohmann::json j = nlohmann::json::parse(in);
                have = outcomeFromJson(j, o);
            } catch (const nlohmann::json::exception &) {
                have = false;
            }
        }
    }
    // Read before the files are removed; the last lines often hold the reason for a crash.
    std::string output = lastLines(outputFile, 6);
    std::error_code ignored;
    std::filesystem::remove(resultFile, ignored);
    std::filesystem::remove(outputFile, ignored);
    // The order matters. A child that never started has no exit code, and a killed one would
    // otherwise look like a crash. Only then does it count whether a report came, and last whether
    // the process ended well after it.
    if (!e.started) {
        o = Outcome{};
        o.status = Status::Crashed;
        o.actual = "the case could not be started: " + e.error;
    } else if (e.timedOut) {
        o = Outcome{};
        o.status = Status::TimedOut;
        char limit[32];
        // %g writes 30 as "30", where std::to_string would give "30.000000".
        std::snprintf(limit, sizeof limit, "%g", options.timeout);
        o.actual = std::string("did not finish within ") + limit + " s" + (output.empty() ? "" : "; output: " + output);
    } else if (!have) {
        o = Outcome{};
        o.status = Status::Crashed;
        o.actual = "the case " + exitText(e) + " before it reported" + (output.empty() ? "" : ": " + output);
    } else if (e.code != 0 || e.signalled) {
        // The report was written, but the process ended badly afterwards, for instance while the
        // module was unloaded. Even a passed case becomes a crash then: "the case passed, then was
        // killed by SIGSEGV (signal 11) as it ended". The old status is kept aside for that text.
        Status was = o.status;
        o.status = Status::Crashed;
        o.actual = std::string("the case ") + (was == Status::Passed ? "passed" : statusName(was)) + ", then " +
                   exitText(e) + " as it ended" + (output.empty() ? "" : ": " + output) +
                   (o.actual.empty() ? "" : "; " + o.actual);
    }
    // Replaces the child's own figure with the time seen from here, which includes starting the
    // process and any repeated launches.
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
        // The process ID keeps validators running at the same time apart. create_directory()
        // returns false for a folder that already exists, so one left behind by an earlier process
        // with the same ID is passed over and the next number tried.
        std::filesystem::path dir = base / ("vendrix-validate-" + std::to_string(pid) + "-" + std::to_string(n));
        if (std::filesystem::create_directory(dir, ec))
            return dir.string();
        if (n > 100)
            return base.string();
    }
}

} // namespace

// ---- public ----------------------------------------------------------------------------

const char *statusName(Status status)
{
    // These texts are also the format in which a child reports its status: outcomeFromJson()
    // compares them to get the value back. Each must therefore be different from the others.
    switch (status) {
    case Status::Passed: return "passed";
    case Status::Failed: return "failed";
    case Status::Crashed: return "crashed";
    case Status::TimedOut: return "timed out";
    case Status::Skipped: return "skipped";
    }
    return "failed";
}

const std::vector<Check> &checks() { return kChecks; }

const Check *findCheck(const std::string &code)
{
    // The pointer leads into kChecks and stays valid while the program runs. Null means an unknown
    // code.
    for (const auto &c : kChecks)
        if (code == c.code)
            return &c;
    return nullptr;
}

std::vector<Case> plan(const Options &options)
{
    // The four checks of the file have no subject, which is how runCase() tells them from the
    // checks of a server. They come first, so a module that does not load shows at the top of the
    // report.
    std::vector<Case> all = {{"V-LOAD", ""}, {"V-DESC", ""}, {"V-TABLE", ""}, {"V-LOOKUP", ""}};
    for (const auto &s : servers()) {
        for (const char *code : {"V-RULE-MISSING", "V-RULE-EMPTY", "V-RULE-VERSION"})
            all.push_back({code, s.name});
        all.push_back({postCode(s.family), s.name});
        all.push_back({"V-TEXT", s.name});
        // Servers without a dialog get no dialog cases at all, so parseCaseId() refuses an ID that
        // asks for one.
        if (s.dialog != Dialog::None)
            for (const char *code : {"V-DIALOG-CANCEL", "V-DIALOG-DESTROY", "V-DIALOG-NOPANEL"})
                all.push_back({code, s.name});
        all.push_back({"V-HEAP", s.name});
    }
    if (options.only.empty())
        return all;
    std::vector<Case> picked;
    for (const auto &c : all)
        for (const auto &want : options.only)
            if (want == c.id() || want == c.code || want == c.subject) {
                picked.push_back(c);
                // An entry may name a whole case, a check or a server. Leaving the loop at the
                // first match keeps a case from being picked twice when two entries fit it, and
                // the plan's order is kept.
                break;
            }
    return picked;
}

bool parseCaseId(const std::string &id, Case &out)
{
    // Splits at the first blank only. Without a blank the whole text is the code and the subject
    // is empty, as for "V-LOAD".
    std::size_t blank = id.find(' ');
    Case c{id.substr(0, blank), blank == std::string::npos ? "" : id.substr(blank + 1)};
    if (!findCheck(c.code))
        return false;
    Options all;
    // A known code and a known server are not enough, since not every check applies to every
    // server. The full plan decides, and out is written only on success.
    for (const auto &known : plan(all))
        if (known.id() == c.id()) {
            out = c;
            return true;
        }
    return false;
}

Outcome runCase(const Case &c, const Options &options)
{
    auto start = std::chrono::steady_clock::now();
    Verdict v;
    const Server *subject = c.subject.empty() ? nullptr : findServer(c.subject);
    // An empty subject goes to the checks of the file, which open the module themselves; only the
    // others need a Bench.
    if (c.subject.empty()) {
        checkFile(c, options, v);
    } else if (!subject) {
        v.fail("a server of the module's table", "no server named \"" + c.subject + "\" is known to the validator");
    } else {
        Bench bench(options);
        if (!bench.load()) {
            // Skipped and not failed, because V-LOAD or V-DESC already reports the cause;
            // otherwise each case of each server would repeat it.
            v.skipped("the module does not load (see V-LOAD, V-DESC): " + bench.error);
        } else if (!bench.module->find(subject->name)) {
            // Found out before the check starts, so a missing name gives one clear failure and not
            // a row of failed runs.
            v.fail(std::string("the module has a server named \"") + subject->name + "\"", "it has none (see V-TABLE)");
        } else {
            // Seeded from the whole case ID, so two checks on the same server see different
            // scenes.
            Dice dice(options, c);
            if (c.code == "V-RULE-MISSING")
                checkMissing(bench, *subject, dice, v);
            else if (c.code == "V-RULE-EMPTY")
                checkEmpty(bench, *subject, dice, v);
            else if (c.code == "V-RULE-VERSION")
                checkVersion(bench, *subject, dice, v);
            else if (c.code == postCode(subject->family))
                checkPost(bench, *subject, dice, v);
            else if (c.code == "V-TEXT")
                checkText(bench, *subject, dice, v);
            else if (c.code == "V-DIALOG-CANCEL")
                checkCancel(bench, *subject, dice, v);
            else if (c.code == "V-DIALOG-DESTROY")
                checkDestroy(bench, *subject, dice, v);
            else if (c.code == "V-DIALOG-NOPANEL")
                checkNoPanel(bench, *subject, dice, v);
            else if (c.code == "V-HEAP")
                checkHeap(bench, *subject, dice, v);
            else
                v.fail("a check that applies to " + c.subject, c.code + " does not");
        }
    }
    Outcome o = v.outcome();
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return o;
}

std::string reproduceCommand(const Case &c, const Options &options, const std::string &program)
{
    // Uses --only with the full case ID, which plan() matches exactly, and repeats the seed and
    // the scene count, without which other scenes would be drawn. The time limit is not part of
    // the command.
    return shellQuote(program) + " validate --module " + shellQuote(options.module) + " --seed " +
           std::to_string(options.seed) + " --cases " + std::to_string(options.scenes) + " --only " +
           shellQuote(c.id());
}

std::vector<Result> runAll(const Options &options, const std::string &program,
                           const std::function<void(const Result &)> &done)
{
    const std::vector<Case> cases = plan(options);
    // Sized in full beforehand, so each worker writes to its own slot and the results keep the
    // plan's order whatever order the cases finish in.
    std::vector<Result> results(cases.size());
    // One flag for each case, read and written under the lock; the reporting loop below waits on
    // them in turn.
    std::vector<char> finished(cases.size(), 0);
    std::string dir = tempFolder();
    std::mutex lock;
    std::condition_variable ready;
    std::size_t next = 0;
    // Workers take the cases in plan order; each case is one child process.
    auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> hold(lock);
                // Test and increment happen under one lock, so no case is handed out twice and the
                // index never passes the end.
                if (next == cases.size())
                    return;
                i = next++;
            }
            // Runs without the lock; holding it here would make the workers take turns and leave
            // only one case running at a time.
            Outcome o = childOutcome(cases[i], options, program, dir, static_cast<int>(i));
            std::lock_guard<std::mutex> hold(lock);
            results[i] = {cases[i], std::move(o)};
            finished[i] = 1;
            ready.notify_all();
        }
    };
    // No more threads than cases and at least one, even when jobs is 0 or the plan is empty. In
    // the latter case the one worker finds nothing to do and returns.
    const int jobs = std::max(1, std::min(options.jobs, static_cast<int>(cases.size())));
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back(work);
    // Report in plan order as the cases finish.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // If case 3 ends before case 2, its result waits in its slot until case 2 has been
        // reported. The callback is thus called in plan order, and on the caller's own thread.
        std::unique_lock<std::mutex> hold(lock);
        ready.wait(hold, [&] { return finished[i] != 0; });
        // Copied under the lock and passed on after its release, so a slow callback does not hold
        // up workers that want to store a result.
        Result r = results[i];
        hold.unlock();
        if (done)
            done(r);
    }
    // The workers use the local variables of this function through the lambda, so they must all
    // have ended before it returns and before the folder is removed.
    for (auto &w : workers)
        w.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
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
    // readlink() writes no terminating null, so the length it returns is what bounds the text. It
    // gives -1 on failure, which turns into an empty string.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
#endif
}

nlohmann::json outcomeJson(const Outcome &o)
{
    // The texts can hold any bytes that the module or its output produced, and the JSON library
    // throws when it has to write invalid UTF-8, so they are cleaned first.
    return {{"status", statusName(o.status)}, {"expected", clean(o.expected)}, {"actual", clean(o.actual)},
            {"runs", o.runs}, {"seconds", o.seconds}};
}

bool outcomeFromJson(const nlohmann::json &j, Outcome &o)
{
    // Only the status is required, as a report without one says nothing. The other fields fall
    // back to empty or zero below.
    if (!j.is_object() || !j.contains("status") || !j["status"].is_string())
        return false;
    std::string status = j["status"];
    bool known = false;
    for (Status s : {Status::Passed, Status::Failed, Status::Crashed, Status::TimedOut, Status::Skipped})
        if (status == statusName(s)) {
            o.status = s;
            known = true;
        }
    // An unknown status is refused and not taken for a pass; childOutcome() then treats the case
    // as one that never reported.
    if (!known)
        return false;
    // value() uses the default when the field is absent but throws when it has another type;
    // childOutcome() catches that.
    o.expected = j.value("expected", "");
    o.actual = j.value("actual", "");
    o.runs = j.value("runs", 0);
    o.seconds = j.value("seconds", 0.0);
    return true;
}

Totals totals(const std::vector<Result> &results)
{
    Totals t;
    for (const auto &r : results) {
        switch (r.outcome.status) {
        case Status::Passed: ++t.passed; break;
        case Status::Failed: ++t.failed; break;
        case Status::Crashed: ++t.crashed; break;
        case Status::TimedOut: ++t.timedOut; break;
        case Status::Skipped: ++t.skipped; break;
        }
    }
    return t;
}

std::string verdictLine(const Totals &t)
{
    // Skipped cases are not mentioned, so the two numbers need not add up to the number of cases.
    return std::to_string(t.passed) + " passed, " + std::to_string(t.failures()) + " failed";
}

nlohmann::ordered_json jsonReport(const std::vector<Result> &results, const Options &options, const std::string &program)
{
    Totals t = totals(results);
    // The ordered variant keeps the fields in the order they are added, so two reports of the same
    // run can be compared line by line.
    nlohmann::ordered_json j;
    j["module"] = clean(options.module);
    j["seed"] = options.seed;
    j["scenes"] = options.scenes;
    j["timeout"] = options.timeout;
    j["checks"] = nlohmann::ordered_json::array();
    for (const auto &c : kChecks)
        j["checks"].push_back({{"code", c.code}, {"description", c.description}});
    j["cases"] = nlohmann::ordered_json::array();
    for (const auto &r : results) {
        nlohmann::ordered_json k;
        k["id"] = clean(r.c.id());
        k["code"] = r.c.code;
        k["subject"] = clean(r.c.subject);
        k["status"] = statusName(r.outcome.status);
        if (r.outcome.status == Status::Failed) {
            k["expected"] = clean(r.outcome.expected);
            k["actual"] = clean(r.outcome.actual);
        } else if (r.outcome.status != Status::Passed) {
            // A skipped case gives a "reason", while a crash or a timeout gives an "actual"
            // without an "expected", since no check got as far as comparing anything.
            k[r.outcome.status == Status::Skipped ? "reason" : "actual"] = clean(r.outcome.actual);
        }
        // Only failures, crashes and timeouts get the command; a passed or skipped case has
        // nothing to show again.
        if (r.outcome.status != Status::Passed && r.outcome.status != Status::Skipped)
            k["reproduce"] = clean(reproduceCommand(r.c, options, program));
        k["runs"] = r.outcome.runs;
        k["seconds"] = r.outcome.seconds;
        j["cases"].push_back(k);
    }
    j["passed"] = t.passed;
    j["failed"] = t.failed;
    j["crashed"] = t.crashed;
    j["timedOut"] = t.timedOut;
    j["skipped"] = t.skipped;
    j["verdict"] = verdictLine(t);
    return j;
}

std::string junitReport(const std::vector<Result> &results, const Options &options, const std::string &program)
{
    Totals t = totals(results);
    double seconds = 0;
    // This is the sum of the cases' own times. With several jobs it is larger than the time that
    // really went by.
    for (const auto &r : results)
        seconds += r.outcome.seconds;
    std::ostringstream out;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"layoutsim validate\" tests=\"" << results.size() << "\" failures=\"" << t.failed
        << "\" errors=\"" << t.crashed + t.timedOut << "\" skipped=\"" << t.skipped << "\" time=\"" << time << "\">\n"
        << "  <testsuite name=\"layoutsim validate\" tests=\"" << results.size() << "\" failures=\"" << t.failed
        << "\" errors=\"" << t.crashed + t.timedOut << "\" skipped=\"" << t.skipped << "\" time=\"" << time << "\">\n"
        << "    <properties>\n"
        << "      <property name=\"module\" value=\"" << xml(options.module) << "\"/>\n"
        << "      <property name=\"seed\" value=\"" << options.seed << "\"/>\n"
        << "      <property name=\"scenes\" value=\"" << options.scenes << "\"/>\n"
        << "    </properties>\n";
    for (const auto &r : results) {
        // Reuses the buffer of the total, which has already been written to the stream above.
        std::snprintf(time, sizeof time, "%.3f", r.outcome.seconds);
        const Check *check = findCheck(r.c.code);
        out << "    <testcase classname=\"" << xml(r.c.code) << "\" name=\""
            << xml(r.c.subject.empty() ? r.c.code : r.c.subject) << "\" time=\"" << time << "\"";
        const std::string repro = "reproduce: " + reproduceCommand(r.c, options, program);
        switch (r.outcome.status) {
        // The element is closed on the spot, and continue goes on with the next result, past the
        // closing tag after the switch. The other branches break and need that tag.
        case Status::Passed: out << "/>\n"; continue;
        case Status::Skipped:
            out << ">\n      <skipped message=\"" << xml(r.outcome.actual) << "\"/>\n";
            break;
        case Status::Failed:
            out << ">\n      <failure type=\"failed\" message=\"" << xml(check ? check->description : r.c.code)
                << "\">" << xml("expected: " + r.outcome.expected + "\nactual: " + r.outcome.actual + "\n" + repro)
                << "</failure>\n";
            break;
        // Crashes and timeouts become JUnit errors and failed checks become failures, in line with
        // the two counts in the header.
        case Status::Crashed:
        case Status::TimedOut:
            out << ">\n      <error type=\"" << statusName(r.outcome.status) << "\" message=\""
                << xml(statusName(r.outcome.status)) << "\">" << xml(r.outcome.actual + "\n" + repro)
                << "</error>\n";
            break;
        }
        out << "    </testcase>\n";
    }
    out << "  </testsuite>\n</testsuites>\n";
    return out.str();
}

std::vector<std::string> checkDescriptor(const ModuleDescriptor *d)
{
    std::vector<std::string> f;
    // Nothing else can be read without a descriptor, so this is the only finding then. Below, each
    // field is tested by itself and all faults are listed together.
    if (!d)
        return {"no descriptor"};
    if (d->sysSync != MOD_SYSSYNC)
        f.push_back("sync word " + hexNumber(d->sysSync) + ", not 0x4121994");
    if (d->sysVersion != MOD_SYSVER)
        f.push_back("version " + std::to_string(d->sysVersion) + ", not 3");
    if (d->sysMachine != MOD_MACHINE)
        f.push_back("machine " + hexNumber(d->sysMachine) + ", not 0x300");
    if (d->pad != 0)
        f.push_back("padding at byte 12 is " + hexNumber(d->pad) + ", not 0");
    if (!d->serverDefs)
        f.push_back("null server table");
    if (!d->shutdown)
        f.push_back("null shutdown");
    if (!d->startup) {
        f.push_back("null startup");
    } else {
        // The function is really called, so this check runs code of the module and not just its
        // data. A crash in it ends the child process and is reported as such.
        void *result = d->startup();
        if (result != reinterpret_cast<void *>(static_cast<std::uintptr_t>(4)))
            f.push_back("startup returned " + hexNumber(reinterpret_cast<std::uintptr_t>(result)) + ", not 4");
        // shutdown gets the value that startup returned, even a wrong one, so that each start made
        // here is also ended.
        if (d->shutdown)
            d->shutdown(result);
    }
    return f;
}

std::vector<std::string> checkLookup(const std::function<const char *(const std::string &)> &find)
{
    // Needed because an altered name may happen to be the right name of another server; finding
    // that one is no fault.
    std::set<std::string> known;
    for (const auto &s : servers())
        known.insert(s.name);
    std::vector<std::string> failures;
    for (const auto &s : servers()) {
        const char *found = find(s.name);
        // The name of the record that was found is compared as well, so a lookup that returns some
        // other server counts as not found.
        if (!found || std::strcmp(found, s.name) != 0)
            failures.push_back(std::string("\"") + s.name + "\" is not found");
        std::string name = s.name;
        // A lookup that ignores case finds at least one of these two. Where a change of case
        // leaves the name as it is, the set of known names keeps it from being reported.
        std::string lower = name, upper = name;
        for (char &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (char &ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (const std::string &other :
             {name + "_", name + " ", " " + name, name + "X", name.substr(0, name.size() - 1), lower, upper})
            if (!known.count(other) && find(other))
                failures.push_back("\"" + other + "\" is found (it is no server's name)");
    }
    return failures;
}

std::vector<std::string> checkTable(const ServerRecord *table)
{
    std::vector<std::string> f;
    if (!table)
        return {"null server table"};
    std::vector<const ServerRecord *> records;
    // The walk ends only at a record with all four fields null. One with just some of them null is
    // still part of the table, and the loop below names what it lacks.
    for (const ServerRecord *r = table; r->className || r->name || r->activate || r->tagInfo; ++r) {
        records.push_back(r);
        // Without a limit, a table that lacks its end record would be walked on through whatever
        // memory follows.
        if (records.size() > 4096)
            return {"the table has no record of four nulls within 4096 records"};
    }
    const auto &want = servers();
    if (records.size() != want.size())
        f.push_back(std::to_string(records.size()) + " servers, not " + std::to_string(want.size()));
    std::set<std::string> seen;
    // The first record's list is the measure for all the others. The pointers are compared and not
    // the contents, so an equal copy still counts as a list of its own.
    const ServerTagInfo *tags = records.empty() ? nullptr : records[0]->tagInfo;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ServerRecord &r = *records[i];
        std::string where = "record " + std::to_string(i) + " (" + quotedOrNull(r.name) + ")";
        if (!r.name) {
            f.push_back(where + ": null name");
        } else {
            if (!seen.insert(r.name).second)
                f.push_back(where + ": the name is used twice");
            // Compared by position, so a single missing server also shifts those behind it and
            // each of them is reported. The index is tested first because the table may be longer
            // than the expected list.
            if (i < want.size() && std::strcmp(r.name, want[i].name) != 0)
                f.push_back(where + ": expected \"" + want[i].name + "\" here");
        }
        if (!r.className || std::strcmp(r.className, "LayoutGeneric") != 0)
            f.push_back(where + ": class " + quotedOrNull(r.className) + ", not \"LayoutGeneric\"");
        if (!r.activate)
            f.push_back(where + ": null activation function");
        if (r.tagInfo != tags)
            f.push_back(where + ": a tag list of its own, not the shared one");
    }
    // Names the servers at the end of the expected list that a short table does not reach: with 29
    // records of 31, the last two.
    for (std::size_t i = records.size(); i < want.size(); ++i)
        f.push_back(std::string("\"") + want[i].name + "\" is missing");
    if (!tags) {
        f.push_back("null tag list");
    } else {
        // Entry 1 is read only when entry 0 is as expected. In a list that already starts wrong
        // there may be no second entry to read.
        if (!tags[0].string || std::strcmp(tags[0].string, "Corvane") != 0 || tags[0].tag != 0x20000u)
            f.push_back("tag list entry 0 is " + quotedOrNull(tags[0].string) + ", " + hexNumber(tags[0].tag) +
                        ", not \"Corvane\", 0x20000");
        else if (tags[1].string || tags[1].tag != 0)
            f.push_back("tag list entry 1 is " + quotedOrNull(tags[1].string) + ", " + hexNumber(tags[1].tag) + ", not the null end");
    }
    return f;
}

} // namespace sim::validate
