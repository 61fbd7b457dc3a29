#include "module/commands.h"

#include <bit>
#include <charconv>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the digit word is laid out for x86-64");

void Items_IdText(LWItemID id, char *text)
{
    // Every ID of a pass is written at least once, so the digits are made
    // all at once: the eight nibbles spread into the eight bytes of a word,
    // then each byte becomes '0' + n, or 'A' + n - 10 from 10 up.
    std::uint64_t v = Item_Low32(id);
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
    const std::uint64_t letters = ((v + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    v += 0x3030303030303030ull + letters * ('A' - '9' - 1);
    v = __builtin_bswap64(v);  // the most significant digit first
    std::memcpy(text, &v, 8);
    text[8] = '\0';
}

void Items_Reselect(const LWLayoutGeneric *generic, const LWItemID *list, int count, int selectLast)
{
    if (selectLast)
        Command_SendSelect(generic, list[count - 1]);
    for (int i = count - 2; i >= 0; --i)
        Command_Send(generic, CommandText(kAddToSelection).Id(list[i]));
}

// Out of line, so that the module holds one copy of the digit writer: a
// negative value is its minus sign and its magnitude.
CommandText &CommandText::Decimal(std::uint32_t value)
{
    // Levels, modes and channel numbers are one digit: written as one
    // character, a subpatch pass costs 144 instructions an item where
    // to_chars alone made it 204 (callgrind, SubP_DispLvl2).
    if (value < 10)
        return Char(static_cast<char>('0' + value));
    const auto [end, error] = std::to_chars(text_ + size_, text_ + kRoom - 1, value);
    if (error == std::errc()) {
        size_ = static_cast<std::size_t>(end - text_);
        text_[size_] = '\0';
    }
    return *this;
}

CommandText &CommandText::Decimal(int value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    if (value >= 0)
        return Decimal(bits);
    if (size_ + sizeof "-2147483648" > kRoom)
        return *this;
    return Char('-').Decimal(0u - bits);
}
