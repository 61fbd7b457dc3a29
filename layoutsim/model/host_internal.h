// What the parts of the simulated host share: the state of the running
// activation and the services each part installs in it. One activation at a
// time: the module's services are plain function pointers without a context,
// so they reach the running activation through `g_host`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "layoutsim/host.h"
#include "layoutsim/text.h"

#include "host/lw_interface_info.h"
#include "host/lw_item_info.h"
#include "host/lw_light_info.h"
#include "host/lw_object_info.h"
#include "host/lw_panel.h"
#include "host/lw_viewport_info.h"
#include "host/product_info.h"

namespace sim::host_detail {

struct PanelRec;

struct ControlRec {
    LWControl lw{};  // first: the module holds the address of this member
    PanelRec *panel = nullptr;
    ControlRecord rec;
    LWControlEvent event = nullptr;
};

// The most controls one panel takes; the module's dialogs make up to 24.
inline constexpr std::size_t kMaxControls = 32;

struct PanelRec {
    std::size_t dialog = 0;  // index into FlatRun::dialogs
    // The toolkit hands control records out from the top of one block down,
    // so each control lies below the one made before it: a module that tells
    // controls apart by address order rather than by identity goes wrong the
    // same way in every run, whatever the heap did before.
    std::unique_ptr<ControlRec[]> slots = std::make_unique<ControlRec[]>(kMaxControls);
    std::vector<ControlRec *> controls;  // in creation order
    LWPanelHook draw = nullptr;
    void *userData = nullptr;
    LWPanelKeyFunc keys = nullptr;
    bool isOpen = false;
    bool closeRequested = false;
    bool destroyed = false;
};

// Item indexes by the low 32 bits of their IDs, the first item of each.
// Scenes that keep the default IDs ((kind << 28) | (index + 1)) are answered
// from the position the ID gives, which keeps a walk in scene order walking
// memory in order; other IDs go through a table of open addressing.
class IdIndex {
public:
    // Indexes the scene's items; `twice` gets, in order, each index whose
    // low bits an earlier item has already.
    void build(const FlatScene &scene, std::vector<std::size_t> &twice);
    // The item's index, or -1.
    long find(std::uint32_t low32) const
    {
        if (positional_) {
            std::size_t at = (low32 & 0x0FFFFFFFu) - 1;
            if (at < size_ && (compact_ ? kinds_[at] == low32 >> 28 : static_cast<std::uint32_t>(ids_[at]) == low32))
                return static_cast<long>(at);
        }
        if (slots_.empty())
            return -1;
        for (std::size_t s = slotOf(low32);; s = (s + 1) & mask_) {
            std::uint64_t slot = slots_[s];
            if (slot == 0)
                return -1;
            if (static_cast<std::uint32_t>(slot >> 32) == low32)
                return static_cast<long>(static_cast<std::uint32_t>(slot) - 1);
        }
    }

    // Starts fetching what find(low32) reads; returns the item's index
    // when the ID gives it without a lookup (so that the caller can fetch
    // the item's records too), else -1.
    long fetchAhead(std::uint32_t low32) const
    {
        std::size_t at = (low32 & 0x0FFFFFFFu) - 1;
        if (!compact_ || at >= size_)
            return -1;
        sim::fetchAhead(&kinds_[at]);
        return static_cast<long>(at);
    }

    // Item i's whole ID.
    std::uint64_t id(std::size_t i) const { return compact_ ? (std::uint64_t{kinds_[i]} << 28) | (i + 1) : ids_[i]; }

private:
    std::size_t slotOf(std::uint32_t low32) const
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(low32) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
    }
    // The items' IDs apart from the rest of the scene: a selection in the
    // user's order looks them up all over, and a third of the memory to go
    // through took `run Items_Active` on 1,000,000 such items from 2.53 to
    // 2.22 s (best of 6 runs).
    std::vector<std::uint64_t> ids_;
    // A scene whose IDs are all the default ones keeps only each item's
    // kind, from which its ID follows: a byte an item in place of eight, so
    // that the lookups of a shuffled selection mostly hit the cache. The
    // activation of Items_Active on 1,000,000 shuffled items went from 0.66
    // to 0.50 s (best of 3, vendrix_perf_layoutsim after_load).
    std::vector<std::uint8_t> kinds_;
    std::vector<std::uint64_t> slots_;  // low 32 bits above, index + 1 below; 0 is empty
    std::size_t size_ = 0, mask_ = 0;
    int shift_ = 0;
    bool positional_ = false;
    bool compact_ = false;  // kinds_ in place of ids_: every item at its place, no bits above 32
};

struct HostState {
    const FlatScene *scene = nullptr;  // what stays fixed for the run
    SceneState state;                  // what the commands change, the scene's own at first
    HostProfile profile;
    const Script *script = nullptr;
    FlatRun *out = nullptr;

