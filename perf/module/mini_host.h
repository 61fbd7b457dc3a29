// A minimal in-process host for the module benchmarks: every service answers
// from flat arrays indexed by the item's position, `evaluate` only counts the
// bytes it is handed, and the panel toolkit confirms one fixed pick. Nothing
// here allocates while an activation runs, so whatever the heap counters see
// inside an activation belongs to the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/lw_generic.h"
#include "host/lw_module.h"
#include "host/lw_types.h"

namespace perf {

// What the host saw. `hash` is kept only in check mode: a digest of every
// call (which service, which item, which attribute and value, every command
// byte), so that a module run and its floor can be shown to make the same
// calls in the same order.
struct HostCounters {
    std::uint64_t commands = 0;
    std::uint64_t bytes = 0;
    std::uint64_t queries = 0;     // item and object queries
    std::uint64_t lookups = 0;     // global lookups
    std::uint64_t panelCalls = 0;  // toolkit and control calls
    std::uint64_t hash = 14695981039346656037ull;
};

extern HostCounters g_count;
extern bool g_check;  // keep `hash`

// The scene: n items, all of one kind, selected in scene order. Item i has
// the ID (kind << 28) | (i + 1), so a query finds its slot without a search.
struct Scene {
    std::size_t n = 0;
    std::uint32_t kind = LWI_OBJECT;
    std::vector<LWItemID> ids;       // item i
    std::vector<LWItemID> selItems;  // the selected-items list, null-terminated
    std::vector<std::uint32_t> infoFlags, itemFlags, locks[3];
    std::vector<int> vis, lightType, points, display, render;

    void resize(std::size_t count, std::uint32_t itemKind = LWI_OBJECT);
};

inline std::size_t Scene_Index(LWItemID id) { return (Item_Low32(id) & 0x0FFFFFFFu) - 1u; }

// The product word the host reports, and the dialog pick `open` confirms:
// choice control `pickControl` (addControl order) gets `pickValue`.
struct HostSetup {
    std::uint32_t major = 9;
    std::uint32_t build = 1600;
    int pickControl = 0;
    int pickValue = 1;
};

// Points the services at `scene` (kept by address) and sets the product word.
void Host_Install(Scene &scene, const HostSetup &setup);
GlobalFunc Host_Global();
LWLayoutGeneric *Host_Generic();
void Host_ResetCounters();

// The activation as the host makes it. Kept out of line and given C names so
// that callgrind can collect exactly the activations (perf_activate) and not
// the warm-up run before them (perf_warm_up).
extern "C" int perf_activate(ActivateFunc activate, GlobalFunc global, void *local);
extern "C" int perf_warm_up(ActivateFunc activate, GlobalFunc global, void *local);
// The same for a floor loop (--toggle-collect=perf_floor).
extern "C" void perf_floor(void (*run)(const void *arg), const void *arg);

// Digest helpers shared with the floor loops (which call the same services).
void Host_Mix(std::uint64_t value);

}  // namespace perf
