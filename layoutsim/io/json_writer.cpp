// The bytes of a string and of a fractional number as the bench's JSON
// documents have always had them (see json_writer.h).
#include "layoutsim/json_writer.h"

#include <cmath>

#include <rapidjson/internal/dtoa.h>

namespace sim {

void appendJsonString(std::string &out, std::string_view s)
{
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // A sequence as the decoder dump() uses takes it: the second byte's
        // range depends on the first (no overlong forms, no surrogates,
        // nothing above U+10FFFF), the others are 80-BF.
        std::size_t more = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        if (more == 0) {  // no first byte of a sequence
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= more; ++j) {
            if (i + j >= s.size())
                break;
            const auto b = static_cast<unsigned char>(s[i + j]);
            if (b < (j == 1 ? low : 0x80) || b > (j == 1 ? high : 0xBF))
                break;
        }
        if (j > more) {
            out.append(s.substr(i, more + 1));
            i += more + 1;
            continue;
        }
        // The sequence broke off: one replacement for what it had, and the
        // byte that broke it is read again on its own (at the end: nothing).
        out += kReplacement;
        i += j;
    }
    out += '"';
}

void appendJsonReal(std::string &out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) {
        out += "0.0";
        return;
    }
    // The shortest digits (RapidJSON's Grisu2): value = digits * 10^exponent.
    char digits[32];
    int length = 0, exponent = 0;
    rapidjson::internal::Grisu2(value, digits, &length, &exponent);
    const std::string_view d(digits, static_cast<std::size_t>(length));
    const int k = length, n = length + exponent;  // n: the digits before the point
    constexpr int kMinExp = -4, kMaxExp = 15;
    if (k <= n && n <= kMaxExp) {  // 1234000.0
        out += d;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= kMaxExp) {  // 12.34
        out += d.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += d.substr(static_cast<std::size_t>(n));
    } else if (kMinExp < n && n <= 0) {  // 0.0001234
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += d;
    } else {  // 1.234e-05, 1e+20
        out += d[0];
        if (k > 1) {
            out += '.';
            out += d.substr(1);
        }
        int e = n - 1;
        out += e < 0 ? "e-" : "e+";
        e = std::abs(e);
        if (e < 10)
            out += '0';
        out += std::to_string(e);
    }
}

}  // namespace sim
