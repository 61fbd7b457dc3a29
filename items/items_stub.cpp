// Placeholder routines until the item family lands; replaced by the real ones.
#include "../module/servers.h"
#include "items.h"

int Items_SetActive(GlobalFunc, const LWLayoutGeneric *, int) { return AFUNC_OK; }
int Items_SetLock(GlobalFunc, const LWLayoutGeneric *, int) { return AFUNC_OK; }
int ItemsVis_Set(GlobalFunc, const LWLayoutGeneric *, int) { return AFUNC_OK; }
VENDRIX_SERVER(ItemsVis_VPort) { return AFUNC_OK; }
