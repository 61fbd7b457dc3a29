// One line on what each server of the module does, in table order. The
// reference docs/servers.md carries the same lines in its summary table
// (a test compares them).
#pragma once

#include <string_view>

namespace cli {

// A fixed table built into the program pairs server names with a one-line description, and a
// lookup returns the text for a given name. The lookup reads nothing but the table, so both work
// in constant expressions and need no set-up. The pointers refer to string literals, so a
// description stays valid for the whole run and nobody has to free it.
struct ServerDoc {
    // Compared by content, in full and with case: "items_lock" does not find "Items_Lock".
    const char *name;
    const char *description;
};

// Being inline, the table is one object however many sources include the header. Its length comes
// from the rows, so a new server needs only a new row here, in the module's table order, and the
// same line in the reference.
inline constexpr ServerDoc kServerDocs[] = {
    {"Axiz_Lock_Pos", "Lock the position axes X, Y, Z of the selected items"},
    {"Axiz_Lock_Rot", "Lock the rotation axes H, P, B of the selected items"},
    {"Axiz_Lock_Scl", "Lock the scale axes X, Y, Z of the selected items (none when a camera is selected first)"},
    {"Axiz_Lock_All", "Lock every position, rotation and scale axis of the selected items"},
    {"Axiz_UnLock_Pos", "Unlock the position axes X, Y, Z of the selected items"},
    {"Axiz_UnLock_Rot", "Unlock the rotation axes H, P, B of the selected items"},
    {"Axiz_UnLock_Scl", "Unlock the scale axes X, Y, Z of the selected items (none when a camera is selected first)"},
    {"Axiz_UnLock_All", "Unlock every position, rotation and scale axis of the selected items"},
    {"AxizLock_Panel", "Dialog: edit the nine axis locks, starting from the last selected item's, and apply them to the selection"},
    {"Items_Active", "Make the selected items active"},
    {"Items_DeActive", "Make the selected items inactive"},
    {"Items_Lock", "Lock the selected items against editing"},
    {"Items_Unlock", "Unlock the selected items"},
    {"ItemsVis_Hide", "Hide the selected items in the viewports"},
    {"ItemsVis_BBox", "Draw the selected items as bounding boxes"},
    {"ItemsVis_Vert", "Draw the selected items as vertices (bounding box when the first is not an object)"},
    {"ItemsVis_Wire", "Draw the selected items as wireframes (bounding box when the first is not an object)"},
    {"ItemsVis_FrWire", "Draw the selected items as front-face wireframes (bounding box when the first is not an object)"},
    {"ItemsVis_Solid", "Draw the selected items solid (bounding box when the first is not an object)"},
    {"ItemsVis_Text", "Draw the selected items textured (bounding box when the first is not an object)"},
    {"ItemsVis_TxWire", "Draw the selected items textured with wireframe (bounding box when the first is not an object)"},
    {"ItemsVis_VPort", "Give every object loaded from a file path the first viewport's display level (major version 9 and later)"},
    {"HPB_CtlType", "Dialog: choose the motion controller of each channel of the selected items"},
    {"SubP_DispLvl0", "Set the display subpatch level of the selected objects to 0"},
    {"SubP_DispLvl1", "Set the display subpatch level of the selected objects to 1"},
    {"SubP_DispLvl2", "Set the display subpatch level of the selected objects to 2"},
    {"SubP_DispLvl3", "Set the display subpatch level of the selected objects to 3"},
    {"SubP_DispLvl4", "Set the display subpatch level of the selected objects to 4"},
    {"SubP_DispLvl5", "Set the display subpatch level of the selected objects to 5"},
    {"SubP_DispLvlR", "Set the display subpatch level of the selected objects to their render level"},
    {"SubP_DispPanel", "Dialog: choose display and render subpatch levels for the selected objects"},
};

// The line for a server, or null for a name the table does not hold.
constexpr const char *serverDescription(std::string_view name)
{
    // A linear scan that stops at the first match; a second row with the same name would not be
    // reached. The comparison takes a string_view, so the caller's name need not end in a null
    // character.
    for (const auto &doc : kServerDocs)
        if (name == doc.name)
            return doc.description;
    // Callers have to test for null before they print the result or build a string from it.
    return nullptr;
}

} // namespace cli
