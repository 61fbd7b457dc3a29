// "LW Object Info 4": file name, point count and subpatch levels of objects.
#pragma once

#include "host/lw_types.h"

inline constexpr const char *LWOBJECTINFO_GLOBAL = "LW Object Info 4";

struct LWObjectInfo {
    const char *(*filename)(LWItemID);  // may be null
    int (*numPoints)(LWItemID);         // 0 for items without points
    void *slots2to9[8];
    int (*patchLevel)(LWItemID, int *display, int *render);  // writes both levels; result unread
};

static_assert(offsetof(LWObjectInfo, filename) == 0 * 8);
static_assert(offsetof(LWObjectInfo, numPoints) == 1 * 8);
static_assert(offsetof(LWObjectInfo, patchLevel) == 10 * 8);
static_assert(sizeof(LWObjectInfo) == 11 * 8);
