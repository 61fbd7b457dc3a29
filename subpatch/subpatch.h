// Subpatch level family: the level servers and the subpatch dialog.
#pragma once

#include <cstdint>

#include "host/lw_generic.h"
#include "host/lw_interface_info.h"
#include "host/lw_item_info.h"
#include "host/lw_object_info.h"
#include "host/lw_types.h"

// Display levels of SubP_SetLevel: 0 to 5, or the object's render level.
inline constexpr int kSubP_Level0 = 0;
inline constexpr int kSubP_Level1 = 1;
inline constexpr int kSubP_Level2 = 2;
inline constexpr int kSubP_Level3 = 3;
inline constexpr int kSubP_Level4 = 4;
inline constexpr int kSubP_Level5 = 5;
inline constexpr int kSubP_RenderLevel = -1;
// Choice value of SubP_ApplyChoice (and entry index of the dialog) that keeps
// the object's current level.
inline constexpr std::uint32_t kSubP_Keep = 7;
// Display choice of SubP_ApplyChoice that takes the object's render level.
// It lies outside the dialog's 4-bit choice field, so no stored choice means it.
inline constexpr std::uint32_t kSubP_FromRender = 16;

// The three records both level passes need. The item-info record is
// required although no pass asks anything of it.
struct SubP_Services {
    const LWObjectInfo *objectInfo;
    const LWItemInfo *itemInfo;
    const LWInterfaceInfo *interfaceInfo;
};

// Looks the records up in their fixed order; false when one is missing.
bool SubP_LookUp(GlobalFunc global, SubP_Services &services);

// Gives every selected object with points the display level `level` (0 to 5,
// or kSubP_RenderLevel), keeping its render level. Activation result.
int SubP_SetLevel(GlobalFunc global, const LWLayoutGeneric *generic, int level);

// The level pass of the level servers and the dialog: display choice (a
// level, kSubP_Keep or kSubP_FromRender) and render choice (a level or
// kSubP_Keep). The services are already looked up and the gate passed.
void SubP_ApplyChoice(const LWLayoutGeneric *generic, const LWObjectInfo *objectInfo,
                      const LWInterfaceInfo *interfaceInfo, std::uint32_t displayChoice, std::uint32_t renderChoice);

// SubP_DispPanel: the dialog, then the apply pass with the choices unless
// both keep the current levels. Activation result.
int SubP_DispPanel(GlobalFunc global, const LWLayoutGeneric *generic);

// Shows the "SubPatchLevel" dialog; on confirmation stores the two choices in
// SubP_LastChoice. Returns open's result, or 0 when no dialog was made.
int SubP_Dialog(GlobalFunc global);

// The dialog's choices for as long as the module stays loaded: bits 0-3 the
// display choice, bits 4-7 the render choice. Both "-" at load.
extern std::uint32_t SubP_LastChoice;
