// The steps every dialog shares: the toolkit and a new panel with the control
// table handed to the callbacks, the panel user data and key callback, the
// keys that close every dialog, and open, read and destroy.
#pragma once

#include <cstdint>

#include "host/lw_panel.h"
#include "host/lw_types.h"

// A panel and the toolkit record that made it.
struct Dialog {
    LWPanelFuncs *panels;
    LWPanelID panel;
};

// Looks up the toolkit and creates the panel, then stores the activation's
// lookup function and `table` in the toolkit record for the callbacks. False
// when the toolkit or the panel cannot be had; nothing is stored then.
bool Dialog_Create(GlobalFunc global, const char *title, void *table, Dialog &dialog);

// Sets the panel user data to the toolkit record, through which the callbacks
// find the control table, then the key callback.
void Dialog_SetKeys(const Dialog &dialog, LWPanelKeyFunc keys);

// Sets the panel's width and height.
void Dialog_SetSize(const Dialog &dialog, int width, int height);

// A panel callback's control table, from its panel user data.
template <class Table>
Table *Dialog_Table(void *panelUserData)
{
    return static_cast<Table *>(static_cast<LWPanelFuncs *>(panelUserData)->user_data);
}

// Enter and "d" close every dialog: for those keys the panel is closed and
// the key callback has handled the key.
bool Dialog_CloseKey(void *panelUserData, LWPanelID panel, std::uint16_t key);

// Top-left position that centres a 320 by 250 box on the desktop: where the
// controller dialogs put themselves (module/panel_centre.cpp).
void Panel_CentrePos(int *x, int *y);

// Destroys a panel whose controls could not all be made; returns 0, the
// result of a dialog that was never shown.
int Dialog_Abandon(const Dialog &dialog);

// Opens the finished panel, blocking, with Cancel; when the user confirmed,
// `read` takes what the controls hold. The panel is destroyed either way.
// Returns open's result.
template <class Read>
int Dialog_Run(const Dialog &dialog, Read read)
{
    const int result = dialog.panels->open(dialog.panel, PANF_BLOCKING_CANCEL);
    if (result != 0)
        read();
    dialog.panels->destroy(dialog.panel);
    return result;
}
