// The simulated host. One activation at a time: the module's services are
// plain function pointers without a context, so they reach the running
// activation through `g_host`.
#include "layoutsim/host.h"
#include "layoutsim/heap.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "../../host/lw_interface_info.h"
#include "../../host/lw_item_info.h"
#include "../../host/lw_light_info.h"
#include "../../host/lw_object_info.h"
#include "../../host/lw_panel.h"
#include "../../host/lw_viewport_info.h"
#include "../../host/product_info.h"

namespace sim {

std::vector<std::string> RunResult::sent() const
{
    std::vector<std::string> texts;
    texts.reserve(transcript.size());
    for (const auto &c : transcript)
        texts.push_back(c.text);
    return texts;
}

namespace {

struct PanelRec;

struct ControlRec {
    LWControl lw{};  // first: the module holds the address of this member
    PanelRec *panel = nullptr;
    ControlRecord rec;
    LWControlEvent event = nullptr;
};

struct PanelRec {
    std::size_t dialog = 0;  // index into RunResult::dialogs
    std::vector<std::unique_ptr<ControlRec>> controls;
    LWPanelHook draw = nullptr;
    void *userData = nullptr;
    LWPanelKeyFunc keys = nullptr;
    bool isOpen = false;
    bool closeRequested = false;
    bool destroyed = false;
};

struct HostState {
    Scene scene;
    HostProfile profile;
    const Script *script = nullptr;
    RunResult *out = nullptr;

    LWInterfaceInfo iface{};
    LWItemInfo itemInfo{};
    LWObjectInfo objectInfo{};
    LWLightInfo lightInfo{};
    LWViewportInfo viewportInfo{};
    LWPanelFuncs panelFuncs{};
    LWLayoutGeneric generic{};
    int genericData = 0;  // its address is the generic record's `data`

    std::vector<LWItemID> selList;                   // the list the module reads
    std::unordered_map<std::uint32_t, std::size_t> byId;
    std::vector<long> nextObject;                    // next object after each item, or -1
    long firstObject = -1;
    std::vector<std::size_t> selection;              // the host's list reversed: most recent last,
                                                     // so that selecting is a push_back
    std::vector<char> selected;
    std::vector<std::unique_ptr<PanelRec>> panels;
    int addControlCalls = 0;

