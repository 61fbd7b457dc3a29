// The subcommands of layoutsim. Each registers itself on the app and, when
// it runs, stores its exit code in `result`.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "layoutsim/module_loader.h"
#include "layoutsim/output_file.h"

namespace cli {

// Exit codes, the same for every subcommand (docs/cli.md lists them).
inline constexpr int kExitOk = 0;
inline constexpr int kExitCheckFailed = 1;  // a check failed: host violations, no dialog to draw
inline constexpr int kExitUsage = 2;        // bad command line, or an output file cannot be written
inline constexpr int kExitModule = 3;       // the module does not load
inline constexpr int kExitServer = 4;       // no server of that name
inline constexpr int kExitScene = 5;        // bad scene file
inline constexpr int kExitScript = 6;       // bad dialog script, or it names a control that is not there
inline constexpr int kExitCrashed = 7;      // the module crashed: a signal, or an exception under Windows
inline constexpr int kExitAborted = 8;      // the module aborted (abort())
inline constexpr int kExitEnded = 9;        // the module ended the process itself (exit() in a call)
inline constexpr int kExitHung = 10;        // a call into the module did not return within --timeout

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

// Where error lines go: standard error, or in the sandbox's child to the
// parent, which prints them after the report.
void setErrorSink(std::function<void(const std::string &what)> sink);

// ---- calls into the module, and their time limit (watchdog.cpp) ----

inline constexpr double kDefaultTimeout = 60;

// `--timeout SECONDS` on a command that calls the module.
void addTimeoutOption(CLI::App *command, double &seconds);

// Told when layoutsim calls into the module and when the call returns:
// the watchdog in-process, the parent from the sandbox's child.
class ModuleCalls {
public:
    virtual ~ModuleCalls() = default;
    // `what` is called: "the activation of Items_Active", "the load hook of FILE".
    virtual void calling(const std::string &what) = 0;
    virtual void returned() = 0;
};

// Ends layoutsim when the module does not return in time, for a module run
// in-process: a call that hangs would otherwise hang layoutsim too. The
// module runs on the calling thread; the watchdog waits on a thread of its
// own, started before the module is opened.
class Watchdog : public ModuleCalls {
public:
    explicit Watchdog(double seconds);
    ~Watchdog() override;
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // If the call has not returned within the limit, layoutsim prints so
    // and ends with kExitHung.
    void calling(const std::string &what) override;
    void returned() override;

    struct State;  // watchdog.cpp's

private:
    std::unique_ptr<State> state_;
};

// The module loaded, each part of its own code named to `calls`; null, with
// the error printed, when it does not load. Unloaded likewise, since that
// calls the module's shutdown.
std::unique_ptr<sim::LoadedModule> loadModule(const std::string &path, ModuleCalls &calls);
void unloadModule(std::unique_ptr<sim::LoadedModule> &module, ModuleCalls &calls);

// ---- the module in a child process (sandbox.cpp) ----

// How a command that calls the module runs.
struct ModuleCommand {
    bool inProcess = false;  // --in-process: in layoutsim itself
    bool json = false;       // the report is one document: all of it or nothing
    double timeout = kDefaultTimeout;
};

// Runs `body`, which writes the report to the stream it is given and names
// its calls into the module to `calls`, and returns the exit code. By
// default `body` runs in a child process, this command line run again:
// the parent owns the report (copied out once the child has ended), the
// exit code and the time limit, and says in one line how a child that did
// not end by itself ended. What the module prints goes to standard error,
// each line marked as the module's.
int runModuleCommand(const ModuleCommand &command,
                     const std::function<int(std::ostream &report, ModuleCalls &calls)> &body);

// `--in-process` on a command that calls the module.
void addInProcessOption(CLI::App *command, bool &inProcess);

// ---- output ----

// Writes `text` to the file whole; on failure reports it and returns false.
bool writeFile(const std::string &path, const std::string &text);
// Whether a file can be written there, checked before a long run; reports
// it when not.
bool checkOutput(const std::string &path);
// Standard output as layoutsim writes it, keeping its first error.
sim::DescriptorBuffer &standardOutput();
// Flushes standard output: `code`, or kExitUsage with a line naming the
// cause when what was written did not all get out.
int finishOutput(int code);

}  // namespace cli
