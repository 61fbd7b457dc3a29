// Items_Active and Items_DeActive: set the active bit of every selected item.
#include <cstdlib>

#include "host/lw_interface_info.h"
#include "host/lw_item_info.h"
#include "host/product_info.h"
#include "module/commands.h"
#include "items/items.h"

namespace {

constexpr char kItemActive[] = "ItemActive ";  // then '0' + target

// Old hosts rewrite their selected-items array while our own "SelectItem"
// commands run, so the pass there walks a private copy, null entry included.
// Null when the copy cannot be made.
LWItemID *Items_CopyList(const LWItemID *list)
{
    std::size_t n = 0;
    while (list[n] != nullptr)
        ++n;
    auto *copy = static_cast<LWItemID *>(std::malloc((n + 1) * sizeof(LWItemID)));
    if (copy == nullptr)
        return nullptr;
    for (std::size_t i = 0; i <= n; ++i)
        copy[i] = list[i];
    return copy;
}

}  // namespace

int Items_SetActive(GlobalFunc global, const LWLayoutGeneric *generic, int target)
{
    const LWItemInfo *itemInfo;
    const LWInterfaceInfo *iface;
    if (!Items_LookUp(global, itemInfo, iface))
        return AFUNC_BADGLOBAL;
    if (iface->selItems[0] == nullptr)
        return AFUNC_OK;

    const bool oldHost = Host_MajorVersion(global) <= 7;
    LWItemID *copy = nullptr;
    const LWItemID *list = iface->selItems;  // newer hosts: the address is taken once, here
    if (oldHost) {
        copy = Items_CopyList(iface->selItems);
        if (copy == nullptr)
            return AFUNC_OK;  // nothing sent, nothing half-done
        list = copy;
    }

    const CommandText command = CommandText(kItemActive).Char(static_cast<char>('0' + target));

    const unsigned int wanted = static_cast<unsigned int>(target);
    Command_SelectionPass(
        generic, &list, [&](LWItemID item) { return (itemInfo->flags(item) & LWITEMF_ACTIVE) != wanted; },
        [&](LWItemID) { Command_Send(generic, command); });

    std::free(copy);
    return AFUNC_OK;
}
