// What a run did, for people (a text report) and for scripts (one JSON
// document).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layoutsim/changes.h"
#include "layoutsim/host.h"
#include "layoutsim/text.h"

namespace sim {

// The meaning of an activation result: "done", "host too old", ...
std::string resultName(int result);

// What the report says about where the run came from, and whether it kept
// the server's promise.
struct RunContext {
    std::string server;
    std::string module;     // module file
    std::string sceneName;  // scene file, or "built-in demo scene"
    HostProfile profile;
    std::string script;  // the dialog script as given, empty when none
    // The postcondition's failures, one line each: none when the scene ended
    // as the server promises; unset when it was not checked, and then
    // `unchecked` may say why.
    std::optional<std::vector<std::string>> failures;
    std::string unchecked;
};

// How much of a long run the text report shows: the first rows of each long
// table and the counts (what fits a screen), or everything.
enum class ReportLength { Screen, Full };

// The text report: result, the postcondition's verdict, transcript
// (rejected commands marked), scene changes as a table, whether the
// selection came back, host violations and a short record of each dialog.
std::string textReport(const RunContext &context, const RunResult &run, ReportLength length = ReportLength::Screen);

// The same as one JSON document (see docs/cli.md for its fields), always
// complete, without a line end.
std::string jsonReport(const RunContext &context, const RunResult &run);

// The transcript alone: each command text as sent, one a line; a rejected
// command is followed by a tab and "# rejected".
std::string transcriptText(const RunResult &run);

// The same three for a run on a flat scene, written to `out` as they are
// made: what `layoutsim run` prints, for scenes of any size. `changes` are
// the run's, ChangeList(before, run.after); without them the report finds
// them itself. The JSON document comes without a line end.
void writeTextReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run,
                     const ChangeList &changes, ReportLength length = ReportLength::Screen);
void writeTextReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run,
                     ReportLength length = ReportLength::Screen);
void writeJsonReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run,
                     const ChangeList &changes);
void writeTranscript(std::ostream &out, const FlatRun &run);

}  // namespace sim
