// "LW Item Info 3": walking the objects, the active bit and the axis locks.
#pragma once

#include "host/lw_types.h"

inline constexpr const char *LWITEMINFO_GLOBAL = "LW Item Info 3";

struct LWItemInfo {
    LWItemID (*first)(int itemType, LWItemID parent);  // type 0 = objects; null when none
    LWItemID (*next)(LWItemID);                        // next item of the same kind, or null
    void *slots2to16[15];
    unsigned int (*flags)(LWItemID);  // bit value 1 set: the item is active
    void *slots18to20[3];
    unsigned int (*axisLocks)(LWItemID, int channelGroup);  // bits 1, 2, 4: axis locked
};

inline constexpr int LWI_TYPE_OBJECT = 0;
inline constexpr unsigned int LWITEMF_ACTIVE = 1u;

// Channel-group codes of axisLocks.
inline constexpr int LWCHAN_POSITION = 1;
inline constexpr int LWCHAN_ROTATION = 5;
inline constexpr int LWCHAN_SCALING = 6;

static_assert(offsetof(LWItemInfo, first) == 0 * kHost_SlotSize);
static_assert(offsetof(LWItemInfo, next) == 1 * kHost_SlotSize);
static_assert(offsetof(LWItemInfo, flags) == 17 * kHost_SlotSize);
static_assert(offsetof(LWItemInfo, axisLocks) == 21 * kHost_SlotSize);
static_assert(sizeof(LWItemInfo) == 22 * kHost_SlotSize);
