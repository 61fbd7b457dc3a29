/*
 * Keeps a scene in two shapes and converts between them: a plain list of items, and a flat form
 * whose fixed data lies in packed arrays beside a changeable state. In that state, locks and
 * controllers sit in two shared pools with use counts, and an item's channels word names the entry
 * it holds, so changes to them go through setChannels() or setLocks() to keep the counts right.
 * The flat arrays run in parallel, one place per item, and add() fills them together. Both shapes
 * report differences through the same diffItem() and diffSettings(). Random and demo scenes are
 * built at the end.
 */
#include "layoutsim/scene.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <random>
#include <set>
#include <type_traits>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace sim {

// A linear search from the front: of several items with the same name the first in the list is
// found, and -1 means none.
long Scene::find(const std::string &name) const
{
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name)
            return static_cast<long>(i);
    return -1;
}

// Compares the low 32 bits alone, so two ids that differ only above bit 31 count as the same here
// and the earlier item is returned.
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
    // The user's order is kept. An index past the end of the item list becomes "?" instead of
    // being dropped, so the names still match the selection place by place.
    for (std::size_t index : selection)
        names.push_back(index < items.size() ? items[index].name : "?");
    return names;
}

namespace {

// Property texts are made only for the properties that differ, in buffers
// of the diff's own: a million changed items make no string each.
// They live for the full expression that makes them, the call that reports
// the change.
struct Number {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room in 24.
    char text[24];
    std::string_view view;
    explicit Number(long long value)
        : view(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text))
    {}
    // The view points into this object's own buffer; a copy would keep pointing into the buffer of
    // the original.
    Number(const Number &) = delete;
};
struct Hex {
    // Declared before the view on purpose: members are set up in this order, so "0x" is in place
    // before hexDigits() writes behind it. The other way round the digits would be overwritten
    // with zeros.
    char text[16] = "0x";
    std::string_view view;
    explicit Hex(std::uint32_t value) : view(text, static_cast<std::size_t>(hexDigits(text + 2, value) - text)) {}
    Hex(const Hex &) = delete;

private:
    // The digits in capitals, as printf's "%X" writes them.
    static char *hexDigits(char *at, std::uint32_t value)
    {
        // Eight digits are enough for 32 bits, and with the prefix they use at most 10 of the 16
        // characters. No leading zeros are written: 0x40 stays "0x40".
        char *end = std::to_chars(at, at + 8, value, 16).ptr;
        for (char *c = at; c < end; ++c)
            if (*c >= 'a')
                *c = static_cast<char>(*c - 'a' + 'A');
        return end;
    }
};

// One item's properties as the diff compares them.
struct ItemFields {
    // A reference, not a copy: the state it was made from has to outlive this record. The channels
    // below are held by value.
    const ItemState &state;
    ItemChannels channels;
    int lightType;
    int points;
    std::uint64_t id;
    std::optional<std::string_view> fileName;  // absent: none
};

// Emits one ChangeText for each property that differs, in the fixed order of the calls below. The
// texts handed to emit are views, partly into temporaries, so emit must copy whatever it wants to
// keep after it returns.
template <class Emit>
void diffItem(std::string_view name, const ItemFields &a, const ItemFields &b, Emit emit)
{
    const ItemState &x = a.state, &y = b.state;
    const ItemChannels &xc = a.channels, &yc = b.channels;
    auto add = [&](const char *property, std::string_view before, std::string_view after) {
        if (before != after)
            emit(ChangeText{name, property, before, after});
    };
    auto number = [&](const char *property, long long before, long long after) {
        if (before != after)
            emit(ChangeText{name, property, Number(before).view, Number(after).view});
    };
    auto hex = [&](const char *property, std::uint32_t before, std::uint32_t after) {
        if (before != after)
            emit(ChangeText{name, property, Hex(before).view, Hex(after).view});
    };
    auto flag = [](bool on) { return std::string_view(on ? "yes" : "no"); };
    add("active", flag(x.active()), flag(y.active()));
    // Bit 0 is masked out, so a change of that bit alone gives no infoFlags row: 0x41 and 0x40
    // both compare as 0x40.
    hex("infoFlags", x.infoFlags & ~1u, y.infoFlags & ~1u);
    add("locked", flag(x.locked()), flag(y.locked()));
    // Bit 3 is masked out in the same way: 0x19 against 0x11 is no change here.
    hex("itemFlags", x.itemFlags & ~8u, y.itemFlags & ~8u);
    number("visibility", x.visibility, y.visibility);
    static constexpr const char *kLockProps[3] = {"axisLocks.position", "axisLocks.rotation", "axisLocks.scale"};
    for (std::size_t g = 0; g < 3; ++g)
        number(kLockProps[g], xc.axisLocks[g], yc.axisLocks[g]);
    static constexpr const char *kCtlProps[9] = {"controller.X",  "controller.Y",  "controller.Z",
                                                 "controller.H",  "controller.P",  "controller.B",
                                                 "controller.SX", "controller.SY", "controller.SZ"};
    for (std::size_t c = 0; c < 9; ++c)
        number(kCtlProps[c], xc.controllers[c], yc.controllers[c]);
    number("lightType", a.lightType, b.lightType);
    // An absent name is compared as the text "(none)", so gaining or losing a file name shows up
    // as an ordinary change of text.
    add("fileName", a.fileName.value_or("(none)"), b.fileName.value_or("(none)"));
    number("points", a.points, b.points);
    number("displayLevel", x.displayLevel, y.displayLevel);
    number("renderLevel", x.renderLevel, y.renderLevel);
    if (a.id != b.id)
        hex("id", static_cast<std::uint32_t>(a.id), static_cast<std::uint32_t>(b.id));
}

