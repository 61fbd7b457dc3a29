// The subcommands of layoutsim. Each registers itself on the app and, when
// it runs, stores its exit code in `result`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "layoutsim/module_loader.h"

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

// One error line on standard error: "layoutsim: what", as sim::errorLine
// makes it (one line of UTF-8, cut short).
void error(const std::string &what);

// ---- the command line (usage.cpp) ----

// Edits from one word to the other; case does not count, a swap of two
// neighbouring letters is one edit.
std::size_t editDistance(const std::string &a, const std::string &b);
// The candidate nearest to `word`, at most `most` edits away, or empty.
std::string nearest(const std::string &word, const std::vector<std::string> &candidates, std::size_t most);
// The line for a command line that CLI11 refused: what is wrong, what was
// probably meant, and which help to read.
std::string usageError(const CLI::App &app, const CLI::Error &e);
// The first word, checked before the parse: a command or an option of
// layoutsim itself. Otherwise prints why not and returns false.
bool checkFirstWord(const CLI::App &app, const std::string &word);
// `layoutsim` with no command: an error line and the short usage, on
// standard error.
void noCommand(const CLI::App &app);
// The words of the command line, as the parse gets them, for the messages
// that need more than CLI11 keeps (what came after "--").
void noteArguments(const std::vector<std::string> &words);

// The value of a number option, checked and made plain for CLI11 before it
// is converted: a whole number in decimal from `least` to `most` (leading
// zeros are decimal too, where CLI11 alone would read "010" as octal and
// take "0x10"), or seconds, a decimal number from `least` to `most` (no NaN,
// no infinity). Anything else is refused with a line that says what is wrong
// with the value.
CLI::Validator wholeNumber(std::uint64_t least, std::uint64_t most);
CLI::Validator secondsNumber(double least, double most);

// ---- the module's time limit (watchdog.cpp) ----

inline constexpr double kDefaultTimeout = 60;

// `--timeout SECONDS` on a command that calls the module.
void addTimeoutOption(CLI::App *command, double &seconds);

// Ends layoutsim when the module does not return in time: a load hook or an
// activation that hangs would otherwise hang layoutsim too. The module runs
// on the calling thread; the watchdog waits on a thread of its own.
class Watchdog {
public:
    explicit Watchdog(double seconds);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // The module is called for `what` ("Items_Active", "the load hook of
    // FILE"): if it has not returned within the limit, layoutsim prints so
    // and ends with `code`.
    void expect(const std::string &what, int code);
    void returned();  // the module returned

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The module loaded under the watchdog; null, with the error printed, when
// it does not load. Unloaded under the watchdog too, since that calls the
// module's shutdown.
std::unique_ptr<sim::LoadedModule> loadModule(const std::string &path, Watchdog &watchdog);
void unloadModule(std::unique_ptr<sim::LoadedModule> &module, Watchdog &watchdog);

// Writes `text` to the file; on failure reports it and returns false.
bool writeFile(const std::string &path, const std::string &text);

} // namespace cli