    // The line is built only when the call log is kept: large runs turn it off.
    template <class MakeLine>
    void log(MakeLine makeLine)
    {
        if (profile.recordCalls)
            out->calls.push_back(makeLine());
    }
    void violation(std::string what)
    {
        out->violations.push_back(std::move(what));
    }
};

HostState *g_host = nullptr;

LWItemID idOf(const Item &item) { return reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(item.id)); }

std::string idText(LWItemID id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", Item_Low32(id));
    return text;
}

std::string quoted(const char *text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

// The item a query names; a violation when the module passes an ID the
// scene does not hold, or one whose upper bits were lost on the way.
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

// ---- selection -------------------------------------------------------------

void rebuildLiveList(HostState &h)
{
    if (!h.profile.liveSelection)
        return;
    std::size_t i = 0;
    for (auto it = h.selection.rbegin(); it != h.selection.rend(); ++it)
        h.selList[i++] = idOf(h.scene.items[*it]);
    h.selList[i] = nullptr;
}

void selectOnly(HostState &h, std::size_t index)
{
    for (std::size_t s : h.selection)
        h.selected[s] = 0;
    h.selection.clear();
    h.selection.push_back(index);
    h.selected[index] = 1;
    rebuildLiveList(h);
}

void addToSelection(HostState &h, std::size_t index)
{
    if (h.selected[index])
        return;  // already selected: the list keeps its order
    h.selection.push_back(index);
    h.selected[index] = 1;
    rebuildLiveList(h);
}

Item *current(HostState &h)
{
    return h.selection.empty() ? nullptr : &h.scene.items[h.selection.back()];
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
    std::uint32_t value = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    auto it = h.byId.find(value);
    if (it == h.byId.end())
        return false;
    index = it->second;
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
    Item *item = current(h);
    if (!parseBit(args, on) || !item)
        return false;
    item->infoFlags = on ? (item->infoFlags | 1u) : (item->infoFlags & ~1u);
    return true;
}

bool cmdItemLock(HostState &h, std::string_view args)
{
    bool on;
    Item *item = current(h);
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
    h.scene.items[index].itemFlags &= ~8u;
    return true;
}

bool cmdItemVisibility(HostState &h, std::string_view args)
{
    long long mode;
    Item *item = current(h);
    if (!parseDecimal(args, INT32_MIN, INT32_MAX, mode) || !item)
        return false;
    item->visibility = static_cast<int>(mode);
    return true;
}

bool cmdEditObjects(HostState &h, std::string_view args)
{
    if (!args.empty())
        return false;
    h.scene.editMode = "objects";
    return true;
}

template <int Group>
bool cmdTool(HostState &h, std::string_view args)
{
    if (!args.empty())
        return false;
    h.scene.activeTool = Group;
    return true;
}

template <int Axis>
bool cmdEnableAxis(HostState &h, std::string_view args)
{
    Item *item = current(h);
    if (!args.empty() || !item)
        return false;
    item->axisLocks[static_cast<std::size_t>(h.scene.activeTool)] ^= 1u << Axis;
    return true;
}

bool cmdLockAxis(HostState &h, std::string_view args)
{
    std::string_view a, b;
    long long channel;
    bool on;
    if (h.profile.build <= 1291 || !twoArgs(args, a, b) || !parseDecimal(a, 0, 8, channel) || a.size() != 1 ||
        !parseBit(b, on))
        return false;
    std::uint32_t bit = 1u << (channel % 3);
    for (std::size_t index : h.selection) {
        auto &word = h.scene.items[index].axisLocks[static_cast<std::size_t>(channel / 3)];
        word = on ? (word | bit) : (word & ~bit);
    }
    return true;
}

template <int Channel>
bool cmdController(HostState &h, std::string_view args)
{
    long long controller;
    if (args.size() != 1 || !parseDecimal(args, 0, 6, controller))
        return false;
    if (h.profile.build > 598) {
        for (std::size_t index : h.selection)
            h.scene.items[index].controllers[Channel] = static_cast<int>(controller);
        return true;
    }
    Item *item = current(h);
    if (!item)
        return false;
    item->controllers[Channel] = static_cast<int>(controller);
    return true;
}

bool cmdSubPatchLevel(HostState &h, std::string_view args)
{
    std::string_view a, b;
    long long display, render;
    Item *item = current(h);
    if (!twoArgs(args, a, b) || !parseDecimal(a, 0, UINT32_MAX, display) ||
        !parseDecimal(b, 0, UINT32_MAX, render) || !item)
        return false;
    item->displayLevel = static_cast<int>(static_cast<std::uint32_t>(display));
    item->renderLevel = static_cast<int>(static_cast<std::uint32_t>(render));
    return true;
}

struct CommandDef {
    std::string_view name;
    bool (*run)(HostState &, std::string_view args);
};

constexpr CommandDef kCommands[] = {
    {"SelectItem", cmdSelectItem},
    {"AddToSelection", cmdAddToSelection},
    {"ItemActive", cmdItemActive},
    {"ItemLock", cmdItemLock},
    {"ItemUnlock", cmdItemUnlock},
    {"ItemVisibility", cmdItemVisibility},
    {"EditObjects", cmdEditObjects},
    {"MoveTool", cmdTool<0>},
    {"RotateTool", cmdTool<1>},
    {"StretchTool", cmdTool<2>},
    {"EnableXH", cmdEnableAxis<0>},
    {"EnableYP", cmdEnableAxis<1>},
    {"EnableZB", cmdEnableAxis<2>},
    {"LockAxis", cmdLockAxis},
    {"XController", cmdController<0>},
    {"YController", cmdController<1>},
    {"ZController", cmdController<2>},
    {"HController", cmdController<3>},
    {"PController", cmdController<4>},
    {"BController", cmdController<5>},
    {"SXController", cmdController<6>},
    {"SYController", cmdController<7>},
    {"SZController", cmdController<8>},
    {"SubPatchLevel", cmdSubPatchLevel},
};

bool interpret(HostState &h, std::string_view text)
{
    std::size_t blank = text.find(' ');
    std::string_view name = text.substr(0, blank);
    std::string_view args = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    if (blank != std::string_view::npos && args.empty())
        return false;  // a trailing blank with nothing after it
    for (const auto &def : kCommands)
        if (def.name == name)
            return def.run(h, args);
    return false;
}

int evaluate(void *data, const char *command)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    if (data != &h.genericData)
        h.violation("evaluate: data is not the generic record's data");
    if (!command) {
        h.violation("evaluate: null command");
        return 0;
    }
    bool ok = interpret(h, command);
    h.out->transcript.push_back({command, ok});
    h.log([&] { return std::string(std::string("evaluate(") + quoted(command) + ")" + (ok ? "" : " -> rejected")); });
    return ok ? 1 : 0;
}

// ---- information services -------------------------------------------------

unsigned int ifaceItemFlags(LWItemID id)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    g_host->log([&] { return std::string("iface.itemFlags(" + idText(id) + ")"); });
    Item *item = itemFor(id, "iface.itemFlags");
    return item ? item->itemFlags : 0u;
}