// An Item's state, its channels in their own record.
struct SplitItem {
    // The channels word stays 0, since the split item holds no entry in any pool; its values are
    // in the record beside it.
    ItemState state;
    ItemChannels channels;
    explicit SplitItem(const Item &item)
        : state{item.infoFlags, item.itemFlags, item.visibility, item.displayLevel, item.renderLevel, 0},
          channels{item.axisLocks, item.controllers}
    {}
    ItemFields fields(const Item &item) const
    {
        // The result refers to this object's state and to the item's file name, so both must live
        // as long as the fields are used.
        return {state,       channels, item.lightType,
                item.points, item.id,  item.fileName ? std::optional<std::string_view>(*item.fileName) : std::nullopt};
    }
};

// The selection as the changes table shows it: names separated by blanks.
template <class Names>
std::string joined(const SelectionList &selection, Names nameOf)
{
    // The string is built even for an empty selection, where "(none)" takes its place, so a table
    // cell is never blank.
    std::string text;
    for (std::size_t index : selection) {
        if (!text.empty())
            text += ' ';
        text += nameOf(index);
    }
    return text.empty() ? "(none)" : text;
}

// The scene-wide changes, after the items'.
template <class Before, class After, class Emit>
void diffSettings(const SceneState &before, const SceneState &after, Before nameBefore, After nameAfter, Emit emit)
{
    // The item name is empty in these rows, which marks them as belonging to the whole scene. The
    // tool names are looked up modulo 3, so tool 4 shows the name at place 1.
    if (before.editMode != after.editMode)
        emit(ChangeText{"", "editMode", before.editMode, after.editMode});
    if (before.activeTool != after.activeTool)
        emit(ChangeText{"", "activeTool", kToolNames[before.activeTool % 3], kToolNames[after.activeTool % 3]});
    if (before.viewportLevel != after.viewportLevel)
        emit(ChangeText{"", "viewportLevel", Number(before.viewportLevel).view, Number(after.viewportLevel).view});
    // The joined strings are temporaries that last until emit returns, which is as long as the
    // views in ChangeText need them.
    if (before.selection != after.selection)
        emit(ChangeText{"", "selection", joined(before.selection, nameBefore), joined(after.selection, nameAfter)});
}

// Copies the scene-wide settings only and leaves the item list empty. That suffices for
// diffSettings(), which reads no items and gets names through the functions passed to it.
SceneState settingsOf(const Scene &s)
{
    SceneState state;
    state.selection = s.selection;
    state.editMode = s.editMode;
    state.activeTool = s.activeTool;
    state.viewportLevel = s.viewportLevel;
    return state;
}

}  // namespace

void SceneState::add(ItemState state, const ItemChannels &itemChannels)
{
    // The word that came with the state may name an entry in another scene state's pool. Cleared,
    // it makes setChannels() start from "holds nothing"; otherwise it would release an entry this
    // item never took.
    state.channels = 0;
    items.push_back(state);
    setChannels(items.size() - 1, itemChannels);
}

void SceneState::add(const Item &item)
{
    SplitItem split(item);
    add(split.state, split.channels);
}

// Writes just the changeable part of item i; id, name, light type, points and file name are left
// as they are in the item.
void SceneState::applyTo(std::size_t i, Item &item) const
{
    const ItemState &state = items[i];
    item.infoFlags = state.infoFlags;
    item.itemFlags = state.itemFlags;
    item.visibility = state.visibility;
    item.displayLevel = state.displayLevel;
    item.renderLevel = state.renderLevel;
    const ItemChannels itemChannels = channelsOf(i);
    item.axisLocks = itemChannels.axisLocks;
    item.controllers = itemChannels.controllers;
}

