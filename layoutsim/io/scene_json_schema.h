// What both scene-file readers know of the schema: the fields of each
// object, in the order their messages list them, and the edit modes.
#pragma once

#include <array>
#include <string_view>

namespace sim::scene_schema {

constexpr std::array<const char *, 2> kEditModes = {"items", "objects"};

constexpr std::string_view kItemFields[] = {"name",       "kind",      "id",          "active",  "infoFlags",
                                            "locked",     "itemFlags", "visibility",  "axisLocks", "controllers",
                                            "lightType",  "fileName",  "points",      "displayLevel", "renderLevel"};
constexpr std::string_view kSceneFields[] = {"description", "host",        "items",        "selection",
                                             "editMode",    "activeTool",  "viewportLevel"};
constexpr std::string_view kHostFields[] = {"major", "build", "liveSelection", "withheld", "panelCreateFails",
                                            "failAddControlAt"};

// The value of a hexadecimal digit, or -1.
inline int hexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

} // namespace sim::scene_schema
