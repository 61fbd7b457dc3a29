// wine-desktop.exe MARKER: holds the Wine desktop open, started by
// cmake/wine-run.sh with none of a test's outputs, and ended by it once no
// program has run under the prefix for a while.
//
// The desktop's process (explorer.exe /desktop) is started by the first
// program that asks for the desktop window (the controller dialogs centre
// themselves on it). It keeps that program's standard error until the
// desktop closes, a second after its last user leaves; with runs side by
// side the desktop always has a user, so a test waited for a program that
// had long ended. Started from here, the desktop's process has no test's
// outputs, and it is never started twice at once.
#include <windows.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2 || !GetDesktopWindow())
        return 2;
    // The desktop is up: the runs may start.
    if (std::FILE *ready = std::fopen(argv[1], "wb"))
        std::fclose(ready);
    Sleep(INFINITE);
    return 0;
}