namespace {

// Entries compared and hashed a word at a time, inline: through
// std::array's == a lock run made three calls of memcmp per item, 17 % of
// Axiz_Lock_All on a million items.
template <class Entry>
std::uint32_t wordOf(const Entry &entry, std::size_t k)
{
    // Comparing raw words equals comparing values only if the type has no padding and no two
    // representations of one value; the assertion refuses an entry type for which that fails.
    static_assert(std::has_unique_object_representations_v<Entry> && sizeof(Entry) % 4 == 0);
    std::uint32_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char *>(&entry) + 4 * k, 4);
    return word;
}

template <class Entry>
bool sameWords(const Entry &a, const Entry &b)
{
    for (std::size_t k = 0; k < sizeof(Entry) / 4; ++k)
        if (wordOf(a, k) != wordOf(b, k))
            return false;
    return true;
}

template <class Entry>
bool allZero(const Entry &entry)
{
    return sameWords(entry, Entry{});
}

}  // namespace

// Files the item's values in the smallest form that holds them: a full entry if a controller is
// set, a locks entry if only locks are, and 0 if all are zero. The kFull bit in the word tells
// which pool the remaining bits refer to.
void SceneState::setChannels(std::size_t i, const ItemChannels &itemChannels)
{
    // A reference into the item list, so assigning to it below stores the new entry.
    std::uint32_t &at = items[i].channels;
    const bool wasFull = (at & kFull) != 0;
    const std::uint32_t held = at & ~kFull;
    if (!allZero(itemChannels.controllers)) {
        // An entry number means something only in its own pool. An item moving from locks entry 5
        // to a full entry first gives 5 back to locks and then asks channels for an entry with 0
        // held; if channels returns 3, the word becomes kFull | 3.
        if (!wasFull)
            locks.release(held);
        at = kFull | channels.change(wasFull ? held : 0, itemChannels);
    } else if (!allZero(itemChannels.axisLocks)) {
        if (wasFull)
            channels.release(held);
        // From a full entry the item comes with nothing held in locks, hence the 0.
        at = locks.change(wasFull ? 0 : held, itemChannels.axisLocks);
    } else {
        if (wasFull)
            channels.release(held);
        else
            locks.release(held);
        at = 0;
    }
}

// Changes the locks and keeps the controllers. Without kFull there are no controllers to keep, so
// the locks pool can be changed directly and setChannels() is not needed.
void SceneState::setLocks(std::size_t i, const AxisLocks &axisLocks)
{
    const std::uint32_t at = items[i].channels;
    if (at & kFull) {
        // Edited as a copy, because other items may hold the same entry; setChannels() then finds
        // or makes an entry for the new values.
        ItemChannels itemChannels = channels[at & ~kFull];
        itemChannels.axisLocks = axisLocks;
        setChannels(i, itemChannels);
    } else if (allZero(axisLocks)) {
        locks.release(at);
        items[i].channels = 0;
    } else {
        items[i].channels = locks.change(at, axisLocks);
    }
}

// Both states must have an item i. The plain fields are compared first, so the pools are read only
// for items whose fields all agree.
bool SceneState::sameItem(std::size_t i, const SceneState &other) const
{
    const ItemState &a = items[i], &b = other.items[i];
    if (!(a.infoFlags == b.infoFlags && a.itemFlags == b.itemFlags && a.visibility == b.visibility &&
          a.displayLevel == b.displayLevel && a.renderLevel == b.renderLevel))
        return false;
    // Entry numbers are not compared with each other: the same values may lie under entry 2 in one
    // state and entry 9 in the other. Only 0 on both sides settles the question without looking
    // them up.
    if (!a.channels && !b.channels)
        return true;
    // With kFull on neither side all controllers are zero in both, since setChannels() gives any
    // other item a full entry. The locks alone decide.
    if (!((a.channels | b.channels) & kFull))
        return sameWords(locksOf(i), other.locksOf(i));
    return sameWords(channelsOf(i), other.channelsOf(i));
}

