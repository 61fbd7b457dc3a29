// The end of the program on a signal. Natively the signals are blocked in
// every thread and one thread of its own waits for them, so that what it
// does (end the children, remove files, exit) is ordinary code rather than
// a signal handler's. On Windows the console calls a handler on a thread
// of its own for Ctrl-C, Ctrl-Break and the closing of the console.
#include "layoutsim/cleanup.h"
#include "layoutsim/files.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace sim::cleanup {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<ChildProcess> children;
    std::vector<std::string> paths;
    std::function<void(bool, const std::string &)> observer;
};

Registry &registry()
{
    static Registry *r = new Registry;  // never destroyed: the signal thread may use it as the program ends
    return *r;
}

// Ends the children, removes the paths and exits; the lock is held to the
// end, so that nothing is added meanwhile.
[[noreturn]] void stop(int signal)
{
    startLock().lock();
    Registry &r = registry();
    r.lock.lock();
#ifdef _WIN32
    for (void *child : r.children)
        TerminateProcess(child, static_cast<UINT>(signalExitCode(signal)));
    for (void *child : r.children)
        WaitForSingleObject(child, 2000);
#else
    // A child that cleans up after itself on SIGTERM gets a moment to;
    // then it is killed.
    for (int child : r.children)
        kill(child, SIGTERM);
    for (int round = 0; round < 50; ++round) {
        bool all = true;
        for (int child : r.children)
            all = all && waitpid(child, nullptr, WNOHANG) != 0;
        if (all)
            break;
        timespec pause{0, 10000000};
        nanosleep(&pause, nullptr);
    }
    for (int child : r.children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
#endif
    for (auto p = r.paths.rbegin(); p != r.paths.rend(); ++p)
        removeWhenFree(*p);
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(signalExitCode(signal)));
#endif
    _exit(signalExitCode(signal));
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: stop(2);       // SIGINT
    case CTRL_BREAK_EVENT: stop(21);  // SIGBREAK
    case CTRL_CLOSE_EVENT: stop(1);   // SIGHUP
    default: return FALSE;
    }
}
#endif

}  // namespace

std::mutex &startLock()
{
    static std::mutex *lock = new std::mutex;  // never destroyed, as the registry
    return *lock;
}

void install()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0)
                stop(signal);
        }
    }).detach();
#endif
}

void addChild(ChildProcess process)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.children.push_back(process);
}

void removeChild(ChildProcess process)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.children.erase(std::remove(r.children.begin(), r.children.end(), process), r.children.end());
}

void addPath(const std::string &path)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.paths.push_back(path);
    if (r.observer)
        r.observer(true, path);
}

void dropPath(const std::string &path)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto at = std::find(r.paths.begin(), r.paths.end(), path);
    if (at != r.paths.end())
        r.paths.erase(at);
    if (r.observer)
        r.observer(false, path);
}

void observePaths(std::function<void(bool added, const std::string &path)> observer)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.observer = std::move(observer);
}

bool removeWhenFree(const std::string &path)
{
    // A child's files can stay held for a moment after it ended (under
    // Wine): try again for a while.
    for (int attempt = 0; attempt < 160; ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(filePath(path), ec);
        if (!ec && !std::filesystem::exists(filePath(path), ec))
            return true;
#ifdef _WIN32
        Sleep(25);
#else
        timespec pause{0, 25000000};
        nanosleep(&pause, nullptr);
#endif
    }
    return false;
}

}  // namespace sim::cleanup
