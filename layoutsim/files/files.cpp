/*
 * Converts paths between UTF-8 and the system's own form, and reads whole files with a status
 * instead of an exception for a file that won't open. On Windows the path functions go through the
 * two UTF-16 converters; elsewhere the bytes pass unchanged. isFolder and readFile are shared by
 * both platforms and reach the file system through filePath.
 */
#include "layoutsim/files.h"

#include <fstream>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace sim {

#ifdef _WIN32

std::wstring wideText(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    // The first call only measures and the second fills. The explicit length means no terminator
    // is counted, and a failed measurement gives empty text.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string utf8Text(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::vector<std::string> commandLineWords()
{
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; words && i < count; ++i)
        out.push_back(utf8Text(words[i]));
    // The array and its strings are one block, so a single free releases both, after the words are
    // copied.
    if (words)
        LocalFree(words);
    return out;
}

std::filesystem::path filePath(std::string_view utf8) { return std::filesystem::path(wideText(utf8)); }

std::string pathText(const std::filesystem::path &path) { return utf8Text(path.native()); }

std::string programFile()
{
    // Long paths need more than MAX_PATH; the call says so by filling the buffer.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A return equal to the buffer size means the path was cut: 260 retries with 520. Failure
        // returns 0 and so ends as an empty string.
        if (n < buffer.size()) {
            buffer.resize(n);
            return utf8Text(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

#else

std::filesystem::path filePath(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string pathText(const std::filesystem::path &path) { return path.string(); }

std::string programFile()
{
    char buffer[4096];
    // readlink writes no terminator, so the string is built from the returned length; -1 gives an
    // empty one.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

#endif

bool isFolder(const std::string &path)
{
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path false instead of throwing.
    return !path.empty() && std::filesystem::is_directory(filePath(path), ec);
}

ReadStatus readFile(const std::string &path, std::size_t limit, std::string &bytes)
{
    bytes.clear();
    if (isFolder(path))
        return ReadStatus::Folder;
    std::ifstream in(filePath(path), std::ios::binary);
    if (!in)
        return ReadStatus::CannotOpen;
    // In pieces: the size a file reports says nothing of a pipe or a device.
    char piece[1 << 16];
    while (in) {
        in.read(piece, sizeof piece);
        std::size_t got = static_cast<std::size_t>(in.gcount());
        // Exactly `limit` bytes pass. With a limit of 100000, 65536 are kept, then 34465 more make
        // 100001 and everything is dropped.
        if (bytes.size() + got > limit) {
            bytes.clear();
            return ReadStatus::TooLarge;
        }
        bytes.append(piece, got);
    }
    // Reaching the end sets eofbit and failbit on the last short read, so only badbit marks an
    // error; bytes read before it stay in `bytes`.
    return in.bad() ? ReadStatus::Failed : ReadStatus::Ok;
}

}  // namespace sim
