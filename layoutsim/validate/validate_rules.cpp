// V-RULE-*: the activation rule every server keeps. A missing service
// gives 2, an empty selection 0, a host too old 1, each with nothing sent.
#include <algorithm>

#include "layoutsim/text.h"
#include "validate_internal.h"

namespace sim::validate {

void checkMissing(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    // A server for newer hosts compares the version first: only those hosts reach the lookups.
    std::vector<HostProfile> profiles;
    // Hosts below the server's first major version are dropped, since they would give 1 before any
    // service is missed. With fromMajor 8, the three 9s and the 8 stay and both 7s go.
    for (auto [major, build] : {std::pair{9u, 1600u}, {9u, 1292u}, {9u, 598u}, {7u, 1600u}, {8u, 1291u}, {7u, 598u}}) {
        if (major < subject.fromMajor)
            continue;
        HostProfile p;
        p.major = major;
        p.build = build;
        profiles.push_back(p);
    }
    // Runs on across the profiles, so that no two of them draw the same scene and each script
    // generator starts from a different index.
    std::uint64_t n = 0;
    for (const HostProfile &base : profiles) {
        if (!bench.load()) {
            v.fail("the module loads", bench.error);
            return;
        }
        std::mt19937 rng(dice.at(1, n));
        // At least two scenes per host, one with an empty selection and one without: 20 scenes
        // give 5, while 4 would give 1 and are raised to 2.
        for (int i = 0; i < std::max(2, bench.options.scenes / 4); ++i, ++n) {
            SceneDraw draw = drawScene(dice, 2, n, i != 0);  // the first with an empty selection
            // With nothing selected the result must still be 2, which shows that a missing service
            // takes precedence over the 0 of an empty selection.
            if (i == 0)
                draw.scene.selection.clear();
            std::string script = confirmedScript(subject.dialog, base, rng);
            // The scene and the script stay the same for all services, so the runs differ only in
            // the one that is withheld.
            for (const char *service : subject.services) {
                HostProfile p = base;
                p.withheld = {service};
                RunResult r = bench.run(subject.name, draw.scene, p, script);
                ++v.runs;
                std::vector<std::string> what = didSomething(r, 2, true);
                if (!what.empty())
                    v.fail(std::string("without \"") + service +
                               "\": result 2, nothing sent, nothing changed, no dialog",
                           context(p, &draw, script) + ": " + joinLines(what));
            }
            for (const char *service : kInfoServices) {
                // The reverse test is for services the server can do without; a needed one is
                // bound to give 2.
                if (needs(subject, service))
                    continue;
                HostProfile p = base;
                p.withheld = {service};
                RunResult r = bench.run(subject.name, draw.scene, p, script);
                ++v.runs;
                // Any result other than 2 passes here, as this run asks only whether the absence
                // was wrongly taken for a missing service.
                if (r.result == 2)
                    v.fail(std::string("without \"") + service + "\", which " + subject.name + " does not need: not 2",
                           context(p, &draw, script) + ": result 2");
            }
        }
    }
}

void checkEmpty(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    if (subject.scope == Scope::FileObjects) {
        v.skipped(std::string(subject.name) + " works on every object of the scene and does not read the selection");
        return;
    }
    std::uint64_t n = 0;
    for (const HostProfile &p : hostProfiles()) {
        if (!bench.load()) {
            v.fail("the module loads", bench.error);
            return;
        }
        std::mt19937 rng(dice.at(1, n));
        for (int i = 0; i < 2; ++i, ++n) {
            SceneDraw draw = drawScene(dice, 2, n, false);
            // Cleared here in any case, so the check does not rest on how drawScene treats its
            // last argument.
            draw.scene.selection.clear();
            std::string script = confirmedScript(subject.dialog, p, rng);
            RunResult r = bench.run(subject.name, draw.scene, p, script);
            ++v.runs;
            std::vector<std::string> what = didSomething(r, 0, true);
            // Violations the host recorded count as well, even if the result is 0 and nothing was
            // sent.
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
    // One load serves all 80 runs, 16 major versions by 5 builds, so the server meets changing
    // hosts without being reloaded.
    if (!bench.load()) {
        v.fail("the module loads", bench.error);
        return;
    }
    std::mt19937 rng(dice.at(1));
    std::uint64_t n = 0;
    for (unsigned major = 0; major <= 15; ++major) {
        for (unsigned build : {0u, 598u, 1291u, 1600u, 4095u}) {
            HostProfile p;
            p.major = major;
            p.build = build;
            // The selection is not empty, so a result of 0 cannot be put down to having nothing to
            // work on.
            SceneDraw draw = drawScene(dice, 2, n++, true);
            std::string script = confirmedScript(subject.dialog, p, rng);
            RunResult r = bench.run(subject.name, draw.scene, p, script);
            ++v.runs;
            if (major < subject.fromMajor) {
                std::vector<std::string> what = didSomething(r, 1);
                // The calls are compared as text, so the lookup must match to the letter.
                // Repeating it is accepted; any other call is listed as a fault.
                for (const auto &call : r.calls)
                    if (call != "lookup(" + quotedOrNull(kProductInfo) + ")")
                        what.push_back("called " + call);
                // The subtraction cannot wrap: this branch needs a major version below fromMajor,
                // so fromMajor is at least 1.
                if (!what.empty())
                    v.fail("on a host of major version " + std::to_string(subject.fromMajor - 1) +
                               " or less: result 1 with only \"Product Info\" looked up and nothing sent",
                           context(p, &draw, script) + ": " + joinLines(what));
            } else if (r.result == 1) {
                // From the first supported version on, only the result 1 is refused; whether the
                // server did its work is left to other checks.
                v.fail(std::string(subject.name) + " never gives 1 (host too old) on this host",
                       context(p, &draw, script) + ": result 1");
            }
        }
    }
}

}  // namespace sim::validate
