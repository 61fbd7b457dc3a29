// The scene model the bench answers the module's queries from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "layoutsim/pages.h"

namespace sim {

inline constexpr std::uint32_t kKindObject = 1;
inline constexpr std::uint32_t kKindLight = 2;
inline constexpr std::uint32_t kKindCamera = 3;
// Kind names of kinds 1 to 3, as scene files give them.
inline constexpr std::array<const char *, 3> kKindNames = {"object", "light", "camera"};

// Motion channels in the host's order: position X Y Z, rotation H P B, scale X Y Z.
inline constexpr std::array<const char *, 9> kChannelNames = {"X", "Y", "Z", "H", "P", "B", "SX", "SY", "SZ"};
// Axis-lock groups: position, rotation, scale, with their channel-group codes.
inline constexpr std::array<const char *, 3> kGroupNames = {"position", "rotation", "scale"};
inline constexpr std::array<int, 3> kGroupCodes = {1, 5, 6};
inline constexpr std::array<const char *, 3> kToolNames = {"MoveTool", "RotateTool", "StretchTool"};

struct Item {
    std::uint64_t id = 0;  // pointer-sized; kind in bits 28-31 of the low 32
    std::string name;
    std::uint32_t infoFlags = 0;               // item-info flags; bit value 1: active
    std::uint32_t itemFlags = 0;               // interface-info itemFlags; bit value 8: locked
    int visibility = 0;                        // drawing mode, as in "ItemVisibility n"
    std::array<std::uint32_t, 3> axisLocks{};  // lock words: position, rotation, scale
    std::array<int, 9> controllers{};          // controller number of each motion channel
    int lightType = 0;                         // what the light-type query answers
    std::optional<std::string> fileName;       // object file name; absent: the query gives null
    int points = 0;                            // point count
    int displayLevel = 0;                      // subpatch level for display
    int renderLevel = 0;                       // subpatch level for rendering

    std::uint32_t low32() const { return static_cast<std::uint32_t>(id); }
    std::uint32_t kind() const { return low32() >> 28; }
    bool active() const { return (infoFlags & 1u) != 0; }
    bool locked() const { return (itemFlags & 8u) != 0; }

    bool operator==(const Item &) const = default;
};

// Indexes into a scene's items, most recently selected first: four bytes
// an entry, as no scene holds more items than that counts (a million-item
// run keeps two selections).
using SelectionList = std::vector<std::uint32_t>;

struct Scene {
    std::vector<Item> items;  // host order: the object walk follows it
    SelectionList selection;
    std::string editMode = "items";  // "EditObjects" makes it "objects"
    int activeTool = 0;              // group of the active tool: 0 move, 1 rotate, 2 stretch
    int viewportLevel = 0;           // display level of the first viewport

    // Index of the item with that name, or -1.
    long find(const std::string &name) const;
    // Index of the item whose low 32 ID bits are `low32`, or -1 (linear; the host keeps a map).
    long findId(std::uint32_t low32) const;
    std::vector<std::string> selectionNames() const;

    bool operator==(const Scene &) const = default;
};

// One difference between two scenes: an item's property (or a scene-wide
// one, with an empty item name), as text before and after.
struct Change {
    std::string item;
    std::string property;
    std::string before;
    std::string after;

    bool operator==(const Change &) const = default;
};

// Every property that differs, item by item in scene order, then the scene-wide
// ones (edit mode, active tool, viewport level, selection). Scenes must hold
// the same items in the same order.
std::vector<Change> diffScenes(const Scene &before, const Scene &after);

// What an item has when nothing else is given: the ID of an item of that kind
// at that index, and an object's file name.
std::uint64_t defaultItemId(std::uint32_t kind, std::size_t index);
std::string defaultFileName(std::string_view name);
// What an object's default file name puts around its name.
inline constexpr std::string_view kDefaultFileFolder = "C:\\Scenes\\Objects\\";
inline constexpr std::string_view kDefaultFileSuffix = ".obj";

// An item's axis locks and controllers, which most items leave at zero.
struct ItemChannels {
    std::array<std::uint32_t, 3> axisLocks{};
    std::array<int, 9> controllers{};

    bool operator==(const ItemChannels &) const = default;
};

// What commands can change about an item; the rest of it stays as it is for
// the whole of a run.
struct ItemState {
    std::uint32_t infoFlags = 0;
    std::uint32_t itemFlags = 0;
    int visibility = 0;
    int displayLevel = 0;
    int renderLevel = 0;
    std::uint32_t channels = 0;  // where SceneState keeps its channels; 0: all zero

