// Postconditions of the controller family: HPB_CtlType and its two dialogs.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "check_family.h"

namespace sim {

namespace {


// The row (channel 0-8, or an "ALL" row 9-11) of each choice control, in
// the order the dialogs make them.
constexpr std::array<int, 12> kRows9 = {0, 6, 1, 7, 2, 8, 9, 11, 3, 4, 5, 10};
constexpr std::array<int, 4> kRows3 = {3, 4, 5, 10};

using Picks = std::array<std::optional<int>, 9>;  // controller per channel, or none

// The controller a channel choice at entry `v` stands for. Entry 0 is no
// change; position and scale offer controllers 0, 3 and 6; bank has dashes
// at entries 2 and 3; rotation entries are otherwise controller v - 1.
std::optional<int> controllerOf(int channel, int v)
{
    if (v <= 0)
        return std::nullopt;
    if (channel < 3 || channel > 5) {
        static constexpr int kPosScale[] = {0, 3, 6};
        return v <= 3 ? std::optional<int>(kPosScale[v - 1]) : std::nullopt;
    }
    if (channel == 5 && (v == 2 || v == 3))
        return std::nullopt;
    return v - 1;
}

// The user's picks, read back from the choices the dialog ended with; null
// when nothing is to be sent (no dialog, cancelled, nothing picked).
std::optional<Picks> dialogPicks(const std::string &server, const HostProfile &profile, const RunFacts &run,
                                 std::vector<std::string> &failures)
{
    auto fail = [&](const std::string &what) { failures.push_back(server + ": " + what); };
    const std::vector<DialogRecord> &dialogs = run.dialogs();
    if (dialogs.size() > 1)
        fail(std::to_string(dialogs.size()) + " dialogs made, expected at most 1");
    if (dialogs.empty())
        return std::nullopt;
    const DialogRecord &dialog = dialogs[0];
    if (dialog.title != "HPB Controler")
        fail("dialog title \"" + dialog.title + "\"");
    if (!dialog.opened || dialog.openResult == 0)
        return std::nullopt;

    const bool nine = buildSeen(profile) > kLastToggleBuild;
    const int *rows = nine ? kRows9.data() : kRows3.data();
    const std::size_t rowCount = nine ? kRows9.size() : kRows3.size();
    std::vector<const ControlRecord *> choices;
    for (const auto &control : dialog.controls)
        if (control.type == "ChoiceControl")
            choices.push_back(&control);
    if (choices.size() != rowCount) {
        fail("the confirmed dialog has " + std::to_string(choices.size()) + " choice controls, not " +
             std::to_string(rowCount));
        return std::nullopt;
    }

    Picks picks;
    bool any = false;
    for (std::size_t k = 0; k < rowCount; ++k) {
        const int row = rows[k];
        if (row > 8)
            continue;  // an "ALL" row only drives its channels
        picks[static_cast<std::size_t>(row)] = controllerOf(row, choices[k]->value);
        any = any || picks[static_cast<std::size_t>(row)].has_value();
    }
    if (!any)
        return std::nullopt;
    return picks;
}

}  // namespace

void checkController(const Server &server, const HostProfile &profile, const RunFacts &run,
                     std::vector<std::string> &failures)
{
    const std::string name = server.name;
    auto fail = [&](const std::string &what) { failures.push_back(name + ": " + what); };

    const bool missing = expectRuleResult(server, profile, run, failures);

    const std::vector<DialogRecord> &dialogs = run.dialogs();
    std::optional<Picks> picks;
    if (!missing && !run.settings(false).selection.empty())
        picks = dialogPicks(name, profile, run, failures);
    else if (!dialogs.empty())
        fail("a dialog was made where none was due");
    for (std::size_t i = 0; i < dialogs.size(); ++i)
        if (!dialogs[i].destroyed)
            fail("dialog " + std::to_string(i) + " was not destroyed");

    if (!picks) {
        expectNothingDone(name, run, failures);
        return;
    }

    // Older hosts apply the commands to the current item, so the module
    // selects each item in turn. On a host whose list follows those
    // "SelectItem" commands that walk cannot reach the user's selection;
    // there only the bounds hold.
    const bool stableList = !profile.liveSelection || buildSeen(profile) > kLastPerItemBuild;

    // Of the properties it may change, only the picked channels and the selection.
    std::vector<const char *> allowed = {"selection"};
    for (std::size_t c = 0; c < kControllerProperties.size(); ++c)
        if ((*picks)[c])
            allowed.push_back(kControllerProperties[c]);

    forEachItem(run, [&](const ItemFacts &was, const ItemFacts &now, bool selected) {
        for (std::size_t c = 0; c < 9; ++c) {
            const int expected = selected && (*picks)[c] ? *(*picks)[c] : was.controllers[c];
            const bool moved = now.controllers[c] != was.controllers[c];
            if (now.controllers[c] != expected && (stableList || moved))
                fail(std::string(was.name) + " " + kChannelNames[c] + " controller " +
                     std::to_string(now.controllers[c]) + " (was " + std::to_string(was.controllers[c]) +
                     "), expected " + std::to_string(expected));
        }
    });

    expectOnlyChanged(run, allowed, failures);
    if (stableList)
        expectSelectionRestored(run, failures);
}

}  // namespace sim
