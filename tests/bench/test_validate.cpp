// The validator's own machinery: heap counting, the checks on broken
// descriptors and tables, and its runs of the real module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "layoutsim/heap.h"
#include "layoutsim/module_loader.h"
#include "layoutsim/validate.h"
#include "support.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

// The module's one heap block: Items_SetActive's copy of the selection on
// hosts of major version 7 or less. The bench's own allocations (its logs,
// transcripts and records) must never show up in the counts.
TEST(HeapCount, SeesOnlyTheModulesBlocks)
{
    sim::Scene scene = vt::scene("o:A o:B l:C", {"A", "B", "C"});
    struct Row {
        const char *server;
        unsigned major;
        std::size_t blocks;
    };
    const Row rows[] = {
        {"Items_Active", 7, 1}, {"Items_DeActive", 5, 1}, {"Items_Active", 8, 0},  {"Items_Active", 9, 0},
        {"Items_Lock", 7, 0},   {"ItemsVis_Wire", 7, 0},  {"SubP_DispLvl2", 7, 0},
    };
    for (const Row &row : rows) {
        sim::RunResult r = vt::run(row.server, scene, vt::host(row.major, 1600));
        ASSERT_EQ(r.result, 0) << row.server;
        ASSERT_TRUE(sim::heap::supported());  // on Windows: once the module's imports were patched
        sim::heap::Counts c = sim::heap::lastRun();
        EXPECT_EQ(c.allocated, row.blocks) << row.server << " on major " << row.major;
        EXPECT_EQ(c.freed, row.blocks) << row.server << " on major " << row.major;
        EXPECT_EQ(c.peak, row.blocks) << row.server << " on major " << row.major;
    }
}

#ifndef _WIN32
// Allocations outside an activation, and bench code inside one, are not
// counted; a realloc that moves a block frees one and allocates another.
// (On Windows only the module's own imports are counted, so the test
// program's calls are never seen there.)
TEST(HeapCount, ScopesDecideWhatCounts)
{
    ASSERT_TRUE(sim::heap::supported());
    static void *volatile sink;  // keeps the compiler from dropping the pairs
    auto allocate = [] {
        void *kept = std::malloc(32);
        sink = kept;
        void *b = std::calloc(4, 8);
        sink = b;
        b = std::realloc(b, 4096);
        sink = b;
        std::free(b);
        return kept;  // 3 blocks made, 2 freed
    };
    std::free(allocate());
    {
        sim::heap::Activation run(nullptr);
        void *kept = allocate();
        {
            sim::heap::HostCode bench;
            std::free(allocate());
            {
                sim::heap::ModuleCode callback;
                sink = std::malloc(8);
                std::free(sink);
            }
        }
        std::free(kept);
    }
    sim::heap::Counts c = sim::heap::lastRun();
    EXPECT_EQ(c.allocated, 4u);
    EXPECT_EQ(c.freed, 4u);
    EXPECT_GE(c.peak, 2u);
}
#endif

}  // namespace

