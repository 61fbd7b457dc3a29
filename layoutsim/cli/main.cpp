// layoutsim: a simulated host that loads the plug-in module and runs its servers.
#include <iostream>
#include <string>

#include "cli.h"
#include "layoutsim/cleanup.h"
#include "layoutsim/files.h"
#include "layoutsim/output_file.h"
#include "layoutsim/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef VENDRIX_VERSION
#define VENDRIX_VERSION "unknown"
#endif

namespace cli {

namespace {

std::function<void(const std::string &)> &errorSink()
{
    static std::function<void(const std::string &)> sink;
    return sink;
}

}  // namespace

sim::DescriptorBuffer &standardOutput()
{
    static sim::DescriptorBuffer *out = new sim::DescriptorBuffer(1);  // lives to the very end
    return *out;
}

void setErrorSink(std::function<void(const std::string &what)> sink) { errorSink() = std::move(sink); }

void error(const std::string &what)
{
    if (errorSink())
        errorSink()(what);
    else
        std::cerr << "layoutsim: " << sim::errorLine(what) << std::endl;
}

bool writeFile(const std::string &path, const std::string &text)
{
    std::string why;
    if (sim::writeWholeFile(path, text, why))
        return true;
    error(why);
    return false;
}

bool checkOutput(const std::string &path)
{
    std::string why;
    if (sim::checkOutputPath(path, why))
        return true;
    error(why);
    return false;
}

int finishOutput(int code)
{
    std::cout.flush();
    if (!standardOutput().failed())
        return code;
    static bool said = false;
    if (!said)
        error("cannot write to standard output: " + standardOutput().error());
    said = true;
    return kExitUsage;
}

}  // namespace cli

namespace {

// The command line parsed and its command run; the exit code.
int run(CLI::App &app, int argc, char **argv, int &result)
{
    if (argc < 2) {
        cli::noCommand(app);
        return cli::kExitUsage;
    }
    // A word where the command belongs that names none: say so, rather than
    // that a command is missing.
    if (!cli::checkFirstWord(app, argv[1]))
        return cli::kExitUsage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int code = app.exit(e);
        return code == 0 ? 0 : cli::kExitUsage;
    }
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    // Paths and texts are UTF-8 inside: the words come from the UTF-16
    // command line, and the console shows what is written as UTF-8 (a pipe
    // or a file gets the bytes as they are).
    std::vector<std::string> words = sim::commandLineWords();
    SetConsoleOutputCP(CP_UTF8);
#else
    std::vector<std::string> words(argv, argv + argc);
#endif
    std::vector<char *> wordPointers;
    for (auto &w : words)
        wordPointers.push_back(w.data());
    wordPointers.push_back(nullptr);
    argc = static_cast<int>(words.size());
    argv = wordPointers.data();
    cli::noteArguments(words);
    // Reports go out in large writes: through a pipe under Wine every small
    // write costs a round trip.
    std::ios::sync_with_stdio(false);
    sim::cleanup::install();
    std::cout.rdbuf(&cli::standardOutput());
    CLI::App app{"layoutsim: a simulated Layout host. It loads the Vendrix plug-in module as the host does, runs "
                 "one of its servers on a scene, plays the user's part in its dialogs, and reports what happened.",
                 "layoutsim"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "layoutsim " VENDRIX_VERSION);
    app.footer("Exit codes: 0 ok, 1 a check failed (host violations, no dialog to draw), 2 bad command line, or "
               "an output that cannot be written, 3 the module does not load, 4 unknown server, 5 bad scene file, "
               "6 bad dialog script, 7 the module crashed, 8 it aborted, 9 it ended the process itself, 10 it did "
               "not return within --timeout. Each error is one line on standard error.\n\n"
               "Examples:\n"
               "  layoutsim list\n"
               "  layoutsim run Items_Active\n"
               "  layoutsim run ItemsVis_Wire --scene examples/mixed-selection.json --json\n"
               "  layoutsim show AxizLock_Panel --input \"click Position; key 5; confirm\" --svg axis.svg\n\n"
               "layoutsim COMMAND --help shows a command's options. docs/cli.md has the full reference.");
    app.failure_message([&app](const CLI::App *, const CLI::Error &e) {
        return "layoutsim: " + sim::errorLine(cli::usageError(app, e)) + "\n";
    });
    int result = cli::kExitOk;
    cli::addListCommand(app, result);
    cli::addRunCommand(app, result);
    cli::addShowCommand(app, result);
    cli::addSceneCommand(app, result);
    cli::addValidateCommand(app, result);
    return cli::finishOutput(run(app, argc, argv, result));
}
