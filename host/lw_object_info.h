// "LW Object Info 4": file name, point count and subpatch levels of objects.
#pragma once

#include "host/lw_types.h"

inline constexpr const char *LWOBJECTINFO_GLOBAL = "LW Object Info 4";

// Lifetimes the module relies on:
// - filename's text belongs to the host; the module reads it at once and
//   keeps it no longer than its next call into the host, never writing it.
struct LWObjectInfo {
    const char *(*filename)(LWItemID);  // may be null
    int (*numPoints)(LWItemID);         // 0 for items without points
    void *slots2to9[8];
    int (*patchLevel)(LWItemID, int *display, int *render);  // writes both levels; result unread
};

static_assert(offsetof(LWObjectInfo, filename) == 0 * kHost_SlotSize);
static_assert(offsetof(LWObjectInfo, numPoints) == 1 * kHost_SlotSize);
static_assert(offsetof(LWObjectInfo, patchLevel) == 10 * kHost_SlotSize);
static_assert(sizeof(LWObjectInfo) == 11 * kHost_SlotSize);
