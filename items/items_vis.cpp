// The visibility servers: a fixed drawing mode for the selected items, or the
// first viewport's display level for every object loaded from a file path.
#include <cstdio>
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
constexpr std::size_t kVisPrefix = sizeof kItemVisibility - 1;

// "ItemVisibility " and a mode digit.
struct VisibilityText {
    char text[kVisPrefix + 12];  // room for any 32-bit level written in decimal
};

VisibilityText ItemsVis_DigitText(int digit)
{
    VisibilityText out;
    std::memcpy(out.text, kItemVisibility, kVisPrefix);
    out.text[kVisPrefix] = static_cast<char>(digit);
    out.text[kVisPrefix + 1] = '\0';
    return out;
}

// The viewport level as a mode: the digit '0' + level for 0 to 9; a level
// outside that range is written in decimal rather than as a stray character.
VisibilityText ItemsVis_LevelText(int level)
{
    if (level >= 0 && level <= 9)
        return ItemsVis_DigitText('0' + level);
    VisibilityText out;
    std::memcpy(out.text, kItemVisibility, kVisPrefix);
    std::snprintf(out.text + kVisPrefix, sizeof out.text - kVisPrefix, "%d", level);
    return out;
}

} // namespace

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

    const VisibilityText command = ItemsVis_DigitText(digit);

    Command_SelectionPass(
        generic, &iface->selItems, [&](LWItemID item) { return iface->itemVis(item) != wanted; },
        [&](LWItemID) { Command_Send(generic, command.text); });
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

    // One level for the whole walk; it shares its numbering with the modes.
    const int level = viewport->displayLevel(0);
    const VisibilityText command = ItemsVis_LevelText(level);

    // Only objects loaded from a file path (a backslash in the name) follow
    // the viewport; the selection is left on the last one changed.
    for (; object != nullptr; object = itemInfo->next(object)) {
        const char *name = objInfo->filename(object);
        if (name == nullptr || std::strchr(name, '\\') == nullptr)
            continue;
        if (iface->itemVis(object) == level)
            continue;
        Command_SendSelect(generic, object);
        Command_Send(generic, command.text);
    }
    return AFUNC_OK;
}
