// The family parts of checkPostcondition (check_*.cpp): each holds a server
// of its family, as the catalogue describes it, to its postcondition and
// adds one line to `failures` for each condition the run breaks. They read
// the run through RunFacts, so that the same conditions hold a run on a
// Scene (validate, the tests) and one on a flat scene of a million items
// (`layoutsim run`).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "layoutsim/catalogue.h"
#include "layoutsim/check.h"

namespace sim {

// One item as the checks read it, as it was or as it is.
struct ItemFacts {
    std::string_view name;
    std::uint32_t kind = 0;
    int lightType = 0;
    int points = 0;
    bool fileInFolder = false;  // an object file name with a backslash: loaded from a path
    std::uint32_t infoFlags = 0, itemFlags = 0;
    int visibility = 0, displayLevel = 0, renderLevel = 0;
    std::array<std::uint32_t, 3> axisLocks{};
    std::array<int, 9> controllers{};

    bool active() const { return (infoFlags & 1u) != 0; }
    bool locked() const { return (itemFlags & 8u) != 0; }
};

// The scene-wide part of a scene, as it was or as it is.
struct SettingsFacts {
    const SelectionList &selection;
    const std::string &editMode;
    int activeTool;
    int viewportLevel;
};

// What the checks read of a run.
class RunFacts {
public:
    virtual ~RunFacts() = default;
    virtual int result() const = 0;
    virtual const std::vector<std::string> &violations() const = 0;
    virtual const std::vector<DialogRecord> &dialogs() const = 0;
    // Items before and after the run, by index.
    virtual std::size_t items(bool after) const = 0;
    virtual ItemFacts item(bool after, std::size_t i) const = 0;
    virtual SettingsFacts settings(bool after) const = 0;
    // The name of a selection entry: "?" past the items.
    virtual std::string_view nameOrUnknown(bool after, std::size_t i) const = 0;
    // Index of the item whose low 32 ID bits are `low32` before the run, or -1.
    virtual long findId(std::uint32_t low32) const = 0;
    virtual std::size_t commands() const = 0;
    virtual bool anyRejected() const = 0;
    virtual void forEachCommand(const std::function<void(std::string_view, bool)> &each) const = 0;
    // The changes in diffScenes' order and names.
    virtual void forEachChange(const std::function<void(const ChangeText &)> &each) const = 0;

    bool selectionRestored() const { return settings(false).selection == settings(true).selection; }
};

// Every failed condition, read through `run`.
std::vector<std::string> checkPostcondition(const std::string &server, const HostProfile &profile, const RunFacts &run);
void expectOnlyChanged(const RunFacts &run, std::span<const char *const> allowedProperties,
                       std::vector<std::string> &failures);
void expectNothingDone(const std::string &server, const RunFacts &run, std::vector<std::string> &failures);
std::vector<bool> selectedItems(const RunFacts &run);
void expectSelectionRestored(const RunFacts &run, std::vector<std::string> &failures);
// The names of a selection, separated by blanks, or "(none)".
std::string selectionText(const RunFacts &run, bool after, const SelectionList &selection);

// The result the activation rule gives: 2 when the host withholds a service
// the server cannot do without, else 0. Adds "SERVER: result ..." when the
// run gave another; returns whether a service was missing.
bool expectRuleResult(const Server &server, const HostProfile &profile, const RunFacts &run,
                      std::vector<std::string> &failures);

// Calls `each(before, after, selected)` for every item of the run's scene:
// the item as it was, as it is, and whether the user had it selected.
template <class Each>
void forEachItem(const RunFacts &run, Each each)
{
    const std::vector<bool> selected = selectedItems(run);
    const std::size_t n = std::min(run.items(false), run.items(true));
    for (std::size_t i = 0; i < n; ++i)
        each(run.item(false, i), run.item(true, i), static_cast<bool>(selected[i]));
}

void checkItems(const Server &server, const HostProfile &profile, const RunFacts &run,
                std::vector<std::string> &failures);
void checkAxis(const Server &server, const HostProfile &profile, const RunFacts &run,
               std::vector<std::string> &failures);
void checkController(const Server &server, const HostProfile &profile, const RunFacts &run,
                     std::vector<std::string> &failures);
void checkSubpatch(const Server &server, const HostProfile &profile, const RunFacts &run,
                   std::vector<std::string> &failures);

}  // namespace sim
