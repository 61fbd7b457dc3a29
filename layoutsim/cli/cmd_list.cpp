// `layoutsim list`: the module's servers in table order, with what each does.
#include <ostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "layoutsim/catalogue.h"
#include "layoutsim/module_loader.h"
#include "layoutsim/text.h"

namespace cli {

namespace {

// What the bench's catalogue expects of a server, for scripts such as the
// fuzz corpus generator; null for a server the catalogue does not hold.
void catalogueJson(nlohmann::ordered_json &j, const sim::Server *s)
{
    using json = nlohmann::ordered_json;
    if (!s) {
        for (const char *key : {"description", "family", "services", "dialog", "changes", "fromMajor",
                                "copiesListUpToMajor", "buildThresholds"})
            j[key] = nullptr;
        return;
    }
    j["description"] = s->description;
    j["family"] = sim::familyName(s->family);
    j["services"] = json(std::vector<std::string>(s->services.begin(), s->services.end()));
    j["dialog"] = s->dialog == sim::Dialog::None ? json(nullptr) : json(sim::dialogName(s->dialog));
    j["changes"] = json(std::vector<std::string>(s->changes.begin(), s->changes.end()));
    j["fromMajor"] = s->fromMajor;
    j["copiesListUpToMajor"] = s->copiesListUpToMajor == sim::kNever ? json(nullptr) : json(s->copiesListUpToMajor);
    json builds = json::array();
    for (const sim::BuildThreshold &t : sim::buildThresholds(s->family))
        builds.push_back(t.lastBuild);
    j["buildThresholds"] = builds;
}

// The servers in table order, with what the catalogue says each does.
void printList(std::ostream &out, const sim::LoadedModule &module, const std::string &path, bool json)
{
    const auto &servers = module.servers();
    if (json) {
        nlohmann::ordered_json j = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < servers.size(); ++i) {
            nlohmann::ordered_json e = {{"index", i + 1},
                                        {"name", sim::displayText(servers[i].name).text},
                                        {"class", sim::displayText(servers[i].className).text}};
            catalogueJson(e, sim::findServer(servers[i].name));
            j.push_back(std::move(e));
        }
        out << j.dump(2) << "\n";
        return;
    }
    std::size_t nameWidth = 6, classWidth = 5;
    for (const auto &s : servers) {
        nameWidth = std::max(nameWidth, sim::displayWidth(sim::displayText(s.name).text));
        classWidth = std::max(classWidth, sim::displayWidth(sim::displayText(s.className).text));
    }
    auto pad = [](const std::string &text, std::size_t width) {
        return text + std::string(width - std::min(width, sim::displayWidth(text)) + 2, ' ');
    };
    out << servers.size() << " servers in " << path << "\n\n";
    out << " #  " << pad("server", nameWidth) << pad("class", classWidth) << "what it does\n";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const sim::Server *known = sim::findServer(servers[i].name);
        std::string number = std::to_string(i + 1);
        out << std::string(2 - std::min<std::size_t>(2, number.size()), ' ') << number << "  "
            << pad(sim::displayText(servers[i].name).text, nameWidth)
            << pad(sim::displayText(servers[i].className).text, classWidth)
            << (known ? known->description : "(not described in this layoutsim)") << "\n";
    }
}

}  // namespace

void addListCommand(CLI::App &app, int &result)
{
    struct Options {
        std::string module = sim::defaultModulePath();
        bool json = false;
        double timeout = kDefaultTimeout;
        bool inProcess = false;
    };
    auto o = std::make_shared<Options>();
    auto *list = app.add_subcommand("list", "List the module's servers in table order, with what each does");
    list->add_option("--module", o->module, "Module file to load (default: the one built next to layoutsim)")
        ->capture_default_str()
        ->type_name("FILE");
    list->add_flag("--json", o->json, "Print the list as one JSON document");
    addTimeoutOption(list, o->timeout);
    addInProcessOption(list, o->inProcess);
    list->footer("Columns: position in the module's server table, server name (bind this name to a key or menu "
                 "in Layout), server class, what it does. docs/servers.md tells more about each.");
    list->callback([o, &result] {
        result = runModuleCommand({o->inProcess, o->json, o->timeout}, [&](std::ostream &out, ModuleCalls &calls) {
            auto module = loadModule(o->module, calls);
            if (!module)
                return kExitModule;
            printList(out, *module, o->module, o->json);
            unloadModule(module, calls);
            return kExitOk;
        });
    });
}

}  // namespace cli
