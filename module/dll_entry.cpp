// The entry point of Vendrix.p (linked in by cmake/Release.cmake): seeds the
// stack guard from the system's random generator, then hands over to the run
// time's own entry, which runs the start-up code and DllMain.
//
// The toolchain's stack protector seeds its guard in a start-up function of
// its own, which leaves a guard that is already set as it is, and otherwise
// takes it from the CryptoAPI: a provider DLL (and with it, under Wine, the
// whole crypto stack) loaded and unloaded on every load of the module, ten
// times the cost of the rest of a load. RtlGenRandom (SystemFunction036 of
// advapi32, which the module imports anyway) is the generator the CryptoAPI
// and the C run time's rand_s draw from, so the guard is as unpredictable;
// should it fail, the guard stays 0 and the toolchain seeds it its own way.
#ifdef _WIN32
#include <windows.h>

extern "C" {
// The toolchain's guard, checked by every guarded function, and its entry.
extern void *__stack_chk_guard;
BOOL WINAPI DllMainCRTStartup(HANDLE dll, DWORD reason, LPVOID reserved);
__declspec(dllimport) BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

// Unguarded: the guard changes while it runs.
__attribute__((no_stack_protector)) BOOL WINAPI vendrixEntry(HANDLE dll, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH && !__stack_chk_guard)
        SystemFunction036(&__stack_chk_guard, sizeof __stack_chk_guard);
    return DllMainCRTStartup(dll, reason, reserved);
}
}
#endif
