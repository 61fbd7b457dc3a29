// The bytes of a string and of a fractional number as the bench's JSON
// documents have always had them (see json_writer.h).
#include "layoutsim/json_writer.h"

#include <cmath>
#include <cstdint>

#include <rapidjson/internal/diyfp.h>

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

namespace {

// The last digit moved down while that brings the digits nearer the number
// and keeps them inside its rounding interval; a tie goes down too.
void roundDown(char *digits, int length, std::uint64_t distance, std::uint64_t delta, std::uint64_t rest,
               std::uint64_t tenK)
{
    while (rest < distance && delta - rest >= tenK &&
           (rest + tenK <= distance || distance - rest > rest + tenK - distance)) {
        --digits[length - 1];
        rest += tenK;
    }
}

// Grisu2 on RapidJSON's numbers (DiyFp, its cached powers of ten), with the
// rounding dump() has: RapidJSON's own dtoa skips the last rounding step
// when nine or more digits follow the point, and then ends some 17-digit
// numbers one higher. value = digits * 10^exponent.
void shortestDigits(double value, char *digits, int &length, int &exponent)
{
    using rapidjson::internal::DiyFp;
    const DiyFp v(value);
    DiyFp low, high;
    v.NormalizedBoundaries(&low, &high);
    const DiyFp power = rapidjson::internal::GetCachedPower(high.e, &exponent);
    const DiyFp w = v.Normalize() * power;
    DiyFp upper = high * power, lower = low * power;
    ++lower.f;
    --upper.f;
    std::uint64_t delta = upper.f - lower.f, distance = upper.f - w.f;
    const DiyFp one(std::uint64_t{1} << -upper.e, upper.e);
    auto whole = static_cast<std::uint32_t>(upper.f >> -one.e);
    std::uint64_t fraction = upper.f & (one.f - 1);

    std::uint32_t pow10 = 1;
    int n = 1;
    while (n < 10 && whole / pow10 >= 10) {
        pow10 *= 10;
        ++n;
    }
    length = 0;
    while (n > 0) {
        digits[length++] = static_cast<char>('0' + whole / pow10);
        whole %= pow10;
        --n;
        const std::uint64_t rest = (std::uint64_t{whole} << -one.e) + fraction;
        if (rest <= delta) {
            exponent += n;
            roundDown(digits, length, distance, delta, rest, std::uint64_t{pow10} << -one.e);
            return;
        }
        pow10 /= 10;
    }
    int m = 0;
    for (;;) {
        fraction *= 10;
        digits[length++] = static_cast<char>('0' + (fraction >> -one.e));
        fraction &= one.f - 1;
        ++m;
        delta *= 10;
        distance *= 10;
        if (fraction <= delta)
            break;
    }
    exponent -= m;
    roundDown(digits, length, distance, delta, fraction, one.f);
}

}  // namespace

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
    char digits[32];
    int length = 0, exponent = 0;
    shortestDigits(value, digits, length, exponent);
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
