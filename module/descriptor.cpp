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

// The one tag list every server points to: the text "Corvane" under the
// host's tag code 0x20000, read by the host and never by the module, then
// the null entry that ends the list.
constexpr char kTagText[] = "Corvane";
constexpr std::uint32_t kTagCode = 0x20000u;

constexpr ServerTagInfo kTags[] = {
    {kTagText, kTagCode, 0u},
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

// clang-format off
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
// clang-format on

// The module's own count of its servers, and the row of nulls that ends the
// table. The bench counts them in its catalogue, apart from this one.
static_assert(sizeof(kServers) / sizeof(kServers[0]) == 31 + 1);

// The load hook's result. The host keeps it only to hand it back to
// Shutdown, which never reads it: a fixed value that is not null, so that
// nothing is made at load.
constexpr std::uintptr_t kStartupValue = 4;

void *Startup(void) { return reinterpret_cast<void *>(kStartupValue); }

void Shutdown(void *) {}

}  // namespace

extern "C" VENDRIX_EXPORT const ModuleDescriptor _mod_descrip = {
    MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, 0u, Startup, Shutdown, kServers,
};
