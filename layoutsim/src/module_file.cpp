// Opening a module file as the host does, for the file loader and the
// validator's checks of the file.
#include "layoutsim/module_loader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sim {

#ifdef _WIN32

void *openModuleFile(const std::string &path, std::string &error)
{
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h)
        error = path + ": LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(h);
}

void *moduleSymbol(void *file, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(file), name));
}

void closeModuleFile(void *file) { FreeLibrary(static_cast<HMODULE>(file)); }

#else

void *openModuleFile(const std::string &path, std::string &error)
{
    // A path without a slash would be searched for on the library path.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void *h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        error = why ? why : path + ": dlopen failed";
    }
    return h;
}

void *moduleSymbol(void *file, const char *name) { return dlsym(file, name); }

void closeModuleFile(void *file) { dlclose(file); }

#endif

} // namespace sim
