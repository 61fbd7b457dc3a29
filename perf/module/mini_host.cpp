// The minimal host. Its functions call nothing outside this file (no C
// library either), so a profile can tell the host's instructions from the
// module's by source file alone.
#include "mini_host.h"

#include <cstring>

#include "host/lw_interface_info.h"
#include "host/lw_item_info.h"
#include "host/lw_light_info.h"
#include "host/lw_object_info.h"
#include "host/lw_panel.h"
#include "host/lw_viewport_info.h"
#include "host/product_info.h"

namespace perf {

// Plays the host for the module and the floors: Host_Install fills the function tables from one
// scene, globalLookup hands them out by name, and the functions behind them answer from the
// scene's arrays. Each such function adds to g_count, and while g_check is set it also mixes its
// call code and arguments into a running hash. Commands are measured and counted but not carried
// out, so repeated runs see the same scene. State is global, so one scene and one panel are in use
// at a time, and Host_Install must come before any query.
HostCounters g_count;
// Only counting is done while this is false, which keeps hashing out of timed runs.
bool g_check = false;

void Scene::resize(std::size_t count, std::uint32_t itemKind)
{
    n = count;
    kind = itemKind;
    ids.resize(count);
    // One entry more than the items: the selection is walked until a null id.
    selItems.assign(count + 1, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
        // Kind sits above bit 28 and position plus one below it, so kind 2 at position 4 gives
        // 0x20000005. Adding one keeps the low part from being zero; positions must stay below
        // 2^28 - 1 or they run into the kind.
        ids[i] = reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>((itemKind << 28) | (i + 1)));
        selItems[i] = ids[i];
    }
    // assign overwrites as well as sizes, so no state of an earlier case survives.
    infoFlags.assign(count, 0);
    itemFlags.assign(count, 0);
    for (auto &words : locks)
        words.assign(count, 0);
    vis.assign(count, 0);
    lightType.assign(count, 0);
    points.assign(count, 0);
    display.assign(count, 0);
    render.assign(count, 0);
}

