// layoutsim: a simulated host that loads the plug-in module and runs its servers.
#include "cli.h"

int main(int argc, char **argv)
{
    CLI::App app{"layoutsim: a simulated host that loads the plug-in module and runs its servers"};
    app.require_subcommand(1);
    int result = cli::kExitOk;
    cli::addListCommand(app, result);
    cli::addRunCommand(app, result);
    cli::addValidateCommand(app, result);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int code = app.exit(e);
        return code == 0 ? 0 : cli::kExitUsage;
    }
    return result;
}
