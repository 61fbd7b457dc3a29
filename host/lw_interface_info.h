// "LW Interface Info 3": the selection and the interface-side item state.
#pragma once

#include "host/lw_types.h"

inline constexpr const char *LWINTERFACEINFO_GLOBAL = "LW Interface Info 3";

// Lifetimes the module relies on:
// - selItems: the host's own array, valid for the activation. Hosts of major
//   version 8 and later leave its entries as they were when the activation
//   began while the module's "SelectItem" commands run, so a pass walks it in
//   place. Hosts of major version 7 and older rewrite it as those commands
//   change the selection: a pass there that must see the list as it began
//   walks a copy made before its first command (Items_SetActive).
struct LWInterfaceInfo {
    void *slot0;
    const LWItemID *selItems;             // selected IDs, null-terminated; may be empty, never null
    unsigned int (*itemFlags)(LWItemID);  // bit value 8 set: the item is locked
    void *slot3;
    void *slot4;
    void *slot5;
    int (*itemVis)(LWItemID);  // drawing mode, numbered as "ItemVisibility n"
};

inline constexpr unsigned int LWITEMF_LOCKED = 8u;

static_assert(offsetof(LWInterfaceInfo, selItems) == 1 * kHost_SlotSize);
static_assert(offsetof(LWInterfaceInfo, itemFlags) == 2 * kHost_SlotSize);
static_assert(offsetof(LWInterfaceInfo, itemVis) == 6 * kHost_SlotSize);
static_assert(sizeof(LWInterfaceInfo) == 7 * kHost_SlotSize);
