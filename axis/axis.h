// Axis lock family: the lock servers and the axis-lock dialog.
#pragma once

#include <cstdint>

#include "host/lw_generic.h"
#include "host/lw_types.h"

// Lock word of one channel group: bits 0, 1, 2 for its first, second and
// third axis; a set bit means the axis is locked.
using AxizLockWord = std::uint32_t;

// Lock masks of Axiz_SetGroup and modes of Axiz_SetAll: every axis free,
// every axis locked.
inline constexpr AxizLockWord kAxiz_AllFree = 0u;
inline constexpr AxizLockWord kAxiz_AllLocked = 7u;
// Mode of Axiz_SetAll that takes its three target words from the dialog.
inline constexpr int kAxiz_DialogMode = 16;

// The tool command of each channel group, picked before its axis toggles.
inline constexpr char kAxiz_MoveTool[] = "MoveTool";
inline constexpr char kAxiz_RotateTool[] = "RotateTool";
inline constexpr char kAxiz_StretchTool[] = "StretchTool";

// Sets one group (channel code 1, 5 or 6, with its tool command) of every
// selected item to `lockMask`. Activation result.
int Axiz_SetGroup(GlobalFunc global, const LWLayoutGeneric *generic, const char *toolCommand, int channelCode,
                  unsigned int lockMask);
// Sets all handled groups to `mode` (kAxiz_AllFree or kAxiz_AllLocked), or
// to what the dialog yields (kAxiz_DialogMode). Activation result.
int Axiz_SetAll(GlobalFunc global, const LWLayoutGeneric *generic, int mode);

// Shows the "Axis Lock" dialog over the three lock words (position, rotation,
// scale) and rewrites them when the user confirms. Returns open's result, or
// 0 when no dialog could be made (the words are then untouched).
int AxizLock_Dialog(GlobalFunc global, AxizLockWord words[3]);
