/*
 * Looks up items in a scene, lists the differences between two scenes, and builds scenes either
 * from a random seed or as a fixed demo. Items are addressed by their position in the items
 * vector: searches return it, the selection stores it, and the diff pairs items by it, so
 * reordering items changes the meaning of all three. Both scene builders create items through
 * makeItem, which sets the identity fields, and then fill in the remaining state themselves.
 */
#include "layoutsim/scene.h"

#include <algorithm>
#include <random>
#include <set>

#include "layoutsim/text.h"

namespace sim {

// Linear search that returns the position of the first item with this exact name, so a later
// duplicate is never found. The signed result leaves room for -1 as "not found"; check for it
// before using the result as an index.
long Scene::find(const std::string &name) const
{
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name)
            return static_cast<long>(i);
    return -1;
}

// Matches on the low32() value alone, so of several items that share it the earliest wins.
long Scene::findId(std::uint32_t low32) const
{
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].low32() == low32)
            return static_cast<long>(i);
    return -1;
}

std::vector<std::string> Scene::selectionNames() const
{
    std::vector<std::string> names;
    names.reserve(selection.size());
    // An index past the end of items yields "?" instead of an out-of-range read, so the result
    // keeps the length and order of the selection.
    for (std::size_t index : selection)
        names.push_back(index < items.size() ? items[index].name : "?");
    return names;
}

namespace {

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const auto &name : names) {
        if (!text.empty())
            text += ' ';
        text += name;
    }
    return text.empty() ? "(none)" : text;
}

void diffItem(const Item &a, const Item &b, std::vector<Change> &out)
{
    // Values are compared as text after formatting, and equal texts add nothing, so callers can
    // pass every property without checking it first.
    auto add = [&](const char *property, std::string before, std::string after) {
        if (before != after)
            out.push_back({a.name, property, std::move(before), std::move(after)});
    };
    auto flag = [](bool on) { return std::string(on ? "yes" : "no"); };
    add("active", flag(a.active()), flag(b.active()));
    // Bit 0 is masked out on both sides, so 0x41 against 0x40 adds no infoFlags entry. The
    // itemFlags line below does the same with bit 3: 0x19 and 0x11 both become 0x11.
    add("infoFlags", hexNumber(a.infoFlags & ~1u), hexNumber(b.infoFlags & ~1u));
    add("locked", flag(a.locked()), flag(b.locked()));
    add("itemFlags", hexNumber(a.itemFlags & ~8u), hexNumber(b.itemFlags & ~8u));
    add("visibility", std::to_string(a.visibility), std::to_string(b.visibility));
    for (std::size_t g = 0; g < kLockProperties.size(); ++g)
        add(kLockProperties[g], std::to_string(a.axisLocks[g]), std::to_string(b.axisLocks[g]));
    for (std::size_t c = 0; c < kControllerProperties.size(); ++c)
        add(kControllerProperties[c], std::to_string(a.controllers[c]), std::to_string(b.controllers[c]));
    add("lightType", std::to_string(a.lightType), std::to_string(b.lightType));
    add("fileName", a.fileName.value_or("(none)"), b.fileName.value_or("(none)"));
    add("points", std::to_string(a.points), std::to_string(b.points));
    add("displayLevel", std::to_string(a.displayLevel), std::to_string(b.displayLevel));
    add("renderLevel", std::to_string(a.renderLevel), std::to_string(b.renderLevel));
    if (a.id != b.id)
        add("id", hexNumber(static_cast<std::uint32_t>(a.id)), hexNumber(static_cast<std::uint32_t>(b.id)));
}

} // namespace

// Pairs items by index, not by name or ID, so an item inserted at the front makes the pairs after
// it compare unrelated items. Entries that concern the whole scene carry an empty item name.
std::vector<Change> diffScenes(const Scene &before, const Scene &after)
{
    std::vector<Change> out;
    std::size_t n = std::min(before.items.size(), after.items.size());
    for (std::size_t i = 0; i < n; ++i)
        if (!(before.items[i] == after.items[i]))
            diffItem(before.items[i], after.items[i], out);
    // Items beyond the shorter list get no entries of their own. With 3 items before and 5 after,
    // the first three pairs are compared and the surplus shows up only as "items" going from 3 to
    // 5.
    if (before.items.size() != after.items.size())
        out.push_back({"", "items", std::to_string(before.items.size()), std::to_string(after.items.size())});
    if (before.editMode != after.editMode)
        out.push_back({"", "editMode", before.editMode, after.editMode});
    if (before.activeTool != after.activeTool)
        out.push_back({"", "activeTool", kToolNames[before.activeTool % 3], kToolNames[after.activeTool % 3]});
    if (before.viewportLevel != after.viewportLevel)
        out.push_back({"", "viewportLevel", std::to_string(before.viewportLevel), std::to_string(after.viewportLevel)});
    // Order counts here: {0, 2} and {2, 0} differ. Each side resolves its indices against its own
    // scene's items.
    if (before.selection != after.selection)
        out.push_back({"", "selection", joined(before.selectionNames()), joined(after.selectionNames())});
    return out;
}

// Puts the kind at bit 28 and up and index + 1 below it, so the low part is not zero for the first
// item. Kind 2 with index 4 gives 0x20000005. The two parts stay separate while index + 1 fits in
// 28 bits.
std::uint64_t defaultItemId(std::uint32_t kind, std::size_t index)
{
    return (static_cast<std::uint64_t>(kind) << 28) | (static_cast<std::uint64_t>(index) + 1);
}

