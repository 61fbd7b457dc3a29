// Command text and the selection pass shared by every family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/lw_generic.h"
#include "host/lw_types.h"

inline constexpr char kSelectItem[] = "SelectItem ";          // 11 characters, then the ID
inline constexpr char kAddToSelection[] = "AddToSelection ";  // 15 characters, then the ID
inline constexpr int kIdTextSize = 9;                         // 8 digits and a NUL

// Writes the low 32 bits of `id` as exactly 8 upper-case hex digits and a NUL.
void Items_IdText(LWItemID id, char *text);

// One command text, built on the stack: a constant prefix, then a digit, an
// item ID or a decimal at a time. The room fits the longest text any family
// sends ("SubPatchLevel " and two 10-digit levels); a piece that would not
// fit is left out whole, so the text is always NUL-terminated.
class CommandText {
public:
    static constexpr std::size_t kRoom = 40;

    // The prefix's length is folded where it is a named constant.
    explicit CommandText(const char *prefix)
    {
        text_[0] = '\0';
        Append(prefix, std::strlen(prefix));
    }

    // One character: a digit or a separator.
    CommandText &Char(char c) { return Append(&c, 1); }

    // The item's ID text (Items_IdText).
    CommandText &Id(LWItemID id)
    {
        if (size_ + kIdTextSize <= kRoom) {
            Items_IdText(id, text_ + size_);
            size_ += kIdTextSize - 1;
        }
        return *this;
    }

    // `value` in decimal, with a minus sign when it is negative.
    CommandText &Decimal(int value);
    CommandText &Decimal(std::uint32_t value);

    const char *Text() const { return text_; }

private:
    CommandText &Append(const char *piece, std::size_t length)
    {
        if (size_ + length < kRoom) {
            std::memcpy(text_ + size_, piece, length);
            size_ += length;
            text_[size_] = '\0';
        }
        return *this;
    }

    char text_[kRoom];  // written up to size_ and its NUL, never read beyond
    std::size_t size_ = 0;
};

// Hands one command to the host; the result is never read.
inline void Command_Send(const LWLayoutGeneric *generic, const char *command)
{
    generic->evaluate(generic->data, command);
}

inline void Command_Send(const LWLayoutGeneric *generic, const CommandText &command)
{
    Command_Send(generic, command.Text());
}

// Sends "SelectItem " with the item's ID.
inline void Command_SendSelect(const LWLayoutGeneric *generic, LWItemID id)
{
    Command_Send(generic, CommandText(kSelectItem).Id(id));
}

// Rebuilds the user's selection from `list`: with `selectLast`, the last
// entry is selected first; then entries count-2 down to 0 are added.
void Items_Reselect(const LWLayoutGeneric *generic, const LWItemID *list, int count, int selectLast);

// The selection pass: walks the list that *listRef points to at each step,
// asks `differs(item)`, and for each item that differs selects it and calls
// `send(item)`. Restores the selection when more than one item was walked
// and something changed. `listRef` is the interface record's own field when
// the pass must follow the host's list, or a local pointer when it must not.
template <class Differs, class Send>
void Command_SelectionPass(const LWLayoutGeneric *generic, const LWItemID *const *listRef, Differs differs, Send send)
{
    int count = 0;
    int changed = 0;
    for (LWItemID item; (item = (*listRef)[count]) != nullptr; ++count) {
        if (!differs(item))
            continue;
        Command_SendSelect(generic, item);
        send(item);
        ++changed;
    }
    if (count > 1 && changed != 0)
        Items_Reselect(generic, *listRef, count, 1);
}
