// `layoutsim scene`: a scene as the bench reads it, to check a scene file or
// to start a new one from the demo scene.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

#include "cli.h"
#include "layoutsim/report.h"
#include "layoutsim/scene_json.h"
#include "layoutsim/text.h"

namespace cli {

namespace {

// Fills by display width, not bytes, so names with multi-byte or wide characters still line up. At
// least two spaces follow the text: "cube" in a column of 6 gets 6 - 4 + 2 = 4. The min stops the
// unsigned subtraction from wrapping when the text is wider than its column.
std::string pad(const std::string &text, std::size_t width)
{
    return text + std::string(width - std::min(width, sim::displayWidth(text)) + 2, ' ');
}

// The table's cells for one item: made once to size the columns and once
// to print, so that a scene of millions of items is never held as text.
std::vector<std::string> rowOf(const sim::FlatScene &s, std::size_t i)
{
    // Indexed by the item's kind; a kind above 3 falls back to entry 0 and shows as "?".
    static constexpr const char *kKinds[] = {"?", "object", "light", "camera"};
    const sim::ItemState &state = s.state.items[i];
    const sim::ItemChannels &channels = s.state.channelsOf(i);
    // The controller values are joined without a separator, so nine values of one digit each read
    // as one word such as 111000000.
    std::string ctl;
    for (int c : channels.controllers)
        ctl += std::to_string(c);
    // No file at all prints as "(none)", which keeps it apart from a file name that is present but
    // empty.
    std::optional<std::string> file = s.fileName(i);
    // The order and number of the cells must match the heading in printScene: widths are kept by
    // column index and sized from the heading, so an extra cell here would write past them.
    return {sim::displayText(s.name(i)).text,
            kKinds[s.kind(i) <= 3 ? s.kind(i) : 0],
            sim::hexId(s.id(i)),
            state.active() ? "yes" : "no",
            state.locked() ? "yes" : "no",
            std::to_string(state.visibility),
            std::to_string(channels.axisLocks[0]) + "/" + std::to_string(channels.axisLocks[1]) + "/" +
                std::to_string(channels.axisLocks[2]),
            ctl,
            std::to_string(s.lightType(i)),
            std::to_string(s.points(i)),
            std::to_string(state.displayLevel) + "/" + std::to_string(state.renderLevel),
            file ? sim::displayText(*file).text : "(none)"};
}

// Walks the items twice, first to find the column widths and then to print. Text gathers in one
// buffer that is written out whenever it reaches 64 KiB, which bounds the memory the table's text
// takes.
void printScene(const sim::FlatSceneFile &file, const std::string &name)
{
    const sim::FlatScene &s = file.scene;
    const sim::HostProfile &h = file.profile;
    std::string out;
    auto flush = [&] {
        std::cout << out;
        out.clear();
    };
    // Names and texts from the file as the reports show them: no control
    // character reaches the terminal.
    out += "Scene: " + sim::displayText(name).text + "\n";
    if (!file.description.empty())
        out += sim::displayText(file.description).text + "\n";
    out += "Host: major " + std::to_string(h.major) + ", build " + std::to_string(h.build);
    if (h.liveSelection)
        out += ", live selection list";
    for (const auto &w : h.withheld)
        out += ", without \"" + w + "\"";
    if (h.panelCreateFails)
        out += ", panel create fails";
    // A negative index means that no addControl call is set to fail; 0 is a real index and is
    // reported.
    if (h.failAddControlAt >= 0)
        out += ", addControl " + std::to_string(h.failAddControlAt) + " fails";
    out += "\n";
    const std::vector<std::string> heading = {"item",        "kind",        "id",    "active", "locked",     "vis",
                                              "locks p/r/s", "controllers", "light", "points", "levels d/r", "file"};
    std::vector<std::size_t> width(heading.size(), 0);
    auto measure = [&](const std::vector<std::string> &row) {
        for (std::size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], sim::displayWidth(row[c]));
    };
    // The heading is measured too, so a column is never narrower than its title, even in a scene
    // without items.
    measure(heading);
    for (std::size_t i = 0; i < s.size(); ++i)
        measure(rowOf(s, i));
    auto print = [&](const std::vector<std::string> &row) {
        out += "  ";
        // The last cell is left unpadded, so rows do not end in filler spaces.
        for (std::size_t c = 0; c < row.size(); ++c)
            out += c + 1 < row.size() ? pad(row[c], width[c]) : row[c];
        out += "\n";
        if (out.size() >= (1u << 16))
            flush();
    };
    out += "\n";
    print(heading);
    // Builds each row again; the scene must not change between the two passes, or the widths no
    // longer fit.
    for (std::size_t i = 0; i < s.size(); ++i)
        print(rowOf(s, i));
    out += "\nSelection (most recently selected first): ";
    for (std::size_t k = 0; k < s.state.selection.size(); ++k) {
        // The separator goes before each entry but the first. The selection can be as long as the
        // scene, so this loop flushes at the same limit as the table.
        out += (k ? ", " : "") + sim::displayText(s.nameOrUnknown(s.state.selection[k])).text;
        if (out.size() >= (1u << 16))
            flush();
    }
    out += s.state.selection.empty() ? "none\n" : "\n";
    // The remainder keeps a tool number from 3 up inside the names: 4 shows the name at index 1.
    out += "Edit mode " + s.state.editMode + ", active tool " +
           sim::kToolNames[static_cast<std::size_t>(s.state.activeTool % 3)] + ", first viewport's display level " +
           std::to_string(s.state.viewportLevel) + "\n";
    flush();
}

}  // namespace

// Only registers the command; the work happens in the callback while the command line is parsed.
// The caller's result must outlive that parse, and stays as it was when the scene is printed.
void addSceneCommand(CLI::App &app, int &result)
{
    struct Options {
        std::string scene;
        bool json = false;
    };
    // Shared, because the parser writes into these fields after this function has returned; the
    // callback's copy of the pointer keeps them alive.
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
        // Tells an empty name that was given from an option left out. Without this test, --scene
        // "" would quietly show the demo scene.
        if (scene->count() && o->scene.empty()) {
            error("scene: --scene needs a file name (without --scene: the built-in demo scene)");
            result = kExitUsage;
            return;
        }
        sim::FlatSceneFile file;
        std::string name = "the built-in demo scene";
        if (o->scene.empty()) {
            // The demo fills in only the scene and the description; the host profile keeps its
            // default values.
            file.scene = sim::FlatScene::from(sim::demoScene());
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
            sim::writeSceneFile(std::cout, file);
        else
            printScene(file, name);
    });
}

}  // namespace cli