int ifaceItemVis(LWItemID id)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    g_host->log([&] { return std::string("iface.itemVis(" + idText(id) + ")"); });
    Item *item = itemFor(id, "iface.itemVis");
    return item ? item->visibility : 0;
}

LWItemID itemFirst(int type, LWItemID parent)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    h.log([&] { return std::string("itemInfo.first(" + std::to_string(type) + ", " + (parent ? idText(parent) : "null") + ")"); });
    if (type != LWI_TYPE_OBJECT || parent)
        return nullptr;  // only the object walk is modelled
    return h.firstObject < 0 ? nullptr : idOf(h.scene.items[static_cast<std::size_t>(h.firstObject)]);
}

LWItemID itemNext(LWItemID id)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    h.log([&] { return std::string("itemInfo.next(" + idText(id) + ")"); });
    Item *item = itemFor(id, "itemInfo.next");
    if (!item)
        return nullptr;
    long next = h.nextObject[static_cast<std::size_t>(item - h.scene.items.data())];
    return next < 0 ? nullptr : idOf(h.scene.items[static_cast<std::size_t>(next)]);
}

unsigned int itemFlags(LWItemID id)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    g_host->log([&] { return std::string("itemInfo.flags(" + idText(id) + ")"); });
    Item *item = itemFor(id, "itemInfo.flags");
    return item ? item->infoFlags : 0u;
}

unsigned int itemAxisLocks(LWItemID id, int group)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    h.log([&] { return std::string("itemInfo.axisLocks(" + idText(id) + ", " + std::to_string(group) + ")"); });
    Item *item = itemFor(id, "itemInfo.axisLocks");
    for (std::size_t g = 0; g < 3; ++g)
        if (kGroupCodes[g] == group)
            return item ? item->axisLocks[g] : 0u;
    h.violation("itemInfo.axisLocks: channel group " + std::to_string(group) + " is not 1, 5 or 6");
    return 0u;
}

const char *objectFilename(LWItemID id)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    g_host->log([&] { return std::string("objectInfo.filename(" + idText(id) + ")"); });
    Item *item = itemFor(id, "objectInfo.filename");
    return item && item->fileName ? item->fileName->c_str() : nullptr;
}

int objectNumPoints(LWItemID id)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    g_host->log([&] { return std::string("objectInfo.numPoints(" + idText(id) + ")"); });
    Item *item = itemFor(id, "objectInfo.numPoints");
    return item ? item->points : 0;
}

