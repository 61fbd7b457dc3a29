// Paths and files as the bench opens them. Every path in the bench is UTF-8
// text, as the command line gave it; on Windows it goes to the system as
// UTF-16, so that a name with "é" or Japanese in it opens as given and is
// reported as given. Every place that opens, tests or lists a path goes
// through here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A UTF-8 path as the file system takes it (UTF-16 on Windows).
std::filesystem::path filePath(std::string_view utf8);

// A path the file system gave (the temporary folder, the program's own
// file) as UTF-8.
std::string pathText(const std::filesystem::path &path);

// The path names a folder (and not a file, nor nothing).
bool isFolder(const std::string &path);

// What became of reading a whole file.
enum class ReadStatus {
    Ok,
    Folder,      // the path is a folder
    CannotOpen,  // errno tells why
    TooLarge,    // more than the limit: nothing is kept
    Failed,      // a read error after the file opened
};

// Reads the whole file into `bytes`, stopping at `limit` + 1 bytes, so that
// a device without end or a file far too large for what it should hold
// never fills the memory.
ReadStatus readFile(const std::string &path, std::size_t limit, std::string &bytes);

// The program's own file, as UTF-8.
std::string programFile();

#ifdef _WIN32
// UTF-8 to UTF-16 and back; a byte that is not UTF-8 becomes U+FFFD.
std::wstring wideText(std::string_view utf8);
std::string utf8Text(std::wstring_view wide);

// The command line as the system holds it (UTF-16), word by word in UTF-8:
// argv would hold it in the ANSI code page, where "é" or Japanese become "?".
std::vector<std::string> commandLineWords();
#endif

}  // namespace sim
