// The information services the host answers: interface, item, object,
// light and viewport queries about the running activation's scene.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "layoutsim/heap.h"

#include "host_internal.h"

namespace sim::host_detail {

namespace {

// The state of the item a query names, or null.
const ItemState *stateFor(LWItemID id, const char *query)
{
    long index = itemFor(id, query);
    return index < 0 ? nullptr : &g_host->state.items[static_cast<std::size_t>(index)];
}

// An object's default file name, written out the first time it is asked for
// and kept for the rest of the activation, as the module may hold the text.
// Each item has its place in one block of zeros, laid out as the scene's
// names with room for the folder, the suffix and a NUL around each: no table
// says where each is, and only the pages of the objects asked for take
// memory (ItemsVis_VPort on 1,000,000 objects: 43 MB of names and table ->
// 37 MB). A place still zero is not written yet; the text starts with the
// folder's first byte.
const char *defaultFileNameOf(HostState &h, std::size_t index)
{
    const FlatScene &scene = *h.scene;
    constexpr std::size_t kRoom = kDefaultFileFolder.size() + kDefaultFileSuffix.size() + 1;
    if (!h.defaultFileNames) {
        h.defaultFileNames.reset(static_cast<char *>(std::calloc(scene.nameBytes() + kRoom * scene.size() + 1, 1)));
        if (!h.defaultFileNames)
            throw std::bad_alloc();
    }
    char *at = h.defaultFileNames.get() + scene.nameStart(index) + kRoom * index;
    if (*at == '\0') {
        const std::string_view name = scene.name(index);
        char *end = std::copy(kDefaultFileFolder.begin(), kDefaultFileFolder.end(), at);
        end = std::copy(name.begin(), name.end(), end);
        std::copy(kDefaultFileSuffix.begin(), kDefaultFileSuffix.end(), end);
    }
    return at;
}

// The file name the object-info query answers, or null.
const char *fileNameOf(HostState &h, std::size_t i)
{
    switch (h.scene->fileNameKind(i)) {
    case FlatScene::FileName::None: return nullptr;
    case FlatScene::FileName::Default: return defaultFileNameOf(h, i);
    case FlatScene::FileName::Text: break;
    }
    return h.scene->fileNameText(i).data();  // the scene keeps a NUL after it
}

}  // namespace

unsigned int ifaceItemFlags(LWItemID id)
{
    g_host->log([&] { return std::string("iface.itemFlags(" + idText(id) + ")"); });
    const ItemState *item = stateFor(id, "iface.itemFlags");
    return item ? item->itemFlags : 0u;
}

int ifaceItemVis(LWItemID id)
{
    g_host->log([&] { return std::string("iface.itemVis(" + idText(id) + ")"); });
    const ItemState *item = stateFor(id, "iface.itemVis");
    return item ? item->visibility : 0;
}

LWItemID itemFirst(int type, LWItemID parent)
{
    HostState &h = *g_host;
    h.log([&] {
        return std::string("itemInfo.first(" + std::to_string(type) + ", " + (parent ? idText(parent) : "null") + ")");
    });
    if (type != LWI_TYPE_OBJECT || parent)
        return nullptr;  // only the object walk is modelled
    const long first = h.objectFrom(0);
    return first < 0 ? nullptr : idOf(h.byId.id(static_cast<std::size_t>(first)));
}

LWItemID itemNext(LWItemID id)
{
    HostState &h = *g_host;
    h.log([&] { return std::string("itemInfo.next(" + idText(id) + ")"); });
    long index = itemFor(id, "itemInfo.next");
    if (index < 0)
        return nullptr;
    const long next = h.objectFrom(static_cast<std::size_t>(index) + 1);
    return next < 0 ? nullptr : idOf(h.byId.id(static_cast<std::size_t>(next)));
}

unsigned int itemFlags(LWItemID id)
{
    g_host->log([&] { return std::string("itemInfo.flags(" + idText(id) + ")"); });
    const ItemState *item = stateFor(id, "itemInfo.flags");
    return item ? item->infoFlags : 0u;
}

unsigned int itemAxisLocks(LWItemID id, int group)
{
    HostState &h = *g_host;
    h.log([&] { return std::string("itemInfo.axisLocks(" + idText(id) + ", " + std::to_string(group) + ")"); });
    long index = itemFor(id, "itemInfo.axisLocks");
    for (std::size_t g = 0; g < 3; ++g)
        if (kGroupCodes[g] == group)
            return index < 0 ? 0u : h.state.locksOf(static_cast<std::size_t>(index))[g];
    h.violation("itemInfo.axisLocks: channel group " + std::to_string(group) + " is not 1, 5 or 6");
    return 0u;
}

const char *objectFilename(LWItemID id)
{
    HostState &h = *g_host;
    h.log([&] { return std::string("objectInfo.filename(" + idText(id) + ")"); });
    h.factsAsked = true;
    long index = itemFor(id, "objectInfo.filename");
    return index < 0 ? nullptr : fileNameOf(h, static_cast<std::size_t>(index));
}

int objectNumPoints(LWItemID id)
{
    g_host->log([&] { return std::string("objectInfo.numPoints(" + idText(id) + ")"); });
    g_host->factsAsked = true;
    long index = itemFor(id, "objectInfo.numPoints");
    return index < 0 ? 0 : g_host->scene->points(static_cast<std::size_t>(index));
}

int objectPatchLevel(LWItemID id, int *display, int *render)
{
    HostState &h = *g_host;
    h.log([&] { return std::string("objectInfo.patchLevel(" + idText(id) + ")"); });
    const ItemState *item = stateFor(id, "objectInfo.patchLevel");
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
    g_host->log([&] { return std::string("lightInfo.type(" + idText(id) + ")"); });
    g_host->factsAsked = true;
    long index = itemFor(id, "lightInfo.type");
    return index < 0 ? 0 : g_host->scene->lightType(static_cast<std::size_t>(index));
}

int viewportDisplayLevel(int viewport)
{
    HostState &h = *g_host;
    h.log([&] { return std::string("viewportInfo.displayLevel(" + std::to_string(viewport) + ")"); });
    return viewport == 0 ? h.state.viewportLevel : 0;
}

}  // namespace sim::host_detail