    LWInterfaceInfo iface{};
    LWItemInfo itemInfo{};
    LWObjectInfo objectInfo{};
    LWLightInfo lightInfo{};
    LWViewportInfo viewportInfo{};
    LWPanelFuncs panelFuncs{};
    LWLayoutGeneric generic{};
    int genericData = 0;  // its address is the generic record's `data`

    std::vector<LWItemID> selList;  // the list the module reads
    IdIndex byId;
    // The module walks the list it reads in order, and walks it back to give
    // the user's selection back: `walk` is where in the list the last item
    // looked up stands, `step` the way the walk goes.
    std::size_t walk = 0;
    long step = 1;
    // Whether the module has asked about an item's fixed facts (its file
    // name, points or light type), which only some servers read: each fetch
    // ahead is a walk of the page tables that the others would wait for.
    bool factsAsked = false;
    // The object walk, made when the module first takes it: the first
    // object at or after the start of each block of kWalkBlock items (-1:
    // none), from which the next object is a short look along the items. A
    // next object per item took 4 MB of the peak of ItemsVis_VPort on a
    // million objects.
    static constexpr std::size_t kWalkBlock = 256;
    std::vector<std::int32_t> walkBlocks;
    bool walkMade = false;
    // The first object at or after item i, or -1.
    long objectFrom(std::size_t i);
    std::vector<std::uint32_t> selection;  // the host's list reversed: most recent last,
                                           // so that selecting is a push_back
    // Whether each item is in `selection`, a bit an item.
    std::vector<std::uint64_t> selected;
    std::size_t items = 0;  // of the scene, which `selected` has bits for
    bool isSelected(std::size_t i) const { return (selected[i / 64] >> (i % 64) & 1) != 0; }
    void markSelected(std::size_t i, bool on)
    {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        selected[i / 64] = on ? selected[i / 64] | bit : selected[i / 64] & ~bit;
    }
    std::vector<std::unique_ptr<PanelRec>> panels;
    int addControlCalls = 0;
    // The default file names answered so far: each object's at its own
    // place in one block of zeros, made on the first query.
    struct FreeBytes {
        void operator()(char *bytes) const { std::free(bytes); }
    };
    std::unique_ptr<char, FreeBytes> defaultFileNames;

    // Frees the tables above but the selection once the module is done.
    void releaseTables();

    // The line is built only when the call log is kept: large runs turn it off.
    template <class MakeLine>
    void log(MakeLine makeLine)
    {
        if (profile.recordCalls)
            out->calls.push_back(makeLine());
    }
    void violation(std::string what) { out->violations.push_back(std::move(what)); }
};

extern HostState *g_host;

inline LWItemID idOf(std::uint64_t id) { return reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(id)); }
// The ID text of the module's commands, and a text in quotes or null, as the
// call log and the violations show them.
inline std::string idText(LWItemID id) { return sim::idText(Item_Low32(id)); }
inline std::string quoted(const char *text) { return quotedOrNull(text); }
// The index of the item whose low 32 ID bits are `low32`, or -1; when the
// module walks its list, the records of the item a few places further are
// fetched ahead.
long lookUp(HostState &h, std::uint32_t low32);
// The index of the item a query names, or -1; a violation when the module
// passes an ID the scene does not hold, or one whose upper bits were lost on
// the way.
long itemFor(LWItemID id, const char *query);

// The command interpreter (host_commands.cpp): the generic record's evaluate.
int evaluate(void *data, const char *command);

// Information services (host_services.cpp).
unsigned int ifaceItemFlags(LWItemID id);
int ifaceItemVis(LWItemID id);
LWItemID itemFirst(int type, LWItemID parent);
LWItemID itemNext(LWItemID id);
unsigned int itemFlags(LWItemID id);
unsigned int itemAxisLocks(LWItemID id, int group);
const char *objectFilename(LWItemID id);
int objectNumPoints(LWItemID id);
int objectPatchLevel(LWItemID id, int *display, int *render);
int lightType(LWItemID id);
int viewportDisplayLevel(int viewport);

// The panel toolkit (host_panel.cpp); open plays the dialog script.
LWPanelID panelCreate(const char *title, void *reserved);
void panelDestroy(LWPanelID id);
int panelOpen(LWPanelID id, int flags);
void panelClose(LWPanelID id);
void panelSet(LWPanelID id, int attribute, void *value);
LWControl *panelAddControl(LWPanelID id, const char *type, void *descriptor, const char *label);
// The controls of a panel as they stand now.
void snapshot(PanelRec &p, std::vector<ControlRecord> &into);

}  // namespace sim::host_detail
