// The subcommands of layoutsim. Each registers itself on the app and, when
// it runs, stores its exit code in `result`.
#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// Exit codes, the same for every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCheckFailed = 1;   // a check or validation failed
inline constexpr int kExitUsage = 2;         // bad command line
inline constexpr int kExitModule = 3;        // the module does not load
inline constexpr int kExitServer = 4;        // no server of that name
inline constexpr int kExitScene = 5;         // bad scene file
inline constexpr int kExitScript = 6;        // bad dialog script

void addListCommand(CLI::App &app, int &result);
void addRunCommand(CLI::App &app, int &result);
void addValidateCommand(CLI::App &app, int &result);

} // namespace cli
