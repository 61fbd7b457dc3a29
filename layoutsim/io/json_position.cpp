/*
 * Walks a JSON text once, in the constructor, and records the line and column where each member
 * and array element starts, under its JSON Pointer path; at() then only looks up. value() calls
 * itself for nested objects and arrays, extending the path at each level. After the byte order
 * mark, every step goes through advance(), which keeps line and column in step with the offset.
 * The walk reports no syntax errors and steps over the colon unseen, so it relies on text that has
 * already been parsed as valid JSON.
 */
#include "json_position.h"

#include <cstring>

#include "layoutsim/text.h"

namespace sim::json_position {

// One pass over the key, so the tilde of a new ~1 is not escaped again: "a/b" gives "/a~1b",
// distinct from b inside a.
std::string pointerStep(const std::string &key)
{
    std::string out = "/";
    for (char c : key)
        out += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return out;
}

Positions::Positions(std::string_view text) : s_(text)
{
    // Skipped without advance(), so the mark takes up no column.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF")
        i_ = 3;
    space();
    at_[""] = {line_, column_};
    value("");
}

std::pair<int, int> Positions::at(const std::string &pointer) const
{
    auto it = at_.find(pointer);
    return it == at_.end() ? std::pair<int, int>{1, 1} : it->second;
}

void Positions::advance()
{
    if (i_ >= s_.size())
        return;
    if (s_[i_] == '\n') {
        ++line_;
        column_ = 1;
    } else if ((static_cast<unsigned char>(s_[i_]) & 0xC0) != 0x80) {
        // Columns count characters: UTF-8 continuation bytes (10xxxxxx) add nothing, so a two-byte
        // letter moves the column by one.
        ++column_;
    }
    ++i_;
}

void Positions::space()
{
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')
        advance();
}

void appendUtf8(std::string &out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// False for an unpaired surrogate; `out` then keeps what was decoded before it. Each backslash in
// `raw` must begin a complete escape, as the bytes after it are read unchecked.
bool unescape(std::string_view raw, std::string &out)
{
    auto hex4 = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = raw[at + k];
            v = v * 16 + static_cast<unsigned>(hexDigit(c));  // the readers have checked the four digits
        }
        return v;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        switch (raw[++i]) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned cp = hex4(i + 1);
            i += 4;
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (raw.substr(i + 1, 2) != "\\u")
                    return false;
                unsigned low = hex4(i + 3);
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                // D83D DE00: 0x10000 + 0xF400 + 0x200 = U+1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            appendUtf8(out, cp);
            break;
        }
        default: out += raw[i]; break;  // '"', '\\', '/'
        }
    }
    return true;
}

std::string Positions::string()
{
    advance();  // opening quote
    std::size_t start = i_;
    while (i_ < s_.size() && peek() != '"') {
        if (peek() == '\\')
            advance();  // the escaped byte cannot end the string
        advance();
    }
    std::string out;
    unescape(s_.substr(start, i_ - start), out);
    advance();  // closing quote
    return out;
}

void Positions::value(const std::string &path)
{
    space();
    char c = peek();
    if (c == '{') {
        advance();
        space();
        while (i_ < s_.size() && peek() != '}') {
            // Taken before string() moves on, so a member's position is its opening quote, not its
            // value.
            std::pair<int, int> where{line_, column_};
            std::string member = path + pointerStep(string());
            // The first position stays in the map and the repeat is listed. Its value is still
            // walked, so names repeated inside it are listed too.
            if (!at_.emplace(member, where).second)
                duplicates_.push_back({member, where});
            space();
            advance();  // ':'
            value(member);
            space();
            if (peek() == ',') {
                advance();
                space();
            }
        }
        advance();
    } else if (c == '[') {
        advance();
        space();
        for (std::size_t n = 0; i_ < s_.size() && peek() != ']'; ++n) {
            std::string element = path + "/" + std::to_string(n);
            at_.emplace(element, std::pair<int, int>{line_, column_});
            value(element);
            space();
            if (peek() == ',') {
                advance();
                space();
            }
        }
        advance();
    } else if (c == '"') {
        string();
    } else {
        // A number or literal runs to the next comma, closing bracket or blank.
        while (i_ < s_.size() && !std::strchr(",]} \t\r\n", peek()))
            advance();
    }
}

} // namespace sim::json_position