namespace {

// Moves each entry of `entries` to its new place, in place: `place` gives
// each entry's, and is used up. Taking no copy of the entries kept the peak
// of a million-item lock run at 148 MB, against 155 MB with a copy.
//
// Following the cycles of the reordering over the whole list made each
// step wait on memory for the one before (about 120 ms for the locks of a
// million shuffled items, perf samples of vendrix_perf_layoutsim
// after_load). So each entry first goes to its block of places, a few
// hundred blocks filled one after the other, and the cycles are followed
// within a block, which the cache holds.
template <class Entry>
void permute(std::vector<Entry> &entries, std::vector<std::uint32_t> &place)
{
    // `place` must hold each number from 0 to size - 1 exactly once. A number given twice would
    // keep the last loop swapping the same pair forever.
    const std::size_t size = entries.size();
    int shift = 0;  // a block is 2^shift places
    // Stops at fewer than 256 whole blocks: 1,000,000 entries give shift 12, as 1,000,000 >> 12 is
    // 244, and so 245 blocks of 4,096 places. With the partly filled last block there are at most
    // 256, which `next` has room for.
    while ((size >> shift) >= 256)
        ++shift;
    const std::size_t blocks = (size >> shift) + 1;
    std::array<std::size_t, 257> next{};  // in each block, the first place not yet filled from it
    for (std::size_t b = 0; b < blocks; ++b)
        next[b] = b << shift;
    for (std::size_t b = 0; b < blocks; ++b) {
        // The last block may be cut short by the end of the list, or be empty when the size is a
        // multiple of the block size.
        const std::size_t end = std::min(size, (b + 1) << shift);
        while (next[b] < end) {
            const std::size_t e = next[b], to = place[e] >> shift;
            if (to == b) {
                ++next[b];
                continue;
            }
            // Every entry of the blocks before this one is home already,
            // so `to` is a later block, with room.
            std::swap(entries[e], entries[next[to]]);
            std::swap(place[e], place[next[to]]);
            ++next[to];
        }
    }
    // Each swap puts one entry in its final place, so all the swaps together number no more than
    // the entries. At the end `place` maps every position to itself.
    for (std::uint32_t e = 0; e < size; ++e)
        while (place[e] != e) {
            const std::uint32_t to = place[e];
            std::swap(entries[e], entries[to]);
            std::swap(place[e], place[to]);
        }
}

}  // namespace

// Swaps a holder's claim on `held` for a claim on an entry with `value`, and returns the number
// the holder must store from now on. Numbers start at 1, with 0 for holding nothing, hence the - 1
// at each access. Only the held entry and the recent ones are searched, so equal values can still
// lie in several entries; comparisons must go by value, not by number.
template <class Entry>
std::uint32_t SharedValues<Entry>::change(std::uint32_t held, const Entry &value)
{
    if (held != 0 && sameWords(entries_[held - 1], value))
        return held;
    for (std::uint32_t ref : recent_)
        if (ref != 0 && sameWords(entries_[ref - 1], value)) {
            // This cannot be `held` itself, whose value was just found to differ. A holder gives
            // up one claim as it gains another, so the sum of the use counts still equals the
            // number of holders.
            ++uses_[ref - 1];
            release(held);
            return ref;
        }
    std::uint32_t ref = held;
    // The sole holder may overwrite its entry in place: nobody else sees it, and its number and
    // count stay right.
    if (held != 0 && uses_[held - 1] == 1) {
        entries_[held - 1] = value;
    } else {
        // Here the entry either has other holders, who keep it with its old value, or is 0, for
        // which release() does nothing.
        release(held);
        // Places given up are filled again before the list grows, so repeated changes need not
        // make it longer.
        if (!free_.empty()) {
            ref = free_.back();
            free_.pop_back();
            entries_[ref - 1] = value;
            uses_[ref - 1] = 1;
        } else {
            entries_.push_back(value);
            uses_.push_back(1);
            ref = static_cast<std::uint32_t>(entries_.size());
        }
    }
    if (std::find(recent_.begin(), recent_.end(), ref) == recent_.end()) {
        // In first, into the place of one given up or of the oldest.
        auto hole = std::find(recent_.begin(), recent_.end() - 1, 0u);
        // The entries before the hole move back by one. Taking three slots as an example, putting
        // 9 into {7, 0, 5} gives {9, 7, 5}; into the full {7, 6, 5} it gives {9, 7, 6}, because
        // the search then ends on the last slot.
        std::copy_backward(recent_.begin(), hole, hole + 1);
        recent_[0] = ref;
    }
    return ref;
}

// Gives up one claim. The value itself stays in the list until its place is used again, but nobody
// may read it through this number any more.
template <class Entry>
void SharedValues<Entry>::release(std::uint32_t held)
{
    if (held == 0 || --uses_[held - 1] != 0)
        return;
    free_.push_back(held);
    // A freed entry must not be found among the recent ones: change() would hand it out again
    // while its place is also on the free list, and two different values would end up sharing it.
    std::replace(recent_.begin(), recent_.end(), held, 0u);
}

