// "LW Light Info 3": only the light type is read.
#pragma once

#include "host/lw_types.h"

inline constexpr const char *LWLIGHTINFO_GLOBAL = "LW Light Info 3";

struct LWLightInfo {
    void *slot0;
    int (*type)(LWItemID);  // 0 distant, 1 point, 2 spot, 3 linear, 4 area; compared signed
};

static_assert(offsetof(LWLightInfo, type) == 1 * kHost_SlotSize);
static_assert(sizeof(LWLightInfo) == 2 * kHost_SlotSize);
