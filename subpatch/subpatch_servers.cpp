// The seven level servers: each hands its level to SubP_SetLevel.
#include "module/servers.h"
#include "subpatch/subpatch.h"

// Each body expands this over its own `local` argument, so it works only where VENDRIX_SERVER
// declares one. The servers differ just in the level; SubP_SetLevel turns -1, the render level,
// into the choice kSubP_FromRender.
#define GENERIC static_cast<const LWLayoutGeneric *>(local)

VENDRIX_SERVER(SubP_DispLvl0) { return SubP_SetLevel(global, GENERIC, 0); }
VENDRIX_SERVER(SubP_DispLvl1) { return SubP_SetLevel(global, GENERIC, 1); }
VENDRIX_SERVER(SubP_DispLvl2) { return SubP_SetLevel(global, GENERIC, 2); }
VENDRIX_SERVER(SubP_DispLvl3) { return SubP_SetLevel(global, GENERIC, 3); }
VENDRIX_SERVER(SubP_DispLvl4) { return SubP_SetLevel(global, GENERIC, 4); }
VENDRIX_SERVER(SubP_DispLvl5) { return SubP_SetLevel(global, GENERIC, 5); }
VENDRIX_SERVER(SubP_DispLvlR) { return SubP_SetLevel(global, GENERIC, kSubP_RenderLevel); }