// `place` must send the entries still held to the front, one for each element of `uses`. The
// resize then cuts off exactly those that nobody holds, which is why it has to follow the
// permutation.
template <class Entry>
void SharedValues<Entry>::reorder(std::vector<std::uint32_t> &place, const std::vector<std::uint32_t> &uses)
{
    permute(entries_, place);
    entries_.resize(uses.size());
    uses_ = uses;
    // Both lists hold numbers from before the move, and after the cut no free place is left.
    free_ = {};
    recent_ = {};
}

// The member functions are defined in this source file, so code elsewhere can count on linking to
// them only for the types instantiated here.
template class SharedValues<AxisLocks>;
template class SharedValues<ItemChannels>;

// Renumbers the pool entries in the order in which the items first use them and drops those
// without a holder. Values do not change, but entry numbers do, so a number kept outside the items
// is worthless afterwards.
void SceneState::putChannelsInOrder()
{
    // Worth redoing only when the passes would jump about the entries from
    // item to item, or when most entries are held by none: a run that gives
    // one item of a million a new entry at the end leaves the order as it is.
    std::size_t held = 0, jumps = 0;
    // Each pool has its own last number, because items with locks and items with full entries may
    // alternate. Starting from 0, a first entry 1 counts as the next in line and not as a jump.
    std::uint32_t lastLock = 0, lastFull = 0;
    for (const ItemState &item : items) {
        if (!item.channels)
            continue;
        std::uint32_t &last = (item.channels & kFull) ? lastFull : lastLock;
        const std::uint32_t ref = item.channels & ~kFull;
        ++held;
        jumps += ref != last && ref != last + 1 ? 1 : 0;
        last = ref;
    }
    // Nothing is done while at most one step in eight is a jump, 125,000 for 1,000,000 holders,
    // and at least half of each pool is in use.
    if (jumps * 8 <= held && locks.unheld() * 2 <= locks.size() && channels.unheld() * 2 <= channels.size())
        return;
    // The entries held take the places 0, 1, ... in the order of the items
    // that first hold them; those held by none go after them.
    constexpr std::uint32_t kUnused = 0xFFFFFFFFu;
    std::vector<std::uint32_t> lockPlace(locks.size(), kUnused), fullPlace(channels.size(), kUnused);
    std::vector<std::uint32_t> lockUses, fullUses;
    for (ItemState &item : items) {
        std::uint32_t &at = item.channels;
        const bool full = (at & kFull) != 0;
        const std::uint32_t ref = at & ~kFull;
        if (!ref)
            continue;
        // The length of the uses list is also the next free place, so a first use takes the next
        // number in line. With lock entries 5, 2, 5 in item order, entry 5 goes to place 0 and
        // entry 2 to place 1, the uses become {2, 1}, and the items' words become 1, 2, 1.
        std::vector<std::uint32_t> &uses = full ? fullUses : lockUses;
        std::uint32_t &place = (full ? fullPlace : lockPlace)[ref - 1];
        if (place == kUnused) {
            place = static_cast<std::uint32_t>(uses.size());
            uses.push_back(0);
        }
        ++uses[place];
        at = (full ? kFull : 0) | (place + 1);
    }
    auto spare = [](std::vector<std::uint32_t> &place, std::uint32_t next) {
        for (std::uint32_t &p : place)
            if (p == kUnused)
                p = next++;
    };
    // The unused entries need places as well, since permute() works only on a complete set. In a
    // pool of five with two in use they get places 2, 3 and 4.
    spare(lockPlace, static_cast<std::uint32_t>(lockUses.size()));
    spare(fullPlace, static_cast<std::uint32_t>(fullUses.size()));
    // The items already carry the new numbers, so until both pools have been reordered their words
    // point at the wrong entries.
    locks.reorder(lockPlace, lockUses);
    channels.reorder(fullPlace, fullUses);
}

// Compares items by position, not by name or id, as far as the shorter list goes. Items beyond
// that appear only in one row with the two counts. Rows carry the item's name from the scene
// before.
std::vector<Change> diffScenes(const Scene &before, const Scene &after)
{
    std::vector<Change> out;
    auto keep = [&](const ChangeText &c) {
        // The change holds views that end with the call, so each text is copied into a string of
        // its own.
        out.push_back({std::string(c.item), std::string(c.property), std::string(c.before), std::string(c.after)});
    };
    std::size_t n = std::min(before.items.size(), after.items.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Item &a = before.items[i], &b = after.items[i];
        if (!(a == b)) {
            SplitItem x(a), y(b);
            diffItem(a.name, x.fields(a), y.fields(b), keep);
        }
    }
    if (before.items.size() != after.items.size())
        out.push_back({"", "items", std::to_string(before.items.size()), std::to_string(after.items.size())});
    auto namesOf = [](const Scene &s) {
        // The returned function refers to the scene and does not copy it; both scenes outlive the
        // diffSettings() call that uses it.
        return [&s](std::size_t index) -> std::string_view {
            return index < s.items.size() ? std::string_view(s.items[index].name) : "?";
        };
    };
    diffSettings(settingsOf(before), settingsOf(after), namesOf(before), namesOf(after), keep);
    return out;
}

