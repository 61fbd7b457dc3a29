// The nine axis-lock servers: each hands its constants to its routine.
#include "module/servers.h"
#include "axis/axis.h"

// Turns each activation into a single call that locks, frees or asks about axes, and returns its
// result unchanged; GENERIC needs `local` in scope where it expands.
#define GENERIC static_cast<const LWLayoutGeneric *>(local)

// Tool and channel must name the same group: older builds toggle the active tool's axes by the
// difference read from this channel.
VENDRIX_SERVER(Axiz_Lock_Pos) { return Axiz_SetGroup(global, GENERIC, "MoveTool", 1, 7); }
VENDRIX_SERVER(Axiz_Lock_Rot) { return Axiz_SetGroup(global, GENERIC, "RotateTool", 5, 7); }
VENDRIX_SERVER(Axiz_Lock_Scl) { return Axiz_SetGroup(global, GENERIC, "StretchTool", 6, 7); }
VENDRIX_SERVER(Axiz_Lock_All) { return Axiz_SetAll(global, GENERIC, 7); }
VENDRIX_SERVER(Axiz_UnLock_Pos) { return Axiz_SetGroup(global, GENERIC, "MoveTool", 1, 0); }
VENDRIX_SERVER(Axiz_UnLock_Rot) { return Axiz_SetGroup(global, GENERIC, "RotateTool", 5, 0); }
VENDRIX_SERVER(Axiz_UnLock_Scl) { return Axiz_SetGroup(global, GENERIC, "StretchTool", 6, 0); }
VENDRIX_SERVER(Axiz_UnLock_All) { return Axiz_SetAll(global, GENERIC, 0); }
// 16 is no lock mask: it selects the dialog, whose zero result sends no commands.
VENDRIX_SERVER(AxizLock_Panel) { return Axiz_SetAll(global, GENERIC, 16); }
