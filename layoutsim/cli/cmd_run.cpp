// `layoutsim run` and `layoutsim show`: one activation of one server on a
// scene, reported as text or JSON, with pictures of its dialog.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli.h"
#include "layoutsim/host.h"
#include "layoutsim/report.h"
#include "layoutsim/scene_json.h"
#include "layoutsim/svg.h"

namespace cli {

namespace {

struct RunOptions {
    std::string server;
    std::string module = sim::defaultModulePath();
    std::string scene;
    unsigned major = 0, build = 0;
    CLI::Option *majorOption = nullptr, *buildOption = nullptr;
    std::vector<std::string> without;
    bool liveSelection = false;
    std::string input, inputFile;
    bool json = false;
    std::string transcript, svg;
};

constexpr const char *kScriptHelp =
    "Dialog script (--input): steps separated by ';', ',' or new lines:\n"
    "  key C | key #N | key enter | key esc   press a key: a character, a code, a name\n"
    "  click LABEL | click @N                 press a button or flip a bool button\n"
    "  pick LABEL V | pick @N V               choose entry V (from 0) of a choice\n"
    "  confirm (or ok) | cancel               end the dialog: open returns 1 or 0\n"
    "Labels match with blanks trimmed; quote them (\"  Scale\") to match exactly. @N is the control's\n"
    "index in the order the module added it (the report's dialog table lists them). A script that runs\n"
    "out cancels the dialog.";

void addRunOptions(CLI::App *cmd, RunOptions &o)
{
    cmd->add_option("SERVER", o.server, "Server name, as `layoutsim list` shows it (case matters)")->required();
    cmd->add_option("--module", o.module, "Module file to load (default: the one built next to layoutsim)")
        ->capture_default_str()
        ->type_name("FILE");
    cmd->add_option("--scene", o.scene, "Scene file (JSON, see docs/cli.md); default: the built-in demo scene")
        ->type_name("FILE");
    o.majorOption = cmd->add_option("--major", o.major, "Host major version, 0-15 (default 9, or the scene file's)")
                        ->check(CLI::Range(0u, 15u))
                        ->type_name("N");
    o.buildOption = cmd->add_option("--build", o.build, "Host build number, 0-4095 (default 1600, or the scene file's)")
                        ->check(CLI::Range(0u, 4095u))
                        ->type_name("N");
    std::vector<std::string> services(sim::kServiceNames.begin(), sim::kServiceNames.end());
    cmd->add_option("--without", o.without, "Withhold a host service: its lookup gives null (repeatable)")
        ->check(CLI::IsMember(services))
        ->type_name("SERVICE");
    cmd->add_flag("--live-selection", o.liveSelection,
                  "The selected-items list follows the module's own selection commands, as on old hosts");
    auto *input = cmd->add_option("--input", o.input, "Dialog script: what the user does while the dialog is open")
                      ->type_name("SCRIPT");
    cmd->add_option("--input-file", o.inputFile, "Read the dialog script from a file")->excludes(input)->type_name("FILE");
    cmd->add_flag("--json", o.json, "Print the report as one JSON document");
    cmd->add_option("--transcript", o.transcript, "Also write the commands the module sent to FILE, one a line")
        ->type_name("FILE");
}

// Reads and parses the script; on failure reports it.
bool readScript(const RunOptions &o, sim::Script &script, std::string &shown)
{
    std::string text = o.input;
    std::string source = "--input";
    if (!o.inputFile.empty()) {
        std::ifstream in(o.inputFile, std::ios::binary);
        if (!in) {
            error("cannot read the script file " + o.inputFile);
            return false;
        }
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        source = o.inputFile;
    }
    std::string why;
    if (!sim::Script::parse(text, script, why)) {
        error(source + ": " + sim::displayText(why).text);
        return false;
    }
    for (const auto &step : script.steps)
        shown += (shown.empty() ? "" : "; ") + step.text;
    return true;
}

std::size_t editDistance(const std::string &a, const std::string &b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t up = row[j];
            bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string suggestion(const sim::LoadedModule &module, const std::string &name)
{
    std::string best;
    std::size_t bestDistance = 4;
    for (const auto &s : module.servers()) {
        std::size_t d = editDistance(name, s.name);
        if (d < bestDistance) {
            bestDistance = d;
            best = s.name;
        }
    }
    return best;
}

// The picture file name that `show` uses when --svg is not given.
std::string defaultSvgName(const std::string &server)
{
    std::string name;
    for (char c : server)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
    return name + ".svg";
}

// One activation as the options say. `showMode`: print the dialog part of the
// report only, and a picture is wanted.
int runServer(const RunOptions &o, bool showMode)
{
    sim::Script script;
    std::string scriptShown;
    if (!readScript(o, script, scriptShown))
        return kExitScript;

    sim::FlatSceneFile file;
    std::string sceneName = "the built-in demo scene";
    if (o.scene.empty()) {
        file.scene = sim::FlatScene::from(sim::demoScene());
    } else {
        std::string why;
        if (!sim::loadSceneFile(o.scene, file, why)) {
            error(why);
            return kExitScene;
        }
        sceneName = o.scene;
    }
    sim::HostProfile profile = file.profile;
    if (o.majorOption->count())
        profile.major = o.major;
    if (o.buildOption->count())
        profile.build = o.build;
    profile.withheld.insert(o.without.begin(), o.without.end());
    profile.liveSelection = profile.liveSelection || o.liveSelection;

    std::string why;
    auto module = sim::LoadedModule::load(o.module, why);
    if (!module) {
        error("cannot load the module " + o.module + ": " + why);
        return kExitModule;
    }
    if (!module->find(o.server)) {
        std::string near = suggestion(*module, o.server);
        error("no server named '" + sim::displayText(o.server).text + "' in " + o.module +
              (near.empty() ? "" : " (did you mean " + near + "?)") + "; `layoutsim list` shows them all");
        return kExitServer;
    }
    sim::HostProfile quiet = profile;
    quiet.recordCalls = false;  // no report shows the host call log
    sim::FlatRun run = sim::Session(*module).run(o.server, file.scene, quiet, script);

    sim::RunContext context{o.server, o.module, sceneName, profile, scriptShown};
    if (o.json) {
        sim::writeJsonReport(std::cout, context, file.scene, run);
        std::cout << "\n";
    } else if (!showMode) {
        sim::writeTextReport(std::cout, context, file.scene, run);
    }

    int code = kExitOk;
    if (!o.transcript.empty()) {
        std::ostringstream text;
        sim::writeTranscript(text, run);
        if (!writeFile(o.transcript, text.str()))
            code = kExitUsage;
    }
    std::string svg = o.svg.empty() && showMode ? defaultSvgName(o.server) : o.svg;
    if (!svg.empty()) {
        bool opened = std::any_of(run.dialogs.begin(), run.dialogs.end(), [](const auto &d) { return d.opened; });
        if (!opened) {
            error(o.server + " opened no dialog on " + sceneName + " (result " + std::to_string(run.result) + ", " +
                  sim::resultName(run.result) + "); no picture written");
            code = code == kExitOk ? kExitCheckFailed : code;
        } else {
            std::string caption = o.server + " on " + sceneName + ", host major " + std::to_string(profile.major) +
                                  " build " + std::to_string(profile.build) +
                                  (scriptShown.empty() ? "\nno script: the dialog is cancelled" : "\nscript: " + scriptShown);
            if (!writeFile(svg, sim::dialogSvg(run.dialogs, caption)))
                code = kExitUsage;
            else if (showMode && !o.json) {
                std::ostringstream text;
                sim::writeTextReport(text, context, file.scene, run);
                std::string report = text.str();
                std::size_t dialog = report.find("\nDialog ");
                std::cout << "Result: " << run.result << " (" << sim::resultName(run.result) << "), "
                          << run.commands.size() << (run.commands.size() == 1 ? " command" : " commands")
                          << " sent; `layoutsim run` with the same options gives the whole report\n"
                          << (dialog == std::string::npos ? "" : report.substr(dialog)) << "\nPicture: " << svg
                          << " (as opened, left; after the script, right)\n";
            }
        }
    }
    if (!run.scriptError.empty()) {
        std::string controls;
        if (!run.dialogs.empty())
            for (const auto &c : run.dialogs.back().controls)
                controls += (controls.empty() ? "" : ", ") + ("@" + std::to_string(c.index) + " ") +
                            (c.label ? "\"" + sim::displayText(*c.label).text + "\"" : "(" + c.type + ")");
        error("--input: " + sim::displayText(run.scriptError).text +
              (controls.empty() ? "" : " (its controls: " + controls + ")"));
        return kExitScript;
    }
    if (code == kExitOk && !run.violations.empty()) {
        error(std::to_string(run.violations.size()) + " host violation(s), the first: " + sim::displayText(run.violations.front()).text);
        return kExitCheckFailed;
    }
    return code;
}

} // namespace

void addRunCommand(CLI::App &app, int &result)
{
    auto o = std::make_shared<RunOptions>();
    auto *run = app.add_subcommand("run", "Run one server on a scene and report what it did");
    addRunOptions(run, *o);
    run->add_option("--svg", o->svg, "Also draw the server's dialog to FILE (as opened and after the script, side by side)")
        ->type_name("FILE");
    run->footer(std::string("The report: the activation result, the commands sent (rejected ones marked), the scene "
                            "changes (item, property, before, after), whether the user's selection came back, host "
                            "violations and, for a dialog, its controls at opening and after the script.\n\n") +
                kScriptHelp +
                "\n\nExamples:\n"
                "  layoutsim run Items_Lock --scene examples/demo.json\n"
                "  layoutsim run Axiz_Lock_Pos --major 8 --build 1291\n"
                "  layoutsim run HPB_CtlType --input \"pick @0 2; key 5; confirm\" --json\n"
                "  layoutsim run SubP_DispPanel --input \"click 3; key enter\" --transcript out.txt");
    run->callback([o, &result] { result = runServer(*o, false); });
}

void addShowCommand(CLI::App &app, int &result)
{
    auto o = std::make_shared<RunOptions>();
    auto *show = app.add_subcommand("show", "Draw a server's dialog as the module built it, as SVG");
    addRunOptions(show, *o);
    show->add_option("--svg", o->svg, "Picture file (default: SERVER.svg in the current folder)")->type_name("FILE");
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
    show->callback([o, &result] { result = runServer(*o, true); });
}

} // namespace cli
