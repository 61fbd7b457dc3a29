// The bench's catalogue: the servers it expects a module to offer, in table
// order, and what it expects of each. It is the bench's own account, written
// from the design and never read from a module: `layoutsim validate`, the
// postcondition checks, `layoutsim list`, the tests and the fuzz corpus hold
// the module to it. One row per server (catalogue.cpp); a new server is a
// new row there, then its family's check.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace sim {

// ---- the host's services, by lookup name ---------------------------------------

inline constexpr const char *kInterfaceInfo = "LW Interface Info 3";
inline constexpr const char *kItemInfo = "LW Item Info 3";
inline constexpr const char *kObjectInfo = "LW Object Info 4";
inline constexpr const char *kLightInfo = "LW Light Info 3";
inline constexpr const char *kViewportInfo = "LW Viewport Info 2";
inline constexpr const char *kPanelServices = "LWPanelServices";
inline constexpr const char *kProductInfo = "Product Info";

// Every service the host answers: the names a scene file's "withheld" list
// and `--without` accept, in the order their messages list them.
inline constexpr std::array<const char *, 7> kServiceNames = {
    kInterfaceInfo, kItemInfo, kObjectInfo, kLightInfo, kViewportInfo, kPanelServices, kProductInfo,
};

// The services a server may need before it can do anything. "Product Info"
// is a value the module reads but never tests; "LWPanelServices" only
// decides whether a dialog shows.
inline constexpr std::array<const char *, 5> kInfoServices = {
    kInterfaceInfo, kItemInfo, kObjectInfo, kLightInfo, kViewportInfo,
};

// ---- the scene properties a server may change ---------------------------------

// diffScenes' names of the lock words, by group, and of the controllers, by channel.
inline constexpr std::array<const char *, 3> kLockProperties = {"axisLocks.position", "axisLocks.rotation",
                                                                "axisLocks.scale"};
inline constexpr std::array<const char *, 9> kControllerProperties = {
    "controller.X", "controller.Y",  "controller.Z",  "controller.H",  "controller.P",
    "controller.B", "controller.SX", "controller.SY", "controller.SZ",
};

// ---- the host builds where the module changes what it does ---------------------

// Each threshold is the last build of the older behaviour; a host above it
// gets the newer one. docs/bench.md's table "Host builds" has a row for
// each, numbered as `docsRow`.
struct BuildThreshold {
    unsigned lastBuild;
    int docsRow;       // its row in docs/bench.md, "Host builds"
    const char *what;  // what changes above it
};

inline constexpr unsigned kLastPerItemBuild = 598;    // row 1
inline constexpr unsigned kLastShortListBuild = 997;  // row 2
inline constexpr unsigned kLastToggleBuild = 1291;    // row 3
inline constexpr unsigned kLastFewKeysBuild = 1446;   // row 4
inline constexpr unsigned kLastShiftJisBuild = 1539;  // row 5

inline constexpr std::array<BuildThreshold, 5> kBuildThresholds = {{
    {kLastPerItemBuild, 1, "controller commands act on the whole selection, not on the current item only"},
    {kLastShortListBuild, 2, "the rotation-only controller lists have six entries and the key \"6\""},
    {kLastToggleBuild, 3, "\"LockAxis\" and the nine-channel controller dialog"},
    {kLastFewKeysBuild, 4, "the controller dialog's position and scale keys and the keys \"7\", \"8\""},
    {kLastShiftJisBuild, 5, "dialog labels are read as UTF-8, not Shift-JIS"},
}};

// ---- the keys a dialog script may press ------------------------------------------

// The key codes the fuzz target draws from: every key the three dialogs
// take (Enter, "d", "1" to "9", "q" "w" "e" "r", "!" '"' "#" "$"), then
// keys they must ignore ("0", "D", "Q", "x", 0 and the largest code).
// clang-format off
inline constexpr std::array<std::uint16_t, 25> kDialogKeys = {
    13, 'd', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'q', 'w', 'e', 'r', '!', '"', '#', '$',
    'D', 'Q', 'x', 0,   0xFFFF,
};
// clang-format on

// ---- one server ----------------------------------------------------------------

// In the order of the names below (familyName, dialogName, the validator's
// codes): a new value is a new name in each.
enum class Family { Items, Axis, Controller, Subpatch };
enum class Dialog { None, Axis, Controller, Subpatch };

// The items a server works on.
enum class Scope {
    Selection,    // the selected items, most recently selected first
    FileObjects,  // every object loaded from a file path, whatever is selected
};

// Values of Target that stand for what the scene holds, not for a number.
inline constexpr int kEveryGroup = -1;     // Axis: every lock group the most recently selected item has
inline constexpr int kViewportLevel = -1;  // Items: the first viewport's display level
inline constexpr int kRenderLevel = -1;    // Subpatch: each object's own render level
inline constexpr int kNever = -1;          // Server::copiesListUpToMajor: on no host

// What a server without a dialog sets on each item it works on; a server
// with a dialog sets what the user chose there, and its target is {0, 0}.
struct Target {
    int group;  // Axis: the lock group, 0 position, 1 rotation, 2 scale, or kEveryGroup; else 0
    int value;  // Items: what its property (the first of Server::changes) becomes, as the module
                //        reads it: active 1 or 0; locked 8 or 0; visibility 0-7 or kViewportLevel
                // Axis: every axis bit of each group it sets: 7 locked, 0 free
                // Subpatch: the display level, 0-5 or kRenderLevel
                // Controller: 0
};

struct Server {
    const char *name;                       // exact, as the host registers and finds it
    Family family;                          // which family's check holds it to its postcondition
    std::span<const char *const> services;  // the services it cannot do without, in lookup order:
                                            // any one withheld gives 2, before anything is sent
    Dialog dialog;                          // the dialog it shows first, or None
    std::span<const char *const> changes;   // the scene properties it may change (diffScenes' names)
    Target target;                          // what it sets, when it has no dialog
    const char *description;                // one line on what it does: `layoutsim list` and the
                                            // summary table of docs/servers.md
    Scope scope = Scope::Selection;         // the items it works on
    unsigned fromMajor = 0;                 // the oldest host major version it works on; on an
                                            // older host it gives 1 with nothing looked up but
                                            // "Product Info" (0: every host)
    int copiesListUpToMajor = kNever;       // on hosts up to this major version it walks a copy of
                                            // the selected-items list: its one heap block, which
                                            // also carries it through a host whose list follows
                                            // the module's own "SelectItem"
};

// Every server, in table order.
std::span<const Server> servers();

// The server of that name, or null.
const Server *findServer(std::string_view name);

// Whether `server` walks its copy of the selected-items list on a host of
// that major version (and so owns one heap block there).
constexpr bool copiesList(const Server &server, unsigned major)
{
    return server.copiesListUpToMajor != kNever && major <= static_cast<unsigned>(server.copiesListUpToMajor);
}

// The build thresholds at which the family's commands or dialogs change:
// "LockAxis" for the axis family, every one for the controller family, none
// for the others.
std::span<const BuildThreshold> buildThresholds(Family family);

// Names as `layoutsim list --json` writes them: "items", "axis", "controller",
// "subpatch"; a dialog's family name, or "none".
const char *familyName(Family family);
const char *dialogName(Dialog dialog);

}  // namespace sim
