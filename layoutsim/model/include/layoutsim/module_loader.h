// Loads a plug-in module the way the host does: open the file, find
// `_mod_descrip`, check it, call startup, read the server table.
#pragma once

#include <cstdint>
#include <functional>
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

// The memory a loaded module file occupies, as its headers lay it out: the
// ranges of its segments (ELF) or sections (PE) and whether each may be
// read or run. Every pointer the module's records hold is checked against
// it before it is followed.
struct ModuleImage {
    struct Range {
        std::uintptr_t begin = 0, end = 0;
        bool read = false, run = false;
    };
    std::vector<Range> ranges;
    std::uintptr_t size = 0;  // from the lowest address to the highest

    // Whether `bytes` bytes at `at` lie in one readable range.
    bool readable(const void *at, std::size_t bytes) const;
    // Whether `at` lies in a range that may run.
    bool runnable(const void *at) const;
    // Whether a C string starts at `at` and ends (its NUL) within one
    // readable range.
    bool string(const char *at) const;
};

// Whether the descriptor and every record it leads to lie in the image:
// the descriptor, the server table up to its closing record, each name,
// class name and tag list; the functions in code. Reads nothing it has not
// checked first. False with `error` naming the first record that does not.
bool checkModuleRecords(const ModuleDescriptor *descriptor, const ModuleImage &image, std::string &error);

// What the loader is about to call in the module file, for a time limit
// that names it: the file's own start-up code (its constructors, DllMain)
// as it opens, then the load hook.
enum class LoadStep { Open, Startup, Done };

class LoadedModule {
public:
    // Opens the file (dlopen with RTLD_NOW, or LoadLibrary on Windows) and reads
    // the descriptor. Returns null and sets `error` when the file does not load
    // or its descriptor is wrong (sync word, version 3, machine 0x300).
    static std::unique_ptr<LoadedModule> load(const std::string &path, std::string &error);
    // The same, telling `step` before each part of the module's own code runs.
    static std::unique_ptr<LoadedModule> load(const std::string &path, std::string &error,
                                              const std::function<void(LoadStep)> &step);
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
    // With `image`, the records are checked against it first.
    bool adopt(const ModuleDescriptor *descriptor, std::string &error, const ModuleImage *image = nullptr,
               const std::function<void(LoadStep)> *step = nullptr);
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
void *moduleSymbol(void *file, const char *name);  // null when the file has no such symbol
void closeModuleFile(void *file);
// The image of an open module file; false with `error` when its headers in
// memory cannot be read.
bool moduleImage(void *file, ModuleImage &image, std::string &error);
// Whether the file's headers promise no more than the file holds (a file
// cut short maps pages past its end, which fault when read); false with
// `error` when they do. Checked before the file is opened.
bool checkModuleFileSize(const std::string &path, std::string &error);

// The module the build produced, next to the running program:
// Vendrix.so natively, Vendrix.p on Windows.
std::string defaultModulePath();

// A path as the platform writes it, for messages: backslashes on Windows.
std::string platformPath(const std::string &path);

}  // namespace sim
