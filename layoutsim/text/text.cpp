/*
 * Formats numbers, mostly as upper-case hexadecimal, and rewrites byte strings so that they can be
 * displayed or embedded. escapeBytes and displayText share one loop, escaped(), which tries
 * printable ASCII, then valid UTF-8, then the caller's converter, and falls back to \xNN.
 * utf8Length decides what valid UTF-8 is, for the escaping and for displayWidth. errorLine escapes
 * first and shortens afterwards, so its limit counts the escaped bytes. No state is kept between
 * calls.
 */
#include "layoutsim/text.h"

#include <cstdio>

namespace sim {

namespace {

// The three characters of the no-change label, Shift-JIS and UTF-8.
struct ShiftJisChar {
    unsigned char lead, trail;
    const char *utf8;
};
constexpr ShiftJisChar kShiftJis[] = {
    {0x96, 0xB3, "\xE7\x84\xA1"},  // mu: nothing
    {0x95, 0xCF, "\xE5\xA4\x89"},  // hen: change
    {0x8D, 0x58, "\xE6\x9B\xB4"},  // kou: alter
};

// Length of the valid UTF-8 sequence at `s`, or 0. Overlong forms,
// surrogates, code points above 0x10FFFF and the two non-characters that
// XML forbids (U+FFFE, U+FFFF) are not valid here.
std::size_t utf8Length(std::string_view s)
{
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The bounds test makes a sequence cut off at the end of the text invalid instead of reading
    // past it.
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    // `s` must not be empty. ASCII gives 0 here too, so callers deal with bytes below 0x80 first.
    unsigned char c = b(0);
    // 0xC0 and 0xC1 are left out, as they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        // E7 84 A1 gives 0x7000 | 0x100 | 0x21 = 0x7121. A result below 0x800 would have fitted in
        // two bytes and is overlong.
        unsigned cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        unsigned cp = ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
        // The lead byte alone does not settle the range: F0 80 .. is overlong, and F4 90 .. lies
        // above 0x10FFFF.
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// Length of the Shift-JIS character of the table at `s` (its UTF-8 form in
// `utf8`), or 0.
std::size_t shiftJisLength(std::string_view s, const char *&utf8)
{
    if (s.size() < 2)
        return 0;
    for (const auto &sj : kShiftJis)
        if (static_cast<unsigned char>(s[0]) == sj.lead && static_cast<unsigned char>(s[1]) == sj.trail) {
            utf8 = sj.utf8;
            return 2;
        }
    return 0;
}

template <class... Args>
std::string format(const char *pattern, Args... args)
{
    // The longest result is 18 characters, "0x" and sixteen digits, so nothing is cut; a longer
    // pattern would be truncated by snprintf.
    char text[40];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// The walk escapeBytes and displayText share: what `keep` lets through goes
// as it is, what `convert` takes (bytes used, 0 for none) goes as it gives
// it, every other byte as \xNN.
template <class Convert>
DisplayText escaped(std::string_view bytes, Keep keep, Convert convert)
{
    DisplayText out;
    out.text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i]);
        // With Keep::Ascii a backslash becomes \x5C, so that a backslash in the output can only be
        // the start of an escape.
        if (c >= 0x20 && c < 0x7F && !(keep == Keep::Ascii && c == '\\')) {
            out.text += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0x80 && keep == Keep::Utf8) {
            if (std::size_t n = utf8Length(bytes.substr(i))) {
                out.text.append(bytes.substr(i, n));
                i += n;
                continue;
            }
            // The table's lead bytes 0x96, 0x95 and 0x8D are continuation bytes in UTF-8 and
            // cannot start a valid sequence, so trying UTF-8 first never takes a character from
            // the converter.
            if (std::size_t n = convert(bytes.substr(i), out)) {
                i += n;
                continue;
            }
        }
        // Only one byte is given up, and the next is judged afresh: E7 followed by "A" becomes
        // \xE7A.
        out.text += format("\\x%02X", c);
        out.escaped = true;
        ++i;
    }
    return out;
}

}  // namespace

std::string hexNumber(std::uint64_t value) { return format("0x%llX", static_cast<unsigned long long>(value)); }

std::string hexWord(std::uint32_t value) { return format("0x%08X", value); }

std::string hexId(std::uint64_t id)
{
    // 0x1000002A keeps eight digits; 0x11000002A has a bit above the low 32 and becomes
    // 0x000000011000002A.
    return format(id >> 32 ? "0x%016llX" : "0x%08llX", static_cast<unsigned long long>(id));
}

std::string idText(std::uint32_t low32) { return format("%08X", low32); }

std::string shortDecimal(double value) { return format("%g", value); }

std::string hexBytes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: a negative char would be widened with its sign and print as
    // FFFFFFE7 instead of E7.
    for (unsigned char c : bytes)
        out += format("%02X", c);
    return out;
}

std::string escapeBytes(std::string_view bytes, Keep keep)
{
    return escaped(bytes, keep, [](std::string_view, DisplayText &) { return std::size_t{0}; }).text;
}

DisplayText displayText(std::string_view bytes)
{
    return escaped(bytes, Keep::Utf8, [](std::string_view at, DisplayText &out) {
        const char *utf8 = nullptr;
        std::size_t n = shiftJisLength(at, utf8);
        if (n) {
            out.text += utf8;
            out.shiftJis = true;
        }
        return n;
    });
}

std::size_t displayWidth(std::string_view s)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // An invalid byte counts as one column and is stepped over alone, so the loop advances on
        // any input.
        std::size_t n = c < 0x80 ? 1 : utf8Length(s.substr(i));
        if (n == 0)
            n = 1;
        // Only three-byte sequences are decoded, because the wide ranges tested below all lie
        // between 0x800 and 0xFFFF.
        unsigned cp = c;
        if (n == 3)
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
        // CJK, kana, Hangul and full-width forms take two columns.
        bool wide = n == 3 && ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                               (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                               (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6));
        width += wide ? 2 : 1;
        i += n;
    }
    return width;
}

std::string shortened(std::string_view s, std::size_t most)
{
    static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    if (s.size() <= most)
        return std::string(s);
    // Thirty three-byte characters are 90 bytes; with `most` 80 the cut starts at 77, inside a
    // character, and moves back to 75, giving 78 bytes with the ellipsis.
    std::size_t cut = most > kEllipsis.size() ? most - kEllipsis.size() : 0;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a character
    return std::string(s.substr(0, cut)) + std::string(kEllipsis);
}

std::string errorLine(std::string_view text) { return shortened(escapeBytes(text, Keep::Utf8), kErrorLineMax); }

std::string quotedOrNull(const char *text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

// Not to be applied twice: the ampersand of an existing "&amp;" is escaped again, to "&amp;amp;".
// The five characters are ASCII and so never part of a longer UTF-8 sequence, which passes through
// byte by byte.
std::string xmlEscape(std::string_view s, bool apostrophes)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += apostrophes ? "&apos;" : "'"; break;
        default: out += c; break;
        }
    }
    return out;
}

}  // namespace sim
