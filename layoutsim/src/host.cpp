// The simulated host: its state, the global lookup, and the session that
// runs one activation. The command interpreter, the information services and
// the panel toolkit live beside it (host_commands.cpp, host_services.cpp,
// host_panel.cpp).
#include "layoutsim/host.h"
#include "layoutsim/heap.h"

#include <algorithm>
#include <cstdio>

#include "host_internal.h"

namespace sim {

// The texts come in transcript order and include the rejected commands, because the accepted flag
// is not looked at here.
std::vector<std::string> RunResult::sent() const
{
    std::vector<std::string> texts;
    texts.reserve(transcript.size());
    for (const auto &c : transcript)
        texts.push_back(c.text);
    return texts;
}

namespace host_detail {

// Points at the HostState that activation() keeps on its stack, from just before setUp until the
// closing checks are done, and is null otherwise. The service functions use it without a test, so
// they may run only inside an activation.
HostState *g_host = nullptr;

std::string idText(LWItemID id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", Item_Low32(id));
    return text;
}

std::string quoted(const char *text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

// Items are found by the low 32 bits alone. An ID with the right low half but a wrong upper half
// records a violation and still yields its item, so the run goes on; only an unknown low half
// gives null. The pointer aims into h.scene.items, which itemNext relies on when it subtracts the
// start of that array to get an index.
Item *itemFor(LWItemID id, const char *query)
{
    HostState &h = *g_host;
    auto it = h.byId.find(Item_Low32(id));
    if (it == h.byId.end()) {
        h.violation(std::string(query) + "(" + idText(id) + "): no such item");
        return nullptr;
    }
    Item &item = h.scene.items[it->second];
    if (reinterpret_cast<std::uintptr_t>(id) != static_cast<std::uintptr_t>(item.id))
        h.violation(std::string(query) + "(" + idText(id) + "): the ID's upper bits differ from the item's");
    return &item;
}

namespace {

// ---- the global lookup ----------------------------------------------------

void *globalLookup(const char *name, int useMode)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    std::string service = name ? name : "";
    h.log([&] { return std::string("lookup(" + quoted(name) + ")"); });
    if (useMode != GFUSE_TRANSIENT)
        h.violation("lookup(" + quoted(name) + "): use mode " + std::to_string(useMode) + ", not 0");
    // This test comes before the known names, so a withheld service gets the same null answer as a
    // name the host does not know.
    if (h.profile.withheld.count(service))
        return nullptr;
    // The product word itself travels in the pointer's bits. The caller must convert the pointer
    // back to an integer and must not follow it.
    if (service == PRODUCTINFO_GLOBAL)
        return reinterpret_cast<void *>(static_cast<std::uintptr_t>(h.profile.productWord()));
    // This and the tables below are members of the running HostState, so the addresses handed out
    // are good only until the activation ends.
    if (service == LWINTERFACEINFO_GLOBAL)
        return &h.iface;
    if (service == LWITEMINFO_GLOBAL)
        return &h.itemInfo;
    if (service == LWOBJECTINFO_GLOBAL)
        return &h.objectInfo;
    if (service == LWLIGHTINFO_GLOBAL)
        return &h.lightInfo;
    if (service == LWVIEWPORTINFO_GLOBAL)
        return &h.viewportInfo;
    if (service == LWPANELFUNCS_GLOBAL)
        return &h.panelFuncs;
    return nullptr;
}

void setUp(HostState &h)
{
    const auto &items = h.scene.items;
    h.byId.reserve(items.size());
    // Chains the objects by index in scene order and skips other kinds. With items object, light,
    // object, firstObject is 0, nextObject[0] is 2 and nextObject[2] stays -1, which ends the
    // walk.
    h.nextObject.assign(items.size(), -1);
    long lastObject = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // emplace keeps the first entry, so when two items share an ID text, later queries reach
        // the earlier item.
        if (!h.byId.emplace(items[i].low32(), i).second)
            h.violation("scene: two items share the ID text " + idText(idOf(items[i])));
        if (items[i].kind() == kKindObject) {
            if (lastObject < 0)
                h.firstObject = static_cast<long>(i);
            else
                h.nextObject[static_cast<std::size_t>(lastObject)] = static_cast<long>(i);
            lastObject = static_cast<long>(i);
        }
    }
    h.selected.assign(items.size(), 0);
    // One slot more than there are items: even with everything selected, the list still ends in a
    // null. The loop below cannot overrun it, as it drops repeated and out-of-range indices.
    h.selList.assign(items.size() + 1, nullptr);
    std::size_t n = 0;
    for (std::size_t index : h.scene.selection) {
        if (index >= items.size() || h.selected[index])
            continue;
        h.selected[index] = 1;
        h.selection.push_back(index);
        h.selList[n++] = idOf(items[index]);
    }
    // The scene and selList share one order, and h.selection holds the opposite one. A scene
    // selection of 4, 1, 7 leaves selList as 4, 1, 7 and h.selection as 7, 1, 4.
    std::reverse(h.selection.begin(), h.selection.end());

    h.iface.selItems = h.selList.data();
    h.iface.itemFlags = ifaceItemFlags;
    h.iface.itemVis = ifaceItemVis;
    h.itemInfo.first = itemFirst;
    h.itemInfo.next = itemNext;
    h.itemInfo.flags = itemFlags;
    h.itemInfo.axisLocks = itemAxisLocks;
    h.objectInfo.filename = objectFilename;
    h.objectInfo.numPoints = objectNumPoints;
    h.objectInfo.patchLevel = objectPatchLevel;
    h.lightInfo.type = lightType;
    h.viewportInfo.displayLevel = viewportDisplayLevel;
    h.panelFuncs.create = panelCreate;
    h.panelFuncs.destroy = panelDestroy;
    h.panelFuncs.open = panelOpen;
    h.panelFuncs.close = panelClose;
    h.panelFuncs.set = panelSet;
    h.panelFuncs.addControl = panelAddControl;
    h.generic.data = &h.genericData;
    h.generic.evaluate = evaluate;
}

// Sets up the host for one activation, runs `body` inside it and fills in
// what happened.
template <class Body>
void activation(RunResult &out, const Scene &scene, const HostProfile &profile, const Script &script, Body body)
{
    // The host works on its own copy of the scene, so the caller's scene stays as it was and can
    // be compared with out.after.
    HostState h;
    h.scene = scene;
    h.profile = profile;
    h.script = &script;
    h.out = &out;
    g_host = &h;
    setUp(h);
    body(h);
    // Panels stay in h.panels after they are destroyed, so the final control values are recorded
    // for them too. A panel that was never destroyed is reported by its dialog's title.
    for (auto &p : h.panels) {
        snapshot(*p, out.dialogs[p->dialog].controls);
        if (!p->destroyed)
            h.violation("panel \"" + out.dialogs[p->dialog].title + "\" was not destroyed");
    }
    // Turns the list back into the scene's order. It has to happen before the scene is moved into
    // out.after below.
    h.scene.selection.assign(h.selection.rbegin(), h.selection.rend());
    g_host = nullptr;
    out.after = std::move(h.scene);
}


} // namespace

} // namespace host_detail