void forEachChangeAt(const FlatScene &before, const SceneState &after,
                     const std::function<void(const ChangeText &, std::size_t)> &each)
{
    // The loop covers the items of `before`, so `after` must have at least as many, in the same
    // order.
    const SceneState &was = before.state;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (was.sameItem(i, after))
            continue;
        // Only the state can differ: what is fixed is compared with itself.
        ItemFields a{was.items[i],     was.channelsOf(i), before.lightType(i),
                     before.points(i), before.id(i),      std::nullopt};
        ItemFields b{after.items[i], after.channelsOf(i), a.lightType, a.points, a.id, std::nullopt};
        diffItem(before.name(i), a, b, [&](const ChangeText &c) { each(c, i); });
    }
    auto names = [&](std::size_t index) { return before.nameOrUnknown(index); };
    // The position npos tells the receiver that the change belongs to no item. One name function
    // serves both sides, since names are part of the fixed data.
    diffSettings(was, after, names, names, [&](const ChangeText &c) { each(c, std::string_view::npos); });
}

void forEachChange(const FlatScene &before, const SceneState &after,
                   const std::function<void(const ChangeText &)> &each)
{
    forEachChangeAt(before, after, [&](const ChangeText &c, std::size_t) { each(c); });
}

// The kind sits above bit 27 and the position, counted from 1, below it: kind 2 at index 4 gives
// 0x20000005. An index of 0x0FFFFFFF or more would spill into the kind.
std::uint64_t defaultItemId(std::uint32_t kind, std::size_t index)
{
    return (static_cast<std::uint64_t>(kind) << 28) | (static_cast<std::uint64_t>(index) + 1);
}

std::string defaultFileName(std::string_view name)
{
    std::string text(kDefaultFileFolder);
    text += name;
    text += kDefaultFileSuffix;
    return text;
}

namespace {

bool isDefaultFileName(std::string_view file, std::string_view name)
{
    constexpr std::string_view kFolder = "C:\\Scenes\\Objects\\", kExtension = ".obj";
    // The length is checked first, so that folder, name and extension fill the text exactly and
    // cannot overlap: "Crate" needs 18 + 5 + 4 = 27 characters. A text accepted here is not stored
    // by from(); fileName() makes it anew, so defaultFileName() has to spell it the same way.
    return file.size() == kFolder.size() + name.size() + kExtension.size() && file.starts_with(kFolder) &&
           file.ends_with(kExtension) && file.substr(kFolder.size(), name.size()) == name;
}

}  // namespace

FlatScene FlatScene::from(const Scene &scene)
{
    FlatScene flat;
    flat.reserve(scene.items.size());
    for (const Item &item : scene.items) {
        FileName kind = !item.fileName                                 ? FileName::None
                        : isDefaultFileName(*item.fileName, item.name) ? FileName::Default
                                                                       : FileName::Text;
        SplitItem split(item);
        flat.add(item.id, item.name, item.lightType, item.points, kind, item.fileName.value_or(""), split.state,
                 split.channels);
    }
    flat.state.selection = scene.selection;
    flat.state.editMode = scene.editMode;
    flat.state.activeTool = scene.activeTool;
    flat.state.viewportLevel = scene.viewportLevel;
    return flat;
}

// Joins the fixed data with any state that has an entry for each of these items, not just the one
// held in this object, so a changed state can be turned back into a scene.
Scene FlatScene::toScene(const SceneState &with) const
{
    Scene scene;
    scene.items.resize(size());
    for (std::size_t i = 0; i < size(); ++i) {
        Item &item = scene.items[i];
        item.id = id(i);
        item.name = name(i);
        item.lightType = lightType(i);
        item.points = points(i);
        item.fileName = fileName(i);
        with.applyTo(i, item);
    }
    scene.selection = with.selection;
    scene.editMode = with.editMode;
    scene.activeTool = with.activeTool;
    scene.viewportLevel = with.viewportLevel;
    return scene;
}

FlatScene::FileName FlatScene::fileNameKind(std::size_t i) const
{
    // Two reserved values mean "none" and "default"; any other value is an offset into files_.
    std::uint32_t at = items_[i].fileName;
    return at == kNoFile ? FileName::None : at == kDefaultFile ? FileName::Default : FileName::Text;
}

