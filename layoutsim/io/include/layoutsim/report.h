// What a run did, for people (a text report) and for scripts (one JSON
// document).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "layoutsim/host.h"
#include "layoutsim/text.h"

namespace sim {

// The meaning of an activation result: "done", "host too old", ...
std::string resultName(int result);

// What the report says about where the run came from.
struct RunContext {
    std::string server;
    std::string module;      // module file
    std::string sceneName;   // scene file, or "built-in demo scene"
    HostProfile profile;
    std::string script;      // the dialog script as given, empty when none
};

// The text report: result, transcript (rejected commands marked), scene
// changes as a table, whether the selection came back, host violations and
// a short record of each dialog.
std::string textReport(const RunContext &context, const RunResult &run);

// The same as one JSON document (see docs/cli.md for its fields).
nlohmann::ordered_json jsonReport(const RunContext &context, const RunResult &run);

// The transcript alone: each command text as sent, one a line; a rejected
// command is followed by a tab and "# rejected".
std::string transcriptText(const RunResult &run);

// The same three for a run on a flat scene, written to `out` as they are
// made: what `layoutsim run` prints, for scenes of any size. The JSON
// document comes without a line end.
void writeTextReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run);
void writeJsonReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run);
void writeTranscript(std::ostream &out, const FlatRun &run);

} // namespace sim
