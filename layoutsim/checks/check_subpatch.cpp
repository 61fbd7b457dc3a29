// Postconditions of the subpatch family: the level servers and the dialog.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check_family.h"

namespace sim {

namespace {

constexpr std::uint32_t kKeep = 7;         // choice entry "-": keep the current level
constexpr std::uint32_t kKeepBoth = 0x77;  // both choices "-"

// What a run is meant to do to each selected object with points: a fixed or
// render-following display level (level servers), or two choices (dialog).
struct Goal {
    bool dialog = false;
    int level = 0;              // level servers: 0 to 5, or kRenderLevel
    std::uint32_t display = 0;  // dialog: display choice
    std::uint32_t render = 0;   // dialog: render choice
};

// The dialog's stored choices, read back from the controls it ended with:
// the first choice control is the display level, the second the render level.
// Null when nothing is to be applied (no dialog, not confirmed, both "-").
std::optional<Goal> dialogGoal(const std::string &server, const RunFacts &run, std::vector<std::string> &failures)
{
    if (run.dialogs().empty())
        return std::nullopt;
    const DialogRecord &dialog = run.dialogs()[0];
    if (!dialog.opened || dialog.openResult == 0)
        return std::nullopt;
    const ControlRecord *choices[2] = {nullptr, nullptr};
    int found = 0;
    for (const auto &control : dialog.controls)
        if (control.type == "ChoiceControl" && found < 2)
            choices[found++] = &control;
    if (found < 2) {
        failures.push_back(server + ": the confirmed dialog has " + std::to_string(found) + " choice controls, not 2");
        return std::nullopt;
    }
    // A value that is no entry (a hostile toolkit's) keeps the level.
    const auto entry = [](int value) {
        return value >= 0 && value <= static_cast<int>(kKeep) ? static_cast<std::uint32_t>(value) : kKeep;
    };
    const std::uint32_t stored = entry(choices[1]->value) * 16u + entry(choices[0]->value);
    if (stored == kKeepBoth)
        return std::nullopt;
    Goal goal;
    goal.dialog = true;
    goal.display = stored & 0xFu;
    goal.render = stored >> 4 & 0xFu;
    return goal;
}

// The levels an item with points must end with, from the levels it had.
std::pair<int, int> target(const Goal &goal, const ItemFacts &item)
{
    if (!goal.dialog)
        return {goal.level == kRenderLevel ? item.renderLevel : goal.level, item.renderLevel};
    const auto pick = [](std::uint32_t choice, int current) {
        return choice == kKeep ? current : static_cast<int>(choice);
    };
    return {pick(goal.display, item.displayLevel), pick(goal.render, item.renderLevel)};
}

std::string levels(int display, int render) { return std::to_string(display) + "/" + std::to_string(render); }

}  // namespace

void checkSubpatch(const Server &server, const HostProfile &profile, const RunFacts &run,
                   std::vector<std::string> &failures)
{
    const std::string name = server.name;
    const bool dialog = server.dialog != Dialog::None;
    auto fail = [&](const std::string &what) { failures.push_back(name + ": " + what); };

    const bool missing = expectRuleResult(server, profile, run, failures);

    const SelectionList &selection = run.settings(false).selection;
    const bool objectFirst =
        !selection.empty() && selection[0] < run.items(false) && run.item(false, selection[0]).kind == kKindObject;

    std::optional<Goal> goal;
    if (!missing && objectFirst) {
        if (dialog) {
            goal = dialogGoal(name, run, failures);
        } else {
            goal = Goal{};
            goal->level = server.target.value;
        }
    }
    if (!goal) {
        expectNothingDone(name, run, failures);
        return;
    }

    // The pass walks the list as it stood at activation; a host whose list
    // follows the module's own "SelectItem" breaks that, so there only the
    // bounds hold: no item outside the selection or without points moves,
    // and whatever moved reached its target.
    const bool stableList = !profile.liveSelection;
    forEachItem(run, [&](const ItemFacts &was, const ItemFacts &now, bool selected) {
        const bool moved = was.displayLevel != now.displayLevel || was.renderLevel != now.renderLevel;
        // The host reports no points for lights and cameras; the pass asks every item.
        if (!selected || was.points == 0) {
            if (moved)
                fail(std::string(was.name) + (selected ? " has no points" : " is not selected") + " but went from " +
                     levels(was.displayLevel, was.renderLevel) + " to " + levels(now.displayLevel, now.renderLevel));
            return;
        }
        const auto [display, render] = target(*goal, was);
        const bool reached = now.displayLevel == display && now.renderLevel == render;
        if (!reached && (stableList || moved))
            fail(std::string(was.name) + " has levels " + levels(now.displayLevel, now.renderLevel) + " (was " +
                 levels(was.displayLevel, was.renderLevel) + "), expected " + levels(display, render));
    });

    expectOnlyChanged(run, server.changes, failures);
    if (stableList)
        expectSelectionRestored(run, failures);
}

}  // namespace sim
