// Small helpers for the bench-driven tests: scenes from a line of text, the
// ID texts the module must write, and one-call runs of the built module.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "layoutsim/catalogue.h"
#include "layoutsim/check.h"
#include "layoutsim/host.h"
#include "layoutsim/module_loader.h"

namespace vt {

// A scene from a compact list: "o:A l:Key c:Cam" makes an object A, a light
// Key and a camera Cam (IDs (kind << 28) | (position + 1)), all inactive,
// unlocked and otherwise zero. `selected` names the selection, most recently
// selected first, as the host's list has it.
sim::Scene scene(const std::string &items, const std::vector<std::string> &selected);

// The item with that name; fails the test when there is none.
sim::Item &item(sim::Scene &scene, const std::string &name);

// scene(items, selected), then `apply(item, state)` for the item each state
// names (its `name`): the starting states of a family's table rows.
template <class State, class Apply>
sim::Scene scene(const std::string &items, const std::vector<std::string> &selected, const std::vector<State> &states,
                 Apply apply)
{
    sim::Scene s = scene(items, selected);
    for (const State &state : states)
        apply(item(s, state.name), state);
    return s;
}

// The ID text of the item, and the two selection commands with it.
std::string id(const sim::Scene &scene, const std::string &name);
std::string select(const sim::Scene &scene, const std::string &name);  // "SelectItem <id>"
std::string add(const sim::Scene &scene, const std::string &name);     // "AddToSelection <id>"

// Expected commands with "sel:A" and "add:A" standing for "SelectItem " and
// "AddToSelection " with A's ID text; other lines stay as they are.
std::vector<std::string> expand(const sim::Scene &scene, const std::vector<std::string> &lines);

// Fails the test with each postcondition the run breaks.
void expectPostcondition(const std::string &server, const sim::HostProfile &profile, const sim::RunResult &run);

// A dialog whose panel the module sized but left for the host to place,
// with a key callback and no attribute-9 callback, opened with flags 3 and
// destroyed.
void expectFixedPanel(const sim::DialogRecord &dialog, const std::string &title, int width, int height);

// The names of the bench catalogue's servers, in table order: every one, or
// those of a family, with or without a dialog.
enum class Dialogs { Any, With, Without };
std::vector<std::string> serverNames();
std::vector<std::string> serverNames(sim::Family family, Dialogs dialogs = Dialogs::Any);

// A profile for major version and build.
sim::HostProfile host(unsigned major, unsigned build);

// A script that picks entry `value` of the choice made `control`-th, then
// confirms. Built as steps, since the script syntax has no negative entries:
// for hostile toolkits that report values outside a choice's list.
sim::Script pickThenConfirm(int control, int value);

// One load of the built module for several runs: what the module keeps for
// its lifetime (the controller lists, the subpatch dialog's choice) carries
// from one run to the next, as within one Layout session. A module that
// does not load fails the test.
class Load {
public:
    Load();
    bool ok() const { return module_ != nullptr; }
    const sim::LoadedModule *module() const { return module_.get(); }

    // Runs `server` on a copy of `scene`. `script` is in the bench's dialog
    // script syntax; a bad script, an unknown server, a step that names a
    // control the dialog lacks and every host violation fail the test.
    sim::RunResult run(const std::string &server, const sim::Scene &scene, const sim::HostProfile &profile = {},
                       const std::string &script = "") const;
    sim::RunResult run(const std::string &server, const sim::Scene &scene, const sim::HostProfile &profile,
                       const sim::Script &script) const;

private:
    std::unique_ptr<sim::LoadedModule> module_;
};

// One run in a load of its own: Load().run(...).
sim::RunResult run(const std::string &server, const sim::Scene &scene, const sim::HostProfile &profile = {},
                   const std::string &script = "");

// The path of the module under test (next to the test program).
std::string modulePath();

// A case's title as the name of its test, so that test lists say what each
// case tries: letters and digits kept, every run of anything else one
// underscore ("lock position, direct" gives lock_position_direct).
std::string testName(std::string_view title);

}  // namespace vt
