/*
 * Describes the module's servers as one constant table: what each looks up, may change and aims
 * for, and on which hosts it behaves differently. Callers take the whole table through servers()
 * or one row through findServer(), then use the row's family and dialog to get build thresholds
 * and printable names. The table's rules are evaluated while compiling, so a malformed row stops
 * the build. Everything handed out points at constant static data, so nothing has to be freed or
 * initialised first.
 */
#include "layoutsim/catalogue.h"

namespace sim {

namespace {

// What each kind of server needs, in the order it looks the services up.
constexpr const char *kSetActiveNeeds[] = {kItemInfo, kInterfaceInfo};
// No item info here: Items_SetLock reads the lock bit through the interface record's itemFlags,
// whereas the active pass reads its flags from the item record.
constexpr const char *kLockNeeds[] = {kInterfaceInfo};
// Both are needed even though the drawing mode is read from the interface record alone, because
// Items_LookUp fails when either is missing.
constexpr const char *kVisibilityNeeds[] = {kItemInfo, kInterfaceInfo};
// ItemsVis_VPort tests the major version before these four lookups, so a host of version 8 is
// refused with AFUNC_BADVERSION whatever services it has.
constexpr const char *kViewportNeeds[] = {kViewportInfo, kObjectInfo, kItemInfo, kInterfaceInfo};
constexpr const char *kAxisNeeds[] = {kLightInfo, kItemInfo, kInterfaceInfo};
constexpr const char *kControllerNeeds[] = {kInterfaceInfo};
constexpr const char *kSubpatchNeeds[] = {kObjectInfo, kItemInfo, kInterfaceInfo};

// What each kind may change. Every pass selects items as it goes, so the
// selection may move too; the checks hold each family to giving it back.
constexpr const char *kActiveChanges[] = {"active", "selection"};
// The selection stays the last entry of each list, because wellFormed() looks for it only there.
constexpr const char *kLockedChanges[] = {"locked", "selection"};
constexpr const char *kVisibilityChanges[] = {"visibility", "selection"};
// The edit mode belongs here because ItemsVis_VPort sends "EditObjects" before it looks for the
// first object, so the mode may change even in a scene without objects.
constexpr const char *kViewportChanges[] = {"visibility", "editMode", "selection"};
constexpr const char *kAxisChanges[] = {kLockProperties[0], kLockProperties[1], kLockProperties[2], "activeTool",
                                        "selection"};
// clang-format off
constexpr const char *kControllerChanges[] = {
    kControllerProperties[0], kControllerProperties[1], kControllerProperties[2],
    kControllerProperties[3], kControllerProperties[4], kControllerProperties[5],
    kControllerProperties[6], kControllerProperties[7], kControllerProperties[8], "selection",
};
// clang-format on
constexpr const char *kSubpatchChanges[] = {"displayLevel", "renderLevel", "selection"};

// Position and free are both 0, so the target {0, 0} is a real one for Axiz_UnLock_Pos but a
// filler in a dialog row; read the dialog field before the target.
constexpr int kPosition = 0, kRotation = 1, kScale = 2;  // lock groups
// One bit an axis, 1 + 2 + 4 = 7, so these rows lock or free a group's three axes together.
constexpr int kLocked = 7, kFree = 0;                    // a group's three axis bits
// Same value Items_Lock passes to Items_SetLock; the target is compared with masked flags, so it
// is 8 and not 1.
constexpr int kLockBit = 8;                              // the item-flags bit of a locked item
constexpr Target kByDialog = {0, 0};
// Matches the routine's test, which refuses major versions up to 8.
constexpr unsigned kViewportHosts = 9;  // ItemsVis_VPort's oldest major version
// Inclusive, like the routine's `<= 7`: version 7 still walks a private copy of the selection,
// version 8 the host's own list. Change both together.
constexpr int kListCopyHosts = 7;       // Items_SetActive's newest major version with a copy

// One row a server, in table order. A description is the exact line of
// docs/servers.md's summary table.
// clang-format off
constexpr Server kServers[] = {
    // name, family, services, dialog, changes, target, description[, scope, fromMajor, copiesListUpToMajor]
    {"Axiz_Lock_Pos", Family::Axis, kAxisNeeds, Dialog::None, kAxisChanges, {kPosition, kLocked},
     "Lock the position axes X, Y, Z of the selected items"},
    {"Axiz_Lock_Rot", Family::Axis, kAxisNeeds, Dialog::None, kAxisChanges, {kRotation, kLocked},
     "Lock the rotation axes H, P, B of the selected items"},
    {"Axiz_Lock_Scl", Family::Axis, kAxisNeeds, Dialog::None, kAxisChanges, {kScale, kLocked},
     "Lock the scale axes X, Y, Z of the selected items (none when the most recently selected item is a camera)"},
    {"Axiz_Lock_All", Family::Axis, kAxisNeeds, Dialog::None, kAxisChanges, {kEveryGroup, kLocked},
     "Lock every position, rotation and scale axis of the selected items"},
    {"Axiz_UnLock_Pos", Family::Axis, kAxisNeeds, Dialog::None, kAxisChanges, {kPosition, kFree},
     "Unlock the position axes X, Y, Z of the selected items"},
    {"Axiz_UnLock_Rot", Family::Axis, kAxisNeeds, Dialog::None, kAxisChanges, {kRotation, kFree},
     "Unlock the rotation axes H, P, B of the selected items"},
    {"Axiz_UnLock_Scl", Family::Axis, kAxisNeeds, Dialog::None, kAxisChanges, {kScale, kFree},
     "Unlock the scale axes X, Y, Z of the selected items (none when the most recently selected item is a camera)"},
    {"Axiz_UnLock_All", Family::Axis, kAxisNeeds, Dialog::None, kAxisChanges, {kEveryGroup, kFree},
     "Unlock every position, rotation and scale axis of the selected items"},
    {"AxizLock_Panel", Family::Axis, kAxisNeeds, Dialog::Axis, kAxisChanges, kByDialog,
     "Dialog: edit the nine axis locks, starting from those of the item selected earliest, and apply them to the selection"},
    {"Items_Active", Family::Items, kSetActiveNeeds, Dialog::None, kActiveChanges, {0, 1},
     "Make the selected items active", Scope::Selection, 0, kListCopyHosts},
    {"Items_DeActive", Family::Items, kSetActiveNeeds, Dialog::None, kActiveChanges, {0, 0},
     "Make the selected items inactive", Scope::Selection, 0, kListCopyHosts},
    {"Items_Lock", Family::Items, kLockNeeds, Dialog::None, kLockedChanges, {0, kLockBit},
     "Lock the selected items against editing"},
    {"Items_Unlock", Family::Items, kLockNeeds, Dialog::None, kLockedChanges, {0, 0},
     "Unlock the selected items"},
    {"ItemsVis_Hide", Family::Items, kVisibilityNeeds, Dialog::None, kVisibilityChanges, {0, 0},
     "Hide the selected items in the viewports"},
    {"ItemsVis_BBox", Family::Items, kVisibilityNeeds, Dialog::None, kVisibilityChanges, {0, 1},
     "Draw the selected items as bounding boxes"},
    {"ItemsVis_Vert", Family::Items, kVisibilityNeeds, Dialog::None, kVisibilityChanges, {0, 2},
     "Draw the selected items as vertices (bounding box when the most recently selected item is not an object)"},
    {"ItemsVis_Wire", Family::Items, kVisibilityNeeds, Dialog::None, kVisibilityChanges, {0, 3},
     "Draw the selected items as wireframes (bounding box when the most recently selected item is not an object)"},
    {"ItemsVis_FrWire", Family::Items, kVisibilityNeeds, Dialog::None, kVisibilityChanges, {0, 4},
     "Draw the selected items as front-face wireframes (bounding box when the most recently selected item is not an object)"},
    {"ItemsVis_Solid", Family::Items, kVisibilityNeeds, Dialog::None, kVisibilityChanges, {0, 5},
     "Draw the selected items solid (bounding box when the most recently selected item is not an object)"},
    {"ItemsVis_Text", Family::Items, kVisibilityNeeds, Dialog::None, kVisibilityChanges, {0, 6},
     "Draw the selected items textured (bounding box when the most recently selected item is not an object)"},
    {"ItemsVis_TxWire", Family::Items, kVisibilityNeeds, Dialog::None, kVisibilityChanges, {0, 7},
     "Draw the selected items textured with wireframe (bounding box when the most recently selected item is not an object)"},
    {"ItemsVis_VPort", Family::Items, kViewportNeeds, Dialog::None, kViewportChanges, {0, kViewportLevel},
     "Give every object loaded from a file path the first viewport's display level (major version 9 and later)",
     Scope::FileObjects, kViewportHosts},
    {"HPB_CtlType", Family::Controller, kControllerNeeds, Dialog::Controller, kControllerChanges, kByDialog,
     "Dialog: choose the motion controller of each channel of the selected items"},
    {"SubP_DispLvl0", Family::Subpatch, kSubpatchNeeds, Dialog::None, kSubpatchChanges, {0, 0},
     "Set the display subpatch level of the selected objects to 0"},
    {"SubP_DispLvl1", Family::Subpatch, kSubpatchNeeds, Dialog::None, kSubpatchChanges, {0, 1},
     "Set the display subpatch level of the selected objects to 1"},
    {"SubP_DispLvl2", Family::Subpatch, kSubpatchNeeds, Dialog::None, kSubpatchChanges, {0, 2},
     "Set the display subpatch level of the selected objects to 2"},
    {"SubP_DispLvl3", Family::Subpatch, kSubpatchNeeds, Dialog::None, kSubpatchChanges, {0, 3},
     "Set the display subpatch level of the selected objects to 3"},
    {"SubP_DispLvl4", Family::Subpatch, kSubpatchNeeds, Dialog::None, kSubpatchChanges, {0, 4},
     "Set the display subpatch level of the selected objects to 4"},
    {"SubP_DispLvl5", Family::Subpatch, kSubpatchNeeds, Dialog::None, kSubpatchChanges, {0, 5},
     "Set the display subpatch level of the selected objects to 5"},
    {"SubP_DispLvlR", Family::Subpatch, kSubpatchNeeds, Dialog::None, kSubpatchChanges, {0, kRenderLevel},
     "Set the display subpatch level of the selected objects to their render level"},
    {"SubP_DispPanel", Family::Subpatch, kSubpatchNeeds, Dialog::Subpatch, kSubpatchChanges, kByDialog,
     "Dialog: choose display and render subpatch levels for the selected objects"},
};
// clang-format on

constexpr bool same(const char *a, const char *b) { return std::string_view(a) == std::string_view(b); }

// The rules every row keeps: a name used once, services the host answers,
// the selection among the properties it may change.
constexpr bool wellFormed()
{
    // Returns at the first broken rule, without telling which row broke it.
    for (std::size_t i = 0; i < std::size(kServers); ++i) {
        const Server &s = kServers[i];
        // Compares only with earlier rows, so each pair is tested once and row 0 passes untested.
        for (std::size_t j = 0; j < i; ++j)
            if (same(s.name, kServers[j].name))
                return false;
        // A misspelt service name matches nothing in kInfoServices and fails the row.
        for (const char *service : s.services) {
            bool known = false;
            for (const char *name : kInfoServices)
                known = known || same(service, name);
            if (!known)
                return false;
        }
        // The empty test must come first, since back() needs at least one element.
        if (s.changes.empty() || !same(s.changes.back(), "selection"))
            return false;
        // A dialog's result depends on the user, so its row must keep the zero target. The reverse
        // isn't required: Items_DeActive has {0, 0} and no dialog.
        if (s.dialog != Dialog::None && (s.target.group != 0 || s.target.value != 0))
            return false;
    }
    return true;
}

// 9 axis, 13 item, 1 controller and 8 subpatch rows; adding a server means raising this count.
static_assert(std::size(kServers) == 31);
static_assert(wellFormed());

}  // namespace

// The view keeps table order and stays valid for the whole run.
std::span<const Server> servers() { return kServers; }

// Exact, case-sensitive match; null when no row has the name. Names are unique, so the first hit
// is the only one, and the pointer leads into the table itself.
const Server *findServer(std::string_view name)
{
    for (const Server &s : kServers)
        if (name == s.name)
            return &s;
    return nullptr;
}

// Controller servers get every threshold, axis servers just one, and the other two families an
// empty span.
std::span<const BuildThreshold> buildThresholds(Family family)
{
    // Static because the returned span refers to this array after the function has returned.
    static constexpr BuildThreshold kAxis[] = {kBuildThresholds[2]};
    // The entry is picked by position, so this stops the build if kBuildThresholds is reordered
    // and index 2 no longer holds the toggle build.
    static_assert(kAxis[0].lastBuild == kLastToggleBuild);
    switch (family) {
    case Family::Axis: return kAxis;
    case Family::Controller: return kBuildThresholds;
    case Family::Items:
    case Family::Subpatch: break;
    }
    return {};
}

// The enum value is used directly as an index, with no range check, so the argument must be one of
// the declared families.
const char *familyName(Family family)
{
    // Must follow the order of Family's values; a new family needs its name at the matching place.
    static constexpr const char *kNames[] = {"items", "axis", "controller", "subpatch"};
    return kNames[static_cast<int>(family)];
}

const char *dialogName(Dialog dialog)
{
    // Indexed the same way by Dialog, whose values also count "none", so this list can't be shared
    // with the family names.
    static constexpr const char *kNames[] = {"none", "axis", "controller", "subpatch"};
    return kNames[static_cast<int>(dialog)];
}

}  // namespace sim
