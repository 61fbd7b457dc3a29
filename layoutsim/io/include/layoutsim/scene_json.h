// Scene files: a scene and the host that plays it, as JSON. The schema is in
// docs/cli.md ("Scene files").
#pragma once

#include <array>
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

// Reads a scene file. On any fault returns false, leaves `out` untouched and
// sets `error` to one line: "FILE:LINE:COLUMN: where: what".
bool loadSceneFile(const std::string &path, SceneFile &out, std::string &error);
bool loadSceneFile(const std::string &path, FlatSceneFile &out, std::string &error);

// The same from text already read; `fileName` is used in error messages.
bool parseSceneFile(std::string_view text, const std::string &fileName, SceneFile &out, std::string &error);
bool parseSceneFile(std::string_view text, const std::string &fileName, FlatSceneFile &out, std::string &error);

// The checking reader alone: what parseSceneFile falls back to for any text
// its fast reader does not take, and what names every fault. Both must read
// a file alike; the tests hold them to it.
bool checkSceneFile(std::string_view text, const std::string &fileName, SceneFile &out, std::string &error);

// Writes a scene file that reads back to the same scene and profile. Fields
// that hold their default are left out (see docs/cli.md), so that the text
// stays as short as a hand-written one.
std::string writeSceneFile(const SceneFile &file);

} // namespace sim
