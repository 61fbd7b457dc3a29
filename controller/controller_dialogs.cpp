// The two controller dialogs and the callbacks they share. Each dialog lays
// out one choice per channel it offers plus "ALL" rows, and on confirmation
// turns the choices into a channel mask and controller digits.
#include "controller/controller.h"
#include "module/dialog.h"

namespace {

// The title as users of the host's own tools know it, misspelt and all: it
// is what they see, so it stays as it is.
constexpr char kTitle[] = "HPB Controler";
constexpr const char *const kNoLines[] = {nullptr};  // text controls show only their label
constexpr int kChoiceX = 28;
constexpr int kLabelX = 8;
constexpr int kAllLabelX = 0;

// The control table both dialogs share; the rotation-only one fills rows 3,
// 4, 5 and 10 and leaves the rest null.
struct HPB_ControlTable {
    LWControl *rows[kHPB_Rows];           // choice controls, by row
    std::uint32_t build;                  // the host's build, for the key thresholds
    std::int32_t x, y;                    // centred position from Panel_CentrePos
    const char *const *lists[kHPB_Rows];  // each row's entries, to tell a value outside them
};

// The callbacks both dialogs hand the toolkit.
void HPB_AllEvent(LWControl *control, void *controlTable);
void HPB_SetPanelX(LWPanelID panel, void *panelUserData);
int HPB_KeyEvent(LWPanelID panel, void *panelUserData, std::uint16_t key);

struct ChoiceRow {
    int row;                  // control table row
    const char *const *list;  // labels it shows
    int y;
};

// One dialog's layout. Choices are listed in creation order; text control k
// belongs to row textRows[k].
struct DialogShape {
    const ChoiceRow *choices;
    int choiceCount;
    const char *const *labels;
    const int *textRows;
    const int *textY;
    int height;
};

// Nine-channel dialog: groups of three rows 82 apart, 19 apart inside a
// group, each group's "ALL" row below it.
// clang-format off
constexpr ChoiceRow kChoices9[] = {
    {0, HPB_ListPos, -2},      {6, HPB_ListPos, 162},     {1, HPB_ListPos, 17},
    {7, HPB_ListPos, 181},     {2, HPB_ListPos, 36},      {8, HPB_ListPos, 200},
    {9, HPB_ListAllPos, 57},   {11, HPB_ListAllPos, 221}, {3, HPB_ListHP, 80},
    {4, HPB_ListHP, 99},       {5, HPB_ListBank, 118},    {10, HPB_ListAllRot, 139},
};
// clang-format on
constexpr int kTextRows9[kHPB_Rows] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr int kTextY9[kHPB_Rows] = {-2, 17, 36, 80, 99, 118, 162, 181, 200, 57, 139, 221};
constexpr DialogShape kShape9 = {kChoices9, 12, kHPB_Labels9, kTextRows9, kTextY9, 240};

// Rotation-only dialog: heading, pitch, bank and their "ALL" row.
constexpr ChoiceRow kChoices3[] = {
    {3, HPB_ListHP3, -2},
    {4, HPB_ListHP3, 17},
    {5, HPB_ListBank3, 36},
    {kHPB_RowRotAll, HPB_ListAll3, 58},
};
constexpr int kTextRows3[4] = {3, 4, 5, kHPB_RowRotAll};
constexpr int kTextY3[4] = {-2, 17, 36, 58};
constexpr DialogShape kShape3 = {kChoices3, 4, kHPB_Labels3, kTextRows3, kTextY3, 120};

// Keys that set an "ALL" row, and the first build whose lists have the entry.
struct KeyAction {
    std::uint16_t key;
    int row;
    int index;
    std::uint32_t firstBuild;
};

constexpr std::uint32_t kAnyBuild = 0;
constexpr std::uint32_t kSixEntryBuild = kHPB_LastShortListBuild + 1;
constexpr std::uint32_t kAllKeysBuild = kHPB_LastFewKeysBuild + 1;

// clang-format off
constexpr KeyAction kKeyActions[] = {
    {'!', kHPB_RowPosAll, 0, kAllKeysBuild},  {'"', kHPB_RowPosAll, 1, kAllKeysBuild},
    {'#', kHPB_RowPosAll, 2, kAllKeysBuild},  {'$', kHPB_RowPosAll, 3, kAllKeysBuild},
    {'1', kHPB_RowRotAll, 0, kAnyBuild},      {'2', kHPB_RowRotAll, 1, kAnyBuild},
    {'3', kHPB_RowRotAll, 2, kAnyBuild},      {'4', kHPB_RowRotAll, 3, kAnyBuild},
    {'5', kHPB_RowRotAll, 4, kAnyBuild},      {'6', kHPB_RowRotAll, 5, kSixEntryBuild},
    {'7', kHPB_RowRotAll, 6, kAllKeysBuild},  {'8', kHPB_RowRotAll, 7, kAllKeysBuild},
    {'q', kHPB_RowSclAll, 0, kAllKeysBuild},  {'w', kHPB_RowSclAll, 1, kAllKeysBuild},
    {'e', kHPB_RowSclAll, 2, kAllKeysBuild},  {'r', kHPB_RowSclAll, 3, kAllKeysBuild},
};
// clang-format on

constexpr int kPosChannels[] = {0, 1, 2};
constexpr int kSclChannels[] = {6, 7, 8};
constexpr int kPosScaleChannels[] = {0, 1, 2, 6, 7, 8};

bool IsAllRow(int row) { return row >= kHPB_RowPosAll; }

// What the callbacks need besides the controls: the build and the centred
// position.
void FillTable(HPB_ControlTable *table, std::uint32_t build)
{
    table->build = build;
    Panel_CentrePos(&table->x, &table->y);
}

// Adds, places and wires the controls and sets the panel attributes. False
// when the toolkit could not make a control; the panel is then unusable.
bool BuildPanel(const Dialog &dialog, HPB_ControlTable *table, const DialogShape &shape)
{
    LWPanelFuncs *panels = dialog.panels;
    LWPanelID panel = dialog.panel;
    LWControl *choices[kHPB_Rows];
    LWControl *texts[kHPB_Rows];

    for (int i = 0; i < shape.choiceCount; ++i) {
        LWChoiceDesc desc = {LWT_CHOICE, 0, shape.choices[i].list, 0, 0};
        choices[i] = panels->addControl(panel, "ChoiceControl", &desc, nullptr);
        if (choices[i] == nullptr)
            return false;
        table->rows[shape.choices[i].row] = choices[i];
        table->lists[shape.choices[i].row] = shape.choices[i].list;
    }
    for (int k = 0; k < shape.choiceCount; ++k) {
        LWTextDesc desc = {LWT_TEXT, 0, kNoLines};
        texts[k] = panels->addControl(panel, "TextControl", &desc, shape.labels[k]);
        if (texts[k] == nullptr)
            return false;
    }

    for (int i = 0; i < shape.choiceCount; ++i)
        Panel_SetValue(choices[i], CTL_X, kChoiceX);
    for (int k = 0; k < shape.choiceCount; ++k)
        Panel_SetValue(texts[k], CTL_X, IsAllRow(shape.textRows[k]) ? kAllLabelX : kLabelX);
    for (int i = 0; i < shape.choiceCount; ++i)
        Panel_SetValue(choices[i], CTL_Y, shape.choices[i].y);
    for (int k = 0; k < shape.choiceCount; ++k)
        Panel_SetValue(texts[k], CTL_Y, shape.textY[k]);

    for (int i = 0; i < shape.choiceCount; ++i)
        Panel_SetValue(choices[i], CTL_VALUE, 0);
    for (int i = 0; i < shape.choiceCount; ++i) {
        if (!IsAllRow(shape.choices[i].row))
            continue;
        Panel_SetPointer(choices[i], CTL_USERDATA, table);
        Panel_SetPointer(choices[i], CTL_USEREVENT, reinterpret_cast<void *>(&HPB_AllEvent));
    }

    int height = shape.height;
    Dialog_SetKeys(dialog, HPB_KeyEvent);
    panels->set(panel, PAN_USERDRAW, reinterpret_cast<void *>(&HPB_SetPanelX));
    panels->set(panel, PAN_H, &height);
    panels->set(panel, PAN_Y, &table->y);
    return true;
}

// Whether `value` names an entry of the row's list. A toolkit that hands
// back anything else has no pick to pass on.
bool InList(const HPB_ControlTable &table, int row, int value)
{
    if (value < 0)
        return false;
    for (int i = 0; i <= value; ++i)
        if (table.lists[row][i] == nullptr)
            return false;
    return true;
}

// Each channel row from `first` to `end` - 1 that is off no-change gets the
// digit of its index (index 1 is controller 0) and its mask bit.
std::uint32_t ReadPicks(const HPB_ControlTable &table, char *digits, int first, int end)
{
    std::uint32_t mask = 0;
    for (int i = first; i < end; ++i) {
        int v = Panel_GetValue(table.rows[i], CTL_VALUE);
        if (v != 0 && InList(table, i, v)) {
            digits[i] = static_cast<char>('0' + v - 1);
            mask |= 1u << i;
        }
    }
    return mask;
}

// A bank pick of digit 1 or 2 was one of its dash entries: nothing to send.
std::uint32_t DropBankDashes(const char *digits, std::uint32_t mask)
{
    if (digits[kHPB_Bank] == '1' || digits[kHPB_Bank] == '2')
        mask &= ~(1u << kHPB_Bank);
    return mask;
}

}  // namespace

