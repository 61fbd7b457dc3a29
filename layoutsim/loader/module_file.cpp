// Opening a module file as the host does, for the file loader and the
// validator's checks of the file.
#include "layoutsim/module_loader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include "layoutsim/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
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

// The first `bytes` bytes of the file (fewer when it is shorter) and its size.
bool readHead(const std::string &path, std::size_t bytes, std::string &head, std::uintmax_t &size)
{
    std::error_code ec;
    size = std::filesystem::file_size(path, ec);
    if (ec)
        return false;
    std::ifstream in(path, std::ios::binary);
    head.assign(static_cast<std::size_t>(std::min<std::uintmax_t>(bytes, size)), '\0');
    return static_cast<bool>(in.read(head.data(), static_cast<std::streamsize>(head.size())));
}

template <class T>
bool field(const std::string &head, std::uint64_t at, T &out)
{
    if (at > head.size() || sizeof(T) > head.size() - at)
        return false;
    std::memcpy(&out, head.data() + at, sizeof(T));
    return true;
}

std::string cutShort(const std::string &path, const std::string &what, std::uint64_t end, std::uintmax_t size)
{
    return platformPath(path) + ": the file is cut short: " + what + " ends at byte " + std::to_string(end) + " of a " +
           std::to_string(size) + "-byte file";
}

}  // namespace

bool checkModuleFileSize(const std::string &path, std::string &error)
{
    std::string head;
    std::uintmax_t size = 0;
    // Headers and their tables sit in the first pages of a module file.
    if (!readHead(path, 1 << 16, head, size))
        return true;  // the loader says why it cannot open it
#ifdef _WIN32
    std::uint16_t mz = 0;
    std::uint32_t peAt = 0, signature = 0;
    if (!field(head, 0, mz) || mz != 0x5A4D || !field(head, 0x3C, peAt) || !field(head, peAt, signature) ||
        signature != 0x00004550)
        return true;  // no PE file: the loader says so in its words
    std::uint16_t sections = 0, optional = 0;
    if (!field(head, peAt + 6, sections) || !field(head, peAt + 20, optional)) {
        error = cutShort(path, "the file header", peAt + 24, size);
        return false;
    }
    std::uint64_t table = std::uint64_t{peAt} + 24 + optional;
    if (table + 40ull * sections > size) {
        error = cutShort(path, "the section table", table + 40ull * sections, size);
        return false;
    }
    for (std::uint16_t i = 0; i < sections; ++i) {
        std::uint32_t rawSize = 0, rawAt = 0;
        if (!field(head, table + 40ull * i + 16, rawSize) || !field(head, table + 40ull * i + 20, rawAt))
            return true;  // a table past the first pages: left to the loader
        if (rawSize > 0 && std::uint64_t{rawAt} + rawSize > size) {
            error = cutShort(path, "section " + std::to_string(i + 1), std::uint64_t{rawAt} + rawSize, size);
            return false;
        }
    }
    return true;
#else
    Elf64_Ehdr e;
    if (!field(head, 0, e) || std::memcmp(e.e_ident, ELFMAG, SELFMAG) != 0 || e.e_ident[EI_CLASS] != ELFCLASS64)
        return true;  // no 64-bit ELF file: the loader says so in its words
    std::uint64_t tableEnd = e.e_phoff + std::uint64_t{e.e_phnum} * e.e_phentsize;
    if (tableEnd > size) {
        error = cutShort(path, "the program header table", tableEnd, size);
        return false;
    }
    for (unsigned i = 0; i < e.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (e.e_phentsize < sizeof ph || !field(head, e.e_phoff + std::uint64_t{i} * e.e_phentsize, ph))
            return true;  // a table past the first pages: left to the loader
        if ((ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC) && ph.p_offset + ph.p_filesz > size) {
            error = cutShort(path, "segment " + std::to_string(i + 1), ph.p_offset + ph.p_filesz, size);
            return false;
        }
    }
    return true;
#endif
}

#ifdef _WIN32

namespace {

// The system's words for an error code, in UTF-8, as Windows shows them
// ("The specified module could not be found."), with the code.
std::string systemMessage(DWORD code)
{
    wchar_t *wide = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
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

}  // namespace

void *openModuleFile(const std::string &path, std::string &error)
{
    if (notAFile(path, error) || !checkModuleFileSize(path, error))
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

bool moduleImage(void *file, ModuleImage &image, std::string &error)
{
    // The loader mapped the headers at the module's base, as the file has them.
    const auto *base = static_cast<const unsigned char *>(file);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(base + dos->e_lfanew);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        error = "its headers in memory are not those of a 64-bit PE image";
        return false;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t size = nt->OptionalHeader.SizeOfImage;
    image.ranges.clear();
    image.size = size;
    image.ranges.push_back(
        {start, start + std::min<std::uintptr_t>(nt->OptionalHeader.SizeOfHeaders, size), true, false});
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        std::uintptr_t at = section->VirtualAddress;
        std::uintptr_t length = section->Misc.VirtualSize ? section->Misc.VirtualSize : section->SizeOfRawData;
        if (at >= size)
            continue;
        length = std::min(length, size - at);
        image.ranges.push_back({start + at, start + at + length, (section->Characteristics & IMAGE_SCN_MEM_READ) != 0,
                                (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0});
    }
    return true;
}

#else

void *openModuleFile(const std::string &path, std::string &error)
{
    if (notAFile(path, error) || !checkModuleFileSize(path, error))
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

bool moduleImage(void *file, ModuleImage &image, std::string &error)
{
    link_map *map = nullptr;
    if (dlinfo(file, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        const char *why = dlerror();
        error = why ? why : "dlinfo failed";
        return false;
    }
    struct Search {
        link_map *map;
        ModuleImage *image;
        bool found;
    } search{map, &image, false};
    image.ranges.clear();
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (info->dlpi_addr != s->map->l_addr || !info->dlpi_name || !s->map->l_name ||
                std::strcmp(info->dlpi_name, s->map->l_name) != 0)
                return 0;
            std::uintptr_t low = UINTPTR_MAX, high = 0;
            for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
                const auto &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD)
                    continue;
                std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                s->image->ranges.push_back(
                    {begin, begin + ph.p_memsz, (ph.p_flags & PF_R) != 0, (ph.p_flags & PF_X) != 0});
                low = std::min(low, begin);
                high = std::max<std::uintptr_t>(high, begin + ph.p_memsz);
            }
            s->image->size = high > low ? high - low : 0;
            s->found = true;
            return 1;
        },
        &search);
    if (!search.found)
        error = "its segments are not among the loaded files";
    return search.found;
}

#endif

}  // namespace sim