int objectPatchLevel(LWItemID id, int *display, int *render)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    h.log([&] { return std::string("objectInfo.patchLevel(" + idText(id) + ")"); });
    Item *item = itemFor(id, "objectInfo.patchLevel");
    if (!display || !render) {
        h.violation("objectInfo.patchLevel: null output");
        return 0;
    }
    *display = item ? item->displayLevel : 0;
    *render = item ? item->renderLevel : 0;
    return 1;
}

int lightType(LWItemID id)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    g_host->log([&] { return std::string("lightInfo.type(" + idText(id) + ")"); });
    Item *item = itemFor(id, "lightInfo.type");
    return item ? item->lightType : 0;
}

int viewportDisplayLevel(int viewport)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    h.log([&] { return std::string("viewportInfo.displayLevel(" + std::to_string(viewport) + ")"); });
    return viewport == 0 ? h.scene.viewportLevel : 0;
}

// ---- panel toolkit --------------------------------------------------------

DialogRecord &dialogOf(PanelRec &p) { return g_host->out->dialogs[p.dialog]; }

void panelLog(PanelRec &p, std::string line)
{
    g_host->log([&] { return std::string("panel." + line); });
    dialogOf(p).calls.push_back(std::move(line));
}

PanelRec *panelFor(LWPanelID id, const char *call)
{
    HostState &h = *g_host;
    for (auto &p : h.panels)
        if (p.get() == id) {
            if (p->destroyed) {
                h.violation(std::string(call) + ": panel already destroyed");
                return nullptr;
            }
            return p.get();
        }
    h.violation(std::string(call) + ": not a panel of this toolkit");
    return nullptr;
}

ControlRec *controlFor(LWControl *lw, const char *call)
{
    HostState &h = *g_host;
    for (auto &p : h.panels)
        for (auto &c : p->controls)
            if (&c->lw == lw) {
                if (p->destroyed) {
                    h.violation(std::string(call) + ": control of a destroyed panel");
                    return nullptr;
                }
                return c.get();
            }
    h.violation(std::string(call) + ": not a control of this toolkit");
    return nullptr;
}

std::string controlName(const ControlRec &c) { return "control[" + std::to_string(c.rec.index) + "]"; }

void controlGet(LWControl *lw, int attribute, LWValue *value)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    ControlRec *c = controlFor(lw, "control.get");
    if (!c || !value)
        return;
    panelLog(*c->panel, controlName(*c) + ".get(" + std::to_string(attribute) + ")");
    value->type = LWT_INTEGER;
    switch (attribute) {
    case CTL_X: value->value = c->rec.x.value_or(0); break;
    case CTL_Y: value->value = c->rec.y.value_or(0); break;
    case CTL_VALUE: value->value = c->rec.value; break;
    default: g_host->violation(controlName(*c) + ".get: attribute " + std::to_string(attribute) + " not modelled");
    }
}

void controlSet(LWControl *lw, int attribute, LWValue *value)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    ControlRec *c = controlFor(lw, "control.set");
    if (!c || !value)
        return;
    std::string what = controlName(*c) + ".set(" + std::to_string(attribute) + ", ";
    if (value->type != LWT_INTEGER)
        h.violation(controlName(*c) + ".set: value type " + std::to_string(value->type) + ", not 2");
    switch (attribute) {
    case CTL_X: c->rec.x = value->value; what += std::to_string(value->value); break;
    case CTL_Y: c->rec.y = value->value; what += std::to_string(value->value); break;
    case CTL_VALUE: {
        c->rec.value = value->value;
        what += std::to_string(value->value);
        if (c->rec.type == "ChoiceControl" && (value->value < 0 || value->value >= static_cast<int>(c->rec.items.size())))
            h.violation(controlName(*c) + ".set: value " + std::to_string(value->value) + " outside its " +
                        std::to_string(c->rec.items.size()) + " entries");
        if (c->rec.type == "BoolButtonControl" && value->value != 0 && value->value != 1)
            h.violation(controlName(*c) + ".set: bool value " + std::to_string(value->value));
        break;
    }
    case CTL_USEREVENT:
        c->event = reinterpret_cast<LWControlEvent>(value->pointer);
        c->rec.hasEvent = c->event != nullptr;
        what += c->event ? "callback" : "null";
        break;
    case CTL_USERDATA:
        c->rec.userData = value->pointer;
        c->rec.hasUserData = true;
        what += value->pointer ? "pointer" : "null";
        break;
    default:
        h.violation(controlName(*c) + ".set: attribute " + std::to_string(attribute) + " not modelled");
        what += "?";
    }
    panelLog(*c->panel, what + ")");
}