std::uint32_t HPB_Dialog9(GlobalFunc global, char *digits, std::uint32_t build)
{
    HPB_ControlTable table = {};
    Dialog dialog;
    if (!Dialog_Create(global, kTitle, &table, dialog))
        return 0;

    if (build > kHPB_LastShiftJisBuild) {
        HPB_ListPos[0] = kHPB_NoChangeUtf8;
        HPB_ListHP[0] = kHPB_NoChangeUtf8;
        HPB_ListBank[0] = kHPB_NoChangeUtf8;
    }

    FillTable(&table, build);
    if (!BuildPanel(dialog, &table, kShape9))
        return Dialog_Abandon(dialog);
    std::uint32_t mask = 0;
    Dialog_Run(dialog, [&] {
        mask = ReadPicks(table, digits, 0, kHPB_Channels);
        // Position and scale lists offer controllers 0, 3 and 6 at indexes 1 to 3.
        for (int i : kPosScaleChannels) {
            if (digits[i] == '1')
                digits[i] = '3';
            else if (digits[i] == '2')
                digits[i] = '6';
        }
        mask = DropBankDashes(digits, mask);
    });
    return mask;
}

std::uint32_t HPB_Dialog3(GlobalFunc global, char *digits, std::uint32_t build)
{
    // Rows this dialog does not fill stay null, so HPB_AllEvent and the keys
    // never take them for the control that fired.
    HPB_ControlTable table = {};
    Dialog dialog;
    if (!Dialog_Create(global, kTitle, &table, dialog))
        return 0;
    FillTable(&table, build);

    // Older hosts know no velocity controller: "A toPath" moves up to index 3
    // and the lists end after "     IK".
    if (build <= kHPB_LastShortListBuild) {
        HPB_ListHP3[3] = "A toPath";
        HPB_ListAll3[3] = "A toPath";
        HPB_ListHP3[5] = nullptr;
        HPB_ListAll3[5] = nullptr;
        HPB_ListBank3[5] = nullptr;
    }

    if (!BuildPanel(dialog, &table, kShape3))
        return Dialog_Abandon(dialog);
    std::uint32_t mask = 0;
    Dialog_Run(dialog, [&] { mask = DropBankDashes(digits, ReadPicks(table, digits, kHPB_Heading, kHPB_Bank + 1)); });
    return mask;
}