namespace {

using sim::validate::Case;
using sim::validate::Status;

bool mentions(const std::vector<std::string> &lines, const std::string &text)
{
    for (const auto &line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A copy of the real module's table, to break one thing at a time.
struct TableCopy {
    vt::Load load;
    const sim::LoadedModule *module = load.module();
    std::vector<ServerRecord> records;
    std::vector<ServerTagInfo> tags;

    TableCopy()
    {
        if (!module)
            return;
        for (const ServerRecord *r = module->descriptor()->serverDefs; r->name; ++r)
            records.push_back(*r);
        records.push_back({nullptr, nullptr, nullptr, nullptr});
        tags.assign(records[0].tagInfo, records[0].tagInfo + 2);
    }
};

TEST(ValidateFileChecks, TheRealTableAndDescriptorPass)
{
    TableCopy copy;
    ASSERT_TRUE(copy.module);
    EXPECT_EQ(sim::validate::checkTable(copy.records.data()), std::vector<std::string>{});
    EXPECT_EQ(sim::validate::checkDescriptor(copy.module->descriptor()), std::vector<std::string>{});
}

// Each fault of the table that V-TABLE stands for is reported.
TEST(ValidateFileChecks, BrokenTablesFail)
{
    struct Row {
        const char *fault;
        void (*breakIt)(TableCopy &);
        std::string reported;
    };
    static const char *kOther = "Other";
    const std::size_t count = sim::servers().size();  // the catalogue's, which the table must match
    static const char *kDuplicate = "Items_Active";
    const Row rows[] = {
        {"a name twice", [](TableCopy &t) { t.records[10].name = kDuplicate; }, "the name is used twice"},
        {"two swapped", [](TableCopy &t) { std::swap(t.records[0], t.records[1]); }, "expected \"Axiz_Lock_Pos\" here"},
        {"a class", [](TableCopy &t) { t.records[3].className = kOther; }, "class \"Other\", not \"LayoutGeneric\""},
        {"one short",
         [](TableCopy &t) {
             t.records[sim::servers().size() - 1] = {nullptr, nullptr, nullptr, nullptr};
         },
         std::to_string(count - 1) + " servers, not " + std::to_string(count)},
        {"no activation", [](TableCopy &t) { t.records[5].activate = nullptr; }, "null activation function"},
        {"a tag list of its own", [](TableCopy &t) { t.records[7].tagInfo = t.tags.data(); }, "a tag list of its own"},
        {"the tag text",
         [](TableCopy &t) {
             t.tags[0].string = kOther;
             for (auto &r : t.records)
                 if (r.name)
                     r.tagInfo = t.tags.data();
         },
         "tag list entry 0 is \"Other\""},
        {"the tag list's end",
         [](TableCopy &t) {
             t.tags[1].tag = 7;
             for (auto &r : t.records)
                 if (r.name)
                     r.tagInfo = t.tags.data();
         },
         "not the null end"},
    };
    for (const Row &row : rows) {
        TableCopy copy;
        ASSERT_TRUE(copy.module);
        row.breakIt(copy);
        auto failures = sim::validate::checkTable(copy.records.data());
        EXPECT_TRUE(mentions(failures, row.reported)) << row.fault << ": " << ::testing::PrintToString(failures);
    }
}

void *returnsFive() { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(5)); }

TEST(ValidateFileChecks, BrokenDescriptorsFail)
{
    TableCopy copy;
    ASSERT_TRUE(copy.module);
    const ModuleDescriptor real = *copy.module->descriptor();
    struct Row {
        void (*breakIt)(ModuleDescriptor &);
        const char *reported;
    };
    const Row rows[] = {
        {[](ModuleDescriptor &d) { d.sysSync = 0x04121995; }, "sync word 0x4121995"},
        {[](ModuleDescriptor &d) { d.sysVersion = 2; }, "version 2, not 3"},
        {[](ModuleDescriptor &d) { d.sysMachine = 0x8664; }, "machine 0x8664"},
        {[](ModuleDescriptor &d) { d.pad = 1; }, "padding at byte 12"},
        {[](ModuleDescriptor &d) { d.startup = returnsFive; }, "startup returned 0x5, not 4"},
        {[](ModuleDescriptor &d) { d.shutdown = nullptr; }, "null shutdown"},
        {[](ModuleDescriptor &d) { d.serverDefs = nullptr; }, "null server table"},
    };
    for (const Row &row : rows) {
        ModuleDescriptor d = real;
        row.breakIt(d);
        auto failures = sim::validate::checkDescriptor(&d);
        EXPECT_TRUE(mentions(failures, row.reported)) << row.reported << ": " << ::testing::PrintToString(failures);
    }
}

// The host finds servers by their exact names only; a looser lookup fails.
TEST(ValidateFileChecks, OnlyAnExactLookupPasses)
{
    TableCopy copy;
    ASSERT_TRUE(copy.module);
    auto exact = [&](const std::string &name) -> const char * {
        const sim::ServerInfo *s = copy.module->find(name);
        return s ? s->name.c_str() : nullptr;
    };
    EXPECT_EQ(sim::validate::checkLookup(exact), std::vector<std::string>{});
    auto anyCase = [&](const std::string &name) -> const char * {
        for (const auto &s : copy.module->servers())
            if (s.name.size() == name.size() &&
                std::equal(s.name.begin(), s.name.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return s.name.c_str();
        return nullptr;
    };
    EXPECT_TRUE(mentions(sim::validate::checkLookup(anyCase), "\"items_active\" is found"));
    auto byPrefix = [&](const std::string &name) -> const char * {
        for (const auto &s : copy.module->servers())
            if (name.compare(0, s.name.size(), s.name) == 0)
                return s.name.c_str();
        return nullptr;
    };
    EXPECT_TRUE(mentions(sim::validate::checkLookup(byPrefix), "\"Items_Active_\" is found"));
}

// The plan is fixed by the options, names each case once, and its ids read back.
TEST(ValidatePlan, EveryCaseOnceAndItsIdReadsBack)
{
    sim::validate::Options options;
    auto cases = sim::validate::plan(options);
    std::set<std::string> ids;
    for (const Case &c : cases) {
        EXPECT_TRUE(ids.insert(c.id()).second) << c.id();
        ASSERT_NE(sim::validate::findCheck(c.code), nullptr) << c.id();
        Case back;
        ASSERT_TRUE(sim::validate::parseCaseId(c.id(), back)) << c.id();
        EXPECT_EQ(back.id(), c.id());
    }
    for (const auto &check : sim::validate::checks())
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const Case &c) { return c.code == check.code; }))
            << check.code << " has no case";
    Case bad;
    EXPECT_FALSE(sim::validate::parseCaseId("V-POST-AXIS Items_Active", bad));  // not that server's family
    EXPECT_FALSE(sim::validate::parseCaseId("V-NOPE", bad));

    options.only = {"V-HEAP", "HPB_CtlType", "V-LOAD"};
    auto picked = sim::validate::plan(options);
    EXPECT_EQ(picked.front().id(), "V-LOAD");
    for (const Case &c : picked)
        EXPECT_TRUE(c.code == "V-HEAP" || c.subject == "HPB_CtlType" || c.code == "V-LOAD") << c.id();
    EXPECT_EQ(std::count_if(picked.begin(), picked.end(), [](const Case &c) { return c.code == "V-HEAP"; }),
              static_cast<std::ptrdiff_t>(sim::servers().size()));
}

// The child's report of its case reads back as it was written.
TEST(ValidatePlan, OutcomeRoundTrip)
{
    for (Status status : {Status::Passed, Status::Failed, Status::Crashed, Status::TimedOut, Status::Skipped}) {
        sim::validate::Outcome o;
        o.status = status;
        o.expected = "result 2";
        o.actual = "result 0 \x96\xB3";  // module bytes that are not UTF-8
        o.runs = 12;
        sim::validate::Outcome back;
        ASSERT_TRUE(sim::validate::outcomeFromJson(sim::validate::outcomeJson(o), back));
        EXPECT_EQ(back.status, status);
        EXPECT_EQ(back.expected, o.expected);
        EXPECT_EQ(back.actual, "result 0 \\x96\\xB3");
        EXPECT_EQ(back.runs, 12);
    }
    // Anything else is no report: the case is then taken as crashed.
    for (const char *bad :
         {"", "{", "[]", "null", R"({"status": "fine"})", R"({"expected": "x"})", R"({"status": 1})",
          R"({"status": "passed"} x)", R"({"status": "passed", "runs": "2"})", R"({"status": "passed", "runs": 1e12})",
          R"({"status": "passed", "actual": 3})", R"({"status": "passed", "seconds": "1"})",
          "{\"status\": \"passed\", \"actual\": \"\xFF\"}"}) {
        sim::validate::Outcome none;
        EXPECT_FALSE(sim::validate::outcomeFromJson(bad, none)) << bad;
    }
    sim::validate::Outcome some;
    ASSERT_TRUE(sim::validate::outcomeFromJson(" {\"status\": \"skipped\", \"seconds\": 2}\n", some));
    EXPECT_EQ(some.status, Status::Skipped);
    EXPECT_EQ(some.seconds, 2.0);
    EXPECT_EQ(some.runs, 0);
}

// A few cases run here, in this process, against the real module: the
// dialog servers through every check that has cases for them.
TEST(ValidateCases, TheRealModulePassesInProcess)
{
    sim::validate::Options options;
    options.module = vt::modulePath();
    options.seed = 99;
    options.scenes = 3;
    options.only = {"HPB_CtlType", "AxizLock_Panel", "SubP_DispPanel", "V-TABLE"};
    for (const Case &c : sim::validate::plan(options)) {
        sim::validate::Outcome o = sim::validate::runCase(c, options);
        EXPECT_EQ(o.status, Status::Passed) << c.id() << ": " << o.expected << " / " << o.actual;
        EXPECT_GT(o.runs, 0) << c.id();
    }
}

// A child of a run takes another case only once the module has gone from
// it: loaded, then unloaded, and (natively) pinned by a load that never
// unloads.
TEST(ValidateCases, SeesWhetherTheModuleStaysLoaded)
{
    const std::string path = vt::modulePath();
    std::string error;
    auto module = sim::LoadedModule::load(path, error);
    ASSERT_TRUE(module) << error;
    EXPECT_TRUE(sim::validate::moduleStillLoaded(path));
    module.reset();
    EXPECT_FALSE(sim::validate::moduleStillLoaded(path));
    EXPECT_FALSE(sim::validate::moduleStillLoaded(path + ".none"));
#ifndef _WIN32
    // Left loaded in this test's own process only (each native test has one).
    ASSERT_NE(dlopen(path.c_str(), RTLD_NOW), nullptr);
    module = sim::LoadedModule::load(path, error);
    ASSERT_TRUE(module) << error;
    module.reset();
    EXPECT_TRUE(sim::validate::moduleStillLoaded(path));
#endif
}

TEST(ValidateCases, VerdictLine)
{
    sim::validate::Totals t;
    t.passed = 190;
    t.failed = 3;
    t.crashed = 1;
    t.timedOut = 1;
    t.skipped = 4;
    EXPECT_EQ(sim::validate::verdictLine(t), "190 passed, 5 failed");
}

}  // namespace
