// Placeholder routines until the subpatch family lands; replaced by the real ones.
#include "../module/servers.h"
#include "subpatch.h"

int SubP_SetLevel(GlobalFunc, const LWLayoutGeneric *, int) { return AFUNC_OK; }
VENDRIX_SERVER(SubP_DispPanel) { return AFUNC_OK; }
