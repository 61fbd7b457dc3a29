// The one record the host reads: the descriptor, the server table and the
// tag list. All of it is constant data; nothing runs at load. The table is
// the one list of the module's servers: each row names a server, its family
// routine and the constants it hands over.
#include "axis/axis.h"
#include "controller/controller.h"
#include "host/lw_item_info.h"
#include "host/lw_module.h"
#include "items/items.h"
#include "subpatch/subpatch.h"

#define VENDRIX_EXPORT
#if defined(__GNUC__) && !defined(_WIN32)
#undef VENDRIX_EXPORT
#define VENDRIX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr const char kClass[] = "LayoutGeneric";

constexpr ServerTagInfo kTags[] = {
    {"Corvane", 0x20000u, 0u},
    {nullptr, 0u, 0u},
};

// A server's activation function: its family routine with its constants.
// The version and the server data are never read.
template <auto Routine, auto... Constants>
int Activate(int, GlobalFunc global, void *local, void *)
{
    return Routine(global, static_cast<const LWLayoutGeneric *>(local), Constants...);
}

constexpr ServerRecord Server(const char *name, ActivateFunc activate) { return {kClass, name, activate, kTags}; }

constexpr ServerRecord kServers[] = {
    Server("Axiz_Lock_Pos",   Activate<Axiz_SetGroup, kAxiz_MoveTool, LWCHAN_POSITION, kAxiz_AllLocked>),
    Server("Axiz_Lock_Rot",   Activate<Axiz_SetGroup, kAxiz_RotateTool, LWCHAN_ROTATION, kAxiz_AllLocked>),
    Server("Axiz_Lock_Scl",   Activate<Axiz_SetGroup, kAxiz_StretchTool, LWCHAN_SCALING, kAxiz_AllLocked>),
    Server("Axiz_Lock_All",   Activate<Axiz_SetAll, kAxiz_AllLocked>),
    Server("Axiz_UnLock_Pos", Activate<Axiz_SetGroup, kAxiz_MoveTool, LWCHAN_POSITION, kAxiz_AllFree>),
    Server("Axiz_UnLock_Rot", Activate<Axiz_SetGroup, kAxiz_RotateTool, LWCHAN_ROTATION, kAxiz_AllFree>),
    Server("Axiz_UnLock_Scl", Activate<Axiz_SetGroup, kAxiz_StretchTool, LWCHAN_SCALING, kAxiz_AllFree>),
    Server("Axiz_UnLock_All", Activate<Axiz_SetAll, kAxiz_AllFree>),
    Server("AxizLock_Panel",  Activate<Axiz_SetAll, kAxiz_DialogMode>),
    Server("Items_Active",    Activate<Items_SetActive, kItems_Active>),
    Server("Items_DeActive",  Activate<Items_SetActive, kItems_Inactive>),
    Server("Items_Lock",      Activate<Items_SetLock, kItems_Locked>),
    Server("Items_Unlock",    Activate<Items_SetLock, kItems_Unlocked>),
    Server("ItemsVis_Hide",   Activate<ItemsVis_Set, kItemsVis_Hidden>),
    Server("ItemsVis_BBox",   Activate<ItemsVis_Set, kItemsVis_BoundingBox>),
    Server("ItemsVis_Vert",   Activate<ItemsVis_Set, kItemsVis_Vertices>),
    Server("ItemsVis_Wire",   Activate<ItemsVis_Set, kItemsVis_Wireframe>),
    Server("ItemsVis_FrWire", Activate<ItemsVis_Set, kItemsVis_FrontWireframe>),
    Server("ItemsVis_Solid",  Activate<ItemsVis_Set, kItemsVis_Solid>),
    Server("ItemsVis_Text",   Activate<ItemsVis_Set, kItemsVis_Textured>),
    Server("ItemsVis_TxWire", Activate<ItemsVis_Set, kItemsVis_TexturedWireframe>),
    Server("ItemsVis_VPort",  Activate<ItemsVis_VPort>),
    Server("HPB_CtlType",     Activate<HPB_CtlType>),
    Server("SubP_DispLvl0",   Activate<SubP_SetLevel, kSubP_Level0>),
    Server("SubP_DispLvl1",   Activate<SubP_SetLevel, kSubP_Level1>),
    Server("SubP_DispLvl2",   Activate<SubP_SetLevel, kSubP_Level2>),
    Server("SubP_DispLvl3",   Activate<SubP_SetLevel, kSubP_Level3>),
    Server("SubP_DispLvl4",   Activate<SubP_SetLevel, kSubP_Level4>),
    Server("SubP_DispLvl5",   Activate<SubP_SetLevel, kSubP_Level5>),
    Server("SubP_DispLvlR",   Activate<SubP_SetLevel, kSubP_RenderLevel>),
    Server("SubP_DispPanel",  Activate<SubP_DispPanel>),
    {nullptr, nullptr, nullptr, nullptr},
};

static_assert(sizeof(kServers) / sizeof(kServers[0]) == 31 + 1);

// The host keeps the returned value only to hand it back to Shutdown.
void *Startup(void) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(4)); }

void Shutdown(void *) {}

} // namespace

extern "C" VENDRIX_EXPORT const ModuleDescriptor _mod_descrip = {
    MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, 0u, Startup, Shutdown, kServers,
};
