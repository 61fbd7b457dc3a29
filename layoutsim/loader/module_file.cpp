// Opening a module file as the host does, for the file loader and the
// validator's checks of the file.
#include "layoutsim/module_loader.h"

#include "layoutsim/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sim {

namespace {

// A folder, or no name at all, is no module; say so in words, rather than
// in the loader's.
bool notAFile(const std::string &path, std::string &error)
{
    if (path.empty()) {
        error = "\"\": the file name is empty";
        return true;
    }
    if (!isFolder(path))
        return false;
    error = platformPath(path) + ": is a folder, not a module file";
    return true;
}

} // namespace

#ifdef _WIN32

namespace {

// The system's words for an error code, in UTF-8, as Windows shows them
// ("The specified module could not be found."), with the code.
std::string systemMessage(DWORD code)
{
    wchar_t *wide = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&wide), 0, nullptr);
    std::string text;
    if (n > 0) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text.data(), bytes, nullptr, nullptr);
    }
    if (wide)
        LocalFree(wide);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // "%1 is not a valid Win32 application.": the file is named before it.
    for (std::size_t at; (at = text.find("%1")) != std::string::npos;)
        text.replace(at, 2, "the file");
    if (text.empty())
        text = "LoadLibrary failed";
    return text + " (error " + std::to_string(code) + ")";
}

} // namespace

void *openModuleFile(const std::string &path, std::string &error)
{
    if (notAFile(path, error))
        return nullptr;
    // No message box for a missing drive or file: the error comes back here.
    UINT mode = GetErrorMode();
    SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = LoadLibraryW(wideText(path).c_str());
    DWORD code = GetLastError();
    SetErrorMode(mode);
    if (!h)
        error = platformPath(path) + ": " + systemMessage(code);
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
    if (notAFile(path, error))
        return nullptr;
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
