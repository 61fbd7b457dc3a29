// The item state postcondition over random scenes and host versions, and
// proof that the check itself notices a wrong outcome.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "layoutsim/check.h"
#include "layoutsim/module_loader.h"
#include "support.h"

namespace {

const std::vector<std::string> kServers = vt::serverNames(sim::Family::Items);

const char *const kServices[] = {sim::kItemInfo, sim::kInterfaceInfo, sim::kObjectInfo, sim::kViewportInfo,
                                 sim::kProductInfo};

class ItemsPostcondition : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        load_ = new vt::Load;
        ASSERT_TRUE(load_->ok());
    }
    static void TearDownTestSuite()
    {
        delete load_;
        load_ = nullptr;
    }

    // Runs every server on the scene and reports each failed condition.
    static void expectHolds(const sim::Scene &scene, const sim::HostProfile &profile, const std::string &what)
    {
        for (const std::string &server : kServers) {
            sim::RunResult run = load_->run(server, scene, profile);
            ASSERT_TRUE(run.found) << run.error;
            std::vector<std::string> failures = sim::checkPostcondition(server, profile, run);
            EXPECT_TRUE(failures.empty()) << server << " on " << what << ", major " << profile.major << ": "
                                          << ::testing::PrintToString(failures);
        }
    }

    static vt::Load *load_;  // one load for the suite: these sweeps run some 40,000 activations
};

vt::Load *ItemsPostcondition::load_ = nullptr;

TEST_F(ItemsPostcondition, HoldsOnRandomScenesForMajors7To9)
{
    for (unsigned major : {7u, 8u, 9u}) {
        sim::HostProfile profile = vt::host(major, 1600);
        profile.recordCalls = false;
        expectHolds(sim::demoScene(), profile, "the demo scene");
        for (std::uint32_t seed = 1; seed <= 1000; ++seed)
            expectHolds(sim::randomScene(seed), profile, "seed " + std::to_string(seed));
    }
}

TEST_F(ItemsPostcondition, HoldsWithEachServiceWithheld)
{
    for (const char *service : kServices)
        for (unsigned major : {8u, 9u})
            for (std::uint32_t seed = 1; seed <= 20; ++seed) {
                sim::HostProfile profile = vt::host(major, 1600);
                profile.withheld = {service};
                expectHolds(sim::randomScene(seed), profile,
                            std::string(service) + " withheld, seed " + std::to_string(seed));
            }
}

// Each tampering stands for a fault the module could have; the check must
// report it.
struct Tamper {
    const char *name;
    const char *server;
    unsigned major;
    void (*apply)(sim::RunResult &);
};

// clang-format off
const Tamper kTampers[] = {
    {"selected_item_left_inactive", "Items_Active", 9,
     [](sim::RunResult &r) { vt::item(r.after, "B").infoFlags &= ~1u; }},
    {"unselected_item_activated", "Items_Active", 9, [](sim::RunResult &r) { vt::item(r.after, "D").infoFlags |= 1u; }},
    {"other_flag_bits_moved", "Items_Active", 9, [](sim::RunResult &r) { vt::item(r.after, "A").infoFlags |= 0x40u; }},
    {"selection_order_lost", "Items_Active", 9,
     [](sim::RunResult &r) { std::swap(r.after.selection[0], r.after.selection[1]); }},
    {"lock_not_set", "Items_Lock", 8, [](sim::RunResult &r) { vt::item(r.after, "A").itemFlags &= ~8u; }},
    {"unlock_left_a_lock", "Items_Unlock", 9, [](sim::RunResult &r) { vt::item(r.after, "C").itemFlags |= 8u; }},
    {"visibility_ignores_fallback", "ItemsVis_Wire", 9, [](sim::RunResult &r) { vt::item(r.after, "B").visibility = 3; }},
    {"vport_changed_an_object_without_backslash", "ItemsVis_VPort", 9,
     [](sim::RunResult &r) { vt::item(r.after, "D").visibility = r.before.viewportLevel; }},
    {"vport_left_the_edit_mode", "ItemsVis_VPort", 9, [](sim::RunResult &r) { r.after.editMode = "items"; }},
    {"vport_ran_on_major8", "ItemsVis_VPort", 8, [](sim::RunResult &r) { r.result = 0; }},
    {"wrong_result", "Items_Unlock", 9, [](sim::RunResult &r) { r.result = 2; }},
    // The host refused a text that is not the right one: no excuse.
    {"refused_wrong_command_excuses_nothing", "Items_Active", 9,
     [](sim::RunResult &r) {
         r.after.items = r.before.items;
         r.after.selection = r.before.selection;
         r.transcript = {{vt::select(r.before, "B"), true}, {"ItemActive 7", false}};
     }},
};
// clang-format on

class ItemsCheckCatches : public ::testing::TestWithParam<Tamper> {};

// The light L is selected first for the visibility case; D is an object
// loaded without a backslash path and never selected.
sim::Scene tamperScene(const std::string &server)
{
    sim::Scene s = server == "ItemsVis_Wire" ? vt::scene("l:L o:B o:C o:D", {"L", "B", "C"})
                                             : vt::scene("o:A o:B o:C o:D", {"A", "B", "C"});
    if (server == "Items_Unlock")
        for (const char *name : {"A", "C"})
            vt::item(s, name).itemFlags = 8;
    vt::item(s, "D").fileName = "D.obj";
    s.viewportLevel = 4;
    return s;
}

TEST_P(ItemsCheckCatches, ReportsTheFault)
{
    const Tamper &t = GetParam();
    sim::HostProfile profile = vt::host(t.major, 1600);
    sim::RunResult run = vt::run(t.server, tamperScene(t.server), profile);
    ASSERT_TRUE(sim::checkPostcondition(t.server, profile, run).empty()) << "the untampered run must pass";
    t.apply(run);
    EXPECT_FALSE(sim::checkPostcondition(t.server, profile, run).empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, ItemsCheckCatches, ::testing::ValuesIn(kTampers),
                         [](const ::testing::TestParamInfo<Tamper> &p) { return std::string(p.param.name); });

// A host that refuses the right command leaves the item as it was; that is
// the host's business, not a fault of the module.
TEST(ItemsCheck, RefusedRightCommandLeavesTheItemAlone)
{
    sim::Scene scene = vt::scene("o:A o:B", {"A", "B"});
    sim::HostProfile profile = vt::host(9, 1600);
    sim::RunResult run = vt::run("Items_Active", scene, profile);
    ASSERT_EQ(run.transcript.size(), 6u);
    run.transcript[3].accepted = false;  // B's "ItemActive 1"
    vt::item(run.after, "B").infoFlags &= ~1u;
    EXPECT_TRUE(sim::checkPostcondition("Items_Active", profile, run).empty());
    // Accepted but not applied: the check reports B.
    run.transcript[3].accepted = true;
    EXPECT_EQ(sim::checkPostcondition("Items_Active", profile, run).size(), 1u);
}

}  // namespace
