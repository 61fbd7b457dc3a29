// vendrix_perf_layoutsim: what the host bench itself costs.
//
//  - commands/<mix>/<n>: sim::evaluateCommands over a flat scene of n
//    objects, the call log off; the time is that of the commands alone (the
//    set-up, timed in the same iteration, is taken out and shown as setup_s).
//      items_active  the transcript Items_Active sends for n inactive items
//      select        n times "SelectItem", each naming another item
//      add           one "SelectItem", then n - 1 "AddToSelection"
//      add_live      as add, with the live selected-items list of old hosts
//  - run_once/<n>, session/<n>: Items_Active end to end through the loaded
//    Vendrix.so: sim::runOnce loads it afresh each time and hands back a
//    RunResult; Session::run on a flat scene loads it once.
//  - With --scenes=DIR, on the files scene-<n>.json there (written by
//    write-scene): read/<n> reads the file's bytes alone; load/<n> reads it
//    into a flat scene, as `layoutsim run` does (parse, schema checks, the
//    scene built); load_scene/<n> into a sim::Scene; pipeline/<n> is what
//    `layoutsim run Items_Active --scene FILE` does in-process: load, run,
//    the text report written to a stream that drops it. error-<n>.json
//    there (a scene file with one fault near its end): load_error/<n>, the
//    time to name the fault. shuffled-<n>.json there (written by
//    write-scene N FILE shuffled): load_shuffled/<n>, its load, where each
//    name of the selection is looked up at random.
//    after_load/<server>/<n> is what `layoutsim run`
//    does once the scene is in memory: the activation, the changes found,
//    the postcondition and the text report (to a stream that drops it),
//    each step's share shown as run_s, changes_s, check_s and report_s.
//
//   vendrix_perf_layoutsim write-scene N FILE
//      writes the scene of n inactive, selected objects as a scene file, for
//      `layoutsim run Items_Active --scene FILE`.
//   vendrix_perf_layoutsim write-scene N FILE shuffled
//      a scene as users make them: objects with a few lights and cameras,
//      points, drawing modes and display levels set, every item selected in
//      a shuffled order (a fixed seed), as a selection made by hand is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "layoutsim/check.h"
#include "layoutsim/host.h"
#include "layoutsim/module_loader.h"
#include "layoutsim/report.h"
#include "layoutsim/scene.h"
#include "layoutsim/scene_json.h"
#include "layoutsim/text.h"
#include "run_registered.h"

namespace {

constexpr std::size_t kSizes[] = {1000, 100000, 1000000};

// n inactive objects, all selected in scene order.
const sim::Scene &sceneOf(std::size_t n)
{
    static std::map<std::size_t, std::unique_ptr<sim::Scene>> cache;
    auto &slot = cache[n];
    if (!slot) {
        slot = std::make_unique<sim::Scene>();
        slot->items.reserve(n);
        slot->selection.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            slot->items.push_back(sim::makeItem('o', "o" + std::to_string(i), static_cast<std::uint32_t>(i)));
            slot->selection.push_back(i);
        }
    }
    return *slot;
}

const sim::FlatScene &flatSceneOf(std::size_t n)
{
    static std::map<std::size_t, std::unique_ptr<sim::FlatScene>> cache;
    auto &slot = cache[n];
    if (!slot)
        slot = std::make_unique<sim::FlatScene>(sim::FlatScene::from(sceneOf(n)));
    return *slot;
}

std::string idText(const sim::Item &item) { return sim::idText(item.low32()); }

std::vector<std::string> commandsOf(const std::string &mix, const sim::Scene &scene)
{
    const std::size_t n = scene.items.size();
    std::vector<std::string> out;
    if (mix == "items_active") {
        out.reserve(3 * n);
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back("SelectItem " + idText(scene.items[i]));
            out.push_back("ItemActive 1");
        }
        if (n > 1) {
            out.push_back("SelectItem " + idText(scene.items[n - 1]));
            for (std::size_t i = n - 1; i-- > 0;)
                out.push_back("AddToSelection " + idText(scene.items[i]));
        }
    } else if (mix == "select") {
        for (std::size_t i = 0; i < n; ++i)
            out.push_back("SelectItem " + idText(scene.items[i]));
    } else if (mix == "add" || mix == "add_live") {
        out.push_back("SelectItem " + idText(scene.items[0]));
        for (std::size_t i = 1; i < n; ++i)
            out.push_back("AddToSelection " + idText(scene.items[i]));
    }
    return out;
}

