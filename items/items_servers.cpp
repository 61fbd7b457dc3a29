// The thirteen item state servers: each hands its constant to its routine.
#include "module/servers.h"
#include "items/items.h"

// Casts the untyped `local` argument to the record the item routines take; it expands only where a
// parameter named `local` is in scope.
#define GENERIC static_cast<const LWLayoutGeneric *>(local)

VENDRIX_SERVER(Items_Active) { return Items_SetActive(global, GENERIC, 1); }
VENDRIX_SERVER(Items_DeActive) { return Items_SetActive(global, GENERIC, 0); }
// 8 is the lock bit itself, not a yes or no: Items_SetLock compares the masked item flags with it.
VENDRIX_SERVER(Items_Lock) { return Items_SetLock(global, GENERIC, 8); }
VENDRIX_SERVER(Items_Unlock) { return Items_SetLock(global, GENERIC, 0); }
// A character, not a number: ItemsVis_Set subtracts '0' before comparing.
VENDRIX_SERVER(ItemsVis_Hide) { return ItemsVis_Set(global, GENERIC, '0'); }
VENDRIX_SERVER(ItemsVis_BBox) { return ItemsVis_Set(global, GENERIC, '1'); }
VENDRIX_SERVER(ItemsVis_Vert) { return ItemsVis_Set(global, GENERIC, '2'); }
VENDRIX_SERVER(ItemsVis_Wire) { return ItemsVis_Set(global, GENERIC, '3'); }
VENDRIX_SERVER(ItemsVis_FrWire) { return ItemsVis_Set(global, GENERIC, '4'); }
VENDRIX_SERVER(ItemsVis_Solid) { return ItemsVis_Set(global, GENERIC, '5'); }
VENDRIX_SERVER(ItemsVis_Text) { return ItemsVis_Set(global, GENERIC, '6'); }
VENDRIX_SERVER(ItemsVis_TxWire) { return ItemsVis_Set(global, GENERIC, '7'); }