LWPanelID panelCreate(const char *title, void *reserved)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    h.log([&] { return std::string("panel.create(" + quoted(title) + ")"); });
    if (reserved)
        h.violation("panel.create: second argument is not null");
    if (!title)
        h.violation("panel.create: null title");
    if (h.profile.panelCreateFails)
        return nullptr;
    auto p = std::make_unique<PanelRec>();
    p->dialog = h.out->dialogs.size();
    h.out->dialogs.emplace_back();
    h.out->dialogs.back().title = title ? title : "";
    h.out->dialogs.back().calls.push_back("create(" + quoted(title) + ")");
    h.panels.push_back(std::move(p));
    return h.panels.back().get();
}

void panelDestroy(LWPanelID id)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    PanelRec *p = panelFor(id, "panel.destroy");
    if (!p)
        return;
    if (p->isOpen)
        g_host->violation("panel.destroy: called while the panel is open");
    panelLog(*p, "destroy()");
    p->destroyed = true;
    dialogOf(*p).destroyed = true;
}

void panelClose(LWPanelID id)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    PanelRec *p = panelFor(id, "panel.close");
    if (!p)
        return;
    panelLog(*p, "close()");
    if (!p->isOpen)
        g_host->violation("panel.close: the panel is not open");
    p->closeRequested = true;
    dialogOf(*p).closedByCallback = true;
}

void panelSet(LWPanelID id, int attribute, void *value)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    PanelRec *p = panelFor(id, "panel.set");
    if (!p)
        return;
    DialogRecord &d = dialogOf(*p);
    std::string what = "set(" + std::to_string(attribute) + ", ";
    auto intValue = [&](std::optional<int> &field) {
        if (!value) {
            h.violation("panel.set: null value for attribute " + std::to_string(attribute));
            what += "null";
            return;
        }
        field = *static_cast<int *>(value);
        what += std::to_string(*field);
    };
    switch (attribute) {
    case PAN_X: intValue(d.x); break;
    case PAN_Y: intValue(d.y); break;
    case PAN_W: intValue(d.width); break;
    case PAN_H: intValue(d.height); break;
    case PAN_USERDRAW:
        p->draw = reinterpret_cast<LWPanelHook>(value);
        d.hasDrawCallback = value != nullptr;
        what += value ? "callback" : "null";
        break;
    case PAN_USERDATA:
        p->userData = value;
        d.userDataIsRecord = value == &h.panelFuncs;
        what += value == &h.panelFuncs ? "record" : value ? "pointer" : "null";
        break;
    case PAN_USERKEYS:
        p->keys = reinterpret_cast<LWPanelKeyFunc>(value);
        d.hasKeyCallback = value != nullptr;
        what += value ? "callback" : "null";
        break;
    default:
        h.violation("panel.set: attribute " + std::to_string(attribute) + " not modelled");
        what += "?";
    }
    panelLog(*p, what + ")");
}

