// The level pass, SubP_ApplyChoice, shared by the level servers (through
// SubP_SetLevel) and the dialog.
#include "host/lw_item_info.h"
#include "module/commands.h"
#include "subpatch/subpatch.h"

namespace {

constexpr char kSubPatchLevel[] = "SubPatchLevel ";  // then "display render"

// Sends "SubPatchLevel D R" for the item just selected. Levels go out as
// unsigned decimals, so whatever the host reported is printed as its bits.
void SubP_SendLevels(const LWLayoutGeneric *generic, std::uint32_t display, std::uint32_t render)
{
    Command_Send(generic, CommandText(kSubPatchLevel).Decimal(display).Char(' ').Decimal(render));
}

}  // namespace

bool SubP_LookUp(GlobalFunc global, SubP_Services &services)
{
    services.objectInfo = Host_Lookup<LWObjectInfo>(global, LWOBJECTINFO_GLOBAL);
    services.itemInfo = Host_Lookup<LWItemInfo>(global, LWITEMINFO_GLOBAL);
    services.interfaceInfo = Host_Lookup<LWInterfaceInfo>(global, LWINTERFACEINFO_GLOBAL);
    return services.objectInfo != nullptr && services.itemInfo != nullptr && services.interfaceInfo != nullptr;
}

int SubP_SetLevel(GlobalFunc global, const LWLayoutGeneric *generic, int level)
{
    SubP_Services services;
    if (!SubP_LookUp(global, services))
        return AFUNC_BADGLOBAL;
    // The most recently selected item (the list's first) decides for the
    // whole pass; an empty list stops here too.
    if (Item_Kind(services.interfaceInfo->selItems[0]) != LWI_OBJECT)
        return AFUNC_OK;
    const std::uint32_t display = level == kSubP_RenderLevel ? kSubP_FromRender : static_cast<std::uint32_t>(level);
    SubP_ApplyChoice(generic, services.objectInfo, services.interfaceInfo, display, kSubP_Keep);
    return AFUNC_OK;
}

void SubP_ApplyChoice(const LWLayoutGeneric *generic, const LWObjectInfo *objectInfo,
                      const LWInterfaceInfo *interfaceInfo, std::uint32_t displayChoice, std::uint32_t renderChoice)
{
    std::uint32_t targetDisplay = 0;
    std::uint32_t targetRender = 0;
    Command_SelectionPass(
        generic, &interfaceInfo->selItems,
        [&](LWItemID item) {
            if (objectInfo->numPoints(item) == 0)
                return false;
            int display = 0;
            int render = 0;
            objectInfo->patchLevel(item, &display, &render);
            const auto current = static_cast<std::uint32_t>(display);
            const auto currentRender = static_cast<std::uint32_t>(render);
            targetDisplay = displayChoice == kSubP_Keep         ? current
                            : displayChoice == kSubP_FromRender ? currentRender
                                                                : displayChoice;
            targetRender = renderChoice == kSubP_Keep ? currentRender : renderChoice;
            return targetDisplay != current || targetRender != currentRender;
        },
        [&](LWItemID) { SubP_SendLevels(generic, targetDisplay, targetRender); });
}
