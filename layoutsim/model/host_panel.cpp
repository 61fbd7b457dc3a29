// The host's panel toolkit: panels and controls as the module builds them,
// each call recorded, and the dialog script played when a panel opens.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "layoutsim/heap.h"

#include "host_internal.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sim::host_detail {

namespace {

// The panel keeps an index rather than a pointer, because panelCreate appends to the dialogs and
// may move the records. A reference taken here must not be kept across a call into the module,
// which may create another panel; playStep and panelOpen look the record up again after their
// callbacks.
DialogRecord &dialogOf(PanelRec &p) { return g_host->out->dialogs[p.dialog]; }

// Writes one line to two places: the host's call log, with "panel." in front and only when calls
// are recorded, and the dialog's own list, whatever that setting. The line is moved into the
// second, so the order matters.
void panelLog(PanelRec &p, std::string line)
{
    g_host->log([&] { return std::string("panel." + line); });
    dialogOf(p).calls.push_back(std::move(line));
}

// Finds the panel by comparing addresses, so a pointer from elsewhere is reported without being
// dereferenced. Destroyed panels stay in the list, which is what lets a late call be told apart
// from one with a foreign pointer. Both give null, and the callers then do nothing more.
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

// Searches the controls of each panel instead of casting `lw` back to its ControlRec, so that an
// unknown pointer ends as a violation and not as a stray read.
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
                return c;
            }
    h.violation(std::string(call) + ": not a control of this toolkit");
    return nullptr;
}

std::string controlName(const ControlRec &c) { return "control[" + std::to_string(c.rec.index) + "]"; }

