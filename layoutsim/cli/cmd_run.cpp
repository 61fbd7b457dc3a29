// `layoutsim run` and `layoutsim show`: activations of servers on a scene in
// one load of the module, reported as text or JSON, with pictures of their
// dialogs.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli.h"
#include "layoutsim/catalogue.h"
#include "layoutsim/check.h"
#include "layoutsim/host.h"
#include "layoutsim/report.h"
#include "layoutsim/scene_json.h"
#include "layoutsim/svg.h"

namespace cli {

namespace {

struct RunOptions {
    std::vector<std::string> servers;
    std::string module = sim::defaultModulePath();
    std::string scene;
    unsigned major = 0, build = 0;
    CLI::Option *sceneOption = nullptr, *majorOption = nullptr, *buildOption = nullptr;
    std::vector<std::string> without;
    bool liveSelection = false;
    std::vector<std::string> inputs, inputFiles;  // one script a server, in order
    bool json = false;
    bool full = false;  // every row of the text report
    std::string transcript, svg;
    CLI::Option *transcriptOption = nullptr, *svgOption = nullptr;
    double timeout = kDefaultTimeout;
    bool inProcess = false;
};

constexpr const char *kScriptHelp =
    "Dialog script (--input): steps separated by ';', ',' or new lines:\n"
    "  key C | key #N | key enter | key esc   press a key: a character, a code, a name\n"
    "  click LABEL | click @N                 press a button or flip a bool button\n"
    "  pick LABEL V | pick @N V               choose entry V (from 0) of a choice\n"
    "  confirm (or ok) | cancel               end the dialog: open returns 1 or 0\n"
    "Labels match with blanks trimmed; quote them (\"  Scale\") to match exactly. @N is the control's\n"
    "index in the order the module added it (the report's dialog table lists them). A script that runs\n"
    "out cancels the dialog. Steps after confirm or cancel are an error; steps a run does not play (the\n"
    "dialog closed before them, or none opened) get a warning.";

void addRunOptions(CLI::App *cmd, RunOptions &o)
{
    cmd->add_option("--module", o.module, "Module file to load (default: the one built next to layoutsim)")
        ->capture_default_str()
        ->type_name("FILE");
    o.sceneOption =
        cmd->add_option("--scene", o.scene, "Scene file (JSON, see docs/cli.md); default: the built-in demo scene")
            ->type_name("FILE");
    o.majorOption = cmd->add_option("--major", o.major, "Host major version, 0-15 (default 9, or the scene file's)")
                        ->transform(wholeNumber(0, 15))
                        ->type_name("N");
    o.buildOption = cmd->add_option("--build", o.build, "Host build number, 0-4095 (default 1600, or the scene file's)")
                        ->transform(wholeNumber(0, 4095))
                        ->type_name("N");
    std::vector<std::string> services(sim::kServiceNames.begin(), sim::kServiceNames.end());
    cmd->add_option("--without", o.without, "Withhold a host service: its lookup gives null (repeatable)")
        ->check(CLI::IsMember(services))
        ->type_name("SERVICE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_flag("--live-selection", o.liveSelection,
                  "The selected-items list follows the module's own selection commands, as on old hosts");
    auto *input = cmd->add_option("--input", o.inputs, "Dialog script: what the user does while the dialog is open")
                      ->type_name("SCRIPT")
                      ->expected(1)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_option("--input-file", o.inputFiles, "Read the dialog script from a file")
        ->excludes(input)
        ->type_name("FILE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_flag("--json", o.json, "Print the report as one JSON document");
    cmd->add_flag("--full", o.full,
                  "Print every row of the text report (a long run shows the first rows of each table and the counts)");
    o.transcriptOption = cmd->add_option("--transcript", o.transcript,
                                         "Also write the commands the module sent to FILE, one a line; - for "
                                         "standard output, in place of the report")
                             ->type_name("FILE");
    addTimeoutOption(cmd, o.timeout);
    addInProcessOption(cmd, o.inProcess);
}

// A dialog script as given, parsed.
struct GivenScript {
    sim::Script script;
    std::string source;  // "--input" or the file's name, as errors name it
    std::string shown;   // its steps, as the report shows them
};

// A step of a script as an error line quotes it: "step 2 'click Position'".
std::string stepText(const sim::Script &script, std::size_t index)
{
    return "step " + std::to_string(index + 1) + " '" +
           sim::shortened(sim::displayText(script.steps[index].text).text, sim::kQuoteMax) + "'";
}

// Reads and parses one script; on failure reports it, naming the source.
bool parseScript(const std::string &text, const std::string &source, GivenScript &out)
{
    out.source = source;
    std::string why;
    if (!sim::Script::parse(text, out.script, why)) {
        error(source + ": " + why);
        return false;
    }
    // Nothing after the step that ends the dialog is ever played.
    const auto &steps = out.script.steps;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i)
        if (steps[i].kind == sim::ScriptStep::Kind::Confirm || steps[i].kind == sim::ScriptStep::Kind::Cancel) {
            error(source + ": " + stepText(out.script, i + 1) + " comes after " + stepText(out.script, i) +
                  ", which ends the dialog");
            return false;
        }
    for (std::size_t i = 0; i < steps.size(); ++i)
        out.shown += (i ? "; " : "") + sim::shortened(steps[i].text, sim::kQuoteMax);
    return true;
}

// The scripts of --input or --input-file, one a server.
bool readScripts(const RunOptions &o, std::vector<GivenScript> &out)
{
    for (const auto &text : o.inputs) {
        out.emplace_back();
        if (!parseScript(text, "--input", out.back()))
            return false;
    }
    for (const auto &path : o.inputFiles) {
        std::string text, why;
        if (!sim::readScriptFile(path, text, why)) {
            error(why);
            return false;
        }
        out.emplace_back();
        if (!parseScript(text, path, out.back()))
            return false;
    }
    return true;
}

// The picture file name that `show` uses when --svg is not given.
std::string defaultSvgName(const std::string &server)
{
    std::string name;
    for (char c : server)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
    return name + ".svg";
}

// Options that cannot go together, found before anything runs; 0 when fine.
int checkCombination(const RunOptions &o, bool showMode)
{
    const std::string command = showMode ? "show" : "run";
    auto usage = [&](const std::string &why) {
        error(command + ": " + why + "; `layoutsim " + command + " --help` lists its options");
        return kExitUsage;
    };
    if (o.sceneOption->count() && o.scene.empty())
        return usage("--scene needs a file name (without --scene: the built-in demo scene)");
    if (showMode && o.servers.size() > 1)
        return usage("show draws the dialog of one SERVER (run takes several, one after the other)");
    std::size_t scripts = o.inputs.size() + o.inputFiles.size();
    if (scripts > o.servers.size())
        return usage(std::to_string(scripts) + " scripts for " + std::to_string(o.servers.size()) +
                     (o.servers.size() == 1 ? " server" : " servers") + " (one script a server, in order)");
    if (o.svgOption->count() && o.svg.empty())
        return usage("--svg needs a file name (or - for standard output)");
    if (o.transcriptOption->count() && o.transcript.empty())
        return usage("--transcript needs a file name (or - for standard output)");
    if (o.svg == "-" && o.json)
        return usage("--svg - and --json would both write to standard output");
    if (o.transcript == "-" && (o.json || o.svg == "-"))
        return usage(std::string("--transcript - and ") + (o.json ? "--json" : "--svg -") +
                     " would both write to standard output");
    if (showMode && o.json && o.svg.empty())
        return usage("with --json, name the picture file with --svg FILE (or --svg - for standard output)");
    return kExitOk;
}

// The first thing that went wrong decides the exit code and the one error
// line, printed after the reports; without one, the first warning is.
struct Failure {
    int code = kExitOk;
    std::string line, warning;
    void set(int c, const std::string &l)
    {
        if (code == kExitOk) {
            code = c;
            line = l;
        }
    }
    void warn(const std::string &w)
    {
        if (warning.empty())
            warning = w;
    }
};

// The dialog a script played in: the last one that opened.
const sim::DialogRecord *openedDialog(const sim::FlatRun &run)
{
    for (auto d = run.dialogs.rbegin(); d != run.dialogs.rend(); ++d)
        if (d->opened)
            return &*d;
    return nullptr;
}

// A script step named a control the dialog does not have: the report and
// the error line name the step by its number, the line also the controls.
void scriptStopped(const GivenScript &given, sim::FlatRun &run, Failure &failure)
{
    const sim::DialogRecord *d = openedDialog(run);
    std::string why = run.scriptError;
    if (d && d->stepsTaken > 0 && d->stepsTaken <= given.script.steps.size()) {
        const std::string &text = given.script.steps[d->stepsTaken - 1].text;
        std::string echoed = "'" + text + "': ";
        if (why.rfind(echoed, 0) == 0)
            why = stepText(given.script, d->stepsTaken - 1) + ": " + why.substr(echoed.size());
    }
    run.scriptError = why;
    std::string controls;
    if (d)
        for (const auto &c : d->controls)
            controls += (controls.empty() ? "" : ", ") + ("@" + std::to_string(c.index) + " ") +
                        (c.label ? "\"" + sim::displayText(*c.label).text + "\"" : "(" + c.type + ")");
    failure.set(kExitScript, given.source + ": " + sim::displayText(why).text +
                                 (controls.empty() ? "" : " (its controls: " + controls + ")"));
}

// Steps the run never played: the dialog closed before them, or none opened.
// The run itself went as the module meant, so this is a warning: a script
// for a dialog that a scene does not bring up still runs the server.
void scriptUnplayed(const GivenScript &given, const std::string &server, const sim::FlatRun &run, bool pictureAsked,
                    Failure &failure)
{
    const auto &steps = given.script.steps;
    if (steps.empty())
        return;
    const sim::DialogRecord *d = openedDialog(run);
    if (!d) {
        if (pictureAsked)
            return;  // the picture's error says that no dialog opened
        const sim::Server *known = sim::findServer(server);
        failure.warn(given.source + ": the script was not played: " + server +
                     (known && known->dialog == sim::Dialog::None
                          ? " has no dialog"
                          : " opened no dialog (result " + std::to_string(run.result) + ", " +
                                sim::resultName(run.result) + ")"));
        return;
    }
    if (d->stepsTaken >= steps.size())
        return;
    failure.warn(given.source + ": " + stepText(given.script, d->stepsTaken) + " was not played: " +
                 (d->stepsTaken == 0 ? std::string("the dialog closed as it opened")
                                     : "the dialog closed at " + stepText(given.script, d->stepsTaken - 1)));
}

// The report of one run, streamed; `before` is the scene the run started on.
void printReport(std::ostream &out, const sim::RunContext &context, const sim::FlatScene &before,
                 const sim::FlatRun &run, const sim::ChangeList &changes, const RunOptions &o, bool first)
{
    out << (first ? "" : o.json ? ",\n" : "\n");
    if (o.json)
        sim::writeJsonReport(out, context, before, run, changes);
    else
        sim::writeTextReport(out, context, before, run, changes,
                             o.full ? sim::ReportLength::Full : sim::ReportLength::Screen);
}

// Whether the scene ended as the server promises, into the report's
// context. A server the bench does not know has no postcondition here; on
// a host whose list follows the module's own "SelectItem", only a server
// that walks a copy of the list promises anything (validate holds no other
// server to such a host either).
void checkRun(const std::string &server, const sim::HostProfile &profile, const sim::FlatScene &before,
              const sim::FlatRun &run, const sim::ChangeList &changes, sim::RunContext &context)
{
    const sim::Server *known = sim::findServer(server);
    if (!known)
        context.unchecked = "the bench knows no postcondition for " + server;
    else if (profile.liveSelection && !sim::copiesList(*known, sim::majorSeen(profile)))
        context.unchecked = server + " walks the host's selection list, which follows the module's own selection "
                                     "commands on this host; it promises its result only where the list stays";
    else
        context.failures = sim::checkPostcondition(server, profile, before, run, changes);
}

// The dialog part of the report, for `show`.
void printDialogSummary(std::ostream &out, const sim::RunContext &context, const sim::FlatScene &before,
                        const sim::FlatRun &run, const std::string &svg)
{
    std::ostringstream text;
    sim::writeTextReport(text, context, before, run);
    std::string report = text.str();
    std::size_t dialog = report.find("\nDialog ");
    out << "Result: " << run.result << " (" << sim::resultName(run.result) << "), " << run.commands.size()
        << (run.commands.size() == 1 ? " command" : " commands")
        << " sent; `layoutsim run` with the same options gives the whole report\n"
        << (dialog == std::string::npos ? "" : report.substr(dialog)) << "\nPicture: " << svg
        << " (as opened, left; after the script, right)\n";
}

// What a command of `run` or `show` is, worked out before the module loads.
struct Plan {
    bool showMode = false;  // one server, the dialog part of the report only, a picture wanted
    std::vector<GivenScript> scripts;
    sim::FlatSceneFile file;
    std::string sceneName = "the built-in demo scene";
    sim::HostProfile profile;
    std::string svg;  // the picture's file, "-" for standard output, empty for none
};

// Step 1: the options, the output paths, the scripts and the scene, all
// checked before the module is loaded; 0 when all is well.
int preparePlan(const RunOptions &o, Plan &plan)
{
    if (int code = checkCombination(o, plan.showMode))
        return code;
    plan.svg = o.svg.empty() && plan.showMode ? defaultSvgName(o.servers.front()) : o.svg;
    // A run on a large scene can take long: a file it cannot write is
    // said at once, not at the end.
    for (const std::string *path : {&o.transcript, static_cast<const std::string *>(&plan.svg)})
        if (!path->empty() && *path != "-" && !checkOutput(*path))
            return kExitUsage;
    if (!readScripts(o, plan.scripts))
        return kExitScript;
    if (!o.scene.empty()) {
        std::string why;
        if (!sim::loadSceneFile(o.scene, plan.file, why)) {
            error(why);
            return kExitScene;
        }
        plan.sceneName = o.scene;
    } else {
        plan.file.scene = sim::FlatScene::from(sim::demoScene());
    }
    plan.profile = plan.file.profile;
    if (o.majorOption->count())
        plan.profile.major = o.major;
    if (o.buildOption->count())
        plan.profile.build = o.build;
    plan.profile.withheld.insert(o.without.begin(), o.without.end());
    plan.profile.liveSelection = plan.profile.liveSelection || o.liveSelection;
    return kExitOk;
}

// Step 2: every server named is in the module, checked before the first runs.
int checkServers(const RunOptions &o, const sim::LoadedModule &module)
{
    std::vector<std::string> names;
    for (const auto &s : module.servers())
        names.push_back(s.name);
    for (const auto &server : o.servers)
        if (!module.find(server)) {
            std::string meant = nearest(server, names, 3);
            error("no server named '" + sim::shortened(sim::displayText(server).text, sim::kQuoteMax) + "' in " +
                  sim::platformPath(o.module) + (meant.empty() ? "" : " (did you mean " + meant + "?)") +
                  "; `layoutsim list` shows them all");
            return kExitServer;
        }
    return kExitOk;
}

// What the runs left for the outputs after them.
struct Runs {
    Failure failure;
    std::ostringstream transcript;
    std::string violation;           // the first host violation, as the error line says it
    std::string broken;              // the first broken promise, likewise
    sim::RunContext context;         // the last run's
    sim::RunContext pictureContext;  // the last dialog's
    sim::FlatRun pictureRun;
    const GivenScript *pictureScript = nullptr;
    int lastResult = 0;
};

// Step 3: the activations, one after the other on the scene as the one
// before left it, each reported as it ends.
void runEach(std::ostream &out, const RunOptions &o, Plan &plan, const sim::LoadedModule &module, ModuleCalls &calls,
             Runs &runs)
{
    const bool pictureAsked = !plan.svg.empty();
    const bool reports = !plan.showMode && plan.svg != "-" && o.transcript != "-";
    const bool array = o.json && o.servers.size() > 1;
    if (array)
        out << "[\n";
    // Each run starts on the state the one before left; the scene's fixed
    // part is shared by all of them.
    sim::FlatScene &scene = plan.file.scene;
    sim::HostProfile quiet = plan.profile;
    quiet.recordCalls = false;  // no report shows the host call log
    const sim::Script none;
    for (std::size_t i = 0; i < o.servers.size(); ++i) {
        const std::string &server = o.servers[i];
        const GivenScript *given = i < plan.scripts.size() ? &plan.scripts[i] : nullptr;
        calls.calling("the activation of " + server);
        sim::FlatRun run = sim::Session(module).run(server, scene, quiet, given ? given->script : none);
        calls.returned();
        if (given && !run.scriptError.empty())
            scriptStopped(*given, run, runs.failure);
        else if (given)
            scriptUnplayed(*given, server, run, pictureAsked, runs.failure);
        runs.context = {server,
                        o.module,
                        i == 0 ? plan.sceneName : plan.sceneName + ", as " + runs.context.server + " left it",
                        plan.profile,
                        given ? given->shown : "",
                        std::nullopt,
                        ""};
        const sim::ChangeList changes(scene, run.after);
        checkRun(server, plan.profile, scene, run, changes, runs.context);
        if (runs.broken.empty() && runs.context.failures && !runs.context.failures->empty())
            runs.broken = std::to_string(runs.context.failures->size()) + " postcondition failure(s) in " + server +
                          ", the first: " + sim::displayText(runs.context.failures->front()).text;
        if (reports || o.json) {
            printReport(out, runs.context, scene, run, changes, o, i == 0);
            out.flush();  // a report is out whole before the next activation
        }
        if (!o.transcript.empty())  // made only when asked for: 5 % of a large run
            sim::writeTranscript(runs.transcript, run);
        if (runs.violation.empty() && !run.violations.empty())
            runs.violation = std::to_string(run.violations.size()) + " host violation(s) in " + server +
                             ", the first: " + sim::displayText(run.violations.front()).text;
        if (i + 1 < o.servers.size())
            scene.state = run.after;
        runs.lastResult = run.result;
        if (openedDialog(run)) {
            runs.pictureContext = runs.context;
            runs.pictureScript = given;
            runs.pictureRun = std::move(run);
        }
        if (runs.failure.code != kExitOk)
            break;  // a script went wrong: what follows would not run as meant
    }
    if (array)
        out << "\n]";
    if (o.json)
        out << "\n";
}

// Step 4: the transcript, the picture and, for `show`, the dialog summary.
void writeOutputs(std::ostream &out, const RunOptions &o, const Plan &plan, Runs &runs)
{
    if (o.transcript == "-")
        out << runs.transcript.str();
    else if (!o.transcript.empty() && !writeFile(o.transcript, runs.transcript.str()))
        runs.failure.set(kExitUsage, "");
    const bool drawn = !plan.svg.empty() && !runs.pictureRun.dialogs.empty();
    if (!plan.svg.empty() && !drawn) {
        runs.failure.set(kExitCheckFailed,
                         (o.servers.size() > 1
                              ? "none of the " + std::to_string(o.servers.size()) + " servers opened a dialog"
                              : runs.context.server + " opened no dialog on " + plan.sceneName + " (result " +
                                    std::to_string(runs.lastResult) + ", " + sim::resultName(runs.lastResult) + ")") +
                             "; no picture written");
        return;
    }
    if (!drawn)
        return;
    const auto &p = runs.pictureContext;
    const sim::Script none;
    std::string caption =
        sim::dialogCaption(p.server, p.sceneName, plan.profile.major, plan.profile.build,
                           runs.pictureScript ? runs.pictureScript->script : none, *openedDialog(runs.pictureRun));
    std::string text = sim::dialogSvg(runs.pictureRun.dialogs, caption);
    if (plan.svg == "-")
        out << text;
    else if (!writeFile(plan.svg, text))
        runs.failure.set(kExitUsage, "");
    else if (plan.showMode && !o.json && o.transcript != "-")
        printDialogSummary(out, runs.pictureContext, plan.file.scene, runs.pictureRun, plan.svg);
}

// Step 5: the exit code, and its one line after the reports.
int finishRuns(std::ostream &out, Runs &runs)
{
    Failure &failure = runs.failure;
    if (failure.code == kExitOk && !runs.violation.empty())
        failure.set(kExitCheckFailed, runs.violation);
    if (failure.code == kExitOk && !runs.broken.empty())
        failure.set(kExitCheckFailed, runs.broken);
    out.flush();
    if (!failure.line.empty())
        error(failure.line);
    else if (failure.code == kExitOk && !failure.warning.empty())
        error("warning: " + failure.warning);
    return failure.code;
}

// One or more activations as the options say, in one load of the module,
// each on the scene as the one before left it. `showMode`: one server,
// print the dialog part of the report only, and a picture is wanted.
int runServers(std::ostream &out, ModuleCalls &calls, const RunOptions &o, bool showMode)
{
    Plan plan;
    plan.showMode = showMode;
    if (int code = preparePlan(o, plan))
        return code;
    auto module = loadModule(o.module, calls);
    if (!module)
        return kExitModule;
    if (int code = checkServers(o, *module))
        return code;
    Runs runs;
    runEach(out, o, plan, *module, calls, runs);
    writeOutputs(out, o, plan, runs);
    int code = finishRuns(out, runs);
    unloadModule(module, calls);
    return code;
}

// The command as its options say: the module in a child process, or
// in-process with --in-process.
int runCommand(const RunOptions &o, bool showMode)
{
    return runModuleCommand({o.inProcess, o.json, o.timeout},
                            [&](std::ostream &out, ModuleCalls &calls) { return runServers(out, calls, o, showMode); });
}

}  // namespace

void addRunCommand(CLI::App &app, int &result)
{
    auto o = std::make_shared<RunOptions>();
    auto *run = app.add_subcommand("run", "Run servers on a scene, one after the other in one load of the module, "
                                          "and report what each did");
    run->add_option("SERVER", o->servers,
                    "Server names, as `layoutsim list` shows them (case matters); several run one after the other")
        ->required();
    addRunOptions(run, *o);
    o->svgOption =
        run->add_option("--svg", o->svg,
                        "Also draw the dialog to FILE (as opened and after the script, side by side); - for standard "
                        "output, in place of the report")
            ->type_name("FILE");
    run->footer(std::string("The report: the activation result, whether the scene ended as the server promises "
                            "(its postcondition; exit code 1 when not), the commands sent (rejected ones marked), the "
                            "scene changes (item, property, before, after), whether the user's selection came back, "
                            "host violations and, for a dialog, its controls at opening and after the script. A long "
                            "run shows the counts and the first rows of each table; --full prints every row, and "
                            "--json and --transcript are always complete.\n\n"
                            "Several servers run in one load of the module, each on the scene as the one before left "
                            "it, so that what the module remembers between activations shows (the subpatch dialog's "
                            "last choice, the controller lists). Each gets its own report; with --json they form one "
                            "array. Scripts go to the servers in order: the first --input (or --input-file) to the "
                            "first server, and so on; a server past the last script gets none. --svg draws the last "
                            "dialog that opened.\n\n") +
                kScriptHelp +
                "\n\nExamples:\n"
                "  layoutsim run Items_Lock --scene examples/demo.json\n"
                "  layoutsim run Axiz_Lock_Pos --major 8 --build 1291\n"
                "  layoutsim run HPB_CtlType --input \"pick @0 2; key 5; confirm\" --json\n"
                "  layoutsim run SubP_DispPanel --input \"click 3; key enter\" --transcript out.txt\n"
                "  layoutsim run SubP_DispPanel SubP_DispPanel --input \"click 3; confirm\" --input cancel");
    run->callback([o, &result] { result = runCommand(*o, false); });
}

void addShowCommand(CLI::App &app, int &result)
{
    auto o = std::make_shared<RunOptions>();
    auto *show = app.add_subcommand("show", "Draw a server's dialog as the module built it, as SVG");
    show->add_option("SERVER", o->servers, "Server name, as `layoutsim list` shows it (case matters)")
        ->required()
        ->expected(1);
    addRunOptions(show, *o);
    o->svgOption =
        show->add_option("--svg", o->svg,
                         "Picture file (default: SERVER.svg in the current folder; needed with --json); - for standard "
                         "output, in place of the dialog record")
            ->type_name("FILE");
    show->footer(std::string("Runs the server as `run` does and writes one SVG file: on the left the dialog as it "
                             "opened, on the right as it stood after the script. Each shows the panel's title and size "
                             "(the size the module set, else the box of its controls), every control at its x and y "
                             "with its label, each choice's entries with the chosen one dark, bool buttons green (on) "
                             "or grey (off). Prints the dialog record; exit 1 when no dialog opened.\n\n") +
                 kScriptHelp +
                 "\n\nExamples:\n"
                 "  layoutsim show AxizLock_Panel --input \"click Position; key 5\" --svg axis.svg\n"
                 "  layoutsim show HPB_CtlType --build 1291 --input \"key 5; confirm\" --svg hpb3.svg\n"
                 "  layoutsim show SubP_DispPanel --input \"click 3\" --svg subp.svg");
    show->callback([o, &result] { result = runCommand(*o, true); });
}

}  // namespace cli
