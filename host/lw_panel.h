// "LWPanelServices": the panel toolkit the three dialogs are built with.
#pragma once

#include "host/lw_types.h"

inline constexpr const char *LWPANELFUNCS_GLOBAL = "LWPanelServices";

using LWPanelID = void *;

struct LWValue {
    std::int32_t type;   // always LWT_INTEGER
    std::int32_t value;  // integer attributes (x, y, value)
    void *pointer;       // pointer attributes (event callback, user data)
};

inline constexpr std::int32_t LWT_INTEGER = 2;

struct LWControl {
    void *slot0;
    void (*get)(LWControl *, int attribute, LWValue *);  // reads an attribute into the value
    void (*set)(LWControl *, int attribute, LWValue *);  // writes an attribute from the value
};

using LWPanelHook = void (*)(LWPanelID, void *panelUserData);
using LWPanelKeyFunc = int (*)(LWPanelID, void *panelUserData, std::uint16_t key);
using LWControlEvent = void (*)(LWControl *, void *controlUserData);

// Lifetimes the module relies on:
// - a panel lives from create to destroy; the module destroys it on every
//   path, and calls nothing on it after destroy;
// - user_data and globalFun are read by the module's own callbacks, which
//   the toolkit runs only inside open: the control table they lead to lives
//   on the dialog routine's stack for that long;
// - a control descriptor is read during addControl; the choice labels it
//   points to are read whenever the toolkit draws, so they are constant or
//   module-lifetime arrays (the controller lists), never stack data.
struct LWPanelFuncs {
    LWPanelID (*create)(const char *title, void *reserved);  // null when no panel can be made
    void (*destroy)(LWPanelID);                              // last call on a panel
    int (*open)(LWPanelID, int flags);                       // non-zero: confirmed (or closed)
    void *slot3;
    void *slot4;
    void (*close)(LWPanelID);  // from callbacks inside open
    void *slot6;
    void (*set)(LWPanelID, int attribute, void *value);  // int * for x/y/w/h, else the pointer
    LWControl *(*addControl)(LWPanelID, const char *type, void *descriptor, const char *label);
    void *slot9;
    void *slot10;
    void *user_data;       // the module's control table
    GlobalFunc globalFun;  // the activation's lookup function
};

// open flags: blocking, with a Cancel button.
inline constexpr int PANF_BLOCKING_CANCEL = 3;

// Panel attributes.
inline constexpr int PAN_X = 0;
inline constexpr int PAN_Y = 1;
inline constexpr int PAN_W = 2;
inline constexpr int PAN_H = 3;
inline constexpr int PAN_USERDRAW = 9;   // LWPanelHook, run by the toolkit while it shows the panel
inline constexpr int PAN_USERDATA = 12;  // panel user data handed to the hooks
inline constexpr int PAN_USERKEYS = 13;  // LWPanelKeyFunc

// Control attributes.
inline constexpr int CTL_X = 0;
inline constexpr int CTL_Y = 1;
inline constexpr int CTL_VALUE = 4;
inline constexpr int CTL_USEREVENT = 14;  // LWControlEvent in LWValue::pointer
inline constexpr int CTL_USERDATA = 16;   // control user data in LWValue::pointer

// Control descriptors; each starts with its type code.
inline constexpr std::int32_t LWT_BUTTON = 19;
inline constexpr std::int32_t LWT_CHOICE = 9;
inline constexpr std::int32_t LWT_TEXT = 12;

struct LWButtonDesc {   // "ButtonControl" and "BoolButtonControl"
    std::int32_t type;  // LWT_BUTTON
    std::int32_t width;
    std::int32_t height;  // 0
};

struct LWChoiceDesc {   // "ChoiceControl"
    std::int32_t type;  // LWT_CHOICE
    std::int32_t pad;
    const char *const *items;  // null-terminated labels; the value is an index into them
    std::int32_t vertical;     // 0: horizontal
    std::int32_t pad2;
};

struct LWTextDesc {     // "TextControl"
    std::int32_t type;  // LWT_TEXT
    std::int32_t pad;
    const char *const *lines;  // an empty, null-terminated list; the label is the text
};

inline constexpr std::uint16_t LWKEY_ENTER = 13;

static_assert(sizeof(LWValue) == 16);
static_assert(offsetof(LWValue, value) == 4);
static_assert(offsetof(LWValue, pointer) == 8);
static_assert(offsetof(LWControl, get) == 1 * kHost_SlotSize);
static_assert(offsetof(LWControl, set) == 2 * kHost_SlotSize);
static_assert(offsetof(LWPanelFuncs, create) == 0 * kHost_SlotSize);
static_assert(offsetof(LWPanelFuncs, destroy) == 1 * kHost_SlotSize);
static_assert(offsetof(LWPanelFuncs, open) == 2 * kHost_SlotSize);
static_assert(offsetof(LWPanelFuncs, close) == 5 * kHost_SlotSize);
static_assert(offsetof(LWPanelFuncs, set) == 7 * kHost_SlotSize);
static_assert(offsetof(LWPanelFuncs, addControl) == 8 * kHost_SlotSize);
static_assert(offsetof(LWPanelFuncs, user_data) == 11 * kHost_SlotSize);
static_assert(offsetof(LWPanelFuncs, globalFun) == 12 * kHost_SlotSize);
static_assert(sizeof(LWPanelFuncs) == 13 * kHost_SlotSize);
static_assert(sizeof(LWButtonDesc) == 12);
static_assert(offsetof(LWButtonDesc, width) == 4);
static_assert(offsetof(LWButtonDesc, height) == 8);
static_assert(offsetof(LWChoiceDesc, items) == 8);
static_assert(offsetof(LWChoiceDesc, vertical) == 16);
static_assert(offsetof(LWTextDesc, lines) == 8);

// Control attributes go through an LWValue; the module only ever hands over
// integers (x, y, value) and pointers (event callback, user data).
inline void Panel_SetValue(LWControl *control, int attribute, int value)
{
    LWValue v = {LWT_INTEGER, value, nullptr};
    control->set(control, attribute, &v);
}

inline void Panel_SetPointer(LWControl *control, int attribute, void *pointer)
{
    LWValue v = {LWT_INTEGER, 0, pointer};
    control->set(control, attribute, &v);
}

inline int Panel_GetValue(LWControl *control, int attribute)
{
    LWValue v = {LWT_INTEGER, 0, nullptr};
    control->get(control, attribute, &v);
    return v.value;
}

// Top-left position that centres a 320 by 250 box on the desktop: where the
// controller dialogs put themselves (host/panel_centre.cpp, the one source
// in host/: it asks Windows for the desktop).
void Panel_CentrePos(int *x, int *y);