// A position the module has not set reads as 0. For an attribute outside the switch only the type
// is written, and the value keeps what the caller had in it.
void controlGet(LWControl *lw, int attribute, LWValue *value)
{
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

// Violations here are notes, not refusals: a value of the wrong type or out of range is still
// stored. The call's own line is logged last, so it follows any violation it caused. Setting a
// value does not run the control's event callback; only playStep does that.
void controlSet(LWControl *lw, int attribute, LWValue *value)
{
    HostState &h = *g_host;
    ControlRec *c = controlFor(lw, "control.set");
    if (!c || !value)
        return;
    std::string what = controlName(*c) + ".set(" + std::to_string(attribute) + ", ";
    if (value->type != LWT_INTEGER)
        h.violation(controlName(*c) + ".set: value type " + std::to_string(value->type) + ", not 2");
    switch (attribute) {
    case CTL_X:
        c->rec.x = value->value;
        what += std::to_string(value->value);
        break;
    case CTL_Y:
        c->rec.y = value->value;
        what += std::to_string(value->value);
        break;
    case CTL_VALUE: {
        c->rec.value = value->value;
        what += std::to_string(value->value);
        // The value is stored already when it is checked. A choice of three entries accepts 0 to
        // 2, so 3 is reported and kept.
        if (c->rec.type == "ChoiceControl" &&
            (value->value < 0 || value->value >= static_cast<int>(c->rec.items.size())))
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

}  // namespace

LWPanelID panelCreate(const char *title, void *reserved)
{
    HostState &h = *g_host;
    h.log([&] { return std::string("panel.create(" + quoted(title) + ")"); });
    if (reserved)
        h.violation("panel.create: second argument is not null");
    if (!title)
        h.violation("panel.create: null title");
    // The simulated failure comes after the call log line but before any record is made, so a
    // failed create leaves no dialog behind.
    if (h.profile.panelCreateFails)
        return nullptr;
    auto p = std::make_unique<PanelRec>();
    // Taken before the append, so it is the index the new record is about to get: 0 for the first
    // panel.
    p->dialog = h.out->dialogs.size();
    h.out->dialogs.emplace_back();
    h.out->dialogs.back().title = title ? title : "";
    // Pushed directly and not through panelLog, since the call log has its line for this call from
    // the top of the function.
    h.out->dialogs.back().calls.push_back("create(" + quoted(title) + ")");
    h.panels.push_back(std::move(p));
    // The panel's address serves as its ID. It stays valid while `panels` grows, because the
    // vector holds unique_ptrs and moves only those.
    return h.panels.back().get();
}

void panelDestroy(LWPanelID id)
{
    PanelRec *p = panelFor(id, "panel.destroy");
    if (!p)
        return;
    if (p->isOpen)
        g_host->violation("panel.destroy: called while the panel is open");
    panelLog(*p, "destroy()");
    // Only marks the panel. The record and its controls stay allocated, so panelFor and controlFor
    // can still recognise later uses of them.
    p->destroyed = true;
    dialogOf(*p).destroyed = true;
}

void panelClose(LWPanelID id)
{
    PanelRec *p = panelFor(id, "panel.close");
    if (!p)
        return;
    panelLog(*p, "close()");
    if (!p->isOpen)
        g_host->violation("panel.close: the panel is not open");
    // Nothing closes here: the flag is read by the loop in panelOpen before its next step and once
    // more after it, and makes the result 1. panelOpen clears it on entry, so a close requested
    // earlier has no effect on a later opening.
    p->closeRequested = true;
    dialogOf(*p).closedByCallback = true;
}

void panelSet(LWPanelID id, int attribute, void *value)
{
    HostState &h = *g_host;
    PanelRec *p = panelFor(id, "panel.set");
    if (!p)
        return;
    DialogRecord &d = dialogOf(*p);
    std::string what = "set(" + std::to_string(attribute) + ", ";
    // The four geometry attributes pass the address of an int, while the callbacks and user data
    // below are passed as the pointer itself. A null address leaves the field as it was.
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
    default: h.violation("panel.set: attribute " + std::to_string(attribute) + " not modelled"); what += "?";
    }
    panelLog(*p, what + ")");
}

LWControl *panelAddControl(LWPanelID id, const char *type, void *descriptor, const char *label)
{
    HostState &h = *g_host;
    PanelRec *p = panelFor(id, "panel.addControl");
    if (!p)
        return nullptr;
    std::string typeName = type ? type : "";
    panelLog(*p, "addControl(" + typeName + ", " + quoted(label) + ")");
    // Counts from 0 over all panels of the activation, not per panel: a setting of 2 makes the
    // third call fail. The failed call is counted too, so the next one goes through.
    if (h.addControlCalls++ == h.profile.failAddControlAt) {
        dialogOf(*p).calls.push_back("addControl -> null");
        return nullptr;
    }
    if (p->controls.size() == kMaxControls) {
        h.violation("panel.addControl: more than " + std::to_string(kMaxControls) + " controls on one panel");
        return nullptr;
    }
    // Slots are given out from the top: with 32 of them the first control takes slot 31 and the
    // second slot 30. Both the slot and the index below follow from the size of `controls`, which
    // must therefore not grow until the control is complete.
    ControlRec *c = &p->slots[kMaxControls - 1 - p->controls.size()];
    c->panel = p;
    c->lw.get = heap::hostEntry<controlGet>;
    c->lw.set = heap::hostEntry<controlSet>;
    ControlRecord &r = c->rec;
    r.index = static_cast<int>(p->controls.size());
    r.type = typeName;
    if (label)
        r.label = label;
    // A missing or odd descriptor is reported, but the control is still made and returned, so the
    // module's dialog code runs on.
    if (!descriptor) {
        h.violation("panel.addControl(" + typeName + "): null descriptor");
    } else {
        // The type code is read from the descriptor's first bytes, before the type name has
        // settled which structure it is.
        std::memcpy(&r.typeCode, descriptor, sizeof r.typeCode);
        // Stays -1 for a type name not modelled, which skips the comparison of codes at the end.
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
            // The list ends at a null pointer; the bound of 256 stops the walk when a list has no
            // such end nearby.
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
    // From here on controlFor finds the control. The pointer stays good because `slots` is one
    // fixed block that is not resized.
    p->controls.push_back(c);
    return &c->lw;
}

// Copies the records, so what callbacks change later does not show in a snapshot taken before.
void snapshot(PanelRec &p, std::vector<ControlRecord> &into)
{
    into.clear();
    for (auto &c : p.controls)
        into.push_back(c->rec);
}

namespace {

// Unless the step asks for an exact match, blanks around the control's label are ignored, but not
// those in the step's own text: "  Apply " matches a step "Apply". Only spaces count, not tabs. A
// control without a label matches no step.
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

// An index of 0 or more decides alone; one past the last control gives null and does not fall back
// to the label. Where several labels match, the control created first wins.
ControlRec *scriptTarget(PanelRec &p, const ScriptStep &step)
{
    if (step.index >= 0)
        return step.index < static_cast<int>(p.controls.size()) ? p.controls[static_cast<std::size_t>(step.index)]
                                                                : nullptr;
    for (auto &c : p.controls)
        if (labelMatches(c->rec, step))
            return c;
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
        // The inner block ends the life of `moduleCode` before the host records the key. The
        // callback's answer is only recorded: the script goes on whether the key was handled or
        // not.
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
        // The new value is in place before the event callback runs, so the callback reads the
        // state after the click: 0 becomes 1, and a second click gives 0 again. A plain button
        // keeps its value.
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
        // With three entries a pick of 3 stops the script, unless the profile lets picks go past
        // the end; then the value is stored as it is and the callback sees it.
        if (step.value >= static_cast<int>(c->rec.items.size()) && !h.profile.picksPastTheEnd) {
            h.out->scriptError =
                "'" + step.text + "': the choice has only " + std::to_string(c->rec.items.size()) + " entries";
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

// The toolkit looks its own services up through the record's globalFun, and
// the callbacks find their control table through its user_data: by the time
// a panel opens the module must have handed over the activation's lookup,
// which, asked for the toolkit, gives this very record. Asking it is no call
// of the module's, so it stays out of the call log.
void checkRecordAtOpen()
{
    HostState &h = *g_host;
    const LWPanelFuncs &record = h.panelFuncs;
    if (!record.globalFun) {
        h.violation("panel.open: the toolkit record's globalFun is not set");
    } else {
        const bool kept = h.profile.recordCalls;
        // Silences only the call log. Violations do not depend on this setting, so any raised
        // during the lookup are still kept.
        h.profile.recordCalls = false;
        void *toolkit = record.globalFun(LWPANELFUNCS_GLOBAL, GFUSE_TRANSIENT);
        h.profile.recordCalls = kept;
        if (toolkit != &h.panelFuncs)
            h.violation("panel.open: the toolkit record's globalFun is not the activation's lookup");
    }
    if (!record.user_data)
        h.violation("panel.open: the toolkit record's user_data is not set");
}

}  // namespace

// Plays the whole script before returning, so the module's callbacks run inside this call. The
// result is 1 after a Confirm step or a requested close, and 0 after Cancel, a script error or the
// end of the steps. Each opening starts the script from its first step.
int panelOpen(LWPanelID id, int flags)
{
    HostState &h = *g_host;
    PanelRec *p = panelFor(id, "panel.open");
    if (!p)
        return 0;
    panelLog(*p, "open(" + std::to_string(flags) + ")");
    if (p->isOpen) {
        h.violation("panel.open: the panel is open already");
        return 0;
    }
    checkRecordAtOpen();
    DialogRecord &d = dialogOf(*p);
    d.opened = true;
    d.openFlags = flags;
    // Taken before the draw callback, so it shows the controls as the module had set them up when
    // it called open.
    snapshot(*p, d.atOpen);
    p->isOpen = true;
    // Cleared before the draw callback runs: a close requested from there counts, and ends the
    // loop before its first step.
    p->closeRequested = false;
    if (p->draw) {
        heap::ModuleCode moduleCode;  // the module's attribute-9 callback
        p->draw(id, p->userData);     // the toolkit runs it once as it shows the panel
    }
    int result = 0;  // a script that runs out cancels
    for (const auto &step : h.script->steps) {
        if (p->closeRequested)
            break;
        // Counts the Confirm or Cancel that ends the script, and a step that fails, but not the
        // steps left over after a close.
        ++dialogOf(*p).stepsTaken;
        if (step.kind == ScriptStep::Kind::Confirm) {
            result = 1;
            break;
        }
        if (step.kind == ScriptStep::Kind::Cancel)
            break;
        if (!playStep(*p, id, step))
            break;
    }
    // Needed after the loop as well, because a close requested by the last step's callback finds
    // no further turn of the loop to notice it.
    if (p->closeRequested)
        result = 1;
    p->isOpen = false;
    dialogOf(*p).openResult = result;
    return result;
}

}  // namespace sim::host_detail

namespace sim {

// Gives the top left corner at which a box of 320 by 250 stands centred, not the middle point
// itself. For 1920 by 1080 that is (1920 - 320) >> 1 = 800 and (1080 - 250) >> 1 = 415.
DesktopCentre desktopCentre()
{
    DesktopCentre desktop = {1920, 1080};  // its size, where there is none to ask
#ifdef _WIN32
    // A client rectangle starts at 0, 0, so its right and bottom are the width and height. If the
    // call fails, the default size stays.
    if (RECT r; GetClientRect(GetDesktopWindow(), &r))
        desktop = {r.right, r.bottom};
#endif
    constexpr DesktopCentre kBox = {320, 250};
    // On a desktop smaller than the box the difference is negative, and the shift rounds down
    // where a division would round towards zero: -5 >> 1 is -3, while -5 / 2 is -2.
    return {(desktop.x - kBox.x) >> 1, (desktop.y - kBox.y) >> 1};
}

}  // namespace sim
