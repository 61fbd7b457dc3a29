// Where each value of a JSON text starts, by JSON pointer: the scene file
// reader names the place of a fault with it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::json_position {

// JSON pointer step for an object key.
std::string pointerStep(const std::string &key);

// Appends a code point as UTF-8, as a JSON string's \u escape gives it.
void appendUtf8(std::string &out, unsigned cp);

// Appends the text of a JSON string, given as its bytes between the quotes
// with escapes checked already; false for a surrogate without its pair.
bool unescape(std::string_view raw, std::string &out);

// Where each value of a JSON text starts (members: where their key starts),
// by JSON pointer, and the members given twice. The text has parsed already,
// so the scanner only has to keep its place.
class Positions {
public:
    explicit Positions(std::string_view text);
    std::pair<int, int> at(const std::string &pointer) const;
    // Members given twice: the pointer and where the second one starts.
    const std::vector<std::pair<std::string, std::pair<int, int>>> &duplicates() const { return duplicates_; }

private:
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void advance();
    void space();
    std::string string();
    void value(const std::string &path);

    std::string_view s_;
    std::size_t i_ = 0;
    int line_ = 1, column_ = 1;
    std::map<std::string, std::pair<int, int>> at_;
    std::vector<std::pair<std::string, std::pair<int, int>>> duplicates_;
};

} // namespace sim::json_position
