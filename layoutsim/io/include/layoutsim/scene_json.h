// Scene files: a scene and the host that plays it, as JSON. The schema is in
// docs/cli.md ("Scene files").
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "layoutsim/catalogue.h"
#include "layoutsim/profile.h"
#include "layoutsim/scene.h"

namespace sim {

// What a scene file holds: the scene, the host profile settings it names
// (defaults for the others) and its free-text description.
struct SceneFile {
    Scene scene;
    HostProfile profile;
    std::string description;
};

// Whether `name` is one of kServiceNames (catalogue.h): the names a scene
// file's "withheld" list accepts.
bool isServiceName(std::string_view name);

// The same with the scene held flat: what `layoutsim run` reads, for scenes
// of any size.
struct FlatSceneFile {
    FlatScene scene;
    HostProfile profile;
    std::string description;
};

// The most bytes a scene file may hold: 2 GiB, some 60 million small items.
// A pipe or a device is read up to it and no further.
inline constexpr std::uint64_t kSceneFileMax = std::uint64_t{1} << 31;

// Reads a scene file. On any fault returns false, leaves `out` untouched and
// sets `error` to one line: "FILE:LINE:COLUMN: where: what" (for a file that
// does not open or is too large, "FILE: what"). Of several faults the first
// in the text is named; a text that is not JSON is named as such first.
bool loadSceneFile(const std::string &path, SceneFile &out, std::string &error, std::uint64_t limit = kSceneFileMax);
bool loadSceneFile(const std::string &path, FlatSceneFile &out, std::string &error,
                   std::uint64_t limit = kSceneFileMax);

// The same from a text the caller opened (SceneText::open): loadSceneFile
// is the two steps.
class SceneText;
bool readSceneText(SceneText &text, const std::string &fileName, FlatSceneFile &out, std::string &error);

// The same from text already read; `fileName` is used in error messages.
bool parseSceneFile(std::string_view text, const std::string &fileName, SceneFile &out, std::string &error);
bool parseSceneFile(std::string_view text, const std::string &fileName, FlatSceneFile &out, std::string &error);

// Writes a scene file that reads back to the same scene and profile. Fields
// that hold their default are left out (see docs/cli.md), so that the text
// stays as short as a hand-written one. The stream form writes item by item,
// for scenes of any size.
std::string writeSceneFile(const SceneFile &file);
void writeSceneFile(std::ostream &out, const FlatSceneFile &file);

}  // namespace sim
