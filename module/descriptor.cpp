// The one record the host reads: the descriptor, the server table and the
// tag list. All of it is constant data; nothing runs at load.
#include "host/lw_module.h"
#include "module/servers.h"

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

#define ROW(server) {kClass, #server, server, kTags}

constexpr ServerRecord kServers[] = {
    ROW(Axiz_Lock_Pos),
    ROW(Axiz_Lock_Rot),
    ROW(Axiz_Lock_Scl),
    ROW(Axiz_Lock_All),
    ROW(Axiz_UnLock_Pos),
    ROW(Axiz_UnLock_Rot),
    ROW(Axiz_UnLock_Scl),
    ROW(Axiz_UnLock_All),
    ROW(AxizLock_Panel),
    ROW(Items_Active),
    ROW(Items_DeActive),
    ROW(Items_Lock),
    ROW(Items_Unlock),
    ROW(ItemsVis_Hide),
    ROW(ItemsVis_BBox),
    ROW(ItemsVis_Vert),
    ROW(ItemsVis_Wire),
    ROW(ItemsVis_FrWire),
    ROW(ItemsVis_Solid),
    ROW(ItemsVis_Text),
    ROW(ItemsVis_TxWire),
    ROW(ItemsVis_VPort),
    ROW(HPB_CtlType),
    ROW(SubP_DispLvl0),
    ROW(SubP_DispLvl1),
    ROW(SubP_DispLvl2),
    ROW(SubP_DispLvl3),
    ROW(SubP_DispLvl4),
    ROW(SubP_DispLvl5),
    ROW(SubP_DispLvlR),
    ROW(SubP_DispPanel),
    {nullptr, nullptr, nullptr, nullptr},
};

#undef ROW

static_assert(sizeof(kServers) / sizeof(kServers[0]) == 31 + 1);

// The host keeps the returned value only to hand it back to Shutdown.
void *Startup(void) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(4)); }

void Shutdown(void *) {}

} // namespace

extern "C" VENDRIX_EXPORT const ModuleDescriptor _mod_descrip = {
    MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, 0u, Startup, Shutdown, kServers,
};
