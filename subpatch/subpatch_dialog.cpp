// SubP_DispPanel: the "SubPatchLevel" dialog, its remembered choices and the
// apply pass with what the user picked.
#include "host/lw_item_info.h"
#include "host/lw_panel.h"
#include "module/dialog.h"
#include "subpatch/subpatch.h"

namespace {

// Both choices "-" (0x77): the dialog changes nothing. The module loads with
// it, so the first dialog opens on "-" and "-".
constexpr std::uint32_t kKeepBoth = kSubP_Keep << 4 | kSubP_Keep;
static_assert(kKeepBoth == 0x77);

}  // namespace

constinit std::uint32_t SubP_LastChoice = kKeepBoth;

namespace {

constexpr int kEntries = 8;

// Labels of the eight buttons and entries of both choices; an entry's index
// is its choice value, the last one keeps the current level.
constexpr const char *kLabels[kEntries + 1] = {"0", "1", "2", "3", "4", "5", "6", "-", nullptr};
constexpr const char *kNoLines[1] = {nullptr};

// Control table, in its fixed order; lives on SubP_Dialog's stack while the
// panel is open.
struct SubP_Controls {
    LWControl *displayText;
    LWControl *renderText;
    LWControl *displayChoice;
    LWControl *renderChoice;
    LWControl *buttons[kEntries];
};

constexpr int kButtonWidth = 18;
constexpr int kButtonX = 51;
constexpr int kButtonStep = 17;
constexpr int kChoiceX = 45;
constexpr int kDisplayRowY = 20;
constexpr int kRenderRowY = 40;
constexpr int kPanelWidth = 190;
constexpr int kPanelHeight = 100;

constexpr std::uint16_t kKeyFirstEntry = '1';  // "1" to "8": entries 0 to 7

// The entry a choice reports. A toolkit that hands back anything but an
// entry index gives no level to store: that choice keeps each object's own.
std::uint32_t SubP_ChoiceEntry(LWControl *choice)
{
    const auto value = static_cast<std::uint32_t>(Panel_GetValue(choice, CTL_VALUE));
    return value < static_cast<std::uint32_t>(kEntries) ? value : kSubP_Keep;
}

// Sets both choices to the same entry, display first.
void SubP_PickBoth(const SubP_Controls *table, int entry)
{
    Panel_SetValue(table->displayChoice, CTL_VALUE, entry);
    Panel_SetValue(table->renderChoice, CTL_VALUE, entry);
}

void SubP_ButtonEvent(LWControl *control, void *controlUserData)
{
    const auto *table = static_cast<const SubP_Controls *>(controlUserData);
    for (int i = 0; i < kEntries; ++i) {
        if (table->buttons[i] == control) {
            SubP_PickBoth(table, i);
            return;
        }
    }
}

int SubP_KeyPress(LWPanelID panel, void *panelUserData, std::uint16_t key)
{
    if (Dialog_CloseKey(panelUserData, panel, key))
        return 1;
    if (key >= kKeyFirstEntry && key < kKeyFirstEntry + kEntries) {
        SubP_PickBoth(Dialog_Table<const SubP_Controls>(panelUserData), key - kKeyFirstEntry);
        return 1;
    }
    return 0;
}

}  // namespace

int SubP_Dialog(GlobalFunc global)
{
    SubP_Controls table{};
    Dialog dialog;
    if (!Dialog_Create(global, "SubPatchLevel", &table, dialog))
        return 0;
    LWPanelFuncs *funcs = dialog.panels;
    LWPanelID panel = dialog.panel;

    // Descriptors stay alive until the panel is destroyed.
    LWButtonDesc button{LWT_BUTTON, kButtonWidth, 0};
    LWChoiceDesc choice{LWT_CHOICE, 0, kLabels, 0, 0};
    LWTextDesc text{LWT_TEXT, 0, kNoLines};

    // A control the toolkit could not make ends the dialog unconfirmed; nothing
    // more is added after it.
    bool complete = true;
    auto add = [&](const char *type, void *descriptor, const char *label) -> LWControl * {
        if (!complete)
            return nullptr;
        LWControl *control = funcs->addControl(panel, type, descriptor, label);
        complete = control != nullptr;
        return control;
    };
    for (int i = 0; i < kEntries; ++i)
        table.buttons[i] = add("ButtonControl", &button, kLabels[i]);
    table.displayChoice = add("ChoiceControl", &choice, "");
    table.renderChoice = add("ChoiceControl", &choice, "");
    table.displayText = add("TextControl", &text, "Display");
    table.renderText = add("TextControl", &text, "Render");
    if (!complete)
        return Dialog_Abandon(dialog);

    Panel_SetValue(table.displayChoice, CTL_X, kChoiceX);
    Panel_SetValue(table.renderChoice, CTL_X, kChoiceX);
    for (int i = 0; i < kEntries; ++i)
        Panel_SetValue(table.buttons[i], CTL_X, kButtonX + kButtonStep * i);
    for (int i = 0; i < kEntries; ++i)
        Panel_SetValue(table.buttons[i], CTL_Y, 0);
    Panel_SetValue(table.displayChoice, CTL_Y, kDisplayRowY);
    Panel_SetValue(table.displayText, CTL_Y, kDisplayRowY);
    Panel_SetValue(table.renderChoice, CTL_Y, kRenderRowY);
    Panel_SetValue(table.renderText, CTL_Y, kRenderRowY);

    Panel_SetValue(table.displayChoice, CTL_VALUE, static_cast<int>(SubP_LastChoice & 7u));
    Panel_SetValue(table.renderChoice, CTL_VALUE, static_cast<int>(SubP_LastChoice >> 4 & 7u));

    for (int i = 0; i < kEntries; ++i)
        Panel_SetPointer(table.buttons[i], CTL_USERDATA, &table);
    for (int i = 0; i < kEntries; ++i)
        Panel_SetPointer(table.buttons[i], CTL_USEREVENT, reinterpret_cast<void *>(&SubP_ButtonEvent));

    Dialog_SetKeys(dialog, SubP_KeyPress);
    Dialog_SetSize(dialog, kPanelWidth, kPanelHeight);

    return Dialog_Run(dialog, [&] {
        const std::uint32_t display = SubP_ChoiceEntry(table.displayChoice);
        const std::uint32_t render = SubP_ChoiceEntry(table.renderChoice);
        SubP_LastChoice = render * 16u + display;
    });
}

int SubP_DispPanel(GlobalFunc global, const LWLayoutGeneric *generic)
{
    SubP_Services services;
    if (!SubP_LookUp(global, services))
        return AFUNC_BADGLOBAL;
    if (Item_Kind(services.interfaceInfo->selItems[0]) != LWI_OBJECT)
        return AFUNC_OK;

    if (SubP_Dialog(global) == 0)
        return AFUNC_OK;
    if (SubP_LastChoice == kKeepBoth)
        return AFUNC_OK;

    SubP_ApplyChoice(generic, services.objectInfo, services.interfaceInfo, SubP_LastChoice & 0xFu,
                     SubP_LastChoice >> 4 & 0xFu);
    return AFUNC_OK;
}
