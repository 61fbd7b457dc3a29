// Loads a plug-in module the way the host does: open the file, find
// `_mod_descrip`, check it, call startup, read the server table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/lw_module.h"

namespace sim {

struct ServerInfo {
    std::string className;
    std::string name;
    ActivateFunc activate = nullptr;
    const ServerTagInfo *tagInfo = nullptr;
};

class LoadedModule {
public:
    // Opens the file (dlopen with RTLD_NOW, or LoadLibrary on Windows) and reads
    // the descriptor. Returns null and sets `error` when the file does not load
    // or its descriptor is wrong (sync word, version 3, machine 0x300).
    static std::unique_ptr<LoadedModule> load(const std::string &path, std::string &error);
    ~LoadedModule();  // calls shutdown with the startup result, then unloads

    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    const ModuleDescriptor *descriptor() const { return descriptor_; }
    void *startupResult() const { return startupResult_; }
    const std::vector<ServerInfo> &servers() const { return servers_; }
    // Exact-name lookup, as the host registers the table; null when absent.
    const ServerInfo *find(const std::string &name) const;
    const std::string &path() const { return path_; }

private:
    LoadedModule() = default;
    // Checks the descriptor, calls startup and reads the server table, as
    // the host does once it has the record; false with `error` when wrong.
    bool adopt(const ModuleDescriptor *descriptor, std::string &error);
    void *handle_ = nullptr;
    const ModuleDescriptor *descriptor_ = nullptr;
    void *startupResult_ = nullptr;
    std::vector<ServerInfo> servers_;
    std::string path_;
};

// The file side of loading, as the host does it: open the file (dlopen with
// RTLD_NOW, or LoadLibrary), look up a symbol, close it again. The file
// loader and the validator's checks of the file share them.
// null, with `error` ("PATH: why", the system's words), when it does not open
void *openModuleFile(const std::string &path, std::string &error);
void *moduleSymbol(void *file, const char *name);                    // null when the file has no such symbol
void closeModuleFile(void *file);

// The module the build produced, next to the running program:
// Vendrix.so natively, Vendrix.p on Windows.
std::string defaultModulePath();

// A path as the platform writes it, for messages: backslashes on Windows.
std::string platformPath(const std::string &path);

} // namespace sim
