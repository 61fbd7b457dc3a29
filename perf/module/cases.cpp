// The cases and their floors. A floor makes the same lookups, queries,
// toolkit calls and evaluate calls as the module's run, in the same order,
// with the same arguments (the check mode proves it call by call); it only
// skips the module's own work: building command text, its bookkeeping.
#include "cases.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "host/lw_interface_info.h"
#include "host/lw_item_info.h"
#include "host/lw_light_info.h"
#include "host/lw_object_info.h"
#include "host/lw_panel.h"
#include "host/product_info.h"
#include "layoutsim/catalogue.h"

// Each case pairs a prepare step, which puts the scene in a known state, with a floor that replays
// the host calls directly. Case_Prepare sizes the scene and then runs the prepare step; the host
// must be installed on that scene before a floor runs, because floors read the selection and item
// states back through the host's tables. Floors that test item by item share floorPass, and the
// per-item texts come from the block Texts_For builds. Case_Find and Case_Server turn names into a
// table row and an activation function, and both give null when nothing matches.
extern "C" const ModuleDescriptor _mod_descrip;

namespace perf {

const Texts &Texts_For(const Scene &scene)
{
    // Item ids follow from kind and position alone (Scene::resize), so count and kind identify a
    // set of texts. Entries are never erased, and the texts sit behind a unique_ptr, so a returned
    // reference stays valid for the rest of the process.
    static std::map<std::pair<std::size_t, std::uint32_t>, std::unique_ptr<Texts>> cache;
    auto &slot = cache[{scene.n, scene.kind}];
    if (!slot) {
        slot = std::make_unique<Texts>();
        Texts &t = *slot;
        t.n = scene.n;
        // The longest text just fits: "AddToSelection " is 15 characters, the id adds 8 hex digits
        // and the NUL makes 24, which is kStride. A longer command word needs a larger stride, or
        // snprintf cuts the id short.
        t.select.assign(scene.n * Texts::kStride, '\0');
        t.add.assign(scene.n * Texts::kStride, '\0');
        for (std::size_t i = 0; i < scene.n; ++i) {
            const unsigned id = Item_Low32(scene.selItems[i]);
            std::snprintf(&t.select[i * Texts::kStride], Texts::kStride, "SelectItem %08X", id);
            std::snprintf(&t.add[i * Texts::kStride], Texts::kStride, "AddToSelection %08X", id);
        }
    }
    return *slot;
}

namespace {

inline void send(const FloorEnv &e, const char *text) { e.generic->evaluate(e.generic->data, text); }

template <class T>
const T *lookup(const FloorEnv &e, const char *name)
{
    // The cast is unchecked, so T must be the table type that belongs to the name. The call counts
    // in the digest even when the caller drops the result.
    return static_cast<const T *>(e.global(name, GFUSE_TRANSIENT));
}

// The restore after a pass that changed something among several items.
inline void reselect(const FloorEnv &e, std::size_t count)
{
    // Needs count of at least 1, since count - 1 would wrap. The last item is selected first and
    // the others are added backwards: three items give select 2, add 1, add 0.
    send(e, e.texts->selectText(count - 1));
    // Testing before decrementing lets the unsigned index reach 0 and stop there; a count of 1
    // adds nothing.
    for (std::size_t i = count - 1; i-- > 0;)
        send(e, e.texts->addText(i));
}

// The selection pass every floor of a pass makes: each item that `differs`
// picks is selected and gets what `commands` sends; then, when something
// changed among several items, the selection is given back.
template <class Differs, class Commands>
void floorPass(const FloorEnv &e, const LWItemID *list, Differs differs, Commands commands)
{
    std::size_t count = 0, changed = 0;
    for (; list[count] != nullptr; ++count) {
        // Called exactly once per item, because a test makes host queries that the digest counts.
        // It may also leave state behind for `commands`, which runs straight after it for the same
        // item.
        if (!differs(list[count]))
            continue;
        // The text is chosen by position, so the list has to be in the order the texts were built
        // from.
        send(e, e.texts->selectText(count));
        commands();
        ++changed;
    }
    // A pass that changed nothing sent no SelectItem, and a single item is still selected after
    // its own, so neither has anything to give back.
    if (count > 1 && changed != 0)
        reselect(e, count);
}

// ---- Items_Active ---------------------------------------------------------

void prepareInactive(Scene &s)
{
    for (auto &f : s.infoFlags)
        f = 0x10;  // another bit set, active bit clear
}

void prepareActive(Scene &s)
{
    // 0x11 has bit 0 set, so the floor's test fails for each item and the pass costs one flags
    // query per item and no command.
    for (auto &f : s.infoFlags)
        f = 0x11;
}

void floorItemsActive(const FloorEnv &e)
{
    const auto *itemInfo = lookup<LWItemInfo>(e, LWITEMINFO_GLOBAL);
    const auto *iface = lookup<LWInterfaceInfo>(e, LWINTERFACEINFO_GLOBAL);
    const LWItemID *list = iface->selItems;
    // An empty selection ends the run here, after two lookups and before the product lookup;
    // moving that lookup up would change the count for this case.
    if (list[0] == nullptr)
        return;
    // The result is dropped on purpose: the lookup itself is part of the call sequence being
    // compared.
    e.global(PRODUCTINFO_GLOBAL, GFUSE_TRANSIENT);
    floorPass(
        e, list, [&](LWItemID item) { return (itemInfo->flags(item) & 1u) != 1u; }, [&] { send(e, "ItemActive 1"); });
}

// ---- ItemsVis_Solid -------------------------------------------------------

void prepareWireframe(Scene &s)
{
    // Any value other than 5 would make floorItemsVisSolid change the item.
    for (auto &v : s.vis)
        v = 3;
}

void floorItemsVisSolid(const FloorEnv &e)
{
    lookup<LWItemInfo>(e, LWITEMINFO_GLOBAL);
    const auto *iface = lookup<LWInterfaceInfo>(e, LWINTERFACEINFO_GLOBAL);
    const LWItemID *list = iface->selItems;
    if (list[0] == nullptr)
        return;
    floorPass(
        e, list, [&](LWItemID item) { return iface->itemVis(item) != 5; }, [&] { send(e, "ItemVisibility 5"); });
}

// ---- Axiz_Lock_Pos --------------------------------------------------------

void prepareUnlocked(Scene &s)
{
    // Slot 0 is the one the host reads for LWCHAN_POSITION. Commands do not alter the scene, so
    // the items stay unlocked and each repeat does the same work.
    for (auto &w : s.locks[0])
        w = 0;
}

void floorAxizLockPosToggles(const FloorEnv &e)
{
    lookup<LWLightInfo>(e, LWLIGHTINFO_GLOBAL);
    const auto *itemInfo = lookup<LWItemInfo>(e, LWITEMINFO_GLOBAL);
    const auto *iface = lookup<LWInterfaceInfo>(e, LWINTERFACEINFO_GLOBAL);
    const LWItemID *list = iface->selItems;
    if (list[0] == nullptr)
        return;
    e.global(PRODUCTINFO_GLOBAL, GFUSE_TRANSIENT);
    // Sent once ahead of the pass, whether or not an item turns out to need a toggle.
    send(e, "MoveTool");
    // Shared by the two lambdas: the test stores the bits to flip and the commands read them for
    // the same item.
    unsigned difference = 0;
    floorPass(
        e, list,
        [&](LWItemID item) {
            // The set bits are the axes not yet locked. Locks of 0 give 7 and all three toggles;
            // locks of 5 give 2, so only EnableYP is sent.
            difference = 7u ^ itemInfo->axisLocks(item, LWCHAN_POSITION);
            return difference != 0;
        },
        [&] {
            if (difference & 1u)
                send(e, "EnableXH");
            if (difference & 2u)
                send(e, "EnableYP");
            if (difference & 4u)
                send(e, "EnableZB");
        });
}

void floorAxizLockPosDirect(const FloorEnv &e)
{
    lookup<LWLightInfo>(e, LWLIGHTINFO_GLOBAL);
    lookup<LWItemInfo>(e, LWITEMINFO_GLOBAL);
    const auto *iface = lookup<LWInterfaceInfo>(e, LWINTERFACEINFO_GLOBAL);
    // Only the first entry is read, to tell an empty selection. The three commands act on the
    // whole selection, so the cost does not grow with it and the case has `scales` false.
    if (iface->selItems[0] == nullptr)
        return;
    e.global(PRODUCTINFO_GLOBAL, GFUSE_TRANSIENT);
    send(e, "LockAxis 0 1");
    send(e, "LockAxis 1 1");
    send(e, "LockAxis 2 1");
}

// ---- SubP_DispLvl2 --------------------------------------------------------

void prepareLevels(Scene &s)
{
    for (std::size_t i = 0; i < s.n; ++i) {
        // Points must not be zero or the floor skips the item; display 1 differs from the wanted
        // 2, and render 3 agrees with the fixed "SubPatchLevel 2 3".
        s.points[i] = 8;
        s.display[i] = 1;
        s.render[i] = 3;
    }
}

void floorSubPDispLvl2(const FloorEnv &e)
{
    const auto *objectInfo = lookup<LWObjectInfo>(e, LWOBJECTINFO_GLOBAL);
    lookup<LWItemInfo>(e, LWITEMINFO_GLOBAL);
    const auto *iface = lookup<LWInterfaceInfo>(e, LWINTERFACEINFO_GLOBAL);
    const LWItemID *list = iface->selItems;
    // The kind of the first item decides for the whole selection, after all three lookups have
    // been made.
    if (Item_Kind(list[0]) != LWI_OBJECT)
        return;
    floorPass(
        e, list,
        [&](LWItemID item) {
            // An object without points costs one query instead of two, so this test has to stay
            // ahead of patchLevel.
            if (objectInfo->numPoints(item) == 0)
                return false;
            int display = 0, render = 0;
            objectInfo->patchLevel(item, &display, &render);
            return display != 2;
        },
        [&] { send(e, "SubPatchLevel 2 3"); });  // every object of the scene renders at level 3
}

// ---- HPB_CtlType, builds up to 598 ------------------------------------------

// The toolkit calls of the rotation-only dialog, with the pick the host's
// user makes (heading "KeyFrame"), then the per-item commands.
void floorDraw(LWPanelID panel, void *panelUserData)
{
    int x = 800;  // the centred x on a 1920 by 1080 desktop
    // The user data is the panel function table itself, stored under PAN_USERDATA before the panel
    // opens. The host calls this from inside open, which adds one panel call.
    static_cast<LWPanelFuncs *>(panelUserData)->set(panel, PAN_X, &x);
}

void setInt(LWControl *c, int attribute, int value)
{
    LWValue v = {LWT_INTEGER, value, nullptr};
    c->set(c, attribute, &v);
}

void setPointer(LWControl *c, int attribute, void *pointer)
{
    // For CTL_USERDATA and CTL_USEREVENT the host hashes the control and attribute but not the
    // pointer, so null compares equal to any pointer the module passes.
    LWValue v = {LWT_INTEGER, 0, pointer};
    c->set(c, attribute, &v);
}

void floorHpbPerItem(const FloorEnv &e)
{
    static const char *const kNoLines[] = {nullptr};
    static const char *const kEntries[] = {"", nullptr};
    static const char *const kLabels[] = {"H", "P", "B", "ALL"};
    static const int kLabelX[] = {8, 8, 8, 0};
    static const int kY[] = {-2, 17, 36, 58};

    const auto *iface = lookup<LWInterfaceInfo>(e, LWINTERFACEINFO_GLOBAL);
    if (iface->selItems[0] == nullptr)
        return;
    e.global(PRODUCTINFO_GLOBAL, GFUSE_TRANSIENT);
    auto *panels = static_cast<LWPanelFuncs *>(e.global(LWPANELFUNCS_GLOBAL, GFUSE_TRANSIENT));
    LWPanelID panel = panels->create("HPB Controler", nullptr);

    LWControl *choices[4];
    LWControl *texts[4];
    // The choices are created before the texts, so they take control indexes 0 to 3 and the texts
    // 4 to 7. The index goes into the digest and also decides which control the host's pick lands
    // on.
    for (auto &c : choices) {
        LWChoiceDesc desc = {LWT_CHOICE, 0, kEntries, 0, 0};
        c = panels->addControl(panel, "ChoiceControl", &desc, nullptr);
    }
    for (int k = 0; k < 4; ++k) {
        LWTextDesc desc = {LWT_TEXT, 0, kNoLines};
        texts[k] = panels->addControl(panel, "TextControl", &desc, kLabels[k]);
    }
    // Positions are set attribute by attribute across the controls, not control by control; the
    // hash depends on this order.
    for (auto *c : choices)
        setInt(c, CTL_X, 28);
    for (int k = 0; k < 4; ++k)
        setInt(texts[k], CTL_X, kLabelX[k]);
    for (int k = 0; k < 4; ++k)
        setInt(choices[k], CTL_Y, kY[k]);
    for (int k = 0; k < 4; ++k)
        setInt(texts[k], CTL_Y, kY[k]);
    for (auto *c : choices)
        setInt(c, CTL_VALUE, 0);
    setPointer(choices[3], CTL_USERDATA, nullptr);
    setPointer(choices[3], CTL_USEREVENT, nullptr);
    int height = 120;
    int y = 415;
    panels->set(panel, PAN_USERDATA, panels);
    panels->set(panel, PAN_USERKEYS, nullptr);
    // Must be set before open, which is when the host calls it.
    panels->set(panel, PAN_USERDRAW, reinterpret_cast<void *>(&floorDraw));
    panels->set(panel, PAN_H, &height);
    panels->set(panel, PAN_Y, &y);
    panels->open(panel, PANF_BLOCKING_CANCEL);
    LWValue v = {LWT_INTEGER, 0, nullptr};
    // Only the first three choices are read back. The values are unused, but each get is a counted
    // panel call.
    for (int k = 0; k < 3; ++k)
        choices[k]->get(choices[k], CTL_VALUE, &v);
    panels->destroy(panel);

    const LWItemID *list = iface->selItems;
    std::size_t count = 0;
    for (; list[count] != nullptr; ++count) {
        // No test here: each item is selected and gets its command, so floorPass does not fit.
        send(e, e.texts->selectText(count));
        send(e, "HController 0");
    }
    // The last item is still selected from the loop above, so only the others are added; three
    // items give add 1, add 0. The early return guarantees count is at least 1.
    for (std::size_t i = count - 1; i-- > 0;)
        send(e, e.texts->addText(i));
}

HostSetup setupFor(unsigned major, unsigned build)
{
    // Fields not set here, such as the dialog pick, keep the defaults of HostSetup.
    HostSetup s;
    s.major = major;
    s.build = build;
    return s;
}

}  // namespace

// Names must stay unique, since Case_Find returns the first match and the benchmark names are
// built from them.
const Case kCases[] = {
    {"Items_Active.all", "Items_Active", "Items_Active, every item inactive: each one changed", setupFor(9, 1600),
     prepareInactive, floorItemsActive, true},
    {"Items_Active.none", "Items_Active", "Items_Active, every item active already: walk only", setupFor(9, 1600),
     prepareActive, floorItemsActive, true},
    {"ItemsVis_Solid", "ItemsVis_Solid", "ItemsVis_Solid, every object in wireframe: each one changed",
     setupFor(9, 1600), prepareWireframe, floorItemsVisSolid, true},
    {"Axiz_Lock_Pos.1291", "Axiz_Lock_Pos",
     "Axiz_Lock_Pos on build 1291 (tool and toggles), every item unlocked: select and three toggles each",
     setupFor(8, sim::kLastToggleBuild), prepareUnlocked, floorAxizLockPosToggles, true},
    {"Axiz_Lock_Pos.1292", "Axiz_Lock_Pos", "Axiz_Lock_Pos on build 1292: three \"LockAxis\" for the whole selection",
     setupFor(9, sim::kLastToggleBuild + 1), prepareUnlocked, floorAxizLockPosDirect, false},
    {"SubP_DispLvl2", "SubP_DispLvl2", "SubP_DispLvl2, every object at level 1 (render 3): each one changed",
     setupFor(9, 1600), prepareLevels, floorSubPDispLvl2, true},
    {"HPB_CtlType.598", "HPB_CtlType",
     "HPB_CtlType on build 598: dialog (heading \"KeyFrame\" confirmed), then item by item",
     setupFor(6, sim::kLastPerItemBuild), [](Scene &) {}, floorHpbPerItem, true},
    {"Items_Active.all.major7", "Items_Active",
     "Items_Active on major version 7 (walks its private copy), every item changed", setupFor(7, 1000), prepareInactive,
     floorItemsActive, true},
};

const std::size_t kCaseCount = sizeof kCases / sizeof kCases[0];

const Case *Case_Find(const char *name)
{
    for (std::size_t i = 0; i < kCaseCount; ++i)
        if (std::strcmp(kCases[i].name, name) == 0)
            return &kCases[i];
    return nullptr;
}

void Case_Prepare(const Case &c, Scene &scene, std::size_t n)
{
    // Resizing resets the state arrays to zero, so it must come before the prepare step, which
    // sets just the fields its case depends on.
    scene.resize(n);
    c.prepare(scene);
}

ActivateFunc Case_Server(const Case &c)
{
    // The table has no length; a record with a null name ends it.
    for (const ServerRecord *r = _mod_descrip.serverDefs; r->name != nullptr; ++r)
        if (std::strcmp(r->name, c.server) == 0)
            return r->activate;
    return nullptr;
}

}  // namespace perf
