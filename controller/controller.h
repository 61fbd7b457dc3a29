// Motion controller family: the controller-type server, its two dialogs and
// the choice lists they show.
#pragma once

#include <cstdint>

#include "host/lw_generic.h"
#include "host/lw_panel.h"
#include "host/lw_types.h"

// Channels 0-8: position X Y Z, rotation H P B, scale X Y Z. Bit i of a
// channel mask says that byte i of the digit array ("0"-"6") is to be sent.
inline constexpr int HPB_kChannels = 9;
inline constexpr std::uint32_t HPB_kRotationMask = 0x38u;  // H, P, B

// Builds that change what the server shows and sends.
inline constexpr std::uint32_t HPB_kLastPerItemBuild = 598;     // and older: one item at a time
inline constexpr std::uint32_t HPB_kLastRotationOnlyBuild = 1291;
inline constexpr std::uint32_t HPB_kLastShortListBuild = 997;   // five-entry rotation lists, no "6"
inline constexpr std::uint32_t HPB_kLastFewKeysBuild = 1446;    // no position/scale keys, no "7" "8"
inline constexpr std::uint32_t HPB_kLastShiftJisBuild = 1539;   // later hosts read labels as UTF-8

// Rows of the control table. Both dialogs share it; the rotation-only one
// fills rows 3, 4, 5 and 10 and leaves the rest null.
inline constexpr int HPB_kRows = 12;
inline constexpr int HPB_kRowPosAll = 9;
inline constexpr int HPB_kRowRotAll = 10;
inline constexpr int HPB_kRowSclAll = 11;

struct HPB_ControlTable {
    LWControl *rows[HPB_kRows];  // choice controls, by row
    std::uint32_t build;         // the host's build, for the key thresholds
    std::int32_t x, y;           // centred position from Panel_CentrePos
    const char *const *lists[HPB_kRows];  // each row's entries, to tell a value outside them
};

// The server: the dialog that fits the host's build, then one controller
// command per picked channel. Activation result.
int HPB_CtlType(GlobalFunc global, const LWLayoutGeneric *generic);
// Its two sending forms.
void HPB_SendSelected(const LWLayoutGeneric *generic, const char *digits, std::uint32_t mask,
                      int firstChannel, int endChannel);
void HPB_SendPerItem(const LWLayoutGeneric *generic, const LWItemID *selItems, const char *digits,
                     std::uint32_t mask);

// The dialogs fill `digits` where they set a mask bit and return the mask;
// 0 when nothing is to be sent.
std::uint32_t HPB_Dialog9(GlobalFunc global, char *digits, std::uint32_t build);
std::uint32_t HPB_Dialog3(GlobalFunc global, char *digits, std::uint32_t build);

// Callbacks shared by both dialogs.
void HPB_AllEvent(LWControl *control, void *controlTable);
void HPB_SetPanelX(LWPanelID panel, void *panelUserData);
int HPB_KeyEvent(LWPanelID panel, void *panelUserData, std::uint16_t key);

// Choice lists, null-terminated, indexed by the choice value. They live as
// long as the module; the dialogs patch some entries for the host's build
// and never undo it.
extern const char *HPB_ListPos[];
extern const char *HPB_ListHP[];
extern const char *HPB_ListBank[];
extern const char *HPB_ListAllPos[];
extern const char *HPB_ListAllRot[];
extern const char *HPB_ListHP3[];
extern const char *HPB_ListBank3[];
extern const char *HPB_ListAll3[];

// The no-change label, in the encoding older hosts use and in UTF-8.
extern const char HPB_kNoChangeSjis[];
extern const char HPB_kNoChangeUtf8[];

// Text control labels, in row order.
extern const char *const HPB_Labels9[HPB_kRows];
extern const char *const HPB_Labels3[4];