RunResult Session::run(const std::string &server, const Scene &scene, const HostProfile &profile,
                       const Script &script) const
{
    RunResult out;
    out.loaded = true;
    out.before = scene;
    const ServerInfo *info = module_.find(server);
    if (!info || !info->activate) {
        out.error = "no server named '" + server + "' in " + module_.path();
        // With the same scene before and after, a run that never started shows no scene changes.
        out.after = scene;
        return out;
    }
    out.found = true;
    host_detail::activation(out, scene, profile, script, [&](host_detail::HostState &h) {
        // Lives only as long as the lambda, so it covers the activate call and not setUp or the
        // closing snapshots.
        heap::Activation counting(module_.descriptor());  // counts the module's own heap blocks
        out.result = info->activate(1, host_detail::globalLookup, &h.generic, nullptr);
    });
    return out;
}

RunResult evaluateCommands(const Scene &scene, const HostProfile &profile, const std::vector<std::string> &commands)
{
    // No module takes part, so loaded and found are set by hand. The commands go through the same
    // evaluate pointer that a module would call, and the empty script must outlive the activation
    // because HostState keeps its address.
    RunResult out;
    out.loaded = out.found = true;
    out.before = scene;
    Script none;
    host_detail::activation(out, scene, profile, none, [&](host_detail::HostState &h) {
        out.transcript.reserve(commands.size());
        for (const auto &c : commands)
            h.generic.evaluate(h.generic.data, c.c_str());
        out.result = 0;
    });
    return out;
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
    // The module is unloaded when this function returns, after the run has finished.
    return Session(*module).run(server, scene, profile, script);
}

} // namespace sim
