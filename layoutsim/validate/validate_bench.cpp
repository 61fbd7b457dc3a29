// The module under test as each case runs it, and the verdict a case builds
// up over its runs.
#include <algorithm>
#include <filesystem>

#include "layoutsim/files.h"
#include "layoutsim/output_file.h"
#include "layoutsim/scene_json.h"
#include "validate_internal.h"

namespace sim::validate {

namespace {

// Keeps the module loaded for a case, plays servers on it through a Session and words the results
// for the report. A caller loads the bench before each run that needs a fresh module; a run marks
// the module as used, so the next load replaces it. With saving on, a run's scene and script are
// written before it is played and overwritten by the next run, until the first failure in the
// Verdict sets `kept` on the bench and so freezes them.
std::string names(const Scene &scene)
{
    std::string text;
    for (const auto &n : scene.selectionNames())
        text += (text.empty() ? "" : " ") + n;
    return text.empty() ? "(none)" : text;
}

}  // namespace

bool Bench::load()
{
    // Loading twice with no run in between costs nothing; after a run the module counts as used
    // and is loaded anew.
    if (module && fresh_)
        return true;
    // Without this the old module would still be held while the new one loads, because the
    // assignment lets go of it only afterwards.
    module.reset();
    module = LoadedModule::load(options.module, error);
    fresh_ = module != nullptr;
    return fresh_;
}

RunResult Bench::run(const std::string &server, const Scene &scene, const HostProfile &profile,
                     const std::string &script)
{
    fresh_ = false;
    // Saved before the module gets control, so that a crash or a hang still leaves the run on
    // disk.
    if (!saveTo.empty() && !kept)
        saveRun(scene, profile, script);
    Script parsed;
    std::string why;
    // A script that does not parse never reaches the server; the error in the result is what
    // didSomething then reports.
    if (!Script::parse(script, parsed, why)) {
        RunResult r;
        r.error = "bad script '" + script + "': " + why;
        return r;
    }
    // This dereferences the module, so load() must have succeeded before.
    RunResult r = Session(*module).run(server, scene, profile, parsed);
    if (!saveTo.empty() && !kept)
        keepPlayedSteps(r, parsed);
    return r;
}

void Bench::saveRun(const Scene &scene, const HostProfile &profile, const std::string &script)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(filePath(saveTo), ec);
    SceneFile file{scene, profile, saveNote};
    // Each file is written whole; one that cannot be (a full disk) takes
    // the saved run with it, so that no folder holds half of one.
    std::string why;
    if (!writeWholeFile(pathText(filePath(saveTo) / kSavedScene), writeSceneFile(file), why)) {
        fs::remove(filePath(saveTo) / kSavedScene, ec);
        // The script may be one left by an earlier run of the same case.
        fs::remove(filePath(saveTo) / kSavedScript, ec);
        return;
    }
    saveScript(script);
}

void Bench::saveScript(const std::string &script)
{
    std::error_code ec;
    std::string why;
    // An empty script has no file. Removing it keeps the script of an earlier run from being
    // paired with this scene.
    if (script.empty())
        std::filesystem::remove(filePath(saveTo) / kSavedScript, ec);
    else if (!writeWholeFile(pathText(filePath(saveTo) / kSavedScript), script + "\n", why))
        std::filesystem::remove(filePath(saveTo) / kSavedScene, ec);
}

// `layoutsim run` plays every step of a script or says it could not: the
// saved script keeps the steps the dialog took (none when none opened).
void Bench::keepPlayedSteps(const RunResult &r, const Script &parsed)
{
    std::size_t played = 0;
    // The last dialog that opened sets the count, and counts are not added up: 2 steps, then 3,
    // gives 3.
    for (const auto &d : r.dialogs)
        played = d.opened ? d.stepsTaken : played;
    // The script on disk is already right, which also covers an empty script (0 >= 0).
    if (played >= parsed.steps.size())
        return;
    std::string text;
    for (std::size_t i = 0; i < played; ++i)
        text += (i ? "; " : "") + parsed.steps[i].text;
    saveScript(text);
}

void Verdict::fail(const std::string &want, const std::string &got)
{
    // Only the first failure is described, so the texts match the run that was saved; later ones
    // are just counted.
    if (failedRuns++ == 0) {
        expected = want;
        actual = got;
        if (saving)
            saving->kept = true;
    }
}

void Verdict::skipped(const std::string &why)
{
    skip = Status::Skipped;
    skipReason = why;
}

Outcome Verdict::outcome() const
{
    Outcome o;
    o.runs = runs;
    // Failures come before a skip, and a skip before the count of runs. A case that failed before
    // any run was counted is therefore still a failure, and one that ran nothing does not pass.
    if (failedRuns > 0) {
        o.status = Status::Failed;
        o.expected = expected;
        o.actual = actual;
        // With 3 failures in 200 runs this adds " (2 more of 200 runs failed)".
        if (failedRuns > 1)
            o.actual += " (" + std::to_string(failedRuns - 1) + " more of " + std::to_string(runs) + " runs failed)";
    } else if (skip == Status::Skipped) {
        o.status = Status::Skipped;
        o.actual = skipReason;
    } else if (runs == 0) {
        o.status = Status::Skipped;
        o.actual = "nothing to run";
    } else {
        o.status = Status::Passed;
    }
    return o;
}

std::string context(const HostProfile &p, const SceneDraw *scene, const std::string &script)
{
    std::string text = describe(p);
    if (scene)
        text += "; random scene " + std::to_string(scene->seed) + " (" + std::to_string(scene->scene.items.size()) +
                " items, selection " + names(scene->scene) + ")";
    if (!script.empty())
        text += "; script \"" + script + "\"";
    return text;
}

std::string joinLines(const std::vector<std::string> &lines, std::size_t most)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < most; ++i)
        text += (i ? "; " : "") + lines[i];
    // Five lines with `most` at 3 give the first three and "; and 2 more".
    if (lines.size() > most)
        text += "; and " + std::to_string(lines.size() - most) + " more";
    return text;
}

std::string sentText(const RunResult &r)
{
    std::string text;
    for (const auto &c : r.transcript)
        text += (text.empty() ? "\"" : ", \"") + c.text + "\"";
    return text.empty() ? "nothing" : text;
}

std::vector<std::string> didSomething(const RunResult &r, int result, bool dialogs)
{
    // An empty list means that the run gave the expected result and left no trace. With `dialogs`
    // false, a dialog that was made is not held against it.
    std::vector<std::string> what;
    if (!r.error.empty())
        what.push_back(r.error);
    if (r.result != result)
        what.push_back("result " + std::to_string(r.result));
    if (!r.transcript.empty())
        what.push_back("sent " + sentText(r));
    for (const auto &c : r.changes())
        what.push_back((c.item.empty() ? std::string("scene") : c.item) + " " + c.property + " changed from " +
                       c.before + " to " + c.after);
    if (dialogs && !r.dialogs.empty())
        what.push_back("made the dialog \"" + r.dialogs[0].title + "\"");
    return what;
}

bool needs(const Server &s, std::string_view service)
{
    return std::find(s.services.begin(), s.services.end(), service) != s.services.end();
}

}  // namespace sim::validate
