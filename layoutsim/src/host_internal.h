// What the parts of the simulated host share: the state of the running
// activation and the services each part installs in it. One activation at a
// time: the module's services are plain function pointers without a context,
// so they reach the running activation through `g_host`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "layoutsim/host.h"

#include "../../host/lw_interface_info.h"
#include "../../host/lw_item_info.h"
#include "../../host/lw_light_info.h"
#include "../../host/lw_object_info.h"
#include "../../host/lw_panel.h"
#include "../../host/lw_viewport_info.h"
#include "../../host/product_info.h"

namespace sim::host_detail {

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

extern HostState *g_host;

inline LWItemID idOf(const Item &item) { return reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(item.id)); }
std::string idText(LWItemID id);
std::string quoted(const char *text);
// The item a query names; a violation when the module passes an ID the
// scene does not hold, or one whose upper bits were lost on the way.
Item *itemFor(LWItemID id, const char *query);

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

} // namespace sim::host_detail
