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

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

} // namespace

std::unique_ptr<LoadedModule> LoadedModule::load(const std::string &path, std::string &error)
{
    std::unique_ptr<LoadedModule> m(new LoadedModule);
    m->path_ = path;
    m->handle_ = openLibrary(path, error);
    if (!m->handle_)
        return nullptr;
    m->descriptor_ = static_cast<const ModuleDescriptor *>(findSymbol(m->handle_, "_mod_descrip"));
    const ModuleDescriptor *d = m->descriptor_;
    if (!d) {
        error = path + ": no _mod_descrip export";
        return nullptr;
    }
    if (d->sysSync != MOD_SYSSYNC || d->sysVersion != MOD_SYSVER || d->sysMachine != MOD_MACHINE) {
        error = path + ": descriptor sync " + hex(d->sysSync) + ", version " + std::to_string(d->sysVersion) +
                ", machine " + hex(d->sysMachine) + " (want 0x4121994, 3, 0x300)";
        return nullptr;
    }
    if (!d->startup || !d->shutdown || !d->serverDefs) {
        error = path + ": descriptor has a null startup, shutdown or server table";
        return nullptr;
    }
    m->startupResult_ = d->startup();
    for (const ServerRecord *r = d->serverDefs; r->className || r->name || r->activate || r->tagInfo; ++r) {
        ServerInfo info;
        info.className = r->className ? r->className : "";
        info.name = r->name ? r->name : "";
        info.activate = r->activate;
        info.tagInfo = r->tagInfo;
        m->servers_.push_back(std::move(info));
        if (m->servers_.size() > 4096) {
            error = path + ": server table has no null end";
            return nullptr;
        }
    }
    return m;
}

LoadedModule::~LoadedModule()
{
    if (descriptor_ && startupResult_ && descriptor_->shutdown)
        descriptor_->shutdown(startupResult_);
    if (handle_)
        closeLibrary(handle_);
}

const ServerInfo *LoadedModule::find(const std::string &name) const
{
    for (const auto &s : servers_)
        if (s.name == name)
            return &s;
    return nullptr;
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
    std::string self(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t slash = self.find_last_of('/');
#endif
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/" + VENDRIX_MODULE_FILE;
}

} // namespace sim
