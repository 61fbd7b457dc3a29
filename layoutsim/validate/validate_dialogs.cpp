// V-DIALOG-*: the dialogs on every path a user can take. A cancelled dialog
// does nothing, every panel is destroyed last, and without a panel the
// server does nothing.
#include <algorithm>

#include "validate_internal.h"

namespace sim::validate {

namespace {

// Collects value and entries for each control of the run's first dialog, as recorded when it
// opened, in control order. checkCancel compares two such lists with !=, so one changed value,
// entry or position makes them differ. A run without a dialog gives an empty list.
std::vector<std::pair<int, std::vector<std::string>>> shown(const RunResult &r)
{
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
    if (subject.dialog == Dialog::None) {
        v.skipped("no dialog");
        return;
    }
    // Unless copiesListUpToMajor is kNever, this adds the live-list hosts of that major version to
    // the ordinary ones.
    std::vector<HostProfile> profiles = hostProfiles(subject.copiesListUpToMajor);
    for (std::size_t k = 0; k < profiles.size(); ++k) {
        // A failed load ends the whole loop, not just this profile, so the verdict gets one load
        // failure instead of one per profile.
        if (!bench.load()) {
            v.fail("the module loads", bench.error);
            return;
        }
        body(profiles[k], k);
    }
}

}  // namespace

// Each scene takes three runs on the same load: one confirmed, then two cancelled with the same
// script. Loading between them would drop what the module keeps between activations, and the
// comparison of the two cancelled runs would then prove nothing.
void checkCancel(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    forEachDialogProfile(bench, subject, v, [&](const HostProfile &p, std::size_t k) {
        // The scripts draw from the pair (5, k) and the scenes from 6 + k upwards, so the two
        // never share a seed pair within a case.
        std::mt19937 rng(dice.at(5, k));
        // Half the scenes, but at least one: 5 scenes give 2 rounds, and 1 gives 0, raised to 1.
        for (int i = 0; i < std::max(1, bench.options.scenes / 2); ++i) {
            SceneDraw draw = drawScene(dice, 6 + k, static_cast<std::uint64_t>(i), true);
            // A confirmed dialog first, so that there is something to keep.
            std::string confirm = confirmedScript(subject.dialog, p, rng);
            bench.run(subject.name, draw.scene, p, confirm);
            std::string cancel = cancelledScript(subject.dialog, p, rng);
            RunResult a = bench.run(subject.name, draw.scene, p, cancel);
            RunResult b = bench.run(subject.name, draw.scene, p, cancel);
            v.runs += 3;
            for (const RunResult *r : {&a, &b}) {
                // The third argument stays false here, since a cancelled dialog is expected to
                // show; only its effects count.
                std::vector<std::string> what = didSomething(*r, 0);
                // Without this, a script the dialog never took could pass as a clean cancel,
                // because nothing happened.
                if (!r->scriptError.empty())
                    what.push_back("the dialog did not take the user's input: " + r->scriptError);
                if (!what.empty()) {
                    v.fail("a cancelled dialog: result 0, nothing sent, nothing changed",
                           context(p, &draw, cancel) + ": " + joinLines(what));
                    break;
                }
            }
            // Run a shows what the confirmed dialog left, and run b what is left after a cancel.
            // If a opened with controls and b made no dialog, b's empty list differs too and the
            // check fails.
            if (!a.dialogs.empty() && a.dialogs[0].opened && shown(a) != shown(b))
                v.fail("the dialog after a cancelled one opens as the cancelled one did",
                       context(p, &draw, cancel) + ", after \"" + confirm +
                           "\": the next dialog opened with other values or entries");
        }
    });
}

// Runs one scene per profile along 30 paths: five scripts on the plain host, then 25 hosts that
// each fail a different addControl call. All of them share one load, so a path also meets whatever
// the earlier ones left in the module.
void checkDestroy(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    forEachDialogProfile(bench, subject, v, [&](const HostProfile &p, std::size_t k) {
        std::mt19937 rng(dice.at(7, k));
        SceneDraw draw = drawScene(dice, 8 + k, 0, true);
        // Make the dialog show: the subpatch dialog needs an object first.
        if (subject.dialog == Dialog::Subpatch)
            for (std::size_t i = 0; i < draw.scene.items.size(); ++i)
                if (draw.scene.items[i].kind() == kKindObject) {
                    // Item i is taken out before it goes to the front, so that it is selected once
                    // only. With selection {4, 2} and item 2 the first object, the list becomes
                    // {4} and then {2, 4}. A scene without an object keeps its selection.
                    draw.scene.selection.erase(std::remove(draw.scene.selection.begin(), draw.scene.selection.end(), i),
                                               draw.scene.selection.end());
                    draw.scene.selection.insert(draw.scene.selection.begin(), i);
                    break;
                }
        std::vector<std::pair<HostProfile, std::string>> paths;
        paths.push_back({p, confirmedScript(subject.dialog, p, rng)});
        paths.push_back({p, "key #13"});
        paths.push_back({p, "key #100"});
        paths.push_back({p, cancelledScript(subject.dialog, p, rng)});
        paths.push_back({p, ""});
        // Even numbers end in a cancel and odd ones in a confirm, so failures at neighbouring
        // controls meet both endings: 3 fails with "confirm", 4 with "cancel".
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
            for (const auto &d : r.dialogs) {
                // The flag alone can't show a call made after the destroy, so the last recorded
                // call must be "destroy()" as well.
                if (!d.destroyed)
                    what.push_back("panel \"" + d.title + "\" was not destroyed");
                else if (d.calls.empty() || d.calls.back() != "destroy()")
                    what.push_back("panel \"" + d.title + "\": " + (d.calls.empty() ? "" : d.calls.back()) +
                                   " after destroy");
            }
            // Only violations whose text begins with "panel" or "control" count here; others do
            // not fail this check.
            for (const auto &violation : r.violations)
                if (startsWith(violation, "panel") || startsWith(violation, "control"))
                    what.push_back("host violation: " + violation);
            if (!what.empty())
                v.fail("every panel destroyed, as the last call on it",
                       context(q, &draw, script) + ": " + joinLines(what));
        }
    });
}

void checkNoPanel(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    forEachDialogProfile(bench, subject, v, [&](const HostProfile &profile, std::size_t k) {
        std::mt19937 rng(dice.at(9, k));
        for (int i = 0; i < 2; ++i) {
            SceneDraw draw = drawScene(dice, 10 + k, static_cast<std::uint64_t>(i), true);
            for (int way = 0; way < 2; ++way) {
                // A fresh copy for each way, so that the withheld services of way 0 don't carry
                // over into way 1, where the services are there but creating the panel fails.
                HostProfile p = profile;
                if (way == 0)
                    p.withheld = {kPanelServices};
                else
                    p.panelCreateFails = true;
                std::string script = confirmedScript(subject.dialog, p, rng);
                RunResult r = bench.run(subject.name, draw.scene, p, script);
                ++v.runs;
                // Passing true makes a dialog count as something done, unlike in checkCancel. The
                // script confirms, so a server that goes on regardless has input to act on.
                std::vector<std::string> what = didSomething(r, 0, true);
                if (!what.empty())
                    v.fail("no panel: result 0, nothing sent, nothing changed",
                           context(p, &draw, script) + ": " + joinLines(what));
            }
        }
    });
}

}  // namespace sim::validate