std::string_view FlatScene::fileNameText(std::size_t i) const
{
    // Valid only for items of kind Text, as the other kinds store a marker and not an offset. The
    // length is copied out with memcpy because a record can start at any byte, aligned or not.
    std::uint32_t at = items_[i].fileName, length;
    std::memcpy(&length, files_.data() + at, sizeof length);
    return std::string_view(files_).substr(at + sizeof length, length);
}

std::optional<std::string> FlatScene::fileName(std::size_t i) const
{
    switch (fileNameKind(i)) {
    case FileName::None: return std::nullopt;
    case FileName::Default: return defaultFileName(name(i));
    case FileName::Text: break;
    }
    return std::string(fileNameText(i));
}

// A selection in the user's order reads its records and names at random, and
// in 4 KB pages nearly every such read also misses the address cache. With
// the reader's name table so, a load of 1,000,000 items in the user's order
// went from 0.80 to 0.57 s, and the pages come in 512 times fewer faults.
void adviseHugePages(const void *at, std::size_t bytes)
{
#ifdef __linux__
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    // Only whole 2 MiB pages inside the block are named, with the start rounded up and the end
    // down. A block from 1 MiB to 4 MiB gets advice for 2 to 4 MiB; a small block may contain no
    // whole page and gets none.
    const auto begin = (reinterpret_cast<std::uintptr_t>(at) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(at) + bytes) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)at;
    (void)bytes;
#endif
}


void FlatScene::reserve(std::size_t n, std::size_t nameBytes)
{
    items_.reserve(n);
    nameEnds_.reserve(n);
    state.items.reserve(n);
    names_.reserve(nameBytes);
    // The advice belongs to the addresses, so it is given after the room is allocated and before
    // items are written there. An array that later outgrows its room moves to memory without it.
    adviseHugePages(items_.data(), items_.capacity() * sizeof(Fixed));
    adviseHugePages(nameEnds_.data(), nameEnds_.capacity() * sizeof(std::uint32_t));
    adviseHugePages(state.items.data(), state.items.capacity() * sizeof(ItemState));
    adviseHugePages(names_.data(), names_.capacity());
}

// Prepares room for the next `items` items, never past what is reserved. `warmed` remembers how
// far earlier calls came, so each stretch is done once; it is valid only while the arrays stay
// where they are.
void FlatScene::warmRoom(PageWarmer &warmer, std::size_t items, WarmedRoom &warmed) const
{
    const std::size_t upTo = std::min(items_.size() + items, items_.capacity());
    if (upTo > warmed.items) {
        warmer.warm(items_.data() + warmed.items, (upTo - warmed.items) * sizeof(Fixed));
        warmer.warm(nameEnds_.data() + warmed.items, (upTo - warmed.items) * sizeof(std::uint32_t));
        warmer.warm(state.items.data() + warmed.items, (upTo - warmed.items) * sizeof(ItemState));
        warmed.items = upTo;
    }
    // The names so far tell how long the next ones are.
    const std::size_t perItem = items_.empty() ? 16 : names_.size() / items_.size() + 1;
    // An estimate from the average length so far, rounded up: 100 names of 950 bytes together give
    // 10 bytes per item, so 1,000 more items warm up to 10,000 bytes more.
    const std::size_t bytesTo = std::min(names_.size() + items * perItem, names_.capacity());
    if (bytesTo > warmed.nameBytes) {
        warmer.warm(names_.data() + warmed.nameBytes, bytesTo - warmed.nameBytes);
        warmed.nameBytes = bytesTo;
    }
}

