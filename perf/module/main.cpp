// vendrix_perf: the module's servers against the minimal host, beside their
// floors.
//
//   vendrix_perf [--sizes=1,1000,...] [Google Benchmark flags]
//                             check every case, then run the benchmarks
//   vendrix_perf check [--sizes=...]
//                             module and floor make the same host calls?
//   vendrix_perf heap [--sizes=...]
//                             heap blocks per activation, as JSON
//   vendrix_perf probe CASE N
//                             one warm-up and one collected activation, for
//                             valgrind --tool=callgrind --toggle-collect=perf_activate
//   vendrix_perf probe-floor CASE N
//                             the same for the case's floor (--toggle-collect=perf_floor)
//   vendrix_perf list         the cases: name, grows/constant, what, major, build
//
// The module's sources are linked in; its servers are reached through the
// table of `_mod_descrip`, as the host reaches them.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "layoutsim/catalogue.h"
#include "cases.h"
#include "heap_count.h"
#include "mini_host.h"
#include "run_registered.h"

// Picks a mode from the command line and runs the table's cases in it: comparing host calls,
// counting heap blocks, probing one case for a profiler, listing, or timing. The modes that run
// code prepare g_scene, install the host on it and reset the counters just before the run they
// report. Counts come back through the globals g_count and g_heap, so they must be copied or
// printed before the next reset. Timing starts only after checkAll has found module and floor
// making the same calls.
extern "C" const ModuleDescriptor _mod_descrip;

