// Subpatch level family: the level servers and the subpatch dialog.
#pragma once

#include "../host/lw_generic.h"
#include "../host/lw_types.h"

int SubP_SetLevel(GlobalFunc global, const LWLayoutGeneric *generic, int level);
