#include "commands.h"

#include <cstring>

void Items_IdText(LWItemID id, char *text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::uint32_t value = Item_Low32(id);
    std::memset(text, '0', 8);
    for (int pos = 7; value != 0; --pos, value >>= 4)
        text[pos] = kDigits[value & 0xFu];
    text[8] = '\0';
}

void Items_Reselect(const LWLayoutGeneric *generic, const LWItemID *list, int count, int selectLast)
{
    if (selectLast)
        Items_SendSelect(generic, list[count - 1]);
    for (int i = count - 2; i >= 0; --i)
        Items_SendWithId(generic, kAddToSelection, list[i]);
}
