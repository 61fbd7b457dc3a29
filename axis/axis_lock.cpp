// Axiz_SetGroup and Axiz_SetAll: bring the axis locks of the selected items
// to their targets, with "LockAxis" on builds above 1291 and with the tool
// and axis toggle commands, item by item, on older ones.
#include "host/lw_interface_info.h"
#include "host/lw_item_info.h"
#include "host/lw_light_info.h"
#include "host/product_info.h"
#include "module/commands.h"
#include "axis/axis.h"

namespace {

// The channel groups in their fixed order: position, rotation, scale.
constexpr int kGroupCount = 3;
constexpr int kGroupCodes[kGroupCount] = {LWCHAN_POSITION, LWCHAN_ROTATION, LWCHAN_SCALING};
constexpr const char *kToolCommands[kGroupCount] = {kAxiz_MoveTool, kAxiz_RotateTool, kAxiz_StretchTool};

// One toggle per axis of the active tool, for the selected item.
constexpr const char *kAxisToggles[3] = {"EnableXH", "EnableYP", "EnableZB"};

// "LockAxis c v": the channel digit, a blank, the value digit.
constexpr char kLockAxis[] = "LockAxis ";

// Builds above this take "LockAxis" for the whole selection.
constexpr std::uint32_t kLastToggleBuild = 1291;

// Lights up to spot (distant 0, point 1, spot 2) keep only two groups on
// the older form.
constexpr int kLightTypeSpot = 2;

struct AxizServices {
    const LWLightInfo *light;
    const LWItemInfo *item;
    const LWInterfaceInfo *iface;
};

// Looks up the three services in the order the family always uses; false
// when one of them is missing.
bool Axiz_LookUp(GlobalFunc global, AxizServices &services)
{
    services.light = Host_Lookup<LWLightInfo>(global, LWLIGHTINFO_GLOBAL);
    services.item = Host_Lookup<LWItemInfo>(global, LWITEMINFO_GLOBAL);
    services.iface = Host_Lookup<LWInterfaceInfo>(global, LWINTERFACEINFO_GLOBAL);
    return services.light != nullptr && services.item != nullptr && services.iface != nullptr;
}

bool Axiz_DirectForm(GlobalFunc global) { return Host_BuildNumber(global) > kLastToggleBuild; }

void Axiz_SendLockAxis(const LWLayoutGeneric *generic, int channel, int locked)
{
    Command_Send(
        generic,
        CommandText(kLockAxis).Char(static_cast<char>('0' + channel)).Char(' ').Char(static_cast<char>('0' + locked)));
}

// One toggle for each axis whose bit is set in `difference`, in axis order.
void Axiz_SendToggles(const LWLayoutGeneric *generic, AxizLockWord difference)
{
    for (int axis = 0; axis < 3; ++axis)
        if ((difference >> axis) & 1u)
            Command_Send(generic, kAxisToggles[axis]);
}

int Axiz_GroupOfCode(int channelCode)
{
    for (int group = 0; group < kGroupCount; ++group)
        if (kGroupCodes[group] == channelCode)
            return group;
    return kGroupCount - 1;
}

}  // namespace

int Axiz_SetGroup(GlobalFunc global, const LWLayoutGeneric *generic, const char *toolCommand, int channelCode,
                  unsigned int lockMask)
{
    AxizServices services;
    if (!Axiz_LookUp(global, services))
        return AFUNC_BADGLOBAL;
    const LWItemID first = services.iface->selItems[0];
    if (first == nullptr)
        return AFUNC_OK;
    // A camera has no scale locks to set.
    if (channelCode == LWCHAN_SCALING && Item_Kind(first) == LWI_CAMERA)
        return AFUNC_OK;

    if (Axiz_DirectForm(global)) {
        const int group = Axiz_GroupOfCode(channelCode);
        for (int axis = 0; axis < 3; ++axis)
            Axiz_SendLockAxis(generic, 3 * group + axis, lockMask != 0 ? 1 : 0);
        return AFUNC_OK;
    }

    // Older form: the toggles act on the active tool, so pick it once.
    Command_Send(generic, toolCommand);
    const bool lightFirst = Item_Kind(first) == LWI_LIGHT;
    AxizLockWord difference = 0;
    Command_SelectionPass(
        generic, &services.iface->selItems,
        [&](LWItemID item) {
            if (lightFirst && services.light->type(item) <= kLightTypeSpot)
                return false;
            difference = lockMask ^ services.item->axisLocks(item, channelCode);
            return difference != 0;
        },
        [&](LWItemID) { Axiz_SendToggles(generic, difference); });
    return AFUNC_OK;
}

int Axiz_SetAll(GlobalFunc global, const LWLayoutGeneric *generic, int mode)
{
    AxizServices services;
    if (!Axiz_LookUp(global, services))
        return AFUNC_BADGLOBAL;
    const LWItemID first = services.iface->selItems[0];
    if (first == nullptr)
        return AFUNC_OK;
    // A camera selected most recently (the list's first) leaves the scale
    // group out of the whole pass.
    const int groupCount = Item_Kind(first) == LWI_CAMERA ? 2 : 3;

    AxizLockWord targets[kGroupCount];
    if (mode == kAxiz_DialogMode) {
        // The dialog starts from the locks of the item selected earliest (the
        // list's last); a group that is not handled starts all free.
        const LWItemID *list = services.iface->selItems;
        int last = 0;
        while (list[last + 1] != nullptr)
            ++last;
        for (int group = 0; group < kGroupCount; ++group)
            targets[group] = group < groupCount ? services.item->axisLocks(list[last], kGroupCodes[group]) : 0u;
        if (AxizLock_Dialog(global, targets) == 0)
            return AFUNC_OK;
    } else {
        for (AxizLockWord &target : targets)
            target = static_cast<AxizLockWord>(mode);
    }

    if (Axiz_DirectForm(global)) {
        for (int group = 0; group < groupCount; ++group)
            for (int axis = 0; axis < 3; ++axis)
                Axiz_SendLockAxis(generic, 3 * group + axis, static_cast<int>((targets[group] >> axis) & 1u));
        return AFUNC_OK;
    }

    // Older form: every item is selected, then each group that differs gets
    // its tool and toggles.
    const bool lightFirst = Item_Kind(first) == LWI_LIGHT;
    int count = 0;
    for (LWItemID item; (item = services.iface->selItems[count]) != nullptr; ++count) {
        Command_SendSelect(generic, item);
        int itemGroups = groupCount;
        if (lightFirst)
            itemGroups = services.light->type(item) > kLightTypeSpot ? 3 : 2;
        for (int group = 0; group < itemGroups; ++group) {
            const AxizLockWord difference = services.item->axisLocks(item, kGroupCodes[group]) ^ targets[group];
            if (difference == 0)
                continue;
            Command_Send(generic, kToolCommands[group]);
            Axiz_SendToggles(generic, difference);
        }
    }
    if (count > 1)
        Items_Reselect(generic, services.iface->selItems, count, 1);
    // The toggles leave some tool active; hand the user the move tool back.
    Command_Send(generic, kToolCommands[0]);
    return AFUNC_OK;
}