    bool active() const { return (infoFlags & 1u) != 0; }
    bool locked() const { return (itemFlags & 8u) != 0; }
};

using AxisLocks = std::array<std::uint32_t, 3>;

// The items' values of one kind (their locks, or their locks and
// controllers), each entry named by a reference, 1 + its place, and held by
// one item or by several. A run that gives item after item the same value
// gives them one entry: an entry per changed item (48 bytes) took the peak
// of HPB_CtlType on a million items to 166 MB, against 110 MB shared. An
// entry only one item holds is changed in place, so that a run over items
// that each hold a value of their own makes none: on a million items with
// lock words of their own, a lock run that made an entry per change took
// 441 MB and 3.1 s, and 208 MB and 1.1 s in place.
template <class Entry>
class SharedValues {
public:
    // What an item holding `held` (0: none) holds once given `value`: the
    // same entry when it is equal, one of the entries given last when that
    // is equal, `held` changed when no other item holds it, else a new entry.
    std::uint32_t change(std::uint32_t held, const Entry &value);
    // The item holding `held` (0: none) holds it no more.
    void release(std::uint32_t held);
    const Entry &operator[](std::uint32_t ref) const { return entries_[ref - 1]; }
    std::size_t size() const { return entries_.size(); }
    std::size_t unheld() const { return free_.size(); }  // entries no item holds
    // Moves each entry to its place (from 0), in place, and keeps the first
    // uses.size(), held by uses[k] items each; `place` is used up.
    void reorder(std::vector<std::uint32_t> &place, const std::vector<std::uint32_t> &uses);

private:
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> uses_;  // how many items hold each entry
    std::vector<std::uint32_t> free_;  // entries no item holds, to be given again
    // The entries given last, latest first (0: none): an item's locks go
    // through a value or two on their way to what every item ends with.
    std::array<std::uint32_t, 4> recent_{};
};

// What commands can change about a scene: the items' states, the selection
// and the scene-wide settings.
struct SceneState {
    std::vector<ItemState> items;         // one per item, in scene order
    SharedValues<ItemChannels> channels;  // of the items whose controllers are not all zero
    // Of the items with axis locks but no controllers, in a quarter of the
    // bytes: a scene read from a file can give every item locks of its own.
    SharedValues<AxisLocks> locks;
    SelectionList selection;
    std::string editMode = "items";
    int activeTool = 0;
    int viewportLevel = 0;

    // Every field of `other` but its selection (a new field goes here too).
    void assignAllButSelection(const SceneState &other)
    {
        items = other.items;
        channels = other.channels;
        locks = other.locks;
        editMode = other.editMode;
        activeTool = other.activeTool;
        viewportLevel = other.viewportLevel;
    }
    void add(ItemState state, const ItemChannels &itemChannels);
    void add(const Item &item);
    void applyTo(std::size_t i, Item &item) const;
    ItemChannels channelsOf(std::size_t i) const
    {
        const std::uint32_t at = items[i].channels;
        if (at & kFull)
            return channels[at & ~kFull];
        return at ? ItemChannels{locks[at], {}} : ItemChannels{};
    }
    const AxisLocks &locksOf(std::size_t i) const
    {
        static constexpr AxisLocks kNone{};
        const std::uint32_t at = items[i].channels;
        return (at & kFull) ? channels[at & ~kFull].axisLocks : at ? locks[at] : kNone;
    }
    void setChannels(std::size_t i, const ItemChannels &itemChannels);
    void setLocks(std::size_t i, const AxisLocks &axisLocks);
    // Item i holds here what it holds in `other`.
    bool sameItem(std::size_t i, const SceneState &other) const;
    // Puts the entries of `locks` and `channels` in the order of the items
    // that first hold them and drops those no item holds, when they are far
    // from that order or mostly held by none: a run makes its entries in the
    // order the module reaches the items, and the passes after it go in
    // scene order
    // (on a million-item lock run, the changes and the postcondition took
    // 0.07 and 0.05 s in place of 0.32 and 0.22 s).
    void putChannelsInOrder();

    // ItemState::channels: 0 none, a reference into `locks`, or kFull with
    // a reference into `channels`.
    static constexpr std::uint32_t kFull = 0x80000000u;
};

// Asks for the whole 2 MB pages within these bytes to be huge pages, where
// the system gives them: for the tables a large run reads at random. The
// bytes must not have been touched yet.
void adviseHugePages(const void *at, std::size_t bytes);

// A scene held flat, for scenes of a million items: what stays fixed in one
// array, the names in one buffer, file names only where they are not the
// default, and the state apart, so that a run copies the state alone. The
// host runs on it; Scene converts to it and back.
class FlatScene {
public:
    enum class FileName { None, Default, Text };  // how an item's file name is given

    static FlatScene from(const Scene &scene);
    Scene toScene() const { return toScene(state); }
    // The scene with this state in place of its own (a run's state after it).
    Scene toScene(const SceneState &with) const;

