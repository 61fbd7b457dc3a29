// Command text and the selection pass shared by every family.
#pragma once

#include <cstring>

#include "host/lw_generic.h"
#include "host/lw_types.h"

inline constexpr char kSelectItem[] = "SelectItem ";        // 11 characters, then the ID
inline constexpr char kAddToSelection[] = "AddToSelection ";  // 15 characters, then the ID
inline constexpr int kIdTextSize = 9;                        // 8 digits and a NUL

// Writes the low 32 bits of `id` as exactly 8 upper-case hex digits and a NUL.
void Items_IdText(LWItemID id, char *text);

// Hands one command to the host; the result is never read.
inline void Command_Send(const LWLayoutGeneric *generic, const char *command)
{
    generic->evaluate(generic->data, command);
}

// Sends `prefix` followed by the item's ID text, from a stack buffer.
template <std::size_t N>
void Command_SendWithId(const LWLayoutGeneric *generic, const char (&prefix)[N], LWItemID id)
{
    char text[N - 1 + kIdTextSize];
    std::memcpy(text, prefix, N - 1);
    Items_IdText(id, text + N - 1);
    Command_Send(generic, text);
}

// Sends "SelectItem " with the item's ID.
inline void Command_SendSelect(const LWLayoutGeneric *generic, LWItemID id)
{
    Command_SendWithId(generic, kSelectItem, id);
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
void Command_SelectionPass(const LWLayoutGeneric *generic, const LWItemID *const *listRef,
                           Differs differs, Send send)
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