std::string defaultFileName(const std::string &name) { return "C:\\Scenes\\Objects\\" + name + ".obj"; }

// Any kind character other than 'l' or 'c' produces an object, and only objects receive a default
// file name.
Item makeItem(char kind, std::string name, std::uint32_t index)
{
    Item item;
    std::uint32_t k = kind == 'l' ? kKindLight : kind == 'c' ? kKindCamera : kKindObject;
    item.id = defaultItemId(k, index);
    item.name = std::move(name);
    // Reads item.name, because the name parameter has already been moved from.
    if (k == kKindObject)
        item.fileName = defaultFileName(item.name);
    return item;
}

// All randomness comes from one generator, so a seed reproduces its scene with the same standard
// library. Adding, removing or reordering a draw changes everything drawn after it. A maxItems of
// 0 is treated as 1, so at least one item results.
Scene randomScene(std::uint32_t seed, std::size_t maxItems)
{
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Scene s;
    std::set<std::uint32_t> usedIds;
    std::size_t n = static_cast<std::size_t>(pick(1, static_cast<int>(maxItems < 1 ? 1 : maxItems)));
    for (std::size_t i = 0; i < n; ++i) {
        static constexpr char kKinds[] = {'o', 'o', 'l', 'c'};
        char kind = kKinds[pick(0, 3)];
        Item item = makeItem(kind, std::string(1, kind) + std::to_string(i), static_cast<std::uint32_t>(i));
        // Random low ID bits, so that ID texts hold every hex digit, letters too.
        std::uint32_t low;
        // Draws again until the value is new to this scene, which keeps the low 28 bits unique.
        // Starting at 1 excludes zero.
        do
            low = static_cast<std::uint32_t>(pick(1, 0x0FFFFFFF));
        while (!usedIds.insert(low).second);
        // Replaces only the low 28 bits, leaving the kind bits above them as makeItem set them.
        item.id = (item.id & ~std::uint64_t{0x0FFFFFFF}) | low;
        // About a quarter of the items also get nonzero bits from bit 32 up, which leaves the low
        // 32 bits unchanged.
        if (pick(0, 3) == 0)
            item.id |= static_cast<std::uint64_t>(pick(1, 0xFFFF)) << 32;
        item.infoFlags = static_cast<std::uint32_t>(pick(0, 1)) | (pick(0, 3) == 0 ? 0x40u : 0u);
        item.itemFlags = static_cast<std::uint32_t>(pick(0, 1) * 8) | (pick(0, 3) == 0 ? 0x11u : 0u);
        item.visibility = pick(0, 7);
        for (auto &word : item.axisLocks)
            word = static_cast<std::uint32_t>(pick(0, 7));
        for (auto &c : item.controllers)
            c = pick(0, 6);
        if (item.kind() == kKindLight)
            item.lightType = pick(0, 4);
        if (item.kind() == kKindObject) {
            item.points = pick(0, 3) == 0 ? 0 : pick(1, 5000);
            // The second draw happens only if the first fails: about 20% of objects lose their
            // file name, 16% get a relative path and 64% keep the default.
            if (pick(0, 4) == 0)
                item.fileName.reset();
            else if (pick(0, 4) == 0)
                item.fileName = "objects/" + item.name + ".obj";
        }
        item.displayLevel = pick(0, 6);
        item.renderLevel = pick(0, 6);
        s.items.push_back(std::move(item));
    }
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    // Taking a prefix of a shuffled permutation gives a selection in random order with valid
    // indices and no duplicates.
    std::shuffle(order.begin(), order.end(), rng);
    // One scene in six has nothing selected; otherwise 1 to n items are.
    std::size_t selected = pick(0, 5) == 0 ? 0 : static_cast<std::size_t>(pick(1, static_cast<int>(n)));
    s.selection.assign(order.begin(), order.begin() + static_cast<long>(selected));
    s.activeTool = pick(0, 2);
    s.editMode = pick(0, 1) ? "items" : "objects";
    s.viewportLevel = pick(0, 9);
    return s;
}

Scene demoScene()
{
    Scene s;
    // The returned reference is good only until the next add, since push_back may reallocate the
    // vector. Finish setting up one item before adding another.
    auto add = [&](char kind, const char *name) -> Item & {
        // The size is read before the push, so it equals the new item's position: Robot gets index
        // 0, Floor 1 and Crate 2. The selection below relies on this order.
        s.items.push_back(makeItem(kind, name, static_cast<std::uint32_t>(s.items.size())));
        return s.items.back();
    };
    Item &robot = add('o', "Robot");
    robot.points = 4820;
    robot.displayLevel = 1;
    robot.renderLevel = 3;
    robot.visibility = 5;
    robot.axisLocks = {0, 4, 0};
    Item &floor = add('o', "Floor");
    floor.infoFlags = 1;
    floor.points = 4;
    floor.visibility = 3;
    floor.itemFlags = 8;
    Item &crate = add('o', "Crate");
    crate.points = 8;
    crate.displayLevel = 2;
    crate.renderLevel = 2;
    crate.visibility = 6;
    Item &key = add('l', "KeyLight");
    key.infoFlags = 1;
    key.lightType = 2;
    key.visibility = 1;
    Item &fill = add('l', "FillLight");
    fill.lightType = 4;
    fill.visibility = 1;
    Item &camera = add('c', "Camera");
    camera.infoFlags = 1;
    camera.visibility = 1;
    camera.axisLocks = {1, 0, 0};
    // Robot is current, Crate and Floor were selected before it.
    s.selection = {0, 2, 1};
    s.viewportLevel = 5;
    return s;
}

} // namespace sim
