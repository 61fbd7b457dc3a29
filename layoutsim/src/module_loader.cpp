/*
 * Opens a module library with the platform's loader, finds its descriptor export and passes that
 * to adopt; a LoadedModule is returned only if all three steps succeed. The destructor reverses
 * this, calling shutdown before it closes the library. The default module path is worked out from
 * the folder of the running executable.
 */
#include "layoutsim/module_loader.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace sim {

namespace {

#ifdef _WIN32
void *openLibrary(const std::string &path, std::string &error)
{
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h)
        error = path + ": LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(h);
}
void *findSymbol(void *handle, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void *openLibrary(const std::string &path, std::string &error)
{
    // A path without a slash would be searched for on the library path.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call, and RTLD_LOCAL
    // keeps the module's symbols out of later symbol lookups by other libraries.
    void *h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        error = why ? why : path + ": dlopen failed";
    }
    return h;
}
void *findSymbol(void *handle, const char *name) { return dlsym(handle, name); }
void closeLibrary(void *handle) { dlclose(handle); }
#endif

} // namespace

std::unique_ptr<LoadedModule> LoadedModule::load(const std::string &path, std::string &error)
{
    // From here on the object owns whatever has been opened, so each early return below closes the
    // library through the destructor.
    std::unique_ptr<LoadedModule> m(new LoadedModule);
    m->path_ = path;
    m->handle_ = openLibrary(path, error);
    if (!m->handle_)
        return nullptr;
    const auto *descriptor = static_cast<const ModuleDescriptor *>(findSymbol(m->handle_, "_mod_descrip"));
    if (!descriptor) {
        error = path + ": no _mod_descrip export";
        return nullptr;
    }
    if (!m->adopt(descriptor, error))
        return nullptr;
    return m;
}

LoadedModule::~LoadedModule()
{
    // The shutdown function is code inside the library, so it must run before closeLibrary.
    if (descriptor_ && startupResult_ && descriptor_->shutdown)
        descriptor_->shutdown(startupResult_);
    if (handle_)
        closeLibrary(handle_);
}

std::string defaultModulePath()
{
#ifdef _WIN32
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string self(buffer, n);
    std::size_t slash = self.find_last_of("\\/");
#else
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the length comes from n. If it fails, the string is
    // empty, no slash is found and the folder becomes ".".
    std::string self(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t slash = self.find_last_of('/');
#endif
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/" + VENDRIX_MODULE_FILE;
}

} // namespace sim
