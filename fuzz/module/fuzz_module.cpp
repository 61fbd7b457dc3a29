// libFuzzer target: the module and the bench in one process. Each input
// becomes a server, a host profile (withheld services, a failing toolkit,
// any product word), a scene with hostile answers (IDs with high bits and
// odd kinds, levels up to INT_MAX and negative, viewport levels outside 0-9,
// missing file names, empty and long selections) and a dialog script
// (keys, clicks, picks outside the choice lists). The activation must keep
// the family's postconditions, use the host without a violation and free
// every heap block; otherwise the input is reported and the run aborts.
//
// The module is linked in, so what it keeps for its lifetime (the
// controller lists, the subpatch dialog's choice) carries over from one
// input to the next for the same host, as it does over the activations of
// one load; the postconditions read that state from what the dialogs show.
// An input for another host gets it as it was at load (module_state.cpp).
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "layoutsim/catalogue.h"
#include "layoutsim/check.h"
#include "layoutsim/heap.h"
#include "layoutsim/host.h"
#include "layoutsim/module_loader.h"
#include "module_state.h"

namespace {

// Reads the input front to back; past its end every value is 0.
class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16()
    {
        std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | u8() << 8);
    }
    std::uint32_t u32()
    {
        std::uint32_t low = u16();
        return low | static_cast<std::uint32_t>(u16()) << 16;
    }
    unsigned below(unsigned n) { return n ? u8() % n : 0; }

    // Mostly a value in [lo, hi]; sometimes one a host should never give.
    int hostile(int lo, int hi)
    {
        std::uint8_t pick = u8();
        if (pick < 224)
            return lo + static_cast<int>(pick % static_cast<unsigned>(hi - lo + 1));
        static constexpr int kOdd[] = {-1, INT_MAX, INT_MIN, 10, 99, -100, 0x7FFF, 255};
        if (pick < 224 + 8)
            return kOdd[pick - 224];
        return static_cast<int>(u32());
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The services an input may withhold, by bit.
constexpr const char *kServices[] = {sim::kInterfaceInfo, sim::kItemInfo,     sim::kObjectInfo,
                                     sim::kLightInfo,     sim::kViewportInfo, sim::kPanelServices};

sim::Scene readScene(Reader &in)
{
    sim::Scene s;
    const unsigned count = in.u8() < 240 ? in.below(13) : in.below(200);  // now and then a long list
    std::set<std::uint32_t> used;
    for (unsigned i = 0; i < count; ++i) {
        static constexpr char kKinds[] = {'o', 'o', 'l', 'c'};
        sim::Item item = sim::makeItem(kKinds[in.below(4)], "i" + std::to_string(i), i);
        // Random low bits; now and then a kind the module does not know, and
        // bits above the lowest 32.
        std::uint32_t low = (item.kind() << 28) | (in.u32() & 0x0FFFFFFFu);
        if (in.below(16) == 0)
            low = (in.below(16) << 28) | (low & 0x0FFFFFFFu);
        std::uint64_t high = in.below(4) == 0 ? static_cast<std::uint64_t>(in.u32()) << 32 : 0;
        if (!used.insert(low).second || (low == 0 && high == 0))
            continue;  // the host's IDs are unique and never null
        item.id = high | low;
        item.infoFlags = in.below(3) ? in.below(2) : in.u32();
        item.itemFlags = in.below(3) ? in.below(2) * 8u : in.u32();
        item.visibility = in.hostile(0, 7);
        for (auto &word : item.axisLocks)
            word = in.below(4) ? in.below(8) : in.u32();
        for (auto &c : item.controllers)
            c = in.hostile(0, 6);
        item.lightType = in.hostile(0, 4);
        switch (in.below(6)) {
        case 0: item.fileName.reset(); break;
        case 1: item.fileName = ""; break;
        case 2: item.fileName = "objects/" + item.name + ".lwo"; break;
        case 3: item.fileName = std::string(300, '\\'); break;
        default: break;  // makeItem's path with backslashes, for objects
        }
        item.points = in.below(4) == 0 ? 0 : in.hostile(1, 5000);
        item.displayLevel = in.hostile(0, 6);
        item.renderLevel = in.hostile(0, 6);
        s.items.push_back(std::move(item));
    }
    const unsigned selected = s.items.empty() ? 0 : in.below(static_cast<unsigned>(s.items.size()) + 1);
    std::vector<std::size_t> unselected(s.items.size());
    for (std::size_t i = 0; i < unselected.size(); ++i)
        unselected[i] = i;
    for (unsigned i = 0; i < selected; ++i) {  // each item at most once, in any order
        std::size_t k = in.below(static_cast<unsigned>(unselected.size()));
        s.selection.push_back(unselected[k]);
        unselected.erase(unselected.begin() + static_cast<long>(k));
    }
    s.editMode = in.below(2) ? "items" : "objects";
    s.activeTool = static_cast<int>(in.below(3));
    s.viewportLevel = in.hostile(0, 9);
    return s;
}

// VENDRIX_FUZZ_IN_LIST_CHOICES=1 keeps every pick inside the lists (a pick
// beyond a list's end is refused by the toolkit; one below 0 is what a
// hostile toolkit can hand back), to look past a fault found there.
bool inListChoicesOnly()
{
    static const bool only = [] {
        const char *v = std::getenv("VENDRIX_FUZZ_IN_LIST_CHOICES");
        return v && *v && *v != '0';
    }();
    return only;
}

sim::Script readScript(Reader &in)
{
    sim::Script script;
    const unsigned steps = in.below(12);
    for (unsigned i = 0; i < steps; ++i) {
        sim::ScriptStep step;
        switch (in.below(8)) {
        case 0:
        case 1:
        case 2:
            step.kind = sim::ScriptStep::Kind::Key;
            // Mostly a key of the catalogue's table, now and then any code.
            step.key =
                in.below(4) ? sim::kDialogKeys[in.below(static_cast<unsigned>(sim::kDialogKeys.size()))] : in.u16();
            break;
        case 3:
        case 4:
            step.kind = sim::ScriptStep::Kind::Click;
            step.index = static_cast<int>(in.below(26));
            break;
        case 5:
        case 6:
            step.kind = sim::ScriptStep::Kind::Pick;
            step.index = static_cast<int>(in.below(26));
            step.value = static_cast<int>(in.below(12)) - 3;  // some below 0: outside every list
            if (inListChoicesOnly() && step.value < 0)
                step.value = -step.value;
            break;
        default: step.kind = in.below(2) ? sim::ScriptStep::Kind::Confirm : sim::ScriptStep::Kind::Cancel;
        }
        step.text = "step " + std::to_string(i);
        script.steps.push_back(step);
    }
    return script;
}

const sim::LoadedModule &module()
{
    static std::unique_ptr<sim::LoadedModule> loaded = [] {
        std::string error;
        moduleStateAtLoad();
        auto m = sim::LoadedModule::load("linked-in", error);
        if (!m) {
            std::fprintf(stderr, "vendrix_fuzz: %s\n", error.c_str());
            std::abort();
        }
        return m;
    }();
    return *loaded;
}

std::string describe(const sim::Scene &s)
{
    std::string text;
    for (const auto &item : s.items) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "  %s id %016llX flags %X/%X vis %d locks %u %u %u light %d file %s points %d levels %d %d\n",
                      item.name.c_str(), static_cast<unsigned long long>(item.id), item.infoFlags, item.itemFlags,
                      item.visibility, item.axisLocks[0], item.axisLocks[1], item.axisLocks[2], item.lightType,
                      item.fileName ? ("\"" + item.fileName->substr(0, 40) + "\"").c_str() : "(none)", item.points,
                      item.displayLevel, item.renderLevel);
        text += line;
    }
    text += "  selection:";
    for (std::size_t i : s.selection)
        text += " " + std::to_string(i);
    text += "\n  viewport level " + std::to_string(s.viewportLevel) + ", tool " + std::to_string(s.activeTool) + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const sim::LoadedModule &m = module();
    Reader in(data, size);
    const sim::ServerInfo &server = m.servers()[in.below(static_cast<unsigned>(m.servers().size()))];
    const sim::Server *expected = sim::findServer(server.name);

    sim::HostProfile profile;
    profile.major = in.below(16);
    profile.build = in.u16() & 0xFFFu;
    const std::uint8_t flags = in.u8();
    // A selected-items list that follows the module's own commands is a host
    // only a server that walks a copy of the list there is built for.
    profile.liveSelection = (flags & 1) && expected && sim::copiesList(*expected, profile.major);
    profile.panelCreateFails = (flags & 6) == 6;
    profile.failAddControlAt = (flags & 8) ? static_cast<int>(in.below(26)) : -1;
    // "Product Info" is a value the module never tests; a product word of 0,
    // which is what it reads without one, comes from major and build 0.
    const std::uint8_t withheld = in.below(4) == 0 ? in.u8() : 0;
    for (unsigned i = 0; i < 6; ++i)
        if (withheld & (1u << i))
            profile.withheld.insert(kServices[i]);

    const sim::Scene scene = readScene(in);
    const sim::Script script = readScript(in);

    // The product word the module reads: another one is another host, and
    // so another load of the module.
    static std::uint32_t host = 0xFFFFFFFFu;
    const std::uint32_t word = profile.withheld.count(sim::kProductInfo) ? 0 : profile.productWord();
    if (word != host) {
        moduleStateReload();
        host = word;
    }

    sim::RunResult run = sim::Session(m).run(server.name, scene, profile, script);
    const sim::heap::Counts heap = sim::heap::lastRun();

    std::vector<std::string> failures = sim::checkPostcondition(server.name, profile, run);
    if (run.result < 0 || run.result > 2)
        failures.push_back("result " + std::to_string(run.result) + ", not 0, 1 or 2");
    // The one heap block: the copy of the list, where the server walks one
    // (a missing "Product Info" reads as major 0).
    const std::size_t blocks = expected && sim::copiesList(*expected, sim::majorSeen(profile)) ? 1 : 0;
    if (heap.allocated != heap.freed || heap.allocated > blocks)
        failures.push_back("heap: " + std::to_string(heap.allocated) + " blocks allocated, " +
                           std::to_string(heap.freed) + " freed");
    if (failures.empty())
        return 0;

    std::fprintf(
        stderr, "\nvendrix_fuzz: %s on major %u, build %u%s%s%s, result %d\n", server.name.c_str(), profile.major,
        profile.build, profile.liveSelection ? ", live list" : "", profile.panelCreateFails ? ", create fails" : "",
        profile.failAddControlAt >= 0 ? (", addControl #" + std::to_string(profile.failAddControlAt) + " fails").c_str()
                                      : "",
        run.result);
    for (const auto &s : profile.withheld)
        std::fprintf(stderr, "  without \"%s\"\n", s.c_str());
    std::fprintf(stderr, "%s  script:", describe(scene).c_str());
    for (const auto &step : script.steps)
        std::fprintf(stderr, " [%d key %u index %d value %d]", static_cast<int>(step.kind), step.key, step.index,
                     step.value);
    std::fprintf(stderr, "\n  sent:\n");
    for (const auto &c : run.transcript)
        std::fprintf(stderr, "    %s%s\n", c.text.c_str(), c.accepted ? "" : "   [rejected]");
    for (const auto &f : failures)
        std::fprintf(stderr, "  FAILED: %s\n", f.c_str());
    std::abort();
}
