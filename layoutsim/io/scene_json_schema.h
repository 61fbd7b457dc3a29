// What both scene-file readers know of the schema: the fields of each
// object, in the order their messages list them, and the edit modes.
#pragma once

#include <array>
#include <string_view>

#include "layoutsim/text.h"

namespace sim::scene_schema {

constexpr std::array<const char *, 2> kEditModes = {"items", "objects"};

constexpr std::string_view kItemFields[] = {"name",       "kind",      "id",          "active",  "infoFlags",
                                            "locked",     "itemFlags", "visibility",  "axisLocks", "controllers",
                                            "lightType",  "fileName",  "points",      "displayLevel", "renderLevel"};
constexpr std::string_view kSceneFields[] = {"description", "host",        "items",        "selection",
                                             "editMode",    "activeTool",  "viewportLevel"};
constexpr std::string_view kHostFields[] = {"major", "build", "liveSelection", "withheld", "panelCreateFails",
                                            "failAddControlAt"};

using sim::hexDigit;

} // namespace sim::scene_schema
