// The simulated host: its state, the global lookup, and the session that
// runs one activation. The command interpreter, the information services and
// the panel toolkit live beside it (host_commands.cpp, host_services.cpp,
// host_panel.cpp).
#include "layoutsim/host.h"
#include "layoutsim/heap.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include <utility>

#include "host_internal.h"

namespace sim {

std::vector<std::string> RunResult::sent() const
{
    std::vector<std::string> texts;
    texts.reserve(transcript.size());
    for (const auto &c : transcript)
        texts.push_back(c.text);
    return texts;
}

namespace host_detail {

HostState *g_host = nullptr;

long lookUp(HostState &h, std::uint32_t low32)
{
    // A selection in the user's order reaches items all over a large scene,
    // each record a cache miss the module's walk would wait for. The next
    // items of the walk are known from the list, so their records are
    // fetched while this one is worked on: the activation of Items_Active
    // on 1,000,000 shuffled items went from 0.50 to 0.34 s (best of 3,
    // vendrix_perf_layoutsim after_load). Only the lines a query or a
    // command reads: fetching the record before the item's too (which only
    // a name needs) kept SubP_DispLvl2's activation on the same scene at
    // 0.61-0.67 s, against 0.41-0.49 s without (4 runs each, interleaved).
    // The record of the item's fixed facts only once the module has asked
    // for one of them: Items_Active after the load of that scene went from
    // 457 to 440 ns an item, ItemsVis_Hide from 449 to 412 (medians of 10,
    // interleaved). Walking back, the module gives the user's selection
    // back, whose commands read the selected bits alone: without the state
    // and the facts there, Items_Active went from 458 to 426 ns an item,
    // ItemsVis_Hide from 495 to 465 and SubP_DispLvl2 from 617 to 575.
    constexpr std::size_t kAhead = 8;
    const std::size_t listed = h.selList.size();
    for (long move : {0L, h.step, -h.step}) {
        const std::size_t at = h.walk + static_cast<std::size_t>(move);
        if (at >= listed || !h.selList[at] || Item_Low32(h.selList[at]) != low32)
            continue;
        if (move != 0)
            h.step = move;
        h.walk = at;
        const std::size_t ahead = at + static_cast<std::size_t>(h.step) * kAhead;
        if (ahead < listed && h.selList[ahead]) {
            const long i = h.byId.fetchAhead(Item_Low32(h.selList[ahead]));
            if (i >= 0) {
                const auto index = static_cast<std::size_t>(i);
                sim::fetchAhead(&h.selected[index / 64]);
                if (h.step > 0) {
                    sim::fetchAhead(&h.state.items[index]);
                    if (h.factsAsked)
                        h.scene->prefetchFacts(index);
                }
            }
        }
        break;
    }
    return h.byId.find(low32);
}

long itemFor(LWItemID id, const char *query)
{
    HostState &h = *g_host;
    long index = lookUp(h, Item_Low32(id));
    if (index < 0) {
        h.violation(std::string(query) + "(" + idText(id) + "): no such item");
        return -1;
    }
    if (reinterpret_cast<std::uintptr_t>(id) != static_cast<std::uintptr_t>(h.byId.id(static_cast<std::size_t>(index))))
        h.violation(std::string(query) + "(" + idText(id) + "): the ID's upper bits differ from the item's");
    return index;
}

long HostState::objectFrom(std::size_t i)
{
    const std::size_t n = scene->size();
    if (!walkMade) {
        walkMade = true;
        walkBlocks.assign(n / kWalkBlock + 1, -1);
        long next = -1;
        for (std::size_t k = n; k-- > 0;) {
            if (scene->kind(k) == kKindObject)
                next = static_cast<long>(k);
            if (k % kWalkBlock == 0)
                walkBlocks[k / kWalkBlock] = static_cast<std::int32_t>(next);
        }
    }
    for (; i < n && i % kWalkBlock != 0; ++i)
        if (scene->kind(i) == kKindObject)
            return static_cast<long>(i);
    return i < n ? walkBlocks[i / kWalkBlock] : -1;
}

void HostState::releaseTables()
{
    selList = {};
    byId = {};
    walkBlocks = {};
    selected = {};
    defaultFileNames.reset();
}

void IdIndex::build(const FlatScene &scene, std::vector<std::size_t> &twice)
{
    size_ = scene.size();
    compact_ = true;
    for (std::size_t i = 0; i < size_ && compact_; ++i)
        compact_ = scene.id(i) == ((std::uint64_t{scene.kind(i)} << 28) | (i + 1));
    if (compact_) {
        kinds_.resize(size_);
        for (std::size_t i = 0; i < size_; ++i)
            kinds_[i] = static_cast<std::uint8_t>(scene.kind(i));
        positional_ = true;
        return;
    }
    ids_.resize(size_);
    for (std::size_t i = 0; i < size_; ++i)
        ids_[i] = scene.id(i);
    auto keyAt = [&](std::size_t i) { return static_cast<std::uint32_t>(ids_[i]); };
    auto isPositional = [&](std::size_t i) { return (keyAt(i) & 0x0FFFFFFFu) == i + 1; };
    auto allocate = [&](std::size_t count) {
        std::size_t capacity = 16;
        shift_ = 60;
        while (capacity < 2 * count) {
            capacity *= 2;
            --shift_;
        }
        mask_ = capacity - 1;
        slots_.assign(capacity, 0);
    };
    // Adds the item unless its low bits are taken; false when they are.
    auto insert = [&](std::size_t i) {
        std::uint32_t key = keyAt(i);
        std::size_t s = slotOf(key);
        for (; slots_[s] != 0; s = (s + 1) & mask_)
            if (static_cast<std::uint32_t>(slots_[s] >> 32) == key)
                return false;
        slots_[s] = (static_cast<std::uint64_t>(key) << 32) | (i + 1);
        return true;
    };
    // First try: the table holds only the items not at the place their ID
    // gives. Two items with the same low bits end the try.
    std::size_t placed = 0;
    for (std::size_t i = 0; i < size_; ++i)
        placed += isPositional(i) ? 1 : 0;
    positional_ = true;
    allocate(size_ - placed);
    bool unique = true;
    for (std::size_t i = 0; i < size_ && unique; ++i) {
        if (isPositional(i))
            continue;
        std::size_t at = (keyAt(i) & 0x0FFFFFFFu) - 1;
        unique = (at >= size_ || keyAt(at) != keyAt(i)) && insert(i);
    }
    if (unique)
        return;
    // The first item of each ID answers; every later one is reported.
    positional_ = false;
    allocate(size_);
    for (std::size_t i = 0; i < size_; ++i)
        if (!insert(i))
            twice.push_back(i);
}

namespace {

// ---- the global lookup ----------------------------------------------------

void *globalLookup(const char *name, int useMode)
{
    HostState &h = *g_host;
    std::string service = name ? name : "";
    h.log([&] { return std::string("lookup(" + quoted(name) + ")"); });
    if (useMode != GFUSE_TRANSIENT)
        h.violation("lookup(" + quoted(name) + "): use mode " + std::to_string(useMode) + ", not 0");
    if (h.profile.withheld.count(service))
        return nullptr;
    if (service == PRODUCTINFO_GLOBAL)
        return reinterpret_cast<void *>(static_cast<std::uintptr_t>(h.profile.productWord()));
    const std::pair<const char *, void *> records[] = {
        {LWINTERFACEINFO_GLOBAL, &h.iface},       {LWITEMINFO_GLOBAL, &h.itemInfo},
        {LWOBJECTINFO_GLOBAL, &h.objectInfo},     {LWLIGHTINFO_GLOBAL, &h.lightInfo},
        {LWVIEWPORTINFO_GLOBAL, &h.viewportInfo}, {LWPANELFUNCS_GLOBAL, &h.panelFuncs},
    };
    for (const auto &[recordName, record] : records)
        if (service == recordName)
            return record;
    return nullptr;
}

void setUp(HostState &h)
{
    const FlatScene &scene = *h.scene;
    const std::size_t n = scene.size();
    std::vector<std::size_t> twice;
    h.byId.build(scene, twice);
    for (std::size_t i : twice)
        h.violation("scene: two items share the ID text " + idText(idOf(scene.id(i))));
    h.items = n;
    h.selected.assign((n + 63) / 64, 0);
    h.selList.assign(n + 1, nullptr);
    h.selection.reserve(scene.state.selection.size());
    std::size_t listed = 0;
    for (std::size_t index : scene.state.selection) {
        if (index >= n || h.isSelected(index))
            continue;
        h.markSelected(index, true);
        h.selection.push_back(static_cast<std::uint32_t>(index));
        h.selList[listed++] = idOf(h.byId.id(index));
    }
    std::reverse(h.selection.begin(), h.selection.end());

    h.iface.selItems = h.selList.data();
    h.iface.itemFlags = heap::hostEntry<ifaceItemFlags>;
    h.iface.itemVis = heap::hostEntry<ifaceItemVis>;
    h.itemInfo.first = heap::hostEntry<itemFirst>;
    h.itemInfo.next = heap::hostEntry<itemNext>;
    h.itemInfo.flags = heap::hostEntry<itemFlags>;
    h.itemInfo.axisLocks = heap::hostEntry<itemAxisLocks>;
    h.objectInfo.filename = heap::hostEntry<objectFilename>;
    h.objectInfo.numPoints = heap::hostEntry<objectNumPoints>;
    h.objectInfo.patchLevel = heap::hostEntry<objectPatchLevel>;
    h.lightInfo.type = heap::hostEntry<lightType>;
    h.viewportInfo.displayLevel = heap::hostEntry<viewportDisplayLevel>;
    h.panelFuncs.create = heap::hostEntry<panelCreate>;
    h.panelFuncs.destroy = heap::hostEntry<panelDestroy>;
    h.panelFuncs.open = heap::hostEntry<panelOpen>;
    h.panelFuncs.close = heap::hostEntry<panelClose>;
    h.panelFuncs.set = heap::hostEntry<panelSet>;
    h.panelFuncs.addControl = heap::hostEntry<panelAddControl>;
    h.generic.data = &h.genericData;
    h.generic.evaluate = heap::hostEntry<evaluate>;
}

// Sets up the host for one activation, runs `body` inside it and fills in
// what happened.
template <class Body>
void activation(FlatRun &out, const FlatScene &scene, const HostProfile &profile, const Script &script, Body body)
{
    HostState h;
    h.scene = &scene;
    // The module reaches the items in the user's order: in huge pages, a
    // read of a state seldom also misses the address cache.
    h.state.items.reserve(scene.state.items.size());
    adviseHugePages(h.state.items.data(), h.state.items.capacity() * sizeof(ItemState));
    // All but the selection, which the run keeps as `selection` and gives
    // back at its end: a stale copy of a million entries is 8 MB of peak.
    h.state.assignAllButSelection(scene.state);
    h.profile = profile;
    h.script = &script;
    h.out = &out;
    g_host = &h;
    setUp(h);
    body(h);
    for (auto &p : h.panels) {
        snapshot(*p, out.dialogs[p->dialog].controls);
        if (!p->destroyed)
            h.violation("panel \"" + out.dialogs[p->dialog].title + "\" was not destroyed");
    }
    g_host = nullptr;
    // The host's tables go before the selection is given back and the state
    // tidied, each of which takes memory of its own for a moment.
    h.releaseTables();
    h.state.selection.assign(h.selection.rbegin(), h.selection.rend());
    h.selection = {};
    h.state.putChannelsInOrder();
    out.after = std::move(h.state);
}

// The run as RunResult holds it: the scene before and after in full, each
// command a string.
RunResult resultOf(const Scene &scene, FlatRun &&run)
{
    RunResult out;
    out.loaded = run.loaded;
    out.found = run.found;
    out.result = run.result;
    out.error = std::move(run.error);
    out.transcript.reserve(run.commands.size());
    run.commands.forEach([&](std::string_view text, bool accepted) {
        out.transcript.push_back({std::string(text), accepted});
    });
    out.calls = std::move(run.calls);
    out.before = scene;
    out.after = scene;
    for (std::size_t i = 0; i < out.after.items.size(); ++i)
        run.after.applyTo(i, out.after.items[i]);
    out.after.selection = std::move(run.after.selection);
    out.after.editMode = std::move(run.after.editMode);
    out.after.activeTool = run.after.activeTool;
    out.after.viewportLevel = run.after.viewportLevel;
    out.dialogs = std::move(run.dialogs);
    out.violations = std::move(run.violations);
    out.scriptError = std::move(run.scriptError);
    return out;
}

}  // namespace

}  // namespace host_detail

void CommandLog::add(std::string_view text, bool accepted, int word, std::size_t wordLength)
{
    const bool numbered = word >= 0 && word < kWords && wordLength > 0 && wordLength <= text.size();
    std::string_view rest = text;
    char payload[4];
    int code = -1;
    if (numbered) {
        rest = text.substr(wordLength);
        code = rest.empty() ? kWholeWords + word : word;
        // An ID is kept in four bytes only if it is written as appendId
        // writes it back: eight digits, capitals.
        static constexpr std::array<std::uint8_t, 256> kDigit = [] {
            std::array<std::uint8_t, 256> digit{};
            digit.fill(0x10);
            for (int d = 0; d < 16; ++d)
                digit[static_cast<unsigned char>("0123456789ABCDEF"[d])] = static_cast<std::uint8_t>(d);
            return digit;
        }();
        std::uint32_t id = 0, notDigit = 0;
        if (rest.size() == 8)
            for (char c : rest) {
                const std::uint32_t d = kDigit[static_cast<unsigned char>(c)];
                notDigit |= d;
                id = (id << 4) | (d & 0xF);
            }
        if (rest.size() == 8 && notDigit < 0x10) {
            code = kIdWords + word;
            std::memcpy(payload, &id, sizeof id);
            rest = std::string_view(payload, sizeof payload);
        }
        const auto at = static_cast<std::size_t>(code);
        if (words_.size() <= at)
            words_.resize(at + 1);
        if (words_[at].empty())
            words_[at] = text.substr(0, wordLength);
    }
    const std::size_t stored = rest.size() + (numbered ? 1 : 0);
    constexpr std::size_t kLongestHeader = 10;  // 64 bits, 7 a byte
    const std::size_t need = kLongestHeader + stored;
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < need) {
        // Small runs stay small; large ones take a megabyte at a time.
        constexpr std::size_t kFirst = 4096, kLargest = std::size_t{1} << 20;
        std::size_t capacity = blocks_.size() >= 8 ? kLargest : std::min(kLargest, kFirst << blocks_.size());
        capacity = std::max(capacity, need);
        blocks_.push_back({std::unique_ptr<char[]>(new char[capacity]), 0, capacity});
    }
    Block &block = blocks_.back();
    char *at = block.bytes.get() + block.used;
    for (std::size_t value = (stored << 2) | (accepted ? 0u : 2u) | (numbered ? 1u : 0u);;) {
        auto byte = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        *at++ = static_cast<char>(value ? byte | 0x80 : byte);
        if (!value)
            break;
    }
    if (numbered)
        *at++ = static_cast<char>(code);
    std::memcpy(at, rest.data(), rest.size());
    block.used = static_cast<std::size_t>(at + rest.size() - block.bytes.get());
    ++count_;
    rejected_ += accepted ? 0 : 1;
}