LWControl *panelAddControl(LWPanelID id, const char *type, void *descriptor, const char *label)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    PanelRec *p = panelFor(id, "panel.addControl");
    if (!p)
        return nullptr;
    std::string typeName = type ? type : "";
    panelLog(*p, "addControl(" + typeName + ", " + quoted(label) + ")");
    if (h.addControlCalls++ == h.profile.failAddControlAt) {
        dialogOf(*p).calls.push_back("addControl -> null");
        return nullptr;
    }
    auto c = std::make_unique<ControlRec>();
    c->panel = p;
    c->lw.get = controlGet;
    c->lw.set = controlSet;
    ControlRecord &r = c->rec;
    r.index = static_cast<int>(p->controls.size());
    r.type = typeName;
    if (label)
        r.label = label;
    if (!descriptor) {
        h.violation("panel.addControl(" + typeName + "): null descriptor");
    } else {
        std::memcpy(&r.typeCode, descriptor, sizeof r.typeCode);
        std::int32_t want = -1;
        if (typeName == "ButtonControl" || typeName == "BoolButtonControl") {
            want = LWT_BUTTON;
            const auto *b = static_cast<const LWButtonDesc *>(descriptor);
            r.width = b->width;
            r.height = b->height;
        } else if (typeName == "ChoiceControl") {
            want = LWT_CHOICE;
            const auto *ch = static_cast<const LWChoiceDesc *>(descriptor);
            r.vertical = ch->vertical;
            if (!ch->items)
                h.violation("panel.addControl(ChoiceControl): null item list");
            for (std::size_t i = 0; ch->items && ch->items[i] && i < 256; ++i)
                r.items.emplace_back(ch->items[i]);
        } else if (typeName == "TextControl") {
            want = LWT_TEXT;
            const auto *t = static_cast<const LWTextDesc *>(descriptor);
            if (!t->lines)
                h.violation("panel.addControl(TextControl): null line list");
        } else {
            h.violation("panel.addControl: control type " + quoted(type) + " not modelled");
        }
        if (want >= 0 && r.typeCode != want)
            h.violation("panel.addControl(" + typeName + "): descriptor type code " + std::to_string(r.typeCode) +
                        ", not " + std::to_string(want));
    }
    p->controls.push_back(std::move(c));
    return &p->controls.back()->lw;
}

void snapshot(PanelRec &p, std::vector<ControlRecord> &into)
{
    into.clear();
    for (auto &c : p.controls)
        into.push_back(c->rec);
}

bool labelMatches(const ControlRecord &r, const ScriptStep &step)
{
    if (!r.label)
        return false;
    if (step.exactLabel)
        return *r.label == step.label;
    std::string_view l = *r.label;
    while (!l.empty() && l.front() == ' ')
        l.remove_prefix(1);
    while (!l.empty() && l.back() == ' ')
        l.remove_suffix(1);
    return l == step.label;
}

ControlRec *scriptTarget(PanelRec &p, const ScriptStep &step)
{
    if (step.index >= 0)
        return step.index < static_cast<int>(p.controls.size()) ? p.controls[static_cast<std::size_t>(step.index)].get() : nullptr;
    for (auto &c : p.controls)
        if (labelMatches(c->rec, step))
            return c.get();
    return nullptr;
}

// Plays one step; returns false when the script must stop (an error).
bool playStep(PanelRec &p, LWPanelID id, const ScriptStep &step)
{
    HostState &h = *g_host;
    DialogRecord &d = dialogOf(p);
    if (step.kind == ScriptStep::Kind::Key) {
        if (!p.keys) {
            d.keys.push_back({step.text, 0});
            return true;  // a panel without a key callback ignores keys
        }
        int handled;
        {
            heap::ModuleCode moduleCode;  // the module's key callback
            handled = p.keys(id, p.userData, step.key);
        }
        dialogOf(p).keys.push_back({step.text, handled});
        return true;
    }
    ControlRec *c = scriptTarget(p, step);
    if (!c) {
        h.out->scriptError = "'" + step.text + "': the dialog has no such control";
        return false;
    }
    if (step.kind == ScriptStep::Kind::Click) {
        if (c->rec.type == "BoolButtonControl")
            c->rec.value ^= 1;
        else if (c->rec.type != "ButtonControl") {
            h.out->scriptError = "'" + step.text + "': a " + c->rec.type + " cannot be clicked (use pick)";
            return false;
        }
    } else {  // Pick
        if (c->rec.type != "ChoiceControl") {
            h.out->scriptError = "'" + step.text + "': a " + c->rec.type + " has no entries to pick";
            return false;
        }
        if (step.value >= static_cast<int>(c->rec.items.size())) {
            h.out->scriptError = "'" + step.text + "': the choice has only " + std::to_string(c->rec.items.size()) + " entries";
            return false;
        }
        c->rec.value = step.value;
    }
    if (c->event) {
        heap::ModuleCode moduleCode;  // the module's event callback
        c->event(&c->lw, c->rec.userData);
    }
    return true;
}

