// The host's command interpreter: the commands a module sends through the
// generic record's evaluate, against the running activation's scene.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "layoutsim/catalogue.h"
#include "layoutsim/heap.h"
#include "layoutsim/text.h"

#include "host_internal.h"

namespace sim::host_detail {

namespace {

// ---- selection -------------------------------------------------------------

void rebuildLiveList(HostState &h)
{
    if (!h.profile.liveSelection)
        return;
    std::size_t i = 0;
    for (auto it = h.selection.rbegin(); it != h.selection.rend(); ++it)
        h.selList[i++] = idOf(h.byId.id(*it));
    h.selList[i] = nullptr;
}

void selectOnly(HostState &h, std::size_t index)
{
    for (std::size_t s : h.selection)
        h.markSelected(s, false);
    h.selection.clear();
    h.selection.push_back(static_cast<std::uint32_t>(index));
    h.markSelected(index, true);
    rebuildLiveList(h);
}

void addToSelection(HostState &h, std::size_t index)
{
    if (h.isSelected(index))
        return;  // already selected: the list keeps its order
    h.selection.push_back(static_cast<std::uint32_t>(index));
    h.markSelected(index, true);
    rebuildLiveList(h);
}

ItemState *current(HostState &h) { return h.selection.empty() ? nullptr : &h.state.items[h.selection.back()]; }

void setController(HostState &h, std::size_t index, std::size_t channel, int controller)
{
    ItemChannels channels = h.state.channelsOf(index);
    if (channels.controllers[channel] != controller) {
        channels.controllers[channel] = controller;
        h.state.setChannels(index, channels);
    }
}

// Calls `change` with each selected item's index, for the commands whose
// effect does not hang on the order. A selection in the user's order
// reaches items all over a large scene, a cache miss each; a large one is
// gone through in scene order instead, which also makes the items' channel
// entries in order, with none to sort after the run. Axiz_Lock_All on
// 1,000,000 shuffled items (perf stat, 5 runs each, two rounds): 1.7-1.9 s
// in selection order, 1.2-1.5 s with the states fetched ahead, 1.0-1.1 s
// in scene order.
template <class Change>
void forEachSelected(HostState &h, Change change)
{
    if (h.selection.size() * 8 < h.items) {
        for (std::size_t index : h.selection)
            change(index);
        return;
    }
    for (std::size_t w = 0; w < h.selected.size(); ++w)
        for (std::uint64_t bits = h.selected[w]; bits; bits &= bits - 1)
            change(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
}

// ---- command interpreter -------------------------------------------------

bool parseDecimal(std::string_view s, long long lo, long long hi, long long &out)
{
    if (s.empty() || s.front() == '+')
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out >= lo && out <= hi;
}

// "1000002A", "0x1000002a": eight hex digits, either case, against the low 32 bits.
bool parseItem(HostState &h, std::string_view s, std::size_t &index)
{
    if (s.size() == 10 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    if (s.size() != 8)
        return false;
    // Each byte's value from a table, the faults gathered and tested once:
    // whether a digit is a letter is a branch the processor cannot foresee
    // on a million IDs: after the load of 1,000,000 items selected in the
    // user's order, Items_Active went from 430 to 363 ns an item and
    // SubP_DispLvl2 from 544 to 500 (medians of 10, interleaved).
    static constexpr auto kDigits = [] {
        std::array<std::uint8_t, 256> digits{};
        for (int c = 0; c < 256; ++c)
            digits[static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>(hexDigit(static_cast<char>(c)) < 0 ? 0x10 : hexDigit(static_cast<char>(c)));
        return digits;
    }();
    std::uint32_t value = 0, faults = 0;
    for (char c : s) {
        const std::uint32_t d = kDigits[static_cast<unsigned char>(c)];
        faults |= d;
        value = (value << 4) | (d & 0xF);
    }
    if (faults & 0x10)
        return false;
    long found = lookUp(h, value);
    if (found < 0)
        return false;
    index = static_cast<std::size_t>(found);
    return true;
}

bool parseBit(std::string_view s, bool &on)
{
    if (s != "0" && s != "1")
        return false;
    on = s == "1";
    return true;
}

// Splits "a b" into two words separated by exactly one blank.
bool twoArgs(std::string_view args, std::string_view &a, std::string_view &b)
{
    std::size_t blank = args.find(' ');
    if (blank == std::string_view::npos)
        return false;
    a = args.substr(0, blank);
    b = args.substr(blank + 1);
    return !a.empty() && !b.empty() && b.find(' ') == std::string_view::npos;
}

bool cmdSelectItem(HostState &h, std::string_view args)
{
    std::size_t index;
    if (!parseItem(h, args, index))
        return false;
    selectOnly(h, index);
    return true;
}

bool cmdAddToSelection(HostState &h, std::string_view args)
{
    std::size_t index;
    if (!parseItem(h, args, index))
        return false;
    addToSelection(h, index);
    return true;
}

bool cmdItemActive(HostState &h, std::string_view args)
{
    bool on;
    ItemState *item = current(h);
    if (!parseBit(args, on) || !item)
        return false;
    item->infoFlags = on ? (item->infoFlags | 1u) : (item->infoFlags & ~1u);
    return true;
}

bool cmdItemLock(HostState &h, std::string_view args)
{
    bool on;
    ItemState *item = current(h);
    if (!parseBit(args, on) || !item)
        return false;
    if (h.profile.major <= 8)
        item->itemFlags ^= 8u;  // older hosts toggle, whatever the digit
    else
        item->itemFlags = on ? (item->itemFlags | 8u) : (item->itemFlags & ~8u);
    return true;
}

bool cmdItemUnlock(HostState &h, std::string_view args)
{
    std::size_t index;
    if (h.profile.major <= 8 || !parseItem(h, args, index))
        return false;
    h.state.items[index].itemFlags &= ~8u;
    return true;
}

bool cmdItemVisibility(HostState &h, std::string_view args)
{
    long long mode;
    ItemState *item = current(h);
    if (!parseDecimal(args, INT32_MIN, INT32_MAX, mode) || !item)
        return false;
    item->visibility = static_cast<int>(mode);
    return true;
}

bool cmdEditObjects(HostState &h, std::string_view args)
{
    if (!args.empty())
        return false;
    h.state.editMode = "objects";
    return true;
}

template <int Group>
bool cmdTool(HostState &h, std::string_view args)
{
    if (!args.empty())
        return false;
    h.state.activeTool = Group;
    return true;
}

template <int Axis>
bool cmdEnableAxis(HostState &h, std::string_view args)
{
    if (!args.empty() || h.selection.empty())
        return false;
    const std::size_t index = h.selection.back();
    AxisLocks locks = h.state.locksOf(index);
    locks[static_cast<std::size_t>(h.state.activeTool)] ^= 1u << Axis;
    h.state.setLocks(index, locks);
    return true;
}

bool cmdLockAxis(HostState &h, std::string_view args)
{
    std::string_view a, b;
    long long channel;
    bool on;
    if (h.profile.build <= kLastToggleBuild || !twoArgs(args, a, b) || !parseDecimal(a, 0, 8, channel) ||
        a.size() != 1 || !parseBit(b, on))
        return false;
    std::uint32_t bit = 1u << (channel % 3);
    const auto group = static_cast<std::size_t>(channel / 3);
    forEachSelected(h, [&](std::size_t index) {
        AxisLocks locks = h.state.locksOf(index);
        if (const std::uint32_t set = on ? (locks[group] | bit) : (locks[group] & ~bit); set != locks[group]) {
            locks[group] = set;
            h.state.setLocks(index, locks);
        }
    });
    return true;
}

template <int Channel>
bool cmdController(HostState &h, std::string_view args)
{
    long long controller;
    if (args.size() != 1 || !parseDecimal(args, 0, 6, controller))
        return false;
    if (h.profile.build > kLastPerItemBuild) {
        forEachSelected(h, [&](std::size_t index) { setController(h, index, Channel, static_cast<int>(controller)); });
        return true;
    }
    if (h.selection.empty())
        return false;
    setController(h, h.selection.back(), Channel, static_cast<int>(controller));
    return true;
}

bool cmdSubPatchLevel(HostState &h, std::string_view args)
{
    std::string_view a, b;
    long long display, render;
    ItemState *item = current(h);
    if (!twoArgs(args, a, b) || !parseDecimal(a, 0, UINT32_MAX, display) || !parseDecimal(b, 0, UINT32_MAX, render) ||
        !item)
        return false;
    item->displayLevel = static_cast<int>(static_cast<std::uint32_t>(display));
    item->renderLevel = static_cast<int>(static_cast<std::uint32_t>(render));
    return true;
}

struct CommandDef {
    std::string_view name;
    bool (*run)(HostState &, std::string_view args);
};

// The commands grouped by their first letter, so that a command is looked
// for only among those that begin as it does.
constexpr CommandDef kCommands[] = {
    {"SelectItem", cmdSelectItem},
    {"StretchTool", cmdTool<2>},
    {"SXController", cmdController<6>},
    {"SYController", cmdController<7>},
    {"SZController", cmdController<8>},
    {"SubPatchLevel", cmdSubPatchLevel},
    {"AddToSelection", cmdAddToSelection},
    {"ItemActive", cmdItemActive},
    {"ItemLock", cmdItemLock},
    {"ItemUnlock", cmdItemUnlock},
    {"ItemVisibility", cmdItemVisibility},
    {"EditObjects", cmdEditObjects},
    {"EnableXH", cmdEnableAxis<0>},
    {"EnableYP", cmdEnableAxis<1>},
    {"EnableZB", cmdEnableAxis<2>},
    {"MoveTool", cmdTool<0>},
    {"RotateTool", cmdTool<1>},
    {"LockAxis", cmdLockAxis},
    {"XController", cmdController<0>},
    {"YController", cmdController<1>},
    {"ZController", cmdController<2>},
    {"HController", cmdController<3>},
    {"PController", cmdController<4>},
    {"BController", cmdController<5>},
};
constexpr int kCommandCount = static_cast<int>(std::size(kCommands));

// For each first byte, the first entry of the table that begins with it,
// or kCommandCount.
constexpr std::array<std::uint8_t, 256> kFirstEntry = [] {
    std::array<std::uint8_t, 256> first{};
    first.fill(kCommandCount);
    for (int i = kCommandCount; i-- > 0;)
        first[static_cast<unsigned char>(kCommands[i].name[0])] = static_cast<std::uint8_t>(i);
    return first;
}();
static_assert(
    [] {
        for (int i = 0; i < kCommandCount; ++i)
            for (int j = i + 2; j < kCommandCount; ++j)
                if (kCommands[i].name[0] == kCommands[j].name[0] && kCommands[j - 1].name[0] != kCommands[i].name[0])
                    return false;
        return true;
    }(),
    "the commands of each first letter stand together");

// Runs a command; `command` is the entry of the table that took it, or -1.
bool interpret(HostState &h, std::string_view text, int &command)
{
    command = -1;
    std::size_t blank = text.find(' ');
    std::string_view name = text.substr(0, blank);
    std::string_view args = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    if (name.empty() || (blank != std::string_view::npos && args.empty()))
        return false;  // no name, or a trailing blank with nothing after it
    const unsigned char first = static_cast<unsigned char>(name[0]);
    for (int i = kFirstEntry[first]; i < kCommandCount && kCommands[i].name[0] == name[0]; ++i)
        if (kCommands[i].name == name) {
            command = i;
            return kCommands[i].run(h, args);
        }
    return false;
}

}  // namespace

int evaluate(void *data, const char *command)
{
    HostState &h = *g_host;
    if (data != &h.genericData)
        h.violation("evaluate: data is not the generic record's data");
    if (!command) {
        h.violation("evaluate: null command");
        return 0;
    }
    std::string_view text = command;
    int def = -1;
    bool ok = interpret(h, text, def);
    // The log keeps each command's name once, numbered as in the table.
    if (def >= 0)
        h.out->commands.add(text, ok, def, kCommands[def].name.size() + (text.size() > kCommands[def].name.size()));
    else
        h.out->commands.add(text, ok);
    h.log([&] { return std::string(std::string("evaluate(") + quoted(command) + ")" + (ok ? "" : " -> rejected")); });
    return ok ? 1 : 0;
}

}  // namespace sim::host_detail
