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
    int (*value)(const Item &);
};

int activeValue(const Item &item) { return item.active() ? 1 : 0; }
int lockValue(const Item &item) { return item.locked() ? 8 : 0; }
int visibilityValue(const Item &item) { return item.visibility; }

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
long itemNamed(const Scene &scene, const std::string &text, std::size_t at)
{
    if (text.size() != at + 8)
        return -1;
    char *end = nullptr;
    unsigned long low = std::strtoul(text.c_str() + at, &end, 16);
    if (end != text.c_str() + text.size())
        return -1;
    return scene.findId(static_cast<std::uint32_t>(low));
}

// Items for which the host refused `command`: a command that names no item
// is charged to the item the last "SelectItem" made current; one that starts
// with `namingPrefix` is charged to the item it names.
std::set<long> refusedItems(const RunResult &run, const std::string &command, const std::string &namingPrefix = "")
{
    std::set<long> refused;
    long current = run.before.selection.empty() ? -1 : static_cast<long>(run.before.selection.front());
    static const std::string kSelect = "SelectItem ";
    for (const Command &c : run.transcript) {
        if (c.text.compare(0, kSelect.size(), kSelect) == 0) {
            if (c.accepted)
                current = itemNamed(run.before, c.text, kSelect.size());
        } else if (!namingPrefix.empty() && c.text.compare(0, namingPrefix.size(), namingPrefix) == 0) {
            if (!c.accepted)
                refused.insert(itemNamed(run.before, c.text, namingPrefix.size()));
        } else if (c.text == command && !c.accepted) {
            refused.insert(current);
        }
    }
    return refused;
}

// Every item in `scope` whose state differs from `wanted` has it afterwards,
// unless the host refused its command; every other item keeps its state.
void expectTargets(const RunResult &run, const Property &property, const std::vector<bool> &scope, int wanted,
                   const std::set<long> &refused, std::vector<std::string> &failures)
{
    if (run.before.items.size() != run.after.items.size())
        return;  // the scene-wide diff reports it
    for (std::size_t i = 0; i < run.before.items.size(); ++i) {
        const Item &before = run.before.items[i];
        const Item &after = run.after.items[i];
        int was = property.value(before);
        int now = property.value(after);
        bool inScope = i < scope.size() && scope[i];
        int expected = (inScope && was != wanted && refused.count(static_cast<long>(i)) == 0) ? wanted : was;
        if (now != expected) {
            char line[200];
            std::snprintf(line, sizeof line, "%s: %s is %d, expected %d (%s)", before.name.c_str(), property.name,
                          now, expected, inScope ? "worked on" : "not worked on");
            failures.push_back(line);
        }
    }
}

void expectResult(const RunResult &run, int expected, std::vector<std::string> &failures)
{
    if (run.result != expected)
        failures.push_back("result " + std::to_string(run.result) + ", expected " + std::to_string(expected));
}

// A run that must leave the scene alone and send nothing.
void expectUntouched(const RunResult &run, int result, std::vector<std::string> &failures)
{
    expectResult(run, result, failures);
    if (!run.transcript.empty())
        failures.push_back("sent " + std::to_string(run.transcript.size()) + " commands, expected none");
    expectOnlyChanged(run, {}, failures);
}

// A selection pass over the user's selection towards one value of one property.
void checkPass(const Server &server, const RunResult &run, const Property &property, int wanted,
               const std::set<long> &refused, std::vector<std::string> &failures)
{
    expectResult(run, 0, failures);
    expectTargets(run, property, selectedItems(run.before), wanted, refused, failures);
    expectOnlyChanged(run, server.changes, failures);
    expectSelectionRestored(run, failures);
}

// Every object from a file takes the viewport's level, whatever is selected.
void checkFileObjects(const Server &server, const Property &property, const RunResult &run,
                      std::vector<std::string> &failures)
{
    expectResult(run, 0, failures);

    // Every object loaded from a file path (a backslash in its name).
    const Scene &scene = run.before;
    std::vector<bool> scope(scene.items.size(), false);
    for (std::size_t i = 0; i < scene.items.size(); ++i) {
        const Item &item = scene.items[i];
        scope[i] = item.kind() == kKindObject && item.fileName && item.fileName->find('\\') != std::string::npos;
    }
    const int level = scene.viewportLevel;
    const std::string command = "ItemVisibility " + std::to_string(level);
    expectTargets(run, property, scope, level, refusedItems(run, command), failures);
    expectOnlyChanged(run, server.changes, failures);

    bool editAccepted = false;
    for (const Command &c : run.transcript)
        if (c.text == "EditObjects" && c.accepted)
            editAccepted = true;
    if (editAccepted && run.after.editMode != "objects")
        failures.push_back("edit mode is " + run.after.editMode + ", expected objects");

    // The pass leaves the last object it changed selected, and nothing else.
    long last = -1;
    for (std::size_t i = 0; i < scene.items.size(); ++i)
        if (scope[i] && scene.items[i].visibility != level)
            last = static_cast<long>(i);
    std::vector<std::size_t> expected = scene.selection;
    if (last >= 0)
        expected = {static_cast<std::size_t>(last)};
    if (run.after.selection != expected) {
        Scene shown = run.after;
        shown.selection = expected;
        std::string want, got;
        for (const auto &name : shown.selectionNames())
            want += " " + name;
        for (const auto &name : run.after.selectionNames())
            got += " " + name;
        failures.push_back("selection is" + (got.empty() ? std::string(" (none)") : got) + ", expected" +
                           (want.empty() ? std::string(" (none)") : want));
    }
}

} // namespace

void checkItems(const Server &server, const HostProfile &profile, const RunResult &run,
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
        checkPass(server, run, *property, target, refusedItems(run, "ItemActive " + std::to_string(target)),
                  failures);
        return;
    }

    if (property->value == lockValue) {
        std::set<long> refused = refusedItems(run, "ItemLock 1", "ItemUnlock ");
        // A module that cannot read the product word takes the older,
        // toggling form; a host of major 9 or later sets the lock with
        // "ItemLock 1" instead, so nothing it is sent can unlock an item.
        if (target == 0 && majorSeen(profile) <= 8 && profile.major > 8)
            for (long i = 0; i < static_cast<long>(run.before.items.size()); ++i)
                refused.insert(i);
        checkPass(server, run, *property, target, refused, failures);
        return;
    }

    // Modes above bounding box apply only when the most recently selected
    // item (the list's first) is an object; otherwise the whole selection
    // gets bounding box.
    const Scene &scene = run.before;
    int mode = target;
    if (mode > 1 && !scene.selection.empty() && scene.items[scene.selection.front()].kind() != kKindObject)
        mode = 1;
    checkPass(server, run, *property, mode, refusedItems(run, "ItemVisibility " + std::to_string(mode)), failures);
}

} // namespace sim
