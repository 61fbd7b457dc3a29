// The subcommands of layoutsim. Each registers itself on the app and, when
// it runs, stores its exit code in `result`.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace cli {

// Exit codes, the same for every subcommand (docs/cli.md lists them).
inline constexpr int kExitOk = 0;
inline constexpr int kExitCheckFailed = 1;   // a check failed: host violations, no dialog to draw
inline constexpr int kExitUsage = 2;         // bad command line, or an output file cannot be written
inline constexpr int kExitModule = 3;        // the module does not load
inline constexpr int kExitServer = 4;        // no server of that name
inline constexpr int kExitScene = 5;         // bad scene file
inline constexpr int kExitScript = 6;        // bad dialog script, or it names a control that is not there

void addListCommand(CLI::App &app, int &result);
void addRunCommand(CLI::App &app, int &result);
void addShowCommand(CLI::App &app, int &result);
void addSceneCommand(CLI::App &app, int &result);
void addValidateCommand(CLI::App &app, int &result);

// One error line on standard error: "layoutsim: what".
void error(const std::string &what);

// Writes `text` to the file; on failure reports it and returns false.
bool writeFile(const std::string &path, const std::string &text);

} // namespace cli
