// The visibility servers: a fixed drawing mode for the selected items, or the
// first viewport's display level for every object loaded from a file path.
#include <cstring>

#include "host/lw_interface_info.h"
#include "host/lw_item_info.h"
#include "host/lw_object_info.h"
#include "host/lw_viewport_info.h"
#include "host/product_info.h"
#include "module/commands.h"
#include "items/items.h"

namespace {

constexpr char kItemVisibility[] = "ItemVisibility ";  // then the mode
constexpr char kEditObjects[] = "EditObjects";

}  // namespace

int ItemsVis_Set(GlobalFunc global, const LWLayoutGeneric *generic, int modeDigit)
{
    // The item-info record is required although the pass asks nothing of it.
    const LWItemInfo *itemInfo;
    const LWInterfaceInfo *iface;
    if (!Items_LookUp(global, itemInfo, iface))
        return AFUNC_BADGLOBAL;
    if (iface->selItems[0] == nullptr)
        return AFUNC_OK;

    // Modes above bounding box are for objects: when the most recently
    // selected item (the list's first) is not one, the whole pass falls back
    // to bounding box.
    int digit = modeDigit;
    if (digit != kItemsVis_Hidden && digit != kItemsVis_BoundingBox && Item_Kind(iface->selItems[0]) != LWI_OBJECT)
        digit = kItemsVis_BoundingBox;
    const int wanted = digit - kItemsVis_Hidden;

    const CommandText command = CommandText(kItemVisibility).Char(static_cast<char>(digit));

    Command_SelectionPass(
        generic, &iface->selItems, [&](LWItemID item) { return iface->itemVis(item) != wanted; },
        [&](LWItemID) { Command_Send(generic, command); });
    return AFUNC_OK;
}

int ItemsVis_VPort(GlobalFunc global, const LWLayoutGeneric *generic)
{
    if (Host_MajorVersion(global) <= 8)
        return AFUNC_BADVERSION;

    const auto *viewport = Host_Lookup<LWViewportInfo>(global, LWVIEWPORTINFO_GLOBAL);
    const auto *objInfo = Host_Lookup<LWObjectInfo>(global, LWOBJECTINFO_GLOBAL);
    const auto *itemInfo = Host_Lookup<LWItemInfo>(global, LWITEMINFO_GLOBAL);
    const auto *iface = Host_Lookup<LWInterfaceInfo>(global, LWINTERFACEINFO_GLOBAL);
    if (viewport == nullptr || objInfo == nullptr || itemInfo == nullptr || iface == nullptr)
        return AFUNC_BADGLOBAL;

    Command_Send(generic, kEditObjects);
    LWItemID object = itemInfo->first(LWI_TYPE_OBJECT, nullptr);
    if (object == nullptr)
        return AFUNC_OK;

    // One level for the whole walk; it shares its numbering with the modes,
    // so 0 to 9 go out as the mode's digit. A level outside that range is
    // written whole in decimal rather than as a stray character.
    const int level = viewport->displayLevel(0);
    const CommandText command = CommandText(kItemVisibility).Decimal(level);

    // Only objects loaded from a file path (a backslash in the name) follow
    // the viewport; the selection is left on the last one changed.
    for (; object != nullptr; object = itemInfo->next(object)) {
        const char *name = objInfo->filename(object);
        if (name == nullptr || std::strchr(name, '\\') == nullptr)
            continue;
        if (iface->itemVis(object) == level)
            continue;
        Command_SendSelect(generic, object);
        Command_Send(generic, command);
    }
    return AFUNC_OK;
}
