// A module that misbehaves on purpose, for the tests of the bench's
// sandbox and loader. Its servers crash, abort, end the process, hang or
// print; the build picks, with MISBEHAVE_LOAD, what its load hook (or its
// file's own start-up code) does, and with MISBEHAVE_RECORDS, which of its
// records point outside its image.
#include <cstdio>
#include <cstdlib>

#include "host/lw_module.h"

#ifdef _WIN32
#include <windows.h>
#define MISBEHAVE_EXPORT __declspec(dllexport)
#else
#include <unistd.h>
#define MISBEHAVE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum Action { None, Crash, Abort, Exit, Hang, Print };

#ifndef MISBEHAVE_LOAD
#define MISBEHAVE_LOAD None
#endif
#ifndef MISBEHAVE_RECORDS
#define MISBEHAVE_RECORDS 0
#endif

[[noreturn]] void hang()
{
    for (;;) {
#ifdef _WIN32
        Sleep(INFINITE);
#else
        sleep(1000);
#endif
    }
}

void act(Action action, const char *where)
{
    switch (action) {
    case None: break;
    case Crash: {
        volatile int *volatile nowhere = nullptr;
        *nowhere = 1;
        break;
    }
    case Abort: std::abort();
    case Exit: std::exit(0);
    case Hang: hang();
    case Print:
        // Lines that would break a report, or a terminal, if they reached one.
        std::printf("}\"not JSON\" from %s\n", where);
        std::printf("\x1b]0;title\x07\x1b[31mred\x1b[0m\n");
        std::fprintf(stderr, "to standard error from %s\n", where);
        std::fflush(stdout);
        break;
    }
}

template <Action A>
int activate(int, GlobalFunc, void *, void *)
{
    act(A, "an activation");
    return 0;
}

void *startup()
{
    act(MISBEHAVE_LOAD, "the load hook");
    return reinterpret_cast<void *>(4);
}

void shutdown(void *) {}

const ServerTagInfo tags[] = {{"Misbehaving", 0x20000, 0}, {nullptr, 0, 0}};

#if MISBEHAVE_RECORDS == 1
// A name that points at the first page of the address space.
#define NAME(text) reinterpret_cast<const char *>(0x10)
#else
#define NAME(text) text
#endif

struct Table {
    ServerRecord records[7];
    unsigned char after[64];  // MISBEHAVE_RECORDS 3: no closing record, bytes that are none
};

[[maybe_unused]] const Table table = {
    {{"LayoutGeneric", NAME("Quiet"), activate<None>, tags},
     {"LayoutGeneric", "Crash", activate<Crash>, tags},
     {"LayoutGeneric", "Abort", activate<Abort>, tags},
     {"LayoutGeneric", "Exit", activate<Exit>, tags},
     {"LayoutGeneric", "Hang", activate<Hang>, tags},
     {"LayoutGeneric", "Print", activate<Print>, tags},
#if MISBEHAVE_RECORDS == 3
     {"LayoutGeneric", "Unended", activate<None>, tags}},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}
#else
     {nullptr, nullptr, nullptr, nullptr}},
    {}
#endif
};

}  // namespace

extern "C" {
MISBEHAVE_EXPORT extern const ModuleDescriptor _mod_descrip;
const ModuleDescriptor _mod_descrip = {MOD_SYSSYNC,
                                       MOD_SYSVER,
                                       MOD_MACHINE,
                                       0,
                                       startup,
                                       shutdown,
#if MISBEHAVE_RECORDS == 2
                                       reinterpret_cast<const ServerRecord *>(0x1000)
#else
                                       table.records
#endif
};
}

#if defined(MISBEHAVE_OPEN_HANGS)
// The file's own start-up code never returns: the loader is still opening it.
#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        hang();
    return TRUE;
}
#else
__attribute__((constructor)) void openHangs() { hang(); }
#endif
#endif