sim::HostProfile quietProfile()
{
    sim::HostProfile p;
    p.recordCalls = false;
    return p;
}

// Each iteration runs the set-up alone (no command) and then the same with
// the commands, and counts only the difference: the commands' own cost, with
// the host's set-up for the scene taken out.
void benchCommands(benchmark::State &state, const std::string &mix, std::size_t n)
{
    using Clock = std::chrono::steady_clock;
    const sim::FlatScene &scene = flatSceneOf(n);
    const std::vector<std::string> commands = commandsOf(mix, sceneOf(n));
    const std::vector<std::string> none;
    sim::HostProfile profile = quietProfile();
    profile.liveSelection = mix == "add_live";
    std::size_t accepted = 0;
    double setUp = 0;
    sim::evaluateCommands(scene, profile, commands);  // warm the allocator and the caches
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            sim::FlatRun r = sim::evaluateCommands(scene, profile, none);
        }
        const auto t1 = Clock::now();
        {
            sim::FlatRun r = sim::evaluateCommands(scene, profile, commands);
            accepted = r.commands.size() - r.commands.rejected();
        }
        const auto t2 = Clock::now();
        const double empty = std::chrono::duration<double>(t1 - t0).count();
        setUp += empty;
        state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(t2 - t1).count() - empty));
    }
    if (accepted != commands.size())
        state.SkipWithError("the bench rejected some commands");
    state.counters["items"] = static_cast<double>(n);
    state.counters["commands"] = static_cast<double>(commands.size());
    state.counters["setup_s"] = setUp / static_cast<double>(state.iterations());
    state.counters["ns_per_command"] =
        benchmark::Counter(static_cast<double>(commands.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void benchRunOnce(benchmark::State &state, std::size_t n)
{
    const sim::Scene &scene = sceneOf(n);
    const sim::HostProfile profile = quietProfile();
    const std::string path = sim::defaultModulePath();
    std::size_t sent = 0;
    for (auto _ : state) {
        sim::RunResult r = sim::runOnce(path, "Items_Active", scene, profile);
        if (!r.loaded || r.result != 0) {
            state.SkipWithError(("Items_Active did not run: " + r.error).c_str());
            return;
        }
        sent = r.transcript.size();
    }
    state.counters["items"] = static_cast<double>(n);
    state.counters["commands"] = static_cast<double>(sent);
}

std::unique_ptr<sim::LoadedModule> loadModule(benchmark::State &state)
{
    std::string error;
    auto module = sim::LoadedModule::load(sim::defaultModulePath(), error);
    if (!module)
        state.SkipWithError(("the module does not load: " + error).c_str());
    return module;
}

void benchSession(benchmark::State &state, std::size_t n)
{
    const sim::FlatScene &scene = flatSceneOf(n);
    const sim::HostProfile profile = quietProfile();
    auto module = loadModule(state);
    if (!module)
        return;
    sim::Session session(*module);
    std::size_t sent = 0;
    for (auto _ : state) {
        sim::FlatRun r = session.run("Items_Active", scene, profile);
        sent = r.commands.size();
    }
    state.counters["items"] = static_cast<double>(n);
    state.counters["commands"] = static_cast<double>(sent);
}

// ---- scene files --------------------------------------------------------

std::string g_scenes;  // --scenes=DIR

std::string sceneFile(std::size_t n) { return g_scenes + "/scene-" + std::to_string(n) + ".json"; }

void fileCounters(benchmark::State &state, const std::string &path, std::size_t n)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    state.counters["items"] = static_cast<double>(n);
    state.counters["bytes"] = static_cast<double>(in.tellg());
}

void benchRead(benchmark::State &state, const std::string &path, std::size_t n)
{
    std::vector<char> bytes;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) {
            // tellg() would be -1: a size of all ones for the buffer.
            state.SkipWithError((path + ": cannot open the scene file").c_str());
            return;
        }
        bytes.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    fileCounters(state, path, n);
}

