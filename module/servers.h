// The 31 activation functions the server table lists, in table order. Each
// lives in its family's folder and hands its constants to a family routine.
#pragma once

#include "host/lw_module.h"

// Expands to a signature without a semicolon, so it can head a declaration, as below, or a
// definition with a body: VENDRIX_SERVER(Items_Lock); declares int Items_Lock(int, GlobalFunc,
// void *, void *). A body would use the parameter names spelled here, and maybe_unused silences
// warnings for those it leaves alone.
#define VENDRIX_SERVER(name)                                                                    \
    int name([[maybe_unused]] int version, [[maybe_unused]] GlobalFunc global,                  \
             [[maybe_unused]] void *local, [[maybe_unused]] void *serverData)

VENDRIX_SERVER(Axiz_Lock_Pos);
VENDRIX_SERVER(Axiz_Lock_Rot);
VENDRIX_SERVER(Axiz_Lock_Scl);
VENDRIX_SERVER(Axiz_Lock_All);
VENDRIX_SERVER(Axiz_UnLock_Pos);
VENDRIX_SERVER(Axiz_UnLock_Rot);
VENDRIX_SERVER(Axiz_UnLock_Scl);
VENDRIX_SERVER(Axiz_UnLock_All);
// The table runs this name through Axiz_SetAll, as it does Axiz_Lock_All, but with
// kAxiz_DialogMode.
VENDRIX_SERVER(AxizLock_Panel);
VENDRIX_SERVER(Items_Active);
VENDRIX_SERVER(Items_DeActive);
VENDRIX_SERVER(Items_Lock);
VENDRIX_SERVER(Items_Unlock);
VENDRIX_SERVER(ItemsVis_Hide);
VENDRIX_SERVER(ItemsVis_BBox);
VENDRIX_SERVER(ItemsVis_Vert);
VENDRIX_SERVER(ItemsVis_Wire);
VENDRIX_SERVER(ItemsVis_FrWire);
VENDRIX_SERVER(ItemsVis_Solid);
VENDRIX_SERVER(ItemsVis_Text);
VENDRIX_SERVER(ItemsVis_TxWire);
VENDRIX_SERVER(ItemsVis_VPort);
VENDRIX_SERVER(HPB_CtlType);
VENDRIX_SERVER(SubP_DispLvl0);
VENDRIX_SERVER(SubP_DispLvl1);
VENDRIX_SERVER(SubP_DispLvl2);
VENDRIX_SERVER(SubP_DispLvl3);
VENDRIX_SERVER(SubP_DispLvl4);
VENDRIX_SERVER(SubP_DispLvl5);
VENDRIX_SERVER(SubP_DispLvlR);
VENDRIX_SERVER(SubP_DispPanel);
