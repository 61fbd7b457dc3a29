// First cut of `list` and `run`.
#include <iostream>

#include "cli.h"
#include "layoutsim/host.h"

namespace cli {

namespace {
// CLI11 keeps references to these variables and fills them in while parsing, after the add
// functions have returned, so they need to outlive those calls. Both subcommands bind --module to
// the same g_module, which keeps the default path unless the option is given.
std::string g_module = sim::defaultModulePath();
std::string g_server, g_input;
sim::HostProfile g_profile;
} // namespace

void addListCommand(CLI::App &app, int &result)
{
    auto *list = app.add_subcommand("list", "List the module's servers in table order");
    list->add_option("--module", g_module, "Module file");
    // Runs during parsing, not here, so the caller's result must still be alive then.
    list->callback([&result] {
        std::string error;
        auto module = sim::LoadedModule::load(g_module, error);
        if (!module) {
            std::cerr << "layoutsim: " << error << "\n";
            result = kExitModule;
            return;
        }
        for (const auto &s : module->servers())
            std::cout << s.name << "  (" << s.className << ")\n";
    });
}

void addRunCommand(CLI::App &app, int &result)
{
    auto *run = app.add_subcommand("run", "Run one server on the demo scene");
    run->add_option("server", g_server, "Server name")->required();
    run->add_option("--module", g_module, "Module file");
    run->add_option("--major", g_profile.major, "Host major version");
    run->add_option("--build", g_profile.build, "Host build number");
    run->add_option("--without", g_profile.withheld, "Withhold a service (repeatable)");
    run->add_option("--input", g_input, "Dialog script");
    run->callback([&result] {
        sim::Script script;
        std::string error;
        // The script is parsed before runOnce gets the module path, so a malformed one ends with
        // kExitScript and no server runs.
        if (!sim::Script::parse(g_input, script, error)) {
            std::cerr << "layoutsim: --input: " << error << "\n";
            result = kExitScript;
            return;
        }
        sim::RunResult r = sim::runOnce(g_module, g_server, sim::demoScene(), g_profile, script);
        if (!r.loaded || !r.found) {
            std::cerr << "layoutsim: " << r.error << "\n";
            // The order matters: with loaded false the module is at fault whatever found says;
            // loaded true with found false means the server name was not matched, giving
            // kExitServer.
            result = r.loaded ? kExitServer : kExitModule;
            return;
        }
        // From here on result keeps the caller's value: the server's return value and the
        // violations are printed, not turned into an exit code.
        std::cout << g_server << " returned " << r.result << "\n\nTranscript:\n";
        for (const auto &c : r.transcript)
            std::cout << "  " << c.text << (c.accepted ? "" : "   [rejected]") << "\n";
        std::cout << "\nChanges:\n";
        // A change with an empty item is shown under "(scene)".
        for (const auto &c : r.changes())
            std::cout << "  " << (c.item.empty() ? "(scene)" : c.item) << "  " << c.property << ": " << c.before
                      << " -> " << c.after << "\n";
        std::cout << "\nSelection " << (r.selectionRestored() ? "restored" : "NOT restored") << "\n";
        for (const auto &v : r.violations)
            std::cout << "violation: " << v << "\n";
    });
}

} // namespace cli
