// The time limit on the module's calls in `run`, `show` and `list` when
// the module runs in-process (--in-process): a thread that waits while the
// module runs and ends the program when the module does not return in time.
// Ending the process is the only way out of a call that never returns, on
// Linux and on Windows alike. The sandbox's parent keeps the same limit on
// its child.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli.h"
#include "layoutsim/process.h"
#include "layoutsim/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cli {

struct Watchdog::State {
    double seconds;
    std::mutex lock;
    std::condition_variable changed;
    std::string what;
    bool armed = false, quit = false, started = false;
    std::chrono::steady_clock::time_point deadline;
    std::thread thread;

    [[noreturn]] void expire()
    {
        const std::string limit = sim::shortDecimal(seconds);
        // What was reported so far stays; the module's call is abandoned.
        std::cout.flush();
        error(what + " did not return within " + limit + " s (--timeout " + limit + ")");
        std::cerr.flush();
#ifdef _WIN32
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(kExitHung));
#endif
        _exit(kExitHung);
    }

    void watch()
    {
        std::unique_lock<std::mutex> hold(lock);
        started = true;
        changed.notify_all();
        while (!quit) {
            if (!armed)
                changed.wait(hold);
            else if (changed.wait_until(hold, deadline) == std::cv_status::timeout && armed &&
                     std::chrono::steady_clock::now() >= deadline)
                expire();
        }
    }
};

#ifdef _WIN32
namespace {

Watchdog::State *g_watched = nullptr;  // the watchdog of the module's calls, for the crash filter

// A crash of the module in-process ends layoutsim with the same line and
// code as in the sandbox, rather than with a debugger and the exception's
// code as the exit code. A debugger attached sees the exception first.
LONG WINAPI endOnModuleException(EXCEPTION_POINTERS *info)
{
    std::string what = g_watched && g_watched->armed ? "in " + g_watched->what : "outside its calls";
    const unsigned code = info->ExceptionRecord->ExceptionCode;
    const std::string name = sim::process::exceptionName(code);
    error("the module crashed " + what + ": " + (name.empty() ? "exception " + sim::hexWord(code) : name));
    std::cerr.flush();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(kExitCrashed));
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

Watchdog::Watchdog(double seconds) : state_(new State)
{
#ifdef _WIN32
    g_watched = state_.get();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endOnModuleException);
#endif
    state_->seconds = seconds;
    state_->thread = std::thread([s = state_.get()] { s->watch(); });
    // On Windows a thread that starts while a DllMain runs waits for it
    // to return: the watchdog must be running before the module is opened.
    std::unique_lock<std::mutex> hold(state_->lock);
    state_->changed.wait(hold, [this] { return state_->started; });
}

Watchdog::~Watchdog()
{
#ifdef _WIN32
    g_watched = nullptr;
#endif
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->quit = true;
    }
    state_->changed.notify_all();
    state_->thread.join();
}

void Watchdog::calling(const std::string &what)
{
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->what = what;
        state_->armed = true;
        state_->deadline =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(state_->seconds));
    }
    state_->changed.notify_all();
}

void Watchdog::returned()
{
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->armed = false;
    }
    state_->changed.notify_all();
}

std::unique_ptr<sim::LoadedModule> loadModule(const std::string &path, ModuleCalls &calls)
{
    std::string why;
    const std::string file = sim::platformPath(path);
    auto module = sim::LoadedModule::load(path, why, [&](sim::LoadStep step) {
        if (step == sim::LoadStep::Open)
#ifdef _WIN32
            calls.calling("the start-up code of " + file + " (DllMain)");
#else
            calls.calling("the start-up code of " + file + " (its constructors)");
#endif
        else if (step == sim::LoadStep::Startup)
            calls.calling("the load hook of " + file);
        else
            calls.returned();
    });
    if (!module)
        error("cannot load the module " + why);
    return module;
}

void unloadModule(std::unique_ptr<sim::LoadedModule> &module, ModuleCalls &calls)
{
    if (!module)
        return;
    calls.calling("the shutdown of " + sim::platformPath(module->path()));
    module.reset();
    calls.returned();
}

void addTimeoutOption(CLI::App *command, double &seconds)
{
    command
        ->add_option("--timeout", seconds,
                     "Seconds the module may take in its load hook or in one activation before layoutsim gives up")
        ->capture_default_str()
        ->transform(secondsNumber(0.1, 86400))
        ->type_name("SECONDS");
}

}  // namespace cli