template <class File>
void benchLoad(benchmark::State &state, const std::string &path, std::size_t n)
{
    for (auto _ : state) {
        File file;
        std::string error;
        if (!sim::loadSceneFile(path, file, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(file.scene);
    }
    fileCounters(state, path, n);
}

// A file with a fault: the time the reader takes to name it.
void benchLoadError(benchmark::State &state, const std::string &path, std::size_t n)
{
    std::string error;
    for (auto _ : state) {
        sim::FlatSceneFile file;
        if (sim::loadSceneFile(path, file, error)) {
            state.SkipWithError("the file with a fault reads");
            return;
        }
        benchmark::DoNotOptimize(error.data());
    }
    state.counters["items"] = static_cast<double>(n);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    state.counters["bytes"] = static_cast<double>(in.tellg());
    state.SetLabel(error.substr(path.size() + 1, 70));
}

// A stream that drops what it is given, as fast as it is given it.
class Discard : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

void benchPipeline(benchmark::State &state, std::size_t n)
{
    const std::string path = sceneFile(n);
    auto module = loadModule(state);
    if (!module)
        return;
    Discard discard;
    std::ostream out(&discard);
    for (auto _ : state) {
        sim::FlatSceneFile file;
        std::string error;
        if (!sim::loadSceneFile(path, file, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        sim::HostProfile profile = file.profile;
        profile.recordCalls = false;
        sim::FlatRun run = sim::Session(*module).run("Items_Active", file.scene, profile);
        sim::RunContext context{"Items_Active", module->path(), path, file.profile, "", std::nullopt, ""};
        sim::writeTextReport(out, context, file.scene, run);
    }
    fileCounters(state, path, n);
}

// The servers the end-to-end figures use, with the host each runs on.
struct AfterLoadCase {
    const char *server;
    unsigned major, build;  // 0: the scene file's
};
constexpr AfterLoadCase kAfterLoad[] = {
    {"Items_Active", 0, 0},
    {"Axiz_Lock_Pos", 8, 1291},
    {"SubP_DispLvl2", 0, 0},
    {"ItemsVis_Hide", 0, 0},
};

void benchAfterLoad(benchmark::State &state, AfterLoadCase c, std::size_t n)
{
    using Clock = std::chrono::steady_clock;
    auto module = loadModule(state);
    if (!module)
        return;
    sim::FlatSceneFile file;
    std::string error;
    if (!sim::loadSceneFile(sceneFile(n), file, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    sim::HostProfile profile = file.profile;
    if (c.major)
        profile.major = c.major;
    if (c.build)
        profile.build = c.build;
    sim::HostProfile quiet = profile;
    quiet.recordCalls = false;
    Discard discard;
    std::ostream out(&discard);
    double phases[4] = {};
    bool met = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        sim::FlatRun run = sim::Session(*module).run(c.server, file.scene, quiet);
        const auto t1 = Clock::now();
        const sim::ChangeList changes(file.scene, run.after);
        const auto t2 = Clock::now();
        sim::RunContext context{c.server, module->path(), sceneFile(n), profile, "", std::nullopt, ""};
        context.failures = sim::checkPostcondition(c.server, profile, file.scene, run, changes);
        met = met && context.failures->empty();
        const auto t3 = Clock::now();
        sim::writeTextReport(out, context, file.scene, run, changes);
        const auto t4 = Clock::now();
        const Clock::time_point times[5] = {t0, t1, t2, t3, t4};
        for (std::size_t p = 0; p < 4; ++p)
            phases[p] += std::chrono::duration<double>(times[p + 1] - times[p]).count();
    }
    if (!met)
        state.SkipWithError("the run broke its postcondition");
    const char *names[4] = {"run_s", "changes_s", "check_s", "report_s"};
    for (std::size_t p = 0; p < 4; ++p)
        state.counters[names[p]] = phases[p] / static_cast<double>(state.iterations());
    state.counters["items"] = static_cast<double>(n);
    state.counters["ns_per_item"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Iterations fixed so that a million-item run stays a few seconds.
int iterationsFor(std::size_t n) { return n >= 1000000 ? 4 : n >= 100000 ? 20 : 400; }

}  // namespace

// n items, most of them objects, all selected in a shuffled order.
sim::Scene shuffledSceneOf(std::size_t n)
{
    sim::Scene scene;
    scene.items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        char kind = i % 20 == 19 ? 'l' : i % 50 == 49 ? 'c' : 'o';
        char name[32];
        std::snprintf(name, sizeof name, "%s.%07zu", kind == 'o' ? "Object" : kind == 'l' ? "Light" : "Camera", i);
        sim::Item item = sim::makeItem(kind, name, static_cast<std::uint32_t>(i));
        item.visibility = kind == 'o' ? 5 : 1;
        if (kind == 'o') {
            item.points = 8 + static_cast<int>(i * 37 % 5000);
            item.displayLevel = 1;  // one line an item: what fits in 100 columns
        }
        scene.items.push_back(std::move(item));
    }
    scene.selection.resize(n);
    std::iota(scene.selection.begin(), scene.selection.end(), std::size_t{0});
    std::shuffle(scene.selection.begin(), scene.selection.end(), std::mt19937_64(1));
    return scene;
}

int writeScene(std::size_t n, const char *path, bool shuffled)
{
    sim::SceneFile file;
    file.scene = shuffled ? shuffledSceneOf(n) : sceneOf(n);
    file.description =
        std::to_string(n) + (shuffled ? " items, all selected in a shuffled order" : " inactive objects, all selected");
    std::ofstream out(path, std::ios::binary);
    out << sim::writeSceneFile(file);
    return out.good() ? 0 : 1;
}

int main(int argc, char **argv)
{
    if ((argc == 4 || (argc == 5 && std::strcmp(argv[4], "shuffled") == 0)) && std::strcmp(argv[1], "write-scene") == 0)
        return writeScene(std::strtoull(argv[2], nullptr, 10), argv[3], argc == 5);
    // Our own flag first: Google Benchmark refuses flags it does not know.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--scenes=", 9) == 0) {
            g_scenes = argv[i] + 9;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    for (std::size_t n : {std::size_t{1000}, std::size_t{1000000}}) {
        for (const char *mix : {"items_active", "select", "add"}) {
            benchmark::RegisterBenchmark(("commands/" + std::string(mix) + "/" + std::to_string(n)).c_str(),
                                         benchCommands, std::string(mix), n)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(iterationsFor(n));
        }
    }
    // The live list is rewritten on every selection command: only small sizes.
    for (std::size_t n : {std::size_t{1000}, std::size_t{10000}}) {
        benchmark::RegisterBenchmark(("commands/add_live/" + std::to_string(n)).c_str(), benchCommands,
                                     std::string("add_live"), n)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(n >= 10000 ? 5 : 50);
    }
    for (std::size_t n : {std::size_t{1000}, std::size_t{1000000}}) {
        benchmark::RegisterBenchmark(("run_once/Items_Active/" + std::to_string(n)).c_str(), benchRunOnce, n)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(n >= 1000000 ? 2 : 200);
        benchmark::RegisterBenchmark(("session/Items_Active/" + std::to_string(n)).c_str(), benchSession, n)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterationsFor(n));
    }
    if (!g_scenes.empty())
        for (std::size_t n : kSizes) {
            std::string size = "/" + std::to_string(n);
            benchmark::RegisterBenchmark(("read" + size).c_str(), benchRead, sceneFile(n), n)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("load" + size).c_str(), benchLoad<sim::FlatSceneFile>, sceneFile(n), n)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("load_scene" + size).c_str(), benchLoad<sim::SceneFile>, sceneFile(n), n)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("pipeline" + size).c_str(), benchPipeline, n)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterationsFor(n) / 2);
        }
    if (!g_scenes.empty())
        for (std::size_t n : kSizes)
            for (const AfterLoadCase &c : kAfterLoad)
                benchmark::RegisterBenchmark(("after_load/" + std::string(c.server) + "/" + std::to_string(n)).c_str(),
                                             benchAfterLoad, c, n)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(iterationsFor(n));
    if (!g_scenes.empty())
        for (const auto &entry : std::filesystem::directory_iterator(g_scenes)) {
            std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".json")
                continue;
            if (name.rfind("error-", 0) == 0) {
                std::size_t n = std::strtoull(name.c_str() + 6, nullptr, 10);
                benchmark::RegisterBenchmark(("load_error/" + std::to_string(n)).c_str(), benchLoadError,
                                             entry.path().string(), n)
                    ->Unit(benchmark::kMillisecond);
            } else if (name.rfind("shuffled-", 0) == 0) {
                std::size_t n = std::strtoull(name.c_str() + 9, nullptr, 10);
                benchmark::RegisterBenchmark(("load_shuffled/" + std::to_string(n)).c_str(),
                                             benchLoad<sim::FlatSceneFile>, entry.path().string(), n)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    return perf::Bench_RunRegistered(argc, argv);
}