namespace perf {
namespace {

std::vector<std::size_t> g_sizes = {1, 1000, 100000, 1000000};
// One scene serves all runs. The host keeps a pointer to it and to its selection array, so it must
// outlive them and be installed again after each resize.
Scene g_scene;

void install(const Case &c, std::size_t n)
{
    // Prepare comes first: resizing can move the selection array, and Host_Install stores its
    // address.
    Case_Prepare(c, g_scene, n);
    Host_Install(g_scene, c.setup);
}

ActivateFunc serverOf(const Case &c)
{
    ActivateFunc f = Case_Server(c);
    if (f == nullptr) {
        // Ends the process with code 2, so callers never see a null function.
        std::fprintf(stderr, "vendrix_perf: the module has no server %s\n", c.server);
        std::exit(2);
    }
    return f;
}

// Call it after install, since the texts are looked up for the scene's current size and kind. The
// first call for a size builds them, which is why callers do it before timing or counting.
FloorEnv floorEnv() { return FloorEnv{Host_Global(), Host_Generic(), &Texts_For(g_scene)}; }

// ---- benchmarks -------------------------------------------------------------

void setCounters(benchmark::State &state, std::size_t n)
{
    using benchmark::Counter;
    state.counters["items"] = Counter(static_cast<double>(n));
    // kAvgIterations divides the total by the iterations, giving commands per activation. For the
    // Items_Active.all floor with three items that is 9: three selects, three ItemActive, then one
    // select and two adds.
    state.counters["commands"] = Counter(static_cast<double>(g_count.commands), Counter::kAvgIterations);
    state.counters["bytes"] = Counter(static_cast<double>(g_count.bytes), Counter::kAvgIterations);
    state.counters["queries"] = Counter(static_cast<double>(g_count.queries), Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

void benchModule(benchmark::State &state, const Case *c, std::size_t n)
{
    // The library may enter this function several times with different iteration counts, so each
    // entry sets up its own scene.
    install(*c, n);
    const ActivateFunc activate = serverOf(*c);
    const GlobalFunc global = Host_Global();
    void *local = Host_Generic();
    // Runs once untimed, so first-run work stays out of the figures.
    perf_warm_up(activate, global, local);
    // Must follow the warm-up, or its calls would be spread over the timed iterations and spoil
    // the averages.
    Host_ResetCounters();
    for (auto _ : state)
        perf_activate(activate, global, local);
    setCounters(state, n);
}

void benchFloor(benchmark::State &state, const Case *c, std::size_t n)
{
    install(*c, n);
    const FloorEnv env = floorEnv();
    // The floor gets the same untimed first run as the module, which keeps the two figures
    // comparable.
    c->floor(env);
    Host_ResetCounters();
    for (auto _ : state)
        c->floor(env);
    setCounters(state, n);
}

// ---- check --------------------------------------------------------------------

struct Digest {
    HostCounters counts;
    // Set for a module run only; a floor returns nothing and leaves it 0.
    int result = 0;
};

Digest digestModule(const Case &c)
{
    const ActivateFunc activate = serverOf(c);
    // Hashing is on for this one call only, so timed runs do not pay for it. The case must already
    // be installed.
    g_check = true;
    Host_ResetCounters();
    Digest d;
    d.result = perf_warm_up(activate, Host_Global(), Host_Generic());
    g_check = false;
    // Copied by value, because digestFloor resets the same global counters.
    d.counts = g_count;
    return d;
}

Digest digestFloor(const Case &c)
{
    // Building the texts makes no host calls, so it does not disturb the digest.
    const FloorEnv env = floorEnv();
    g_check = true;
    Host_ResetCounters();
    c.floor(env);
    g_check = false;
    Digest d;
    d.counts = g_count;
    return d;
}

bool same(const HostCounters &a, const HostCounters &b)
{
    // Equal totals could still hide calls in a different order or with other arguments; the hash
    // covers both.
    return a.commands == b.commands && a.bytes == b.bytes && a.queries == b.queries && a.lookups == b.lookups &&
           a.panelCalls == b.panelCalls && a.hash == b.hash;
}

// Every case at every size: the module's run and its floor must make the
// same host calls, or the ratio between them means nothing.
bool checkAll(bool verbose)
{
    bool ok = true;
    if (verbose)
        std::printf("%-24s %8s %9s %10s %8s %6s %6s  %s\n", "case", "items", "commands", "bytes", "queries", "lookup",
                    "panel", "floor");
    for (std::size_t i = 0; i < kCaseCount; ++i) {
        const Case &c = kCases[i];
        for (std::size_t n : g_sizes) {
            // One install is enough for both runs, as the host's functions read the scene without
            // changing it.
            install(c, n);
            const Digest m = digestModule(c);
            const Digest f = digestFloor(c);
            // The module must also report AFUNC_OK; matching calls alone do not pass.
            const bool match = m.result == AFUNC_OK && same(m.counts, f.counts);
            // A mismatch does not stop the loop, so a single run reports each case and size that
            // differs.
            ok = ok && match;
            if (verbose || !match)
                std::printf("%-24s %8zu %9" PRIu64 " %10" PRIu64 " %8" PRIu64 " %6" PRIu64 " %6" PRIu64 "  %s\n",
                            c.name, n, m.counts.commands, m.counts.bytes, m.counts.queries, m.counts.lookups,
                            m.counts.panelCalls, match ? "same calls" : "DIFFERENT");
            if (!match)
                std::printf("    floor: %" PRIu64 " commands, %" PRIu64 " bytes, %" PRIu64 " queries, %" PRIu64
                            " lookups, %" PRIu64 " panel calls; module result %d\n",
                            f.counts.commands, f.counts.bytes, f.counts.queries, f.counts.lookups, f.counts.panelCalls,
                            m.result);
        }
    }
    return ok;
}

// ---- heap -----------------------------------------------------------------------

struct HeapRow {
    std::string name;
    std::size_t n;
    unsigned major, build;
    HeapCounts module;
    std::uint64_t commands;  // what the activation sent, to show it did something
    // Filled in by heapReport for case rows; server rows keep 0 and are printed without it.
    std::uint64_t floorBlocks;
};

HeapRow heapOf(const char *name, std::size_t n, const HostSetup &setup, ActivateFunc activate)
{
    const GlobalFunc global = Host_Global();
    void *local = Host_Generic();
    // One-time allocations happen here and are left out of the row, which describes a repeated
    // activation. The host must already be installed.
    perf_warm_up(activate, global, local);
    Host_ResetCounters();
    // The module counters run whether armed or not, so the warm-up's counts have to be cleared
    // here.
    Heap_Reset();
    g_heapArmed = true;
    perf_activate(activate, global, local);
    // Disarmed before the row is built, because its std::string may allocate.
    g_heapArmed = false;
    return HeapRow{name, n, setup.major, setup.build, g_heap, g_count.commands, 0};
}

// A scene where every server finds something to do: items in every state.
void prepareMixed(Scene &s, std::size_t n)
{
    s.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Odd positions get bit 0 set, so a pass over active flags finds items to change and items
        // to skip.
        s.infoFlags[i] = static_cast<std::uint32_t>(i & 1u);
        s.itemFlags[i] = (i % 3 == 0) ? 8u : 0u;
        s.vis[i] = static_cast<int>(i % 8);
        // Shifts the lock pattern by one for each group: item 6 gets 6, 7 and 0.
        for (int g = 0; g < 3; ++g)
            s.locks[g][i] = static_cast<std::uint32_t>((i + static_cast<std::size_t>(g)) % 8);
        // Each fifth object has no points, which exercises the path that skips empty objects.
        s.points[i] = (i % 5 == 0) ? 0 : 8;
        s.display[i] = static_cast<int>(i % 6);
        // Offset by two from display so the levels differ: item 5 gets display 5 and render 1.
        s.render[i] = static_cast<int>((i + 2) % 6);
    }
}

// The process-wide counter sees a block the C++ library allocates: proof
// that a zero elsewhere is a count, not a counter that never runs.
bool heapCounterSeesBlocks()
{
    Heap_Reset();
    g_heapArmed = true;
    auto *probe = new std::vector<int>(16);
    g_heapArmed = false;
    // Two blocks are expected: the vector object and its buffer of 16 ints.
    const bool seen = g_heap.armedBlocks >= 2;
    delete probe;
    return seen;
}

void printHeapJson(const std::vector<HeapRow> &cases, const std::vector<HeapRow> &servers)
{
    // JSON allows no comma after the last element, so the caller says which row is last.
    auto row = [](const HeapRow &r, bool last, bool withFloor) {
        std::printf("    {\"name\": \"%s\", \"items\": %zu, \"major\": %u, \"build\": %u, \"module_blocks\": %" PRIu64
                    ", \"module_frees\": %" PRIu64 ", \"module_bytes\": %" PRIu64 ", \"process_blocks\": %" PRIu64
                    ", \"process_frees\": %" PRIu64 ", \"commands\": %" PRIu64,
                    r.name.c_str(), r.n, r.major, r.build, r.module.moduleBlocks, r.module.moduleFrees,
                    r.module.moduleBytes, r.module.armedBlocks, r.module.armedFrees, r.commands);
        if (withFloor)
            std::printf(", \"floor_blocks\": %" PRIu64, r.floorBlocks);
        std::printf("}%s\n", last ? "" : ",");
    };
    // The self-test resets g_heap; that is harmless here because the rows hold copies of their
    // counts.
    std::printf("{\n  \"counter_self_test\": %s,\n  \"cases\": [\n", heapCounterSeesBlocks() ? "true" : "false");
    for (std::size_t i = 0; i < cases.size(); ++i)
        row(cases[i], i + 1 == cases.size(), true);
    std::printf("  ],\n  \"servers\": [\n");
    for (std::size_t i = 0; i < servers.size(); ++i)
        row(servers[i], i + 1 == servers.size(), false);
    std::printf("  ]\n}\n");
}

int heapReport()
{
    std::vector<HeapRow> cases;
    for (std::size_t i = 0; i < kCaseCount; ++i) {
        const Case &c = kCases[i];
        for (std::size_t n : g_sizes) {
            install(c, n);
            HeapRow r = heapOf(c.name, n, c.setup, serverOf(c));
            // Built, and the floor run once, before arming, so neither the texts nor first-run
            // allocations are charged to the floor.
            const FloorEnv env = floorEnv();
            c.floor(env);
            Heap_Reset();
            g_heapArmed = true;
            c.floor(env);
            g_heapArmed = false;
            r.floorBlocks = g_heap.armedBlocks;
            cases.push_back(r);
        }
    }
    // Every server of the table on three hosts, over a mixed selection.
    const HostSetup hosts[] = {{9, 1600, 0, 1}, {8, sim::kLastToggleBuild, 0, 1}, {7, sim::kLastPerItemBuild, 0, 1}};
    std::vector<HeapRow> servers;
    for (const HostSetup &h : hosts) {
        for (const ServerRecord *s = _mod_descrip.serverDefs; s->name != nullptr; ++s) {
            // Rebuilt for each server at a fixed 1000 items; the --sizes option applies to the
            // cases only.
            prepareMixed(g_scene, 1000);
            Host_Install(g_scene, h);
            servers.push_back(heapOf(s->name, 1000, h, s->activate));
        }
    }
    printHeapJson(cases, servers);
    return 0;
}

// ---- probe ----------------------------------------------------------------------

// The case of that name, installed on a scene of n items; null, after saying
// so, when there is none.
const Case *installCase(const char *name, std::size_t n)
{
    const Case *c = Case_Find(name);
    if (c == nullptr)
        std::fprintf(stderr, "vendrix_perf: no case %s\n", name);
    else
        install(*c, n);
    return c;
}

int probe(const char *name, std::size_t n)
{
    const Case *c = installCase(name, n);
    if (c == nullptr)
        return 2;
    // Exits with 2 if the server is missing, the same code as for an unknown case; 1 is kept for
    // an activation that does not return AFUNC_OK.
    const ActivateFunc activate = serverOf(*c);
    // Goes through a function of its own, so a profiler toggled on perf_activate collects just the
    // second activation.
    perf_warm_up(activate, Host_Global(), Host_Generic());
    Host_ResetCounters();
    const int result = perf_activate(activate, Host_Global(), Host_Generic());
    std::printf("{\"case\": \"%s\", \"items\": %zu, \"result\": %d, \"commands\": %" PRIu64 ", \"bytes\": %" PRIu64
                ", \"queries\": %" PRIu64 ", \"lookups\": %" PRIu64 ", \"panel_calls\": %" PRIu64 "}\n",
                c->name, n, result, g_count.commands, g_count.bytes, g_count.queries, g_count.lookups,
                g_count.panelCalls);
    return result == AFUNC_OK ? 0 : 1;
}

// perf_floor passes on a single untyped pointer, so the case and its environment travel together
// in this struct.
struct FloorRun {
    const Case *c;
    FloorEnv env;
};

void runFloor(const void *arg)
{
    const auto *run = static_cast<const FloorRun *>(arg);
    run->c->floor(run->env);
}

int probeFloor(const char *name, std::size_t n)
{
    const Case *c = installCase(name, n);
    if (c == nullptr)
        return 2;
    const FloorRun run{c, floorEnv()};
    // The warm-up calls runFloor directly, outside perf_floor, so the toggled collection does not
    // include it.
    runFloor(&run);
    Host_ResetCounters();
    perf_floor(runFloor, &run);
    std::printf("{\"case\": \"%s\", \"items\": %zu, \"floor\": true, \"commands\": %" PRIu64 ", \"bytes\": %" PRIu64
                ", \"queries\": %" PRIu64 ", \"lookups\": %" PRIu64 ", \"panel_calls\": %" PRIu64 "}\n",
                c->name, n, g_count.commands, g_count.bytes, g_count.queries, g_count.lookups, g_count.panelCalls);
    return 0;
}

// Takes --sizes=a,b,c out of the arguments.
void takeSizes(int &argc, char **argv)
{
    // Starts at 1 to keep the program name. Kept arguments move down over removed ones, and out
    // never passes i, so nothing unread is overwritten.
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            // Each --sizes replaces the list, so the last one given wins.
            g_sizes.clear();
            // For "1,1000" strtoull stops at the comma, 1 is stored, p moves past it, then 1000 is
            // stored and p reaches the NUL.
            for (const char *p = argv[i] + 8; *p != '\0';) {
                char *end = nullptr;
                const unsigned long long size = std::strtoull(p, &end, 10);
                // No digits were consumed, so parsing stops and keeps the sizes read so far;
                // without this the loop would never advance.
                if (end == p)
                    break;
                g_sizes.push_back(size);
                p = *end == ',' ? end + 1 : end;
            }
            continue;
        }
        argv[out++] = argv[i];
    }
    argc = out;
}

int runBenchmarks(int argc, char **argv)
{
    // A time ratio is meaningful only when both sides make the same host calls, so a mismatch ends
    // the run before anything is registered.
    if (!checkAll(false)) {
        std::fprintf(stderr, "vendrix_perf: a floor does not make the module's host calls; no figures\n");
        return 1;
    }
    for (std::size_t i = 0; i < kCaseCount; ++i) {
        // Points into the static table, so it is still valid when the registered benchmarks run
        // later.
        const Case *c = &kCases[i];
        for (std::size_t n : g_sizes) {
            // Gives names such as module/Items_Active.all/1000 and floor/Items_Active.all/1000, so
            // a filter can pick a pair or one side.
            const std::string suffix = std::string(c->name) + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(("module/" + suffix).c_str(), benchModule, c, n)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("floor/" + suffix).c_str(), benchFloor, c, n)->Unit(benchmark::kMicrosecond);
        }
    }
    return perf::Bench_RunRegistered(argc, argv);
}

}  // namespace
}  // namespace perf

