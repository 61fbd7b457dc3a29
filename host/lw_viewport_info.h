// "LW Viewport Info 2": only the display level of a viewport is read.
#pragma once

#include "host/lw_types.h"

inline constexpr const char *LWVIEWPORTINFO_GLOBAL = "LW Viewport Info 2";

struct LWViewportInfo {
    void *slots0to6[7];
    int (*displayLevel)(int viewport);  // shares its numbering with the item drawing modes
};

static_assert(offsetof(LWViewportInfo, displayLevel) == 7 * kHost_SlotSize);
static_assert(sizeof(LWViewportInfo) == 8 * kHost_SlotSize);