int panelOpen(LWPanelID id, int flags)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    PanelRec *p = panelFor(id, "panel.open");
    if (!p)
        return 0;
    panelLog(*p, "open(" + std::to_string(flags) + ")");
    if (p->isOpen) {
        h.violation("panel.open: the panel is open already");
        return 0;
    }
    DialogRecord &d = dialogOf(*p);
    d.opened = true;
    d.openFlags = flags;
    snapshot(*p, d.atOpen);
    p->isOpen = true;
    p->closeRequested = false;
    if (p->draw) {
        heap::ModuleCode moduleCode;  // the module's attribute-9 callback
        p->draw(id, p->userData);  // the toolkit runs it once as it shows the panel
    }
    int result = 0;  // a script that runs out cancels
    for (const auto &step : h.script->steps) {
        if (p->closeRequested)
            break;
        if (step.kind == ScriptStep::Kind::Confirm) {
            result = 1;
            break;
        }
        if (step.kind == ScriptStep::Kind::Cancel)
            break;
        if (!playStep(*p, id, step))
            break;
    }
    if (p->closeRequested)
        result = 1;
    p->isOpen = false;
    dialogOf(*p).openResult = result;
    return result;
}

// ---- the global lookup ----------------------------------------------------

void *globalLookup(const char *name, int useMode)
{
    heap::HostCode benchCode;  // bench code: its heap blocks are not the module's
    HostState &h = *g_host;
    std::string service = name ? name : "";
    h.log([&] { return std::string("lookup(" + quoted(name) + ")"); });
    if (useMode != GFUSE_TRANSIENT)
        h.violation("lookup(" + quoted(name) + "): use mode " + std::to_string(useMode) + ", not 0");
    if (h.profile.withheld.count(service))
        return nullptr;
    if (service == PRODUCTINFO_GLOBAL)
        return reinterpret_cast<void *>(static_cast<std::uintptr_t>(h.profile.productWord()));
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
    h.nextObject.assign(items.size(), -1);
    long lastObject = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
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
    h.selList.assign(items.size() + 1, nullptr);
    std::size_t n = 0;
    for (std::size_t index : h.scene.selection) {
        if (index >= items.size() || h.selected[index])
            continue;
        h.selected[index] = 1;
        h.selection.push_back(index);
        h.selList[n++] = idOf(items[index]);
    }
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

} // namespace

namespace {

// Sets up the host for one activation, runs `body` inside it and fills in
// what happened.
template <class Body>
void activation(RunResult &out, const Scene &scene, const HostProfile &profile, const Script &script, Body body)
{
    HostState h;
    h.scene = scene;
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
    h.scene.selection.assign(h.selection.rbegin(), h.selection.rend());
    g_host = nullptr;
    out.after = std::move(h.scene);
}

} // namespace

RunResult Session::run(const std::string &server, const Scene &scene, const HostProfile &profile,
                       const Script &script) const
{
    RunResult out;
    out.loaded = true;
    out.before = scene;
    const ServerInfo *info = module_.find(server);
    if (!info || !info->activate) {
        out.error = "no server named '" + server + "' in " + module_.path();
        out.after = scene;
        return out;
    }
    out.found = true;
    activation(out, scene, profile, script, [&](HostState &h) {
        heap::Activation counting(module_.descriptor());  // counts the module's own heap blocks
        out.result = info->activate(1, globalLookup, &h.generic, nullptr);
    });
    return out;
}

RunResult evaluateCommands(const Scene &scene, const HostProfile &profile, const std::vector<std::string> &commands)
{
    RunResult out;
    out.loaded = out.found = true;
    out.before = scene;
    Script none;
    activation(out, scene, profile, none, [&](HostState &h) {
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
    return Session(*module).run(server, scene, profile, script);
}

} // namespace sim