namespace {

// Call codes for the digest.
enum : std::uint64_t {
    // Two runs in the same process are compared, so the numbers themselves do not matter as long
    // as they differ from each other.
    kLookup = 1,
    kEvaluate,
    kItemFlags,
    kItemVis,
    kFirst,
    kNext,
    kFlags,
    kAxisLocks,
    kFilename,
    kNumPoints,
    kPatchLevel,
    kLightType,
    kViewport,
    kCreate,
    kDestroy,
    kOpen,
    kClose,
    kPanelSet,
    kAddControl,
    kCtlGet,
    kCtlSet,
};

// Borrowed from the caller of Host_Install and null until then.
Scene *g_scene = nullptr;
HostSetup g_setup;
std::uint32_t g_productWord = 0;

LWInterfaceInfo g_iface{};
LWItemInfo g_itemInfo{};
LWObjectInfo g_objectInfo{};
LWLightInfo g_lightInfo{};
LWViewportInfo g_viewportInfo{};
LWPanelFuncs g_panelFuncs{};
LWLayoutGeneric g_generic{};
int g_genericData = 0;

const char kFileName[] = "C:\\Objects\\Cube.lwo";

inline void mix(std::uint64_t value)
{
    if (g_check)
        Host_Mix(value);
}

inline void mixText(const char *text)
{
    if (!g_check || text == nullptr)
        return;
    for (const char *p = text; *p != '\0'; ++p)
        Host_Mix(static_cast<unsigned char>(*p));
    // An end mark that no byte can equal; without it the texts "ab", "c" would hash like "a",
    // "bc".
    Host_Mix(0x100);
}

bool sameName(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    // The loop ends at the first difference or at the end of a, so the characters are equal here
    // only when both strings ended together.
    return *a == *b;
}

#if defined(VENDRIX_PERF_BYTE_READS)
// The length of a command, one byte at a time (kept from turning into a call
// of the C library's strlen, which reads wide).
__attribute__((optimize("no-tree-loop-distribute-patterns"))) std::size_t countBytes(const char *text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}
#else
// The length of a command, eight bytes at a time from aligned addresses, as
// the C library's string functions read: an aligned read never crosses a
// page, so it cannot fault past the end, and the bytes before the text in
// its first word are masked off. The zero test is exact per byte (no borrow
// runs from one byte into the next).
inline std::uint64_t zeroBytes(std::uint64_t word)
{
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    // Leaves 0x80 in each zero byte and 0 elsewhere. Byte 0x00 becomes 0x7F before the inversion,
    // hence 0x80; 0x41 becomes 0xC0, ORed to 0xFF, hence 0. A byte of 0x80 or more is covered by
    // ORing in the word itself.
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

std::size_t countBytes(const char *text)
{
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    const char *p = reinterpret_cast<const char *>(address & ~std::uintptr_t{7});
    // Number of bits in the first word that lie before the text: an address ending in 3 gives 24.
    const unsigned skip = static_cast<unsigned>(address & 7u) * 8u;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // Shifting down and up clears the marks of the bytes before the text. This relies on
    // little-endian order, where the lowest address is the lowest byte.
    std::uint64_t zero = zeroBytes(word) >> skip << skip;
    while (zero == 0) {
        p += 8;
        std::memcpy(&word, p, sizeof word);
        zero = zeroBytes(word);
    }
    // The lowest mark is the first NUL. For an aligned text of length 10 the second word has its
    // mark at bit 23, so 8 + (23 >> 3) is 10. With an unaligned start p - text can be negative,
    // and the sum still comes out right.
    return static_cast<std::size_t>(p - text) + (static_cast<unsigned>(__builtin_ctzll(zero)) >> 3);
}
#endif

// ---- generic record and lookups -------------------------------------------

int evaluate(void *, const char *command)
{
    // Reads the command to its end in timed runs too, so module and floor both pay the same cost
    // per byte.
    const std::size_t length = countBytes(command);
    ++g_count.commands;
    g_count.bytes += length;
    if (g_check) {
        Host_Mix(kEvaluate);
        mixText(command);
    }
    return 1;
}

void *globalLookup(const char *name, int useMode)
{
    // Counted before the name is matched, so an unknown name that gets null counts as well.
    ++g_count.lookups;
    mix(kLookup);
    mixText(name);
    mix(static_cast<std::uint64_t>(useMode));
    // The product word itself is returned in place of an address; callers must not dereference it.
    if (sameName(name, PRODUCTINFO_GLOBAL))
        return reinterpret_cast<void *>(static_cast<std::uintptr_t>(g_productWord));
    if (sameName(name, LWINTERFACEINFO_GLOBAL))
        return &g_iface;
    if (sameName(name, LWITEMINFO_GLOBAL))
        return &g_itemInfo;
    if (sameName(name, LWOBJECTINFO_GLOBAL))
        return &g_objectInfo;
    if (sameName(name, LWLIGHTINFO_GLOBAL))
        return &g_lightInfo;
    if (sameName(name, LWVIEWPORTINFO_GLOBAL))
        return &g_viewportInfo;
    if (sameName(name, LWPANELFUNCS_GLOBAL))
        return &g_panelFuncs;
    return nullptr;
}

// ---- item and object queries ----------------------------------------------

inline std::size_t query(std::uint64_t code, LWItemID id)
{
    ++g_count.queries;
    // The position is hashed, not the pointer, and callers use it to index the scene without a
    // range check, so the id must come from this scene.
    const std::size_t index = Scene_Index(id);
    if (g_check) {
        Host_Mix(code);
        Host_Mix(index);
    }
    return index;
}

unsigned int ifaceItemFlags(LWItemID id) { return g_scene->itemFlags[query(kItemFlags, id)]; }
int ifaceItemVis(LWItemID id) { return g_scene->vis[query(kItemVis, id)]; }
// Reads infoFlags, not itemFlags: the item table and the interface table each have a flags
// function with its own array.
unsigned int itemFlags(LWItemID id) { return g_scene->infoFlags[query(kFlags, id)]; }

unsigned int itemAxisLocks(LWItemID id, int group)
{
    const std::size_t index = query(kAxisLocks, id);
    mix(static_cast<std::uint64_t>(group));
    // Position maps to slot 0, rotation to 1, and any other group to 2; the group itself was
    // hashed above, so two groups sharing slot 2 still differ in the digest.
    const int slot = group == LWCHAN_POSITION ? 0 : group == LWCHAN_ROTATION ? 1 : 2;
    return g_scene->locks[slot][index];
}

LWItemID itemFirst(int type, LWItemID parent)
{
    ++g_count.queries;
    mix(kFirst);
    // Only a request for top-level objects on a non-empty object scene yields an item; anything
    // else is counted and gets null.
    if (type != LWI_TYPE_OBJECT || parent != nullptr || g_scene->kind != LWI_OBJECT || g_scene->n == 0)
        return nullptr;
    return g_scene->ids[0];
}

LWItemID itemNext(LWItemID id)
{
    const std::size_t index = query(kNext, id);
    // The last item gives null, which ends the caller's walk: with three items, index 2 has no
    // successor.
    return index + 1 < g_scene->n ? g_scene->ids[index + 1] : nullptr;
}

const char *objectFilename(LWItemID id)
{
    query(kFilename, id);
    return kFileName;
}

int objectNumPoints(LWItemID id) { return g_scene->points[query(kNumPoints, id)]; }

int objectPatchLevel(LWItemID id, int *display, int *render)
{
    const std::size_t index = query(kPatchLevel, id);
    *display = g_scene->display[index];
    *render = g_scene->render[index];
    return 1;
}

int lightType(LWItemID id) { return g_scene->lightType[query(kLightType, id)]; }

int viewportDisplayLevel(int viewport)
{
    ++g_count.queries;
    mix(kViewport);
    mix(static_cast<std::uint64_t>(viewport));
    return 5;
}

// ---- panel toolkit: one panel at a time, controls from a fixed pool --------

struct MiniControl {
    LWControl lw;  // first: the module holds this member's address
    std::int32_t typeCode;
    int value;
    LWControlEvent event;
    void *userData;
};

constexpr int kMaxControls = 64;

struct MiniPanel {
    MiniControl controls[kMaxControls];
    int count;
    LWPanelHook draw;
    void *userData;
    LWPanelKeyFunc keys;
};

// Static storage, so the dialog adds no heap blocks to the counts. Creating a panel again reuses
// it.
MiniPanel g_panel;

inline void panelCall(std::uint64_t code)
{
    ++g_count.panelCalls;
    mix(code);
}

std::uint64_t controlIndex(LWControl *control)
{
    // Valid because `lw` is the first member. Hashing the index instead of an address makes runs
    // comparable.
    return static_cast<std::uint64_t>(reinterpret_cast<MiniControl *>(control) - g_panel.controls);
}

void controlGet(LWControl *control, int attribute, LWValue *value)
{
    panelCall(kCtlGet);
    mix(controlIndex(control));
    mix(static_cast<std::uint64_t>(attribute));
    // The control's value is returned whatever attribute is asked for; the other fields of the
    // caller's record stay as they were.
    value->value = reinterpret_cast<MiniControl *>(control)->value;
}

void controlSet(LWControl *control, int attribute, LWValue *value)
{
    panelCall(kCtlSet);
    mix(controlIndex(control));
    mix(static_cast<std::uint64_t>(attribute));
    auto *c = reinterpret_cast<MiniControl *>(control);
    switch (attribute) {
    case CTL_VALUE:
        c->value = value->value;
        mix(static_cast<std::uint32_t>(value->value));
        break;
    // The pointer is stored but not hashed, since the module and the floor pass different
    // addresses here.
    case CTL_USEREVENT: c->event = reinterpret_cast<LWControlEvent>(value->pointer); break;
    case CTL_USERDATA: c->userData = value->pointer; break;
    default: mix(static_cast<std::uint32_t>(value->value));
    }
}

LWPanelID panelCreate(const char *title, void *)
{
    panelCall(kCreate);
    mixText(title);
    // Resetting the count is enough for the controls: panelAddControl initialises each slot as it
    // hands it out.
    g_panel.count = 0;
    g_panel.draw = nullptr;
    g_panel.userData = nullptr;
    g_panel.keys = nullptr;
    return &g_panel;
}

void panelDestroy(LWPanelID) { panelCall(kDestroy); }

void panelClose(LWPanelID) { panelCall(kClose); }

void panelSet(LWPanelID, int attribute, void *value)
{
    panelCall(kPanelSet);
    mix(static_cast<std::uint64_t>(attribute));
    switch (attribute) {
    case PAN_X:
    case PAN_Y:
    case PAN_W:
    // For the geometry attributes the pointer leads to an int, read during the call, so the caller
    // may pass a local. For the others below the pointer itself is the value.
    case PAN_H: mix(static_cast<std::uint32_t>(*static_cast<int *>(value))); break;
    case PAN_USERDRAW: g_panel.draw = reinterpret_cast<LWPanelHook>(value); break;
    case PAN_USERDATA: g_panel.userData = value; break;
    case PAN_USERKEYS: g_panel.keys = reinterpret_cast<LWPanelKeyFunc>(value); break;
    default: break;
    }
}

LWControl *panelAddControl(LWPanelID, const char *type, void *descriptor, const char *label)
{
    panelCall(kAddControl);
    mixText(type);
    mixText(label);
    // A full pool gives null, after the call has been counted and hashed.
    if (g_panel.count == kMaxControls)
        return nullptr;
    MiniControl &c = g_panel.controls[g_panel.count++];
    c.lw.get = controlGet;
    c.lw.set = controlSet;
    // Works for each descriptor type whose first four bytes are the type code, which later tells
    // choice controls from the rest.
    std::memcpy(&c.typeCode, descriptor, sizeof c.typeCode);
    mix(static_cast<std::uint32_t>(c.typeCode));
    c.value = 0;
    c.event = nullptr;
    c.userData = nullptr;
    return &c.lw;
}

// The user: the panel is shown (its attribute-9 callback runs once), the
// fixed pick is made on a choice control, and the dialog is confirmed.
int panelOpen(LWPanelID panel, int flags)
{
    panelCall(kOpen);
    mix(static_cast<std::uint64_t>(flags));
    // Runs before the pick, and the toolkit calls it makes are counted like any others.
    if (g_panel.draw != nullptr)
        g_panel.draw(panel, g_panel.userData);
    // A negative or too large index means no pick is made.
    if (g_setup.pickControl >= 0 && g_setup.pickControl < g_panel.count) {
        MiniControl &c = g_panel.controls[g_setup.pickControl];
        if (c.typeCode == LWT_CHOICE) {
            // The value is stored before the event fires, so a callback that reads the control
            // sees the new pick.
            c.value = g_setup.pickValue;
            if (c.event != nullptr)
                c.event(&c.lw, c.userData);
        }
    }
    return 1;
}

}  // namespace

// The xor-then-multiply step of 64-bit FNV-1a, applied to whole values instead of bytes. The
// multiplication after each value makes the result depend on order.
void Host_Mix(std::uint64_t value) { g_count.hash = (g_count.hash ^ value) * 1099511628211ull; }

void Host_Install(Scene &scene, const HostSetup &setup)
{
    g_scene = &scene;
    g_setup = setup;
    // Major version from bit 20 up, build in the 12 bits above bit 4: major 9 with build 1600
    // (0x640) gives 0x906400. The mask keeps a large build from spilling into the major version.
    g_productWord = (setup.major << 20) | ((setup.build & 0xFFFu) << 4);

    // A raw pointer into the vector; after a resize the host must be installed again.
    g_iface.selItems = scene.selItems.data();
    g_iface.itemFlags = ifaceItemFlags;
    g_iface.itemVis = ifaceItemVis;
    g_itemInfo.first = itemFirst;
    g_itemInfo.next = itemNext;
    g_itemInfo.flags = itemFlags;
    g_itemInfo.axisLocks = itemAxisLocks;
    g_objectInfo.filename = objectFilename;
    g_objectInfo.numPoints = objectNumPoints;
    g_objectInfo.patchLevel = objectPatchLevel;
    g_lightInfo.type = lightType;
    g_viewportInfo.displayLevel = viewportDisplayLevel;
    g_panelFuncs.create = panelCreate;
    g_panelFuncs.destroy = panelDestroy;
    g_panelFuncs.open = panelOpen;
    g_panelFuncs.close = panelClose;
    g_panelFuncs.set = panelSet;
    g_panelFuncs.addControl = panelAddControl;
    g_generic.data = &g_genericData;
    g_generic.evaluate = evaluate;
}

GlobalFunc Host_Global() { return globalLookup; }

LWLayoutGeneric *Host_Generic() { return &g_generic; }

// Clears the hash along with the counts, so two digests start from the same value.
void Host_ResetCounters() { g_count = HostCounters{}; }

// noipa: never inlined into the caller nor folded into its twin below.
extern "C" __attribute__((noipa)) int perf_activate(ActivateFunc activate, GlobalFunc global, void *local)
{
    return activate(1, global, local, nullptr);
}

extern "C" __attribute__((noipa)) int perf_warm_up(ActivateFunc activate, GlobalFunc global, void *local)
{
    return activate(1, global, local, nullptr);
}

// Gives the floor a function name of its own, which a profiler can use to switch collection on and
// off.
extern "C" __attribute__((noipa)) void perf_floor(void (*run)(const void *arg), const void *arg) { run(arg); }

}  // namespace perf
