// Items_Lock and Items_Unlock: set the lock bit of every selected item.
#include "host/lw_interface_info.h"
#include "host/product_info.h"
#include "module/commands.h"
#include "items/items.h"

namespace {

constexpr char kItemLock[] = "ItemLock 1";     // acts on the item just selected
constexpr char kItemUnlock[] = "ItemUnlock ";  // then the ID of the item it unlocks

}  // namespace

int Items_SetLock(GlobalFunc global, const LWLayoutGeneric *generic, int target)
{
    const auto *iface = Host_Lookup<LWInterfaceInfo>(global, LWINTERFACEINFO_GLOBAL);
    if (iface == nullptr)
        return AFUNC_BADGLOBAL;
    if (iface->selItems[0] == nullptr)
        return AFUNC_OK;

    const unsigned int wanted = static_cast<unsigned int>(target);

    // Newer hosts unlock a named item directly: no selection to disturb.
    if (Host_MajorVersion(global) > 8 && target == 0) {
        for (int i = 0; iface->selItems[i] != nullptr; ++i) {
            LWItemID item = iface->selItems[i];
            if ((iface->itemFlags(item) & LWITEMF_LOCKED) != 0)
                Command_Send(generic, CommandText(kItemUnlock).Id(item));
        }
        return AFUNC_OK;
    }

    // Otherwise "ItemLock 1" on each item whose lock bit differs; on older
    // hosts it toggles, which unlocks as well as locks.
    Command_SelectionPass(
        generic, &iface->selItems, [&](LWItemID item) { return (iface->itemFlags(item) & LWITEMF_LOCKED) != wanted; },
        [&](LWItemID) { Command_Send(generic, kItemLock); });
    return AFUNC_OK;
}
