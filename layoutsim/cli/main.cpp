// layoutsim: the host bench on the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "layoutsim/host.h"

namespace {

int listServers(const std::string &modulePath)
{
    std::string error;
    auto module = sim::LoadedModule::load(modulePath, error);
    if (!module) {
        std::cerr << "layoutsim: " << error << "\n";
        return 3;
    }
    for (const auto &s : module->servers())
        std::cout << s.name << "  (" << s.className << ")\n";
    return 0;
}

int runServer(const std::string &modulePath, const std::string &server, const sim::HostProfile &profile,
              const std::string &input)
{
    sim::Script script;
    std::string error;
    if (!sim::Script::parse(input, script, error)) {
        std::cerr << "layoutsim: --input: " << error << "\n";
        return 6;
    }
    sim::RunResult r = sim::runOnce(modulePath, server, sim::demoScene(), profile, script);
    if (!r.loaded) {
        std::cerr << "layoutsim: " << r.error << "\n";
        return 3;
    }
    if (!r.found) {
        std::cerr << "layoutsim: " << r.error << "\n";
        return 4;
    }
    std::cout << server << " returned " << r.result << "\n\nTranscript:\n";
    for (const auto &c : r.transcript)
        std::cout << "  " << c.text << (c.accepted ? "" : "   [rejected]") << "\n";
    std::cout << "\nChanges:\n";
    for (const auto &c : r.changes())
        std::cout << "  " << (c.item.empty() ? "(scene)" : c.item) << "  " << c.property << ": " << c.before
                  << " -> " << c.after << "\n";
    std::cout << "\nSelection " << (r.selectionRestored() ? "restored" : "NOT restored") << "\n";
    for (const auto &v : r.violations)
        std::cout << "violation: " << v << "\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"layoutsim: a simulated host that loads the plug-in module and runs its servers"};
    app.require_subcommand(1);
    std::string modulePath = sim::defaultModulePath();

    auto *list = app.add_subcommand("list", "List the module's servers in table order");
    list->add_option("--module", modulePath, "Module file");

    auto *run = app.add_subcommand("run", "Run one server on a scene");
    std::string server, input;
    sim::HostProfile profile;
    run->add_option("server", server, "Server name")->required();
    run->add_option("--module", modulePath, "Module file");
    run->add_option("--major", profile.major, "Host major version");
    run->add_option("--build", profile.build, "Host build number");
    run->add_option("--without", profile.withheld, "Withhold a service (repeatable)");
    run->add_option("--input", input, "Dialog script");

    CLI11_PARSE(app, argc, argv);
    if (*list)
        return listServers(modulePath);
    return runServer(modulePath, server, profile, input);
}
