// Axis lock family: the lock servers and the axis-lock dialog.
#pragma once

#include "../host/lw_generic.h"
#include "../host/lw_types.h"

int Axiz_SetGroup(GlobalFunc global, const LWLayoutGeneric *generic, const char *toolCommand,
                  int channelCode, unsigned int lockMask);
int Axiz_SetAll(GlobalFunc global, const LWLayoutGeneric *generic, int mode);
