// Motion controller family: the controller-type server, its two dialogs and
// the choice lists they show.
#pragma once

#include <cstdint>

#include "host/lw_generic.h"
#include "host/lw_types.h"

// Channels 0-8: position X Y Z, rotation H P B, scale X Y Z. Bit i of a
// channel mask says that byte i of the digit array ("0"-"6") is to be sent.
inline constexpr int kHPB_Channels = 9;
inline constexpr std::uint32_t kHPB_RotationMask = 0x38u;  // H, P, B
// The rotation channels, which both dialogs offer; bank has no controllers
// 1 and 2.
inline constexpr int kHPB_Heading = 3;
inline constexpr int kHPB_Pitch = 4;
inline constexpr int kHPB_Bank = 5;

// Builds that change what the server shows and sends.
inline constexpr std::uint32_t kHPB_LastPerItemBuild = 598;  // and older: one item at a time
inline constexpr std::uint32_t kHPB_LastRotationOnlyBuild = 1291;
inline constexpr std::uint32_t kHPB_LastShortListBuild = 997;  // five-entry rotation lists, no "6"
inline constexpr std::uint32_t kHPB_LastFewKeysBuild = 1446;   // no position/scale keys, no "7" "8"
inline constexpr std::uint32_t kHPB_LastShiftJisBuild = 1539;  // later hosts read labels as UTF-8

// Rows of the control table. Both dialogs share it; the rotation-only one
// fills rows 3, 4, 5 and 10 and leaves the rest null.
inline constexpr int kHPB_Rows = 12;
inline constexpr int kHPB_RowPosAll = 9;
inline constexpr int kHPB_RowRotAll = 10;
inline constexpr int kHPB_RowSclAll = 11;

// The server: the dialog that fits the host's build, then one controller
// command per picked channel. Activation result.
int HPB_CtlType(GlobalFunc global, const LWLayoutGeneric *generic);

// The dialogs fill `digits` where they set a mask bit and return the mask;
// 0 when nothing is to be sent.
std::uint32_t HPB_Dialog9(GlobalFunc global, char *digits, std::uint32_t build);
std::uint32_t HPB_Dialog3(GlobalFunc global, char *digits, std::uint32_t build);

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
extern const char kHPB_NoChangeSjis[];
extern const char kHPB_NoChangeUtf8[];

// Text control labels, in row order.
extern const char *const kHPB_Labels9[kHPB_Rows];
extern const char *const kHPB_Labels3[4];
