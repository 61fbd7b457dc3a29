// guard_probe MODULE RVA LOADS: loads the module LOADS times, one after the
// other, and prints the 8 bytes at RVA (hexadecimal) after each load: the
// stack guard, read where the module keeps it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: guard_probe MODULE RVA LOADS\n");
        return 2;
    }
    const unsigned long long rva = std::strtoull(argv[2], nullptr, 16);
    const int loads = std::atoi(argv[3]);
    for (int i = 0; i < loads; ++i) {
        HMODULE module = LoadLibraryA(argv[1]);
        if (!module) {
            std::fprintf(stderr, "%s: LoadLibrary failed with error %lu\n", argv[1], GetLastError());
            return 1;
        }
        unsigned long long guard = 0;
        std::memcpy(&guard, reinterpret_cast<const char *>(module) + rva, sizeof guard);
        std::printf("%016llx\n", guard);
        FreeLibrary(module);
    }
    return 0;
}
