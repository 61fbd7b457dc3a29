// "LW Interface Info 3": the selection and the interface-side item state.
#pragma once

#include "host/lw_types.h"

inline constexpr const char *LWINTERFACEINFO_GLOBAL = "LW Interface Info 3";

struct LWInterfaceInfo {
    void *slot0;
    const LWItemID *selItems;              // selected IDs, null-terminated; may be empty, never null
    unsigned int (*itemFlags)(LWItemID);   // bit value 8 set: the item is locked
    void *slot3;
    void *slot4;
    void *slot5;
    int (*itemVis)(LWItemID);              // drawing mode, numbered as "ItemVisibility n"
};

inline constexpr unsigned int LWITEMF_LOCKED = 8u;

static_assert(offsetof(LWInterfaceInfo, selItems) == 1 * 8);
static_assert(offsetof(LWInterfaceInfo, itemFlags) == 2 * 8);
static_assert(offsetof(LWInterfaceInfo, itemVis) == 6 * 8);
static_assert(sizeof(LWInterfaceInfo) == 7 * 8);