void CommandLog::appendId(std::string &text, const char *bytes)
{
    std::uint32_t id;
    std::memcpy(&id, bytes, sizeof id);
    char digits[8];
    for (int i = 7; i >= 0; --i, id >>= 4)
        digits[i] = "0123456789ABCDEF"[id & 0xF];
    text.append(digits, sizeof digits);
}

FlatRun Session::run(const std::string &server, const FlatScene &scene, const HostProfile &profile,
                     const Script &script) const
{
    FlatRun out;
    out.loaded = true;
    const ServerInfo *info = module_.find(server);
    if (!info || !info->activate) {
        out.error = "no server named '" + server + "' in " + module_.path();
        out.after = scene.state;
        return out;
    }
    out.found = true;
    host_detail::activation(out, scene, profile, script, [&](host_detail::HostState &h) {
        heap::Activation counting(module_.descriptor());  // counts the module's own heap blocks
        out.result = info->activate(1, heap::hostEntry<host_detail::globalLookup>, &h.generic, nullptr);
    });
    return out;
}

RunResult Session::run(const std::string &server, const Scene &scene, const HostProfile &profile,
                       const Script &script) const
{
    return host_detail::resultOf(scene, run(server, FlatScene::from(scene), profile, script));
}

FlatRun evaluateCommands(const FlatScene &scene, const HostProfile &profile, const std::vector<std::string> &commands)
{
    FlatRun out;
    out.loaded = out.found = true;
    Script none;
    host_detail::activation(out, scene, profile, none, [&](host_detail::HostState &h) {
        for (const auto &c : commands)
            h.generic.evaluate(h.generic.data, c.c_str());
        out.result = 0;
    });
    return out;
}

RunResult evaluateCommands(const Scene &scene, const HostProfile &profile, const std::vector<std::string> &commands)
{
    return host_detail::resultOf(scene, evaluateCommands(FlatScene::from(scene), profile, commands));
}

RunResult runOnce(const std::string &modulePath, const std::string &server, const Scene &scene,
                  const HostProfile &profile, const Script &script)
{
    std::string error;
    auto module = LoadedModule::load(modulePath, error);
    if (!module) {
        RunResult out;
        out.error = error;
        out.before = out.after = scene;
        return out;
    }
    return Session(*module).run(server, scene, profile, script);
}

}  // namespace sim
