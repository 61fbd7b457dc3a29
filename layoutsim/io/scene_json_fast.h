// The fast reader of scene files: a well-formed file in one pass over its
// bytes, straight into a flat scene. False for anything it does not take,
// which the checking reader then reads and names the fault of.
#pragma once

#include <string_view>

#include "layoutsim/scene_json.h"

namespace sim {

bool readSceneFast(std::string_view text, FlatSceneFile &out);

} // namespace sim
