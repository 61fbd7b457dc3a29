// Postconditions of the item state servers: activation, lock and visibility.
//
// After a run every item the server works on has the wanted state, unless
// the host refused the very command that would have set it (then the item
// keeps its state: refusing is the host's business, sending the right text
// is the module's). Nothing else changes, and the selection passes give the
// user's selection back in order.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "check_family.h"

namespace sim {

namespace {

// The one item property a server may move, read as the module compares it.
struct Property {
    const char *name;  // as diffScenes names it
    int (*value)(const ItemFacts &);
};

int activeValue(const ItemFacts &item) { return item.active() ? 1 : 0; }
int lockValue(const ItemFacts &item) { return item.locked() ? 8 : 0; }
int visibilityValue(const ItemFacts &item) { return item.visibility; }

constexpr Property kProperties[] = {
    {"active", activeValue},
    {"locked", lockValue},
    {"visibility", visibilityValue},
};

// The property a server of the family sets: the first it may change.
const Property *propertyOf(const Server &server)
{
    for (const Property &p : kProperties)
        if (!server.changes.empty() && std::string_view(server.changes.front()) == p.name)
            return &p;
    return nullptr;
}

// Index of the item named by the 8-digit ID text at `text`, or -1.
long itemNamed(const RunFacts &run, std::string_view text, std::size_t at)
{
    if (text.size() != at + 8)
        return -1;
    const std::string digits(text.substr(at));
    char *end = nullptr;
    unsigned long low = std::strtoul(digits.c_str(), &end, 16);
    if (end != digits.c_str() + digits.size())
        return -1;
    return run.findId(static_cast<std::uint32_t>(low));
}

// Items for which the host refused `command`: a command that names no item
// is charged to the item the last "SelectItem" made current; one that starts
// with `namingPrefix` is charged to the item it names.
std::set<long> refusedItems(const RunFacts &run, const std::string &command, const std::string &namingPrefix = "")
{
    std::set<long> refused;
    if (!run.anyRejected())
        return refused;  // and no item need be looked up
    const SelectionList &selection = run.settings(false).selection;
    long current = selection.empty() ? -1 : static_cast<long>(selection.front());
    static constexpr std::string_view kSelect = "SelectItem ";
    run.forEachCommand([&](std::string_view text, bool accepted) {
        if (text.starts_with(kSelect)) {
            if (accepted)
                current = itemNamed(run, text, kSelect.size());
        } else if (!namingPrefix.empty() && text.starts_with(namingPrefix)) {
            if (!accepted)
                refused.insert(itemNamed(run, text, namingPrefix.size()));
        } else if (text == command && !accepted) {
            refused.insert(current);
        }
    });
    return refused;
}

// Every item in `scope` whose state differs from `wanted` has it afterwards,
// unless the host refused its command; every other item keeps its state.
void expectTargets(const RunFacts &run, const Property &property, const std::vector<bool> &scope, int wanted,
                   const std::set<long> &refused, std::vector<std::string> &failures)
{
    if (run.items(false) != run.items(true))
        return;  // the scene-wide diff reports it
    for (std::size_t i = 0; i < run.items(false); ++i) {
        const ItemFacts before = run.item(false, i);
        const ItemFacts after = run.item(true, i);
        int was = property.value(before);
        int now = property.value(after);
        bool inScope = i < scope.size() && scope[i];
        int expected = (inScope && was != wanted && refused.count(static_cast<long>(i)) == 0) ? wanted : was;
        if (now != expected) {
            char line[200];
            std::snprintf(line, sizeof line, "%.*s: %s is %d, expected %d (%s)", static_cast<int>(before.name.size()),
                          before.name.data(), property.name, now, expected, inScope ? "worked on" : "not worked on");
            failures.push_back(line);
        }
    }
}

void expectResult(const RunFacts &run, int expected, std::vector<std::string> &failures)
{
    if (run.result() != expected)
        failures.push_back("result " + std::to_string(run.result()) + ", expected " + std::to_string(expected));
}

// A run that must leave the scene alone and send nothing.
void expectUntouched(const RunFacts &run, int result, std::vector<std::string> &failures)
{
    expectResult(run, result, failures);
    if (run.commands() != 0)
        failures.push_back("sent " + std::to_string(run.commands()) + " commands, expected none");
    expectOnlyChanged(run, {}, failures);
}

// A selection pass over the user's selection towards one value of one property.
void checkPass(const Server &server, const RunFacts &run, const Property &property, int wanted,
               const std::set<long> &refused, std::vector<std::string> &failures)
{
    expectResult(run, 0, failures);
    expectTargets(run, property, selectedItems(run), wanted, refused, failures);
    expectOnlyChanged(run, server.changes, failures);
    expectSelectionRestored(run, failures);
}

// Every object from a file takes the viewport's level, whatever is selected.
void checkFileObjects(const Server &server, const Property &property, const RunFacts &run,
                      std::vector<std::string> &failures)
{
    expectResult(run, 0, failures);

    // Every object loaded from a file path (a backslash in its name).
    const SettingsFacts scene = run.settings(false), after = run.settings(true);
    const std::size_t items = run.items(false);
    std::vector<bool> scope(items, false);
    for (std::size_t i = 0; i < items; ++i) {
        const ItemFacts item = run.item(false, i);
        scope[i] = item.kind == kKindObject && item.fileInFolder;
    }
    const int level = scene.viewportLevel;
    const std::string command = "ItemVisibility " + std::to_string(level);
    expectTargets(run, property, scope, level, refusedItems(run, command), failures);
    expectOnlyChanged(run, server.changes, failures);

    bool editAccepted = false;
    run.forEachCommand([&](std::string_view text, bool accepted) {
        if (text == "EditObjects" && accepted)
            editAccepted = true;
    });
    if (editAccepted && after.editMode != "objects")
        failures.push_back("edit mode is " + after.editMode + ", expected objects");

    // The pass leaves the last object it changed selected, and nothing else.
    long last = -1;
    for (std::size_t i = 0; i < items; ++i)
        if (scope[i] && run.item(false, i).visibility != level)
            last = static_cast<long>(i);
    SelectionList expected = scene.selection;
    if (last >= 0)
        expected = {static_cast<std::uint32_t>(last)};
    if (after.selection != expected) {
        std::string want, got;
        for (std::size_t index : expected)
            want += " " + std::string(run.nameOrUnknown(true, index));
        for (std::size_t index : after.selection)
            got += " " + std::string(run.nameOrUnknown(true, index));
        failures.push_back("selection is" + (got.empty() ? std::string(" (none)") : got) + ", expected" +
                           (want.empty() ? std::string(" (none)") : want));
    }
}

}  // namespace

void checkItems(const Server &server, const HostProfile &profile, const RunFacts &run,
                std::vector<std::string> &failures)
{
    const Property *property = propertyOf(server);
    if (!property) {
        failures.push_back(std::string(server.name) + ": no item property to check");
        return;
    }
    if (majorSeen(profile) < server.fromMajor) {
        expectUntouched(run, 1, failures);
        return;
    }
    if (anyWithheld(profile, server.services)) {
        expectUntouched(run, 2, failures);
        return;
    }
    if (server.scope == Scope::FileObjects) {
        checkFileObjects(server, *property, run, failures);
        return;
    }

    const int target = server.target.value;
    if (property->value == activeValue) {
        checkPass(server, run, *property, target, refusedItems(run, "ItemActive " + std::to_string(target)), failures);
        return;
    }

    if (property->value == lockValue) {
        std::set<long> refused = refusedItems(run, "ItemLock 1", "ItemUnlock ");
        // A module that cannot read the product word takes the older,
        // toggling form; a host of major 9 or later sets the lock with
        // "ItemLock 1" instead, so nothing it is sent can unlock an item.
        if (target == 0 && majorSeen(profile) <= 8 && profile.major > 8)
            for (long i = 0; i < static_cast<long>(run.items(false)); ++i)
                refused.insert(i);
        checkPass(server, run, *property, target, refused, failures);
        return;
    }

    // Modes above bounding box apply only when the most recently selected
    // item (the list's first) is an object; otherwise the whole selection
    // gets bounding box.
    const SelectionList &selection = run.settings(false).selection;
    int mode = target;
    if (mode > 1 && !selection.empty() && run.item(false, selection.front()).kind != kKindObject)
        mode = 1;
    checkPass(server, run, *property, mode, refusedItems(run, "ItemVisibility " + std::to_string(mode)), failures);
}

}  // namespace sim