namespace {

void HPB_AllEvent(LWControl *control, void *controlTable)
{
    HPB_ControlTable *table = static_cast<HPB_ControlTable *>(controlTable);
    int v = Panel_GetValue(control, CTL_VALUE);
    int allRow = control == table->rows[kHPB_RowRotAll]   ? kHPB_RowRotAll
                 : control == table->rows[kHPB_RowPosAll] ? kHPB_RowPosAll
                                                          : kHPB_RowSclAll;
    if (!InList(*table, allRow, v))
        return;  // not an entry of the "ALL" list: nothing to pass on
    if (control == table->rows[kHPB_RowRotAll]) {
        Panel_SetValue(table->rows[kHPB_Heading], CTL_VALUE, v);
        Panel_SetValue(table->rows[kHPB_Pitch], CTL_VALUE, v);
        if (v != 2 && v != 3)  // dash entries in the bank lists
            Panel_SetValue(table->rows[kHPB_Bank], CTL_VALUE, v);
    } else if (control == table->rows[kHPB_RowPosAll]) {
        for (int row : kPosChannels)
            Panel_SetValue(table->rows[row], CTL_VALUE, v);
    } else {
        for (int row : kSclChannels)
            Panel_SetValue(table->rows[row], CTL_VALUE, v);
    }
}

void HPB_SetPanelX(LWPanelID panel, void *panelUserData)
{
    HPB_ControlTable *table = Dialog_Table<HPB_ControlTable>(panelUserData);
    static_cast<LWPanelFuncs *>(panelUserData)->set(panel, PAN_X, &table->x);
}

int HPB_KeyEvent(LWPanelID panel, void *panelUserData, std::uint16_t key)
{
    if (Dialog_CloseKey(panelUserData, panel, key))
        return 1;
    HPB_ControlTable *table = Dialog_Table<HPB_ControlTable>(panelUserData);
    for (const KeyAction &action : kKeyActions) {
        if (action.key != key)
            continue;
        // On a host whose lists lack the entry the key is still taken, and
        // does nothing.
        if (table->build >= action.firstBuild) {
            Panel_SetValue(table->rows[action.row], CTL_VALUE, action.index);
            HPB_AllEvent(table->rows[action.row], table);
        }
        return 1;
    }
    return 0;
}

}  // namespace
