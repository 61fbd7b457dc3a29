// `layoutsim scene`: a scene as the bench reads it, to check a scene file or
// to start a new one from the demo scene.
#include <iostream>
#include <memory>

#include "cli.h"
#include "layoutsim/report.h"
#include "layoutsim/scene_json.h"
#include "layoutsim/text.h"

namespace cli {

namespace {

std::string pad(const std::string &text, std::size_t width)
{
    return text + std::string(width - std::min(width, sim::displayWidth(text)) + 2, ' ');
}

void printScene(const sim::SceneFile &file, const std::string &name)
{
    const sim::Scene &s = file.scene;
    const sim::HostProfile &h = file.profile;
    // Names and texts from the file as the reports show them: no control
    // character reaches the terminal.
    std::cout << "Scene: " << sim::displayText(name).text << "\n";
    if (!file.description.empty())
        std::cout << sim::displayText(file.description).text << "\n";
    std::cout << "Host: major " << h.major << ", build " << h.build;
    if (h.liveSelection)
        std::cout << ", live selection list";
    for (const auto &w : h.withheld)
        std::cout << ", without \"" << w << "\"";
    if (h.panelCreateFails)
        std::cout << ", panel create fails";
    if (h.failAddControlAt >= 0)
        std::cout << ", addControl " << h.failAddControlAt << " fails";
    std::cout << "\n";
    static constexpr const char *kKinds[] = {"?", "object", "light", "camera"};
    std::vector<std::vector<std::string>> rows = {{"item", "kind", "id", "active", "locked", "vis", "locks p/r/s",
                                                   "controllers", "light", "points", "levels d/r", "file"}};
    for (const auto &item : s.items) {
        std::string ctl;
        for (int c : item.controllers)
            ctl += std::to_string(c);
        rows.push_back({sim::displayText(item.name).text, kKinds[item.kind() <= 3 ? item.kind() : 0], sim::hexId(item.id), item.active() ? "yes" : "no",
                        item.locked() ? "yes" : "no", std::to_string(item.visibility),
                        std::to_string(item.axisLocks[0]) + "/" + std::to_string(item.axisLocks[1]) + "/" +
                            std::to_string(item.axisLocks[2]),
                        ctl, std::to_string(item.lightType), std::to_string(item.points),
                        std::to_string(item.displayLevel) + "/" + std::to_string(item.renderLevel),
                        item.fileName ? sim::displayText(*item.fileName).text : "(none)"});
    }
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto &row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], sim::displayWidth(row[i]));
    std::cout << "\n";
    for (const auto &row : rows) {
        std::string line = "  ";
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? pad(row[i], width[i]) : row[i];
        std::cout << line << "\n";
    }
    std::string selection;
    for (const auto &n : s.selectionNames())
        selection += (selection.empty() ? "" : ", ") + sim::displayText(n).text;
    std::cout << "\nSelection (most recently selected first): " << (selection.empty() ? "none" : selection) << "\n";
    std::cout << "Edit mode " << s.editMode << ", active tool " << sim::kToolNames[static_cast<std::size_t>(s.activeTool % 3)]
              << ", first viewport's display level " << s.viewportLevel << "\n";
}

} // namespace

void addSceneCommand(CLI::App &app, int &result)
{
    struct Options {
        std::string scene;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto *cmd = app.add_subcommand("scene", "Print a scene as the bench reads it (the demo scene by default)");
    auto *scene = cmd->add_option("--scene", o->scene, "Scene file to read and check")->type_name("FILE");
    cmd->add_flag("--json", o->json, "Print it as a scene file (a start for a scene of your own)");
    cmd->footer("Columns: controllers are the nine channels X Y Z H P B SX SY SZ; locks are the position, "
                "rotation and scale lock words (bit 0, 1, 2 for the first, second, third axis); levels are the "
                "display and render subpatch levels.\n\nExamples:\n"
                "  layoutsim scene --json > my-scene.json\n"
                "  layoutsim scene --scene my-scene.json");
    cmd->callback([o, scene, &result] {
        if (scene->count() && o->scene.empty()) {
            error("scene: --scene needs a file name (without --scene: the built-in demo scene)");
            result = kExitUsage;
            return;
        }
        sim::SceneFile file;
        std::string name = "the built-in demo scene";
        if (o->scene.empty()) {
            file.scene = sim::demoScene();
            file.description = "The built-in demo scene: objects, lights and a camera in mixed states";
        } else {
            std::string why;
            if (!sim::loadSceneFile(o->scene, file, why)) {
                error(why);
                result = kExitScene;
                return;
            }
            name = o->scene;
        }
        if (o->json)
            std::cout << sim::writeSceneFile(file);
        else
            printScene(file, name);
    });
}

} // namespace cli