int main(int argc, char **argv)
{
    // Done first, so the mode word is argv[1] even when --sizes stands before it, and the
    // benchmark library never sees that flag.
    perf::takeSizes(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "check") == 0)
        return perf::checkAll(true) ? 0 : 1;
    if (std::strcmp(mode, "heap") == 0)
        return perf::heapReport();
    if (std::strcmp(mode, "probe") == 0 || std::strcmp(mode, "probe-floor") == 0) {
        if (argc != 4) {
            std::fprintf(stderr, "usage: vendrix_perf %s CASE ITEMS\n", mode);
            return 2;
        }
        const std::size_t n = std::strtoull(argv[3], nullptr, 10);
        // "probe" has five letters, so index 5 holds its NUL; in "probe-floor" it holds the
        // hyphen.
        return mode[5] == '\0' ? perf::probe(argv[2], n) : perf::probeFloor(argv[2], n);
    }
    if (std::strcmp(mode, "list") == 0) {
        // Tab-separated, one case per line, so that scripts can split the fields.
        for (std::size_t i = 0; i < perf::kCaseCount; ++i)
            std::printf("%s\t%s\t%s\t%u\t%u\n", perf::kCases[i].name, perf::kCases[i].scales ? "grows" : "constant",
                        perf::kCases[i].what, perf::kCases[i].setup.major, perf::kCases[i].setup.build);
        return 0;
    }
    return perf::runBenchmarks(argc, argv);
}
