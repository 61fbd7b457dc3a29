// The "Axis Lock" dialog: one toggle per channel, shown as "free" (on) or
// "locked" (off), under one button per channel group that sets its row.
#include "axis/axis.h"
#include "module/dialog.h"

namespace {

// Control table: the row buttons, the nine toggles, then each row's state.
constexpr int kRows = 3;
constexpr int kToggleBase = kRows;  // toggle 3 * row + axis is entry 3 + that
constexpr int kControls = kRows + 3 * kRows;

struct AxizLock_Table {
    LWControl *controls[kControls];
    std::int32_t rowState[kRows];  // what the row's next press sets its toggles to
};

constexpr const char *kToggleLabels[3 * kRows] = {"X", "Y", "Z", "H", "P", "B", "X", "Y", "Z"};
constexpr const char *kRowLabels[kRows] = {"Position", "Rotation", "  Scale"};

constexpr std::int32_t kToggleWidth = 18;
constexpr std::int32_t kRowWidth = 3 * kToggleWidth;  // a button spans its three toggles
constexpr int kRowX[kRows] = {5, 68, 131};            // rows 63 apart
constexpr int kRowY = 0;
constexpr int kToggleY = 18;
constexpr int kPanelWidth = 190;
constexpr int kPanelHeight = 40;

constexpr std::uint16_t kKeyFirstToggle = '1';
constexpr std::uint16_t kKeyLastToggle = '9';
constexpr std::uint16_t kRowKeys[kRows] = {'q', 'w', 'e'};

// Event callback of the three row buttons: the row's toggles all take the
// row's state, then the state flips.
void AxizLock_RowEvent(LWControl *control, void *table);
// Key callback of the dialog: 1 for a handled key, 0 otherwise.
int AxizLock_KeyEvent(LWPanelID panel, void *panelUserData, std::uint16_t key);

}  // namespace

int AxizLock_Dialog(GlobalFunc global, AxizLockWord words[3])
{
    AxizLock_Table table;
    Dialog dialog;
    if (!Dialog_Create(global, "Axis Lock", &table, dialog))
        return 0;
    LWPanelFuncs *panels = dialog.panels;
    LWPanelID panel = dialog.panel;
    for (std::int32_t &state : table.rowState)
        state = 0;

    // Toggles first, then the row buttons; a control that cannot be made
    // means no dialog.
    LWButtonDesc toggleDesc = {LWT_BUTTON, kToggleWidth, 0};
    for (int i = 0; i < 3 * kRows; ++i) {
        table.controls[kToggleBase + i] = panels->addControl(panel, "BoolButtonControl", &toggleDesc, kToggleLabels[i]);
        if (table.controls[kToggleBase + i] == nullptr)
            return Dialog_Abandon(dialog);
    }
    LWButtonDesc rowDesc = {LWT_BUTTON, kRowWidth, 0};
    for (int row = 0; row < kRows; ++row) {
        table.controls[row] = panels->addControl(panel, "ButtonControl", &rowDesc, kRowLabels[row]);
        if (table.controls[row] == nullptr)
            return Dialog_Abandon(dialog);
    }

    for (int row = 0; row < kRows; ++row) {
        Panel_SetValue(table.controls[row], CTL_X, kRowX[row]);
        for (int axis = 0; axis < 3; ++axis)
            Panel_SetValue(table.controls[kToggleBase + 3 * row + axis], CTL_X, kRowX[row] + axis * kToggleWidth);
    }
    for (int row = 0; row < kRows; ++row)
        Panel_SetValue(table.controls[row], CTL_Y, kRowY);
    for (int i = 0; i < 3 * kRows; ++i)
        Panel_SetValue(table.controls[kToggleBase + i], CTL_Y, kToggleY);

    const LWControlEvent rowEvent = AxizLock_RowEvent;
    for (int row = 0; row < kRows; ++row) {
        Panel_SetPointer(table.controls[row], CTL_USERDATA, &table);
        Panel_SetPointer(table.controls[row], CTL_USEREVENT, reinterpret_cast<void *>(rowEvent));
    }

    // A toggle that is on shows a free axis.
    for (int row = 0; row < kRows; ++row)
        for (int axis = 0; axis < 3; ++axis)
            Panel_SetValue(table.controls[kToggleBase + 3 * row + axis], CTL_VALUE,
                           ((words[row] >> axis) & 1u) ? 0 : 1);

    Dialog_SetKeys(dialog, AxizLock_KeyEvent);
    Dialog_SetSize(dialog, kPanelWidth, kPanelHeight);

    return Dialog_Run(dialog, [&] {
        for (int row = 0; row < kRows; ++row) {
            AxizLockWord word = 0;
            for (int axis = 0; axis < 3; ++axis)
                if (Panel_GetValue(table.controls[kToggleBase + 3 * row + axis], CTL_VALUE) == 0)
                    word |= 1u << axis;
            words[row] = word;
        }
    });
}

namespace {

void AxizLock_RowEvent(LWControl *control, void *tablePointer)
{
    AxizLock_Table *table = static_cast<AxizLock_Table *>(tablePointer);
    int row = kRows - 1;
    if (control == table->controls[0])
        row = 0;
    else if (control == table->controls[1])
        row = 1;
    const std::int32_t state = table->rowState[row];
    for (int axis = 0; axis < 3; ++axis) {
        LWControl *toggle = table->controls[kToggleBase + 3 * row + axis];
        if (Panel_GetValue(toggle, CTL_VALUE) != state)
            Panel_SetValue(toggle, CTL_VALUE, state);
    }
    table->rowState[row] = state ^ 1;
}

int AxizLock_KeyEvent(LWPanelID panel, void *panelUserData, std::uint16_t key)
{
    if (Dialog_CloseKey(panelUserData, panel, key))
        return 1;
    AxizLock_Table *table = Dialog_Table<AxizLock_Table>(panelUserData);
    if (key >= kKeyFirstToggle && key <= kKeyLastToggle) {
        LWControl *toggle = table->controls[kToggleBase + (key - kKeyFirstToggle)];
        Panel_SetValue(toggle, CTL_VALUE, Panel_GetValue(toggle, CTL_VALUE) ^ 1);
        return 1;
    }
    for (int row = 0; row < kRows; ++row) {
        if (key == kRowKeys[row]) {
            AxizLock_RowEvent(table->controls[row], table);
            return 1;
        }
    }
    return 0;
}

}  // namespace
