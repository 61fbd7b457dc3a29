// What the bench leaves behind when it is stopped: nothing. On SIGINT,
// SIGTERM or SIGHUP (on Windows a console's Ctrl-C, Ctrl-Break or close)
// the children still running are ended, the temporary files and folders
// still there are removed, and the program exits with 128 + the signal.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "layoutsim/process.h"

namespace sim::cleanup {

// Sets it up; call first thing in main, before any other thread starts.
void install();

// A child to end when the program is stopped: natively its process id, on
// Windows its process handle.
#ifdef _WIN32
using ChildProcess = void *;
#else
using ChildProcess = int;
#endif
void addChild(ChildProcess process);
void removeChild(ChildProcess process);

// Held while a child starts, until it is added: the end on a signal waits
// for it, so that no child started meanwhile is missed.
std::mutex &startLock();

// A file or folder to remove when the program is stopped (a folder with
// all it holds), until it is dropped: made whole, or removed already.
void addPath(const std::string &path);
void dropPath(const std::string &path);

// Removes a file or folder, trying again for a while where a child that just
// ended still holds it; false when it is still there.
bool removeWhenFree(const std::string &path);

// Told of each addPath and dropPath: a sandboxed child hands them to its
// parent, which removes what a child that was ended hard left.
void observePaths(std::function<void(bool added, const std::string &path)> observer);

// The conventional exit code of a program ended by `signal`.
inline int signalExitCode(int signal) { return 128 + signal; }

}  // namespace sim::cleanup