namespace {

void giveBackPast(const void *data, std::size_t used, std::size_t room)
{
#ifdef __linux__
    // From the page after the last one used, though that splits the huge
    // page it lies in: four arrays each kept up to 2 MB more, and the peak
    // of ItemsVis_VPort on 1,000,000 items went from 153.7 to 149.7 MB, of
    // Items_Active from 127 to 123 MB (/usr/bin/time -v, 4 runs each).
    constexpr std::uintptr_t kPage = 4096;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    // Rounded up, to keep the page with the last used bytes; the end is rounded down, to keep a
    // page shared with whatever follows the block. At a page boundary with 5,000 of 20,000 bytes
    // used, bytes 8,192 to 16,383 are given back.
    const std::uintptr_t begin = (at + used + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (at + room) & ~(kPage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
#else
    (void)data;
    (void)used;
    (void)room;
#endif
}

}  // namespace

// Sizes, capacities and addresses stay the same; only the memory behind the unused room goes.
// Items can still be added later, at the cost of faulting those pages in again.
void FlatScene::trimRoom()
{
    giveBackPast(items_.data(), items_.size() * sizeof(Fixed), items_.capacity() * sizeof(Fixed));
    giveBackPast(nameEnds_.data(), nameEnds_.size() * sizeof(std::uint32_t),
                 nameEnds_.capacity() * sizeof(std::uint32_t));
    giveBackPast(state.items.data(), state.items.size() * sizeof(ItemState),
                 state.items.capacity() * sizeof(ItemState));
    giveBackPast(names_.data(), names_.size(), names_.capacity());
}

void FlatScene::add(std::uint64_t itemId, std::string_view itemName, int itemLightType, int itemPoints, FileName kind,
                    std::string_view file, const ItemState &itemState, const ItemChannels &itemChannels)
{
    std::uint32_t at = kind == FileName::None ? kNoFile : kind == FileName::Default ? kDefaultFile : 0;
    if (kind == FileName::Text) {
        // A record is the length in 4 bytes, the text and a closing NUL. "a.obj" takes 4 + 5 + 1 =
        // 10 bytes, so if it starts at 0 the next record starts at 10.
        at = static_cast<std::uint32_t>(files_.size());
        auto length = static_cast<std::uint32_t>(file.size());
        files_.append(reinterpret_cast<const char *>(&length), sizeof length);
        files_.append(file);
        files_.push_back('\0');
    }
    names_.append(itemName);
    items_.push_back(
        {static_cast<std::uint32_t>(itemId), static_cast<std::uint32_t>(itemId >> 32), itemLightType, itemPoints, at});
    // Taken after the name is appended, so it marks the name's end, and the next name starts
    // there: "Robot" and "Floor" give 5 and 10. With 32-bit ends, all names together must stay
    // below 4 GiB.
    nameEnds_.push_back(static_cast<std::uint32_t>(names_.size()));
    state.add(itemState, itemChannels);
}

// 'l' makes a light and 'c' a camera; any other letter makes an object, the only kind given a file
// name.
Item makeItem(char kind, std::string name, std::uint32_t index)
{
    Item item;
    std::uint32_t k = kind == 'l' ? kKindLight : kind == 'c' ? kKindCamera : kKindObject;
    item.id = defaultItemId(k, index);
    item.name = std::move(name);
    // Reads item.name and not `name`, which has been moved from by now.
    if (k == kKindObject)
        item.fileName = defaultFileName(item.name);
    return item;
}

// The same seed gives the same scene within one build. All values come from one generator, so an
// added or removed pick changes everything drawn after it.
Scene randomScene(std::uint32_t seed, std::size_t maxItems)
{
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Scene s;
    std::set<std::uint32_t> usedIds;
    // Between 1 and maxItems items; a maximum of 0 is treated as 1, so the scene is never empty.
    std::size_t n = static_cast<std::size_t>(pick(1, static_cast<int>(maxItems < 1 ? 1 : maxItems)));
    for (std::size_t i = 0; i < n; ++i) {
        static constexpr char kKinds[] = {'o', 'o', 'l', 'c'};
        char kind = kKinds[pick(0, 3)];
        Item item = makeItem(kind, std::string(1, kind) + std::to_string(i), static_cast<std::uint32_t>(i));
        // Random low ID bits, so that ID texts hold every hex digit, letters too.
        std::uint32_t low;
        // Drawn again until unused, so that no two items share their low 28 bits. Drawing from 1
        // to 0x0FFFFFFF leaves the kind bits above alone.
        do
            low = static_cast<std::uint32_t>(pick(1, 0x0FFFFFFF));
        while (!usedIds.insert(low).second);
        item.id = (item.id & ~std::uint64_t{0x0FFFFFFF}) | low;
        // One item in four also gets bits from 32 up, which tests ids wider than 32 bits; the low
        // word stays as it was.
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
        // About one object in five has no file name, and one in five of the rest has a text of its
        // own: 20 %, 16 %, and 64 % with the default, which covers all three ways FlatScene stores
        // them.
        if (item.kind() == kKindObject) {
            item.points = pick(0, 3) == 0 ? 0 : pick(1, 5000);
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
    std::shuffle(order.begin(), order.end(), rng);
    std::size_t selected = pick(0, 5) == 0 ? 0 : static_cast<std::size_t>(pick(1, static_cast<int>(n)));
    // The front part of a shuffled list of all indices: no item is selected twice, and the order
    // is random too. One scene in six has nothing selected.
    s.selection.assign(order.begin(), order.begin() + static_cast<long>(selected));
    s.activeTool = pick(0, 2);
    s.editMode = pick(0, 1) ? "items" : "objects";
    s.viewportLevel = pick(0, 9);
    return s;
}

Scene demoScene()
{
    Scene s;
    // The returned reference is good only until the next add(), which may move the whole list.
    // Each item is therefore finished before the next one is made.
    auto add = [&](char kind, const char *name) -> Item & {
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

}  // namespace sim
