/*
 * Creates a panel, wires its callbacks and closes or destroys it. Dialog_Create has to return true
 * first, because the functions taking a Dialog use its pointers unchecked. The toolkit record is
 * the shared state: it carries the control table to the callbacks.
 */
#include "module/dialog.h"

namespace {

constexpr std::uint16_t kKeyDone = 'd';

}  // namespace

bool Dialog_Create(GlobalFunc global, const char *title, void *table, Dialog &dialog)
{
    dialog.panels = Host_Lookup<LWPanelFuncs>(global, LWPANELFUNCS_GLOBAL);
    if (dialog.panels == nullptr)
        return false;
    dialog.panel = dialog.panels->create(title, nullptr);
    // dialog.panels is already filled in by now, so callers must go by the return value, not by
    // that pointer.
    if (dialog.panel == nullptr)
        return false;
    dialog.panels->globalFun = global;
    dialog.panels->user_data = table;
    return true;
}

void Dialog_SetKeys(const Dialog &dialog, LWPanelKeyFunc keys)
{
    dialog.panels->set(dialog.panel, PAN_USERDATA, dialog.panels);
    dialog.panels->set(dialog.panel, PAN_USERKEYS, reinterpret_cast<void *>(keys));
}

void Dialog_SetSize(const Dialog &dialog, int width, int height)
{
    dialog.panels->set(dialog.panel, PAN_W, &width);
    dialog.panels->set(dialog.panel, PAN_H, &height);
}

bool Dialog_CloseKey(void *panelUserData, LWPanelID panel, std::uint16_t key)
{
    if (key != LWKEY_ENTER && key != kKeyDone)
        return false;
    static_cast<LWPanelFuncs *>(panelUserData)->close(panel);
    return true;
}

int Dialog_Abandon(const Dialog &dialog)
{
    dialog.panels->destroy(dialog.panel);
    return 0;
}
