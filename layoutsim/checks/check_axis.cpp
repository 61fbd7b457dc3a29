// Postconditions of the axis-lock family: the eight lock servers and the dialog.
#include <array>
#include <cstdint>
#include <optional>

#include "check_family.h"

namespace sim {

namespace {

constexpr int kLightTypeSpot = 2;  // lights up to spot keep two groups on that form
constexpr int kToggles = 9;        // the dialog's first nine controls, in channel order

// The toggles of the dialog (the first nine controls made), in channel order.
std::optional<std::array<const ControlRecord *, kToggles>> toggles(const std::vector<ControlRecord> &controls)
{
    std::array<const ControlRecord *, kToggles> out{};
    for (const auto &control : controls)
        if (control.index >= 0 && control.index < kToggles)
            out[static_cast<std::size_t>(control.index)] = &control;
    for (const ControlRecord *control : out)
        if (control == nullptr || control->type != "BoolButtonControl")
            return std::nullopt;
    return out;
}

// A toggle that is on shows a free axis: the word has its bit clear.
std::uint32_t wordOf(const std::array<const ControlRecord *, kToggles> &t, int group)
{
    std::uint32_t word = 0;
    for (int axis = 0; axis < 3; ++axis)
        if (t[static_cast<std::size_t>(3 * group + axis)]->value == 0)
            word |= 1u << axis;
    return word;
}

// The dialog's checks: at most one, starting from the locks of the item selected earliest (the list's last; a scale row that is not read starts free); the
// targets when the user confirmed, null otherwise.
std::optional<std::array<std::uint32_t, 3>> dialogTargets(const std::string &server, const RunFacts &run,
                                                          int groupCount, std::vector<std::string> &failures)
{
    auto fail = [&](const std::string &what) { failures.push_back(server + ": " + what); };
    const std::vector<DialogRecord> &dialogs = run.dialogs();
    // Whether each panel was destroyed is checked for every family.
    if (dialogs.size() > 1)
        fail(std::to_string(dialogs.size()) + " dialogs made, expected at most 1");
    if (dialogs.empty() || !dialogs[0].opened)
        return std::nullopt;

    const DialogRecord &dialog = dialogs[0];
    const auto atOpen = toggles(dialog.atOpen);
    const auto atEnd = toggles(dialog.controls);
    if (!atOpen || !atEnd) {
        fail("the opened dialog lacks its nine toggles");
        return std::nullopt;
    }
    const ItemFacts last = run.item(false, run.settings(false).selection.back());
    for (int group = 0; group < 3; ++group) {
        const std::uint32_t start = group < groupCount ? last.axisLocks[static_cast<std::size_t>(group)] & 7u : 0u;
        if (wordOf(*atOpen, group) != start)
            fail(std::string("the ") + kGroupNames[static_cast<std::size_t>(group)] + " row opened as " +
                 std::to_string(wordOf(*atOpen, group)) + ", expected " + std::to_string(start));
    }
    if (dialog.openResult == 0)
        return std::nullopt;
    return std::array<std::uint32_t, 3>{wordOf(*atEnd, 0), wordOf(*atEnd, 1), wordOf(*atEnd, 2)};
}

}  // namespace

void checkAxis(const Server &server, const HostProfile &profile, const RunFacts &run,
               std::vector<std::string> &failures)
{
    const std::string name = server.name;
    const bool dialog = server.dialog != Dialog::None;
    const int goalGroup = dialog ? kEveryGroup : server.target.group;
    auto fail = [&](const std::string &what) { failures.push_back(name + ": " + what); };

    const bool missing = expectRuleResult(server, profile, run, failures);

    const SettingsFacts before = run.settings(false);
    const bool any = !missing && !before.selection.empty();
    const std::uint32_t firstKind = any ? run.item(false, before.selection[0]).kind : 0;
    const bool toggleForm = buildSeen(profile) <= kLastToggleBuild;  // the tool and toggle form
    const int groupCount = firstKind == kKindCamera ? 2 : 3;

    // The target word of each group, or null when nothing is to be sent.
    std::optional<std::array<std::uint32_t, 3>> targets;
    if (any) {
        if (dialog) {
            targets = dialogTargets(name, run, groupCount, failures);
        } else if (goalGroup == 2 && firstKind == kKindCamera) {
            // no scale locks when a camera is the most recently selected item
        } else {
            const auto word = static_cast<std::uint32_t>(server.target.value);
            targets = std::array<std::uint32_t, 3>{word, word, word};
        }
    } else if (!run.dialogs().empty()) {
        fail("a dialog was made where none was due");
    }
    if (!targets) {
        expectNothingDone(name, run, failures);
        return;
    }

    // On a host whose list follows the module's own "SelectItem", the pass
    // cannot walk the user's selection; there only the bounds hold.
    const bool stableList = !profile.liveSelection;
    forEachItem(run, [&](const ItemFacts &was, const ItemFacts &now, bool selected) {
        // The light rule reads the light-type query, which answers for every item.
        const bool shortLight = toggleForm && firstKind == kKindLight && was.lightType <= kLightTypeSpot;
        for (int group = 0; group < 3; ++group) {
            bool handled = selected;
            if (goalGroup != kEveryGroup)
                handled = handled && group == goalGroup && !shortLight;
            else
                handled =
                    handled && group < (toggleForm && firstKind == kKindLight ? (shortLight ? 2 : 3) : groupCount);
            const std::size_t g = static_cast<std::size_t>(group);
            // Only the three axis bits are the module's to set.
            const std::uint32_t expected = handled ? (was.axisLocks[g] & ~7u) | ((*targets)[g] & 7u) : was.axisLocks[g];
            const bool moved = now.axisLocks[g] != was.axisLocks[g];
            if (now.axisLocks[g] != expected && (stableList || moved))
                fail(std::string(was.name) + " " + kGroupNames[g] + " locks " + std::to_string(now.axisLocks[g]) +
                     " (was " + std::to_string(was.axisLocks[g]) + "), expected " + std::to_string(expected));
        }
    });

    // The tool form leaves the last tool it picked active: the group's own
    // for one group, the move tool after all groups. "LockAxis" picks none.
    const int tool = !toggleForm ? before.activeTool : goalGroup != kEveryGroup ? goalGroup : 0;
    const int activeTool = run.settings(true).activeTool;
    if (activeTool != tool)
        fail("active tool " + std::string(kToolNames[static_cast<std::size_t>(activeTool % 3)]) + ", expected " +
             kToolNames[static_cast<std::size_t>(tool)]);

    expectOnlyChanged(run, server.changes, failures);
    if (stableList)
        expectSelectionRestored(run, failures);
}

}  // namespace sim
