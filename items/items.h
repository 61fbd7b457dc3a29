// Item state family: activation, lock and visibility.
#pragma once

#include "host/lw_generic.h"
#include "host/lw_interface_info.h"
#include "host/lw_item_info.h"
#include "host/lw_types.h"

// Targets of Items_SetActive and Items_SetLock: the item's state bit set (the
// bit's value) or clear.
inline constexpr int kItems_Active = LWITEMF_ACTIVE;
inline constexpr int kItems_Inactive = 0;
inline constexpr int kItems_Locked = LWITEMF_LOCKED;
inline constexpr int kItems_Unlocked = 0;

// Drawing modes of ItemsVis_Set, as the digit of "ItemVisibility n".
inline constexpr int kItemsVis_Hidden = '0';
inline constexpr int kItemsVis_BoundingBox = '1';
inline constexpr int kItemsVis_Vertices = '2';
inline constexpr int kItemsVis_Wireframe = '3';
inline constexpr int kItemsVis_FrontWireframe = '4';
inline constexpr int kItemsVis_Solid = '5';
inline constexpr int kItemsVis_Textured = '6';
inline constexpr int kItemsVis_TexturedWireframe = '7';

// The two records of the active and visibility passes, looked up in their
// fixed order; false when one is missing.
inline bool Items_LookUp(GlobalFunc global, const LWItemInfo *&itemInfo, const LWInterfaceInfo *&iface)
{
    itemInfo = Host_Lookup<LWItemInfo>(global, LWITEMINFO_GLOBAL);
    iface = Host_Lookup<LWInterfaceInfo>(global, LWINTERFACEINFO_GLOBAL);
    return itemInfo != nullptr && iface != nullptr;
}

// The family routines; each returns the activation result.
int Items_SetActive(GlobalFunc global, const LWLayoutGeneric *generic, int target);
int Items_SetLock(GlobalFunc global, const LWLayoutGeneric *generic, int target);
int ItemsVis_Set(GlobalFunc global, const LWLayoutGeneric *generic, int modeDigit);
// The first viewport's display level for every object loaded from a file path.
int ItemsVis_VPort(GlobalFunc global, const LWLayoutGeneric *generic);