    std::size_t size() const { return items_.size(); }
    std::uint64_t id(std::size_t i) const { return std::uint64_t{items_[i].idHigh} << 32 | items_[i].idLow; }
    std::uint32_t low32(std::size_t i) const { return items_[i].idLow; }
    std::uint32_t kind(std::size_t i) const { return low32(i) >> 28; }
    std::string_view name(std::size_t i) const
    {
        std::size_t begin = nameStart(i);
        return std::string_view(names_).substr(begin, nameEnds_[i] - begin);
    }
    // Where item i's name starts among all the names, back to back.
    std::size_t nameStart(std::size_t i) const { return i == 0 ? 0 : nameEnds_[i - 1]; }
    std::size_t nameBytes() const { return names_.size(); }
    // Fetch ahead what name(i) reads, for lookups that go all over the
    // scene: first where the name starts and ends, then, once that has
    // come, the name's first bytes.
    void prefetchNameEnds(std::size_t i) const
    {
        sim::fetchAhead(nameEnds_.data() + i);
        sim::fetchAhead(nameEnds_.data() + (i == 0 ? 0 : i - 1));
    }
    // Fetch ahead the record alone, for what the queries answer.
    void prefetchFacts(std::size_t i) const { sim::fetchAhead(&items_[i]); }
    void prefetchName(std::size_t i) const { sim::fetchAhead(names_.data() + nameStart(i)); }
    // The name of a selection entry: "?" for an index past the items.
    std::string_view nameOrUnknown(std::size_t i) const { return i < size() ? name(i) : std::string_view("?"); }
    int lightType(std::size_t i) const { return items_[i].lightType; }
    int points(std::size_t i) const { return items_[i].points; }
    FileName fileNameKind(std::size_t i) const;
    // A file name of kind Text: its bytes, followed by a NUL in the buffer.
    std::string_view fileNameText(std::size_t i) const;
    std::optional<std::string> fileName(std::size_t i) const;  // as Item holds it

    SceneState state;  // before any command

    void reserve(std::size_t items, std::size_t nameBytes = 0);
    // How far the room reserved has been handed to a warmer.
    struct WarmedRoom {
        std::size_t items = 0, nameBytes = 0;
    };
    // Hands `warmer` the room for `items` more items past the last one
    // added, less what `warmed` says it had already.
    void warmRoom(PageWarmer &warmer, std::size_t items, WarmedRoom &warmed) const;
    // Gives back the pages of room past the items, which a warmer may have
    // faulted in: the scene holds what it would unwarmed.
    void trimRoom();
    // Adds an item and its state; `fileName` is read for FileName::Text only.
    void add(std::uint64_t id, std::string_view name, int lightType, int points, FileName kind,
             std::string_view fileName, const ItemState &itemState, const ItemChannels &itemChannels);

private:
    static constexpr std::uint32_t kNoFile = 0xFFFFFFFFu, kDefaultFile = 0xFFFFFFFEu;
    struct Fixed {
        std::uint32_t idLow, idHigh;  // in halves: 20 bytes an item, not 24
        int lightType;
        int points;
        std::uint32_t fileName;  // kNoFile, kDefaultFile, or where its length and text start in files_
    };
    std::vector<Fixed> items_;
    std::string names_;  // back to back
    // Where each item's name ends among them, apart from the records: a
    // selection in the user's order looks names up all over the scene,
    // and 4 bytes an item stay in the caches where records of 24 did not.
    // The load of 1,000,000 items so selected went from 699 to 645 ns an
    // item (vendrix_perf_layoutsim load, medians of 14, interleaved).
    std::vector<std::uint32_t> nameEnds_;
    std::string files_;  // per file name: four bytes of length, the text, a NUL
};

// One change as a report shows it; the texts hold only during the call.
struct ChangeText {
    std::string_view item, property, before, after;
};
// The changes a run made to a flat scene, in diffScenes' order: each item
// whose state changed, then the scene-wide settings.
void forEachChange(const FlatScene &before, const SceneState &after,
                   const std::function<void(const ChangeText &)> &each);
// The same, with the index of each change's item (npos for the scene-wide ones).
void forEachChangeAt(const FlatScene &before, const SceneState &after,
                     const std::function<void(const ChangeText &, std::size_t)> &each);

// Scene built from a compact description, for tests and examples:
// kind 'o' object, 'l' light, 'c' camera; IDs are (kind << 28) | (index + 1).
Item makeItem(char kind, std::string name, std::uint32_t index);

// A random scene for property checks: 1 to maxItems items of every kind in
// random states (random low ID bits under the kind, some IDs with bits above 32 set, some objects without
// points or file names), a random selection in random order (sometimes
// empty), random tool, edit mode and viewport level 0-9. Same seed, same scene.
Scene randomScene(std::uint32_t seed, std::size_t maxItems = 8);

// The built-in demo scene: objects, lights and a camera in mixed states.
Scene demoScene();

}  // namespace sim
