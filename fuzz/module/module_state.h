// The module's lifetime state in the fuzz target (see module_state.cpp).
#pragma once

// Notes the state as it is at load; call once, before any activation.
void moduleStateAtLoad();
// Puts it back as it was at load: the module loaded afresh for another host.
void moduleStateReload();
