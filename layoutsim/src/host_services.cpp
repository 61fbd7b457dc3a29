// The information services the host answers: interface, item, object,
// light and viewport queries about the running activation's scene.
#include <string>

#include "layoutsim/heap.h"

#include "host_internal.h"

namespace sim::host_detail {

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

} // namespace sim::host_detail
