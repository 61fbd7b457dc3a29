// Placeholder server until the controller family lands; replaced by the real one.
#include "../module/servers.h"

VENDRIX_SERVER(HPB_CtlType) { return AFUNC_OK; }
