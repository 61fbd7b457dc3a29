// Item state family: activation, lock and visibility.
#pragma once

#include "host/lw_generic.h"
#include "host/lw_types.h"

int Items_SetActive(GlobalFunc global, const LWLayoutGeneric *generic, int target);
int Items_SetLock(GlobalFunc global, const LWLayoutGeneric *generic, int target);
int ItemsVis_Set(GlobalFunc global, const LWLayoutGeneric *generic, int modeDigit);
