// LWLayoutGeneric: the record handed to a "LayoutGeneric" activation as
// `local`. Every change the module makes goes through evaluate.
#pragma once

#include "host/lw_types.h"

struct LWLayoutGeneric {
    void *slot0;
    void *slot1;
    void *data;  // passed back to evaluate unchanged
    void *slot3;
    void *slot4;
    int (*evaluate)(void *data, const char *command);  // runs one command; result unread
};

static_assert(offsetof(LWLayoutGeneric, data) == 2 * kHost_SlotSize);
static_assert(offsetof(LWLayoutGeneric, evaluate) == 5 * kHost_SlotSize);
static_assert(sizeof(LWLayoutGeneric) == 6 * kHost_SlotSize);
