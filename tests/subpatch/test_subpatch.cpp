// The subpatch family on the bench: the seven level servers, SubP_DispPanel
// and its "SubPatchLevel" dialog, from command transcripts, dialog records,
// the module-lifetime choice and the family's postcondition over random scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "support.h"

namespace {

using Lines = std::vector<std::string>;

constexpr const char *kPanel = "SubP_DispPanel";
// The order matters: EachServerSetsItsLevel pairs these names by position with its own list, the
// six fixed levels first and the server that follows the render level last.
const std::vector<std::string> kLevelServers = vt::serverNames(sim::Family::Subpatch, vt::Dialogs::Without);
// The services this family cannot do without. The panel toolkit is not one of them: without it the
// dialog server gives 0 and does nothing. The random sweep picks an entry by seed % 3, so it needs
// at least three here.
const std::span<const char *const> kInfoServices = sim::findServer(kPanel)->services;

// Controls in addControl order: buttons "0" to "6" and "-", the two choices,
// the two texts.
enum Control : int { kDisplayChoice = 8, kRenderChoice, kDisplayText, kRenderText, kControls };
// The entries 0 to 6 are the levels themselves and this index follows them, so a choice's value is
// either a level or this one.
constexpr int kKeep = 7;  // the "-" entry

// The subpatch state an item starts with.
struct Levels {
    const char *name;
    // With 0 points an item's levels are neither asked for nor changed, though it still takes part
    // when the selection is restored. A negative count is not 0, so such an item is changed.
    int points;
    int display;
    int render;
};

// The lambda copies one row's three numbers into the item it is paired with, so the rows name
// items from the first argument. An item that needs no particular levels can go without a row.
sim::Scene makeScene(const char *items, const Lines &selected, const std::vector<Levels> &levels)
{
    return vt::scene(items, selected, levels, [](sim::Item &item, const Levels &l) {
        item.points = l.points;
        item.displayLevel = l.display;
        item.renderLevel = l.render;
    });
}

// The dialog tests' scene: one selected object A with points, at display
// level 1 and render level 3.
sim::Scene objectA() { return makeScene("o:A", {"A"}, {{"A", 8, 1, 3}}); }

// The two choices the dialog showed as it opened: display, render.
std::pair<int, int> openedWith(const sim::RunResult &r)
{
    // The size check protects the two reads below. ADD_FAILURE does not stop the test, so a pair
    // is returned that no dialog entry can equal, and the caller's comparison fails too.
    if (r.dialogs.empty() || r.dialogs[0].atOpen.size() != kControls) {
        ADD_FAILURE() << "no complete dialog was opened";
        return {-1, -1};
    }
    const auto &controls = r.dialogs[0].atOpen;
    return {controls[kDisplayChoice].value, controls[kRenderChoice].value};
}

// ---------------------------------------------------------------------------
// Transcripts: the level servers, and the dialog's apply pass.

struct TranscriptCase {
    // Also the source of the test's name, so two rows may not share a title.
    const char *title;
    const char *server;
    const char *script;  // for SubP_DispPanel
    // One word for each item: a letter for the kind (o, l or c for object, light or camera) and
    // its name.
    const char *items;
    // In selection order, which need not be the order of the items. The first entry decides
    // whether the pass runs at all, as it must be an object.
    Lines selected;
    std::vector<Levels> levels;
    // "sel:X" and "add:X" stand for SelectItem and AddToSelection with X's ID. With B at 0/6 and A
    // at 0/2 selected in that order, the render-level server sends 6 6 to B and 2 2 to A, then
    // restores from the last entry back: sel:A, add:B. A single selected object needs no restore,
    // since changing it has already left it selected alone.
    Lines expected;
};

// clang-format off
const TranscriptCase kTranscripts[] = {
    {"level 2 on an object at 1/3", "SubP_DispLvl2", "", "o:A", {"A"}, {{"A", 8, 1, 3}},
     {"sel:A", "SubPatchLevel 2 3"}},
    {"level 2 on an object at 2: render level plays no part", "SubP_DispLvl2", "", "o:A", {"A"}, {{"A", 8, 2, 5}}, {}},
    {"level 2 on an object rendered at 10: two digits", "SubP_DispLvl2", "", "o:A", {"A"}, {{"A", 8, 1, 10}},
     {"sel:A", "SubPatchLevel 2 10"}},
    {"render level on an object at 1/3", "SubP_DispLvlR", "", "o:A", {"A"}, {{"A", 8, 1, 3}},
     {"sel:A", "SubPatchLevel 3 3"}},
    {"render level on an object at 2/2", "SubP_DispLvlR", "", "o:A", {"A"}, {{"A", 8, 2, 2}}, {}},
    {"light first, objects after", "SubP_DispLvl0", "", "l:K o:A o:B", {"K", "A", "B"},
     {{"A", 8, 3, 3}, {"B", 8, 4, 4}}, {}},
    {"camera first", "SubP_DispLvl5", "", "c:Cam o:A", {"Cam", "A"}, {{"A", 8, 0, 0}}, {}},
    {"empty selection", "SubP_DispLvl1", "", "o:A", {}, {{"A", 8, 0, 0}}, {}},
    {"an object without points still counts for the restore", "SubP_DispLvl3", "", "o:N o:B", {"N", "B"},
     {{"N", 0, 1, 1}, {"B", 8, 1, 1}}, {"sel:B", "SubPatchLevel 3 1", "sel:B", "add:N"}},
    {"one object without points alone", "SubP_DispLvl3", "", "o:N", {"N"}, {{"N", 0, 1, 1}}, {}},
    {"two objects, only the first needs it", "SubP_DispLvl3", "", "o:A o:B", {"A", "B"},
     {{"A", 8, 1, 1}, {"B", 8, 3, 0}}, {"sel:A", "SubPatchLevel 3 1", "sel:B", "add:A"}},
    {"three objects, only the middle one needs it", "SubP_DispLvl4", "", "o:A o:B o:C", {"A", "B", "C"},
     {{"A", 8, 4, 0}, {"B", 8, 0, 0}, {"C", 8, 4, 4}},
     {"sel:B", "SubPatchLevel 4 0", "sel:C", "add:B", "add:A"}},
    {"two objects, both need it, in selection order", "SubP_DispLvlR", "", "o:A o:B", {"B", "A"},
     {{"A", 8, 0, 2}, {"B", 8, 0, 6}},
     {"sel:B", "SubPatchLevel 6 6", "sel:A", "SubPatchLevel 2 2", "sel:A", "add:B"}},
    {"object first; a light and a camera later are walked, not changed", "SubP_DispLvl5", "", "o:A l:K c:Cam",
     {"A", "K", "Cam"}, {{"A", 8, 0, 0}, {"K", 0, 1, 1}, {"Cam", 0, 2, 2}},
     {"sel:A", "SubPatchLevel 5 0", "sel:Cam", "add:K", "add:A"}},
    {"a negative point count is not 0", "SubP_DispLvl1", "", "o:A", {"A"}, {{"A", -1, 0, 0}},
     {"sel:A", "SubPatchLevel 1 0"}},

    // Levels the host reports out of range go out as the unsigned value of their bits.
    {"negative levels", "SubP_DispLvl0", "", "o:A", {"A"}, {{"A", 8, -1, -5}},
     {"sel:A", "SubPatchLevel 0 4294967291"}},
    {"negative render level followed", "SubP_DispLvlR", "", "o:A", {"A"}, {{"A", 8, 0, -1}},
     {"sel:A", "SubPatchLevel 4294967295 4294967295"}},
    {"large levels", "SubP_DispLvl1", "", "o:A", {"A"}, {{"A", 8, INT_MIN, INT_MAX}},
     {"sel:A", "SubPatchLevel 1 2147483647"}},
    {"equal negative levels need nothing", "SubP_DispLvlR", "", "o:A", {"A"}, {{"A", 8, -7, -7}}, {}},
    {"dialog: negative levels kept", kPanel, "pick @9 0; confirm", "o:A", {"A"}, {{"A", 8, INT_MIN, -2}},
     {"sel:A", "SubPatchLevel 2147483648 0"}},

    // The dialog's apply pass: the choices, each a level or "-" (keep).
    {"dialog: display kept, render 2 on 1/3", kPanel, "pick @9 2; confirm", "o:A", {"A"}, {{"A", 8, 1, 3}},
     {"sel:A", "SubPatchLevel 1 2"}},
    {"dialog: display kept, render 2 on 1/2", kPanel, "pick @9 2; confirm", "o:A", {"A"}, {{"A", 8, 1, 2}}, {}},
    {"dialog: display 2, render kept", kPanel, "pick @8 2; confirm", "o:A", {"A"}, {{"A", 8, 1, 3}},
     {"sel:A", "SubPatchLevel 2 3"}},
    {"dialog: button 3 on three objects, one without points", kPanel, "click 3; confirm", "o:A o:B o:N",
     {"A", "B", "N"}, {{"A", 8, 1, 3}, {"B", 8, 3, 3}, {"N", 0, 0, 0}},
     {"sel:A", "SubPatchLevel 3 3", "sel:N", "add:B", "add:A"}},
    {"dialog: render change alone selects the object", kPanel, "pick @8 4; pick @9 6; confirm", "o:A o:B",
     {"A", "B"}, {{"A", 8, 4, 1}, {"B", 8, 4, 6}}, {"sel:A", "SubPatchLevel 4 6", "sel:B", "add:A"}},
    {"dialog: key 1 and Enter on 0/3", kPanel, "key 1; key enter", "o:A", {"A"}, {{"A", 8, 0, 3}},
     {"sel:A", "SubPatchLevel 0 0"}},
    {"dialog: level 6 from the button", kPanel, "click 6; confirm", "o:A l:K", {"A", "K"},
     {{"A", 8, 5, 5}, {"K", 0, 0, 0}}, {"sel:A", "SubPatchLevel 6 6", "sel:K", "add:A"}},
};
// clang-format on

void PrintTo(const TranscriptCase &c, std::ostream *os) { *os << c.title; }

class SubpatchTranscript : public ::testing::TestWithParam<TranscriptCase> {};

// Runs one row on a fresh host and compares the full list of commands, so one too many fails just
// as one too few does. The postcondition then judges the same run by its effect on the scene.
TEST_P(SubpatchTranscript, SendsExactlyTheseCommands)
{
    const TranscriptCase &c = GetParam();
    const sim::Scene s = makeScene(c.items, c.selected, c.levels);
    // The same profile goes to the run and to the check, because what a run must achieve depends
    // on the host it ran on.
    const sim::HostProfile profile;
    const sim::RunResult r = vt::run(c.server, s, profile, c.script);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.sent(), vt::expand(s, c.expected));
    // The list of sent commands does not show whether the host took them, so that is checked for
    // each one.
    for (const auto &command : r.transcript)
        EXPECT_TRUE(command.accepted) << command.text;
    // A step the bench cannot play would leave the dialog short of its input; the row would then
    // test something else than its title says.
    EXPECT_EQ(r.scriptError, "");
    vt::expectPostcondition(c.server, profile, r);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubpatchTranscript, ::testing::ValuesIn(kTranscripts),
                         [](const auto &row) { return vt::testName(row.param.title); });

// Each level server gives its own level; the render level is repeated.
TEST(SubpatchLevels, EachServerSetsItsLevel)
{
    // Display level 9 is none of the levels the servers set, so each of them has something to
    // change.
    const sim::Scene s = makeScene("o:A", {"A"}, {{"A", 8, 9, 4}});
    // Display, then render. The last pair comes from the server that follows the render level: the
    // object's 4 is used for both.
    const Lines levels = {"0 4", "1 4", "2 4", "3 4", "4 4", "5 4", "4 4"};
    // Must stop the test on a mismatch, as the loop reads both lists with one index.
    ASSERT_EQ(kLevelServers.size(), levels.size());
    for (std::size_t i = 0; i < kLevelServers.size(); ++i) {
        SCOPED_TRACE(kLevelServers[i]);
        const sim::RunResult r = vt::run(kLevelServers[i], s);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.sent(), (Lines{vt::select(s, "A"), "SubPatchLevel " + levels[i]}));
        EXPECT_TRUE(r.dialogs.empty());
    }
}

// Lookups in order, then for every item its point count, and its levels only
// when it has points; the commands follow each item's queries.
TEST(SubpatchLevels, HostCallOrder)
{
    // A needs the change (0 to 2), N has no points, and B is already at 2. So A gets a SelectItem
    // and a level command, N is asked only for its point count, and B is asked for both but gets
    // nothing before the restore.
    const sim::Scene s = makeScene("o:A o:N o:B", {"A", "N", "B"}, {{"A", 8, 0, 1}, {"N", 0, 0, 0}, {"B", 8, 2, 2}});
    const sim::RunResult r = vt::run("SubP_DispLvl2", s);
    const std::string a = vt::id(s, "A"), n = vt::id(s, "N"), b = vt::id(s, "B");
    // The restore starts with B because it is last in the selection, then adds N and A, which
    // gives back the order A, N, B.
    EXPECT_EQ(r.calls, (Lines{
                           "lookup(\"LW Object Info 4\")",
                           "lookup(\"LW Item Info 3\")",
                           "lookup(\"LW Interface Info 3\")",
                           "objectInfo.numPoints(" + a + ")",
                           "objectInfo.patchLevel(" + a + ")",
                           "evaluate(\"SelectItem " + a + "\")",
                           "evaluate(\"SubPatchLevel 2 1\")",
                           "objectInfo.numPoints(" + n + ")",
                           "objectInfo.numPoints(" + b + ")",
                           "objectInfo.patchLevel(" + b + ")",
                           "evaluate(\"SelectItem " + b + "\")",
                           "evaluate(\"AddToSelection " + n + "\")",
                           "evaluate(\"AddToSelection " + a + "\")",
                       }));
}

// A light first stops the pass before any item is asked.
TEST(SubpatchLevels, LightFirstAsksNothing)
{
    // A has points and is at display level 0, so level 3 would change it if the pass went on
    // beyond the light.
    const sim::Scene s = makeScene("l:K o:A", {"K", "A"}, {{"A", 8, 0, 0}});
    for (const char *server : {"SubP_DispLvl3", kPanel}) {
        SCOPED_TRACE(server);
        const sim::RunResult r = vt::run(server, s, {}, "click 3; confirm");
        EXPECT_EQ(r.result, 0);
        // For the dialog server the list also shows that the panel toolkit is not looked up before
        // the first item is known to be an object.
        EXPECT_EQ(r.calls, (Lines{"lookup(\"LW Object Info 4\")", "lookup(\"LW Item Info 3\")",
                                  "lookup(\"LW Interface Info 3\")"}));
        EXPECT_TRUE(r.dialogs.empty());
    }
}

// A missing service gives 2 before anything is asked or sent, with or without
// a selection; the item-info record is required although no pass calls it.
TEST(SubpatchLevels, MissingServiceGivesTwo)
{
    // With nothing selected and its services present, a server gives 0. The second scene therefore
    // shows that the missing service is noticed first.
    const sim::Scene some = makeScene("o:A o:B", {"A", "B"}, {{"A", 8, 0, 3}, {"B", 8, 1, 1}});
    const sim::Scene none = makeScene("o:A", {}, {{"A", 8, 0, 3}});
    Lines servers = kLevelServers;
    servers.push_back(kPanel);
    for (const char *service : kInfoServices) {
        for (const auto &server : servers) {
            for (const sim::Scene *s : {&some, &none}) {
                SCOPED_TRACE(server + " without " + service);
                sim::HostProfile profile;
                profile.withheld.insert(service);
                const sim::RunResult r = vt::run(server, *s, profile, "click 2; confirm");
                EXPECT_EQ(r.result, 2);
                EXPECT_TRUE(r.transcript.empty());
                EXPECT_TRUE(r.dialogs.empty());
                // The three lookups are made in full even when the first gives null; the decision
                // follows after them.
                EXPECT_EQ(r.calls, (Lines{"lookup(\"LW Object Info 4\")", "lookup(\"LW Item Info 3\")",
                                          "lookup(\"LW Interface Info 3\")"}));
                vt::expectPostcondition(server, profile, r);
            }
        }
    }
}

// The family needs neither the product word nor the other services.
TEST(SubpatchLevels, OtherServicesAreNotNeeded)
{
    // Display 0 is below level 1, so each run has one object to change: a SelectItem and a
    // SubPatchLevel, which is the count of 2 checked below.
    const sim::Scene s = makeScene("o:A", {"A"}, {{"A", 8, 0, 3}});
    sim::HostProfile profile;
    profile.withheld = {"LW Light Info 3", "LW Viewport Info 2", "Product Info"};
    EXPECT_EQ(vt::run("SubP_DispLvl1", s, profile).sent().size(), 2u);
    EXPECT_EQ(vt::run(kPanel, s, profile, "click 1; confirm").sent().size(), 2u);
    // Withheld only now, because the dialog server needs it for its panel. A level server must
    // work without it.
    profile.withheld.insert("LWPanelServices");
    EXPECT_EQ(vt::run("SubP_DispLvl1", s, profile).sent().size(), 2u);
}

// ---------------------------------------------------------------------------
// Dialog scripts: what each leaves in the stored choice (seen through the next
// opening and through the commands) on a fresh load, where both start at "-".
// The scene is one object at display 1, render 3.

struct ScriptCase {
    const char *title;
    const char *script;
    // One entry for each key step that is played, 1 for handled and 0 for not; clicks and picks
    // add none. "key 4; key 0; key 9" gives 1, 0, 0.
    std::vector<int> keyResults;  // what the key callback answered, step by step
    bool confirmed;               // open's result was non-zero
    // What is stored, which is not the same as what is sent: picking 1 and 3 stores 1/3, yet the
    // object is at 1/3 already and no command follows. After a cancel both stay at the "-" of the
    // fresh load.
    int display, render;          // the stored choice: the next opening's values
    // Sent by the first run, for the object at 1/3. A choice of "-" is filled from the object, so
    // display 2 with render "-" gives "SubPatchLevel 2 3".
    Lines expected;
};

// clang-format off
const ScriptCase kScripts[] = {
    {"first use, confirmed at once: both \"-\", nothing sent", "confirm", {}, true, kKeep, kKeep, {}},
    {"cancel", "cancel", {}, false, kKeep, kKeep, {}},
    {"button 3", "click 3; confirm", {}, true, 3, 3, {"sel:A", "SubPatchLevel 3 3"}},
    {"button 0", "click 0; confirm", {}, true, 0, 0, {"sel:A", "SubPatchLevel 0 0"}},
    {"button 6", "click 6; confirm", {}, true, 6, 6, {"sel:A", "SubPatchLevel 6 6"}},
    {"button - after 3", "click 3; click -; confirm", {}, true, kKeep, kKeep, {}},
    {"buttons by index: @1 then @7 then @5", "click @1; click @7; click @5; confirm", {}, true, 5, 5,
     {"sel:A", "SubPatchLevel 5 5"}},
    {"cancel after buttons keeps the old choice", "click 3; click 5; cancel", {}, false, kKeep, kKeep, {}},
    {"a script that runs out cancels", "click 4", {}, false, kKeep, kKeep, {}},
    {"display 2, render \"-\"", "pick @8 2; confirm", {}, true, 2, kKeep, {"sel:A", "SubPatchLevel 2 3"}},
    {"display \"-\", render 0", "pick @9 0; confirm", {}, true, kKeep, 0, {"sel:A", "SubPatchLevel 1 0"}},
    {"the object's own levels: stored, nothing sent", "pick @8 1; pick @9 3; confirm", {}, true, 1, 3, {}},
    {"a button after picks sets both", "pick @8 1; pick @9 5; click 2; confirm", {}, true, 2, 2,
     {"sel:A", "SubPatchLevel 2 2"}},
    {"key 1 is level 0", "key 1; confirm", {1}, true, 0, 0, {"sel:A", "SubPatchLevel 0 0"}},
    {"key 7 is level 6", "key 7; confirm", {1}, true, 6, 6, {"sel:A", "SubPatchLevel 6 6"}},
    {"key 8 is \"-\"", "click 2; key 8; confirm", {1}, true, kKeep, kKeep, {}},
    {"keys 0 and 9 do nothing", "key 4; key 0; key 9; confirm", {1, 0, 0}, true, 3, 3,
     {"sel:A", "SubPatchLevel 3 3"}},
    {"Enter closes and confirms", "click 5; key enter", {1}, true, 5, 5, {"sel:A", "SubPatchLevel 5 5"}},
    {"d closes and confirms", "click 2; key d", {1}, true, 2, 2, {"sel:A", "SubPatchLevel 2 2"}},
    {"steps after a close are not played", "key 3; key d; click 5; cancel", {1, 1}, true, 2, 2,
     {"sel:A", "SubPatchLevel 2 2"}},
    {"Enter with both \"-\" sends nothing", "key enter", {1}, true, kKeep, kKeep, {}},
    {"other keys, 16-bit codes: D, Esc, \"1\"+256, \"d\"+256, Enter+256", "click 2; key D; key esc; key #305; "
     "key #356; key #269; cancel", {0, 0, 0, 0, 0}, false, kKeep, kKeep, {}},
    {"a handled key after unhandled ones", "key q; key #56; confirm", {0, 1}, true, kKeep, kKeep, {}},
    {"keys below Enter (0 to 12) do nothing", "click 2; key #0; key #1; key #2; key #3; key #4; key #5; key #6; "
     "key #7; key #8; key #9; key #10; key #11; key #12; confirm", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 2, 2,
     {"sel:A", "SubPatchLevel 2 2"}},
};
// clang-format on

void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.title << ": " << c.script; }

class SubpatchDialogScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(SubpatchDialogScript, StoresTheChoiceAndSendsTheseCommands)
{
    const ScriptCase &c = GetParam();
    const sim::Scene s = objectA();
    // A load for each row, as a choice stored by an earlier row would change what the dialog opens
    // with.
    const vt::Load load;
    ASSERT_TRUE(load.ok());

    const sim::RunResult r = load.run(kPanel, s, {}, c.script);
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(r.dialogs.size(), 1u);
    const sim::DialogRecord &d = r.dialogs[0];
    // The opening values are recorded before the script's first step, so they show the state after
    // the load whatever the script does.
    EXPECT_EQ(openedWith(r), std::make_pair(kKeep, kKeep));  // first use after the load
    std::vector<int> keyResults;
    for (const auto &key : d.keys)
        keyResults.push_back(key.second);
    // Key n chooses entry n - 1 for 1 to 8. The codes 305, 356 and 269 are '1' (49), 'd' (100) and
    // Enter (13) with 256 added; a handler that looked only at the low eight bits would answer 1
    // to them.
    EXPECT_EQ(keyResults, c.keyResults);
    EXPECT_EQ(d.openResult != 0, c.confirmed);
    // The panel must be destroyed after a cancel as well as after a confirmation.
    EXPECT_TRUE(d.destroyed);
    EXPECT_EQ(r.sent(), vt::expand(s, c.expected));
    vt::expectPostcondition(kPanel, {}, r);

    // Uses the same load, so it opens with what the first run stored. Cancelling changes nothing,
    // which makes it a plain look at the stored choice.
    const sim::RunResult next = load.run(kPanel, s, {}, "cancel");
    EXPECT_EQ(openedWith(next), std::make_pair(c.display, c.render));
    EXPECT_TRUE(next.transcript.empty());
}

INSTANTIATE_TEST_SUITE_P(Scripts, SubpatchDialogScript, ::testing::ValuesIn(kScripts),
                         [](const auto &row) { return vt::testName(row.param.title); });

// The stored choice outlives an activation and lives as long as one load.
TEST(SubpatchDialog, LastChoiceLivesAsLongAsOneLoad)
{
    const sim::Scene a = objectA();
    // Display and render are both 5, unlike A's levels, so the commands show which levels were
    // kept and which came from the dialog.
    const sim::Scene b = makeScene("o:B", {"B"}, {{"B", 8, 5, 5}});
    {
        // The block ends this load before the next one starts, so the last check sees a module
        // that was loaded anew.
        const vt::Load load;
        ASSERT_TRUE(load.ok());
        const sim::RunResult first = load.run(kPanel, a, {}, "pick @8 2; confirm");
        EXPECT_EQ(openedWith(first), std::make_pair(kKeep, kKeep));
        EXPECT_EQ(first.sent(), vt::expand(a, {"sel:A", "SubPatchLevel 2 3"}));

        // Confirmed as it opens: the first dialog's choices apply again.
        const sim::RunResult second = load.run(kPanel, b, {}, "confirm");
        EXPECT_EQ(openedWith(second), std::make_pair(2, kKeep));
        // The stored display 2 is applied to B, and the stored "-" takes B's own render level 5,
        // not the 3 that A had.
        EXPECT_EQ(second.sent(), vt::expand(b, {"sel:B", "SubPatchLevel 2 5"}));

        // A level server in between leaves it alone; a cancelled dialog too.
        EXPECT_EQ(load.run("SubP_DispLvl4", a, {}, "").sent().size(), 2u);
        const sim::RunResult third = load.run(kPanel, a, {}, "key 7; click 4; cancel");
        EXPECT_EQ(openedWith(third), std::make_pair(2, kKeep));
        EXPECT_TRUE(third.transcript.empty());

        const sim::RunResult fourth = load.run(kPanel, a, {}, "key 5; key enter");
        // The opening values are those from before this run's keys. Key 5 chooses entry 4 and
        // Enter stores it, which only the fifth run can show.
        EXPECT_EQ(openedWith(fourth), std::make_pair(2, kKeep));
        const sim::RunResult fifth = load.run(kPanel, a, {}, "cancel");
        EXPECT_EQ(openedWith(fifth), std::make_pair(4, 4));
    }
    // A new load starts from "-" again.
    const vt::Load reload;
    ASSERT_TRUE(reload.ok());
    EXPECT_EQ(openedWith(reload.run(kPanel, a, {}, "cancel")), std::make_pair(kKeep, kKeep));
}

// The whole record of the dialog: panel, controls, and every toolkit call.
TEST(SubpatchDialog, RecordOfControlsAndPanel)
{
    const sim::Scene s = objectA();
    const vt::Load load;
    ASSERT_TRUE(load.ok());
    // A first run with two different levels, so that in the second the display and render values
    // cannot be taken for each other: the record below must show 2 and 5.
    load.run(kPanel, s, {}, "pick @8 2; pick @9 5; confirm");  // stores 0x52
    const sim::RunResult r = load.run(kPanel, s, {}, "click 3; confirm");
    ASSERT_EQ(r.dialogs.size(), 1u);
    const sim::DialogRecord &d = r.dialogs[0];
    vt::expectFixedPanel(d, "SubPatchLevel", 190, 100);

    const Lines labels = {"0", "1", "2", "3", "4", "5", "6", "-"};
    ASSERT_EQ(d.atOpen.size(), static_cast<std::size_t>(kControls));
    // Taken from the first button; the loop then asks that each of the eight buttons carries this
    // same pointer.
    const void *table = d.atOpen[0].userData;
    EXPECT_NE(table, nullptr);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("button " + std::to_string(i));
        const sim::ControlRecord &c = d.atOpen[static_cast<std::size_t>(i)];
        EXPECT_EQ(c.type, "ButtonControl");
        EXPECT_EQ(c.typeCode, 19);
        EXPECT_EQ(c.width, 18);
        EXPECT_EQ(c.height, 0);
        EXPECT_EQ(c.label, std::optional<std::string>(labels[static_cast<std::size_t>(i)]));
        // The buttons stand in one row, 17 apart: button 0 at 51, button 1 at 68 and button 7, the
        // "-", at 170.
        EXPECT_EQ(c.x, std::optional<int>(51 + 17 * i));
        EXPECT_EQ(c.y, std::optional<int>(0));
        EXPECT_TRUE(c.hasEvent);
        EXPECT_TRUE(c.hasUserData);
        EXPECT_EQ(c.userData, table);  // the one control table
    }
    struct Other {
        const char *type;
        int typeCode;
        const char *label;
        // The two texts have no x, because the module never sets one for them. The choices have
        // 45.
        std::optional<int> x;
        int y;
        // The value at opening. For the choices it is the stored 2 and 5 of the first run.
        int value;
    };
    // In the order they were added after the buttons, so row i describes control 8 + i.
    const Other others[] = {
        {"ChoiceControl", 9, "", 45, 20, 2},
        {"ChoiceControl", 9, "", 45, 40, 5},
        {"TextControl", 12, "Display", std::nullopt, 20, 0},
        {"TextControl", 12, "Render", std::nullopt, 40, 0},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("control " + std::to_string(8 + i));
        const sim::ControlRecord &c = d.atOpen[static_cast<std::size_t>(8 + i)];
        const Other &e = others[i];
        EXPECT_EQ(c.type, e.type);
        EXPECT_EQ(c.typeCode, e.typeCode);
        EXPECT_EQ(c.label, std::optional<std::string>(e.label));
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, std::optional<int>(e.y));
        EXPECT_EQ(c.value, e.value);
        EXPECT_FALSE(c.hasEvent);
        EXPECT_FALSE(c.hasUserData);
        // Both choices offer the same eight entries as the buttons, so a button's index can be
        // used as a choice's value directly.
        if (c.type == "ChoiceControl") {
            EXPECT_EQ(c.items, labels);
            EXPECT_EQ(c.vertical, 0);
        } else {
            EXPECT_TRUE(c.items.empty());
        }
    }

    // The expected calls are put together in the order the module makes them: create and add, the
    // x positions, the y positions, the two values, the user data, the callbacks, then the panel
    // itself. The comparison is exact, so any reordering in the module has to be repeated here.
    Lines calls = {"create(\"SubPatchLevel\")"};
    for (const auto &label : labels)
        calls.push_back("addControl(ButtonControl, \"" + label + "\")");
    calls.insert(calls.end(), {"addControl(ChoiceControl, \"\")", "addControl(ChoiceControl, \"\")",
                               "addControl(TextControl, \"Display\")", "addControl(TextControl, \"Render\")",
                               "control[8].set(0, 45)", "control[9].set(0, 45)"});
    // All x positions come before the first y, so this loop and the next cannot be merged into
    // one.
    for (int i = 0; i < 8; ++i)
        calls.push_back("control[" + std::to_string(i) + "].set(0, " + std::to_string(51 + 17 * i) + ")");
    for (int i = 0; i < 8; ++i)
        calls.push_back("control[" + std::to_string(i) + "].set(1, 0)");
    // Each row is set as a pair, the choice and then its text: controls 8 and 10 at 20, controls 9
    // and 11 at 40. The stored values 2 and 5 go in after that.
    calls.insert(calls.end(), {"control[8].set(1, 20)", "control[10].set(1, 20)", "control[9].set(1, 40)",
                               "control[11].set(1, 40)", "control[8].set(4, 2)", "control[9].set(4, 5)"});
    for (int i = 0; i < 8; ++i)
        calls.push_back("control[" + std::to_string(i) + "].set(16, pointer)");
    for (int i = 0; i < 8; ++i)
        calls.push_back("control[" + std::to_string(i) + "].set(14, callback)");
    // These come after the controls are placed and filled, so the panel opens complete. What
    // follows open(3) is caused by the script's click and its confirmation.
    calls.insert(calls.end(), {"set(12, record)", "set(13, callback)", "set(2, 190)", "set(3, 100)", "open(3)",
                               // the button sets the display choice first, then the render choice
                               "control[8].set(4, 3)", "control[9].set(4, 3)",
                               // confirmed: both choices are read, then the panel goes
                               "control[8].get(4)", "control[9].get(4)", "destroy()"});
    EXPECT_EQ(d.calls, calls);

    // The pass runs after the panel is gone.
    ASSERT_FALSE(r.calls.empty());
    // If destroy() were missing, find would give the end of the list, which comes before nothing,
    // so the comparison below would fail as well.
    const auto destroyAt = std::find(r.calls.begin(), r.calls.end(), "panel.destroy()");
    const auto firstQuery = std::find(r.calls.begin(), r.calls.end(), "objectInfo.numPoints(" + vt::id(s, "A") + ")");
    EXPECT_LT(destroyAt, firstQuery);
    // Index 3 follows the family's three own lookups, so the toolkit is asked for only once those
    // have been made.
    EXPECT_EQ(r.calls[3], "lookup(\"LWPanelServices\")");
}

// A cancelled dialog reads no control; keys set the display choice first.
TEST(SubpatchDialog, CancelReadsNothingAndKeysSetDisplayFirst)
{
    const sim::Scene s = objectA();
    // Key 2 chooses entry 1 and key 9 nothing, so exactly one pair of set calls may appear after
    // the opening.
    const sim::RunResult r = vt::run(kPanel, s, {}, "key 2; key 9; cancel");
    ASSERT_EQ(r.dialogs.size(), 1u);
    const Lines &calls = r.dialogs[0].calls;
    const auto open = std::find(calls.begin(), calls.end(), "open(3)");
    // Protects the next lines, which copy the list from this place on.
    ASSERT_NE(open, calls.end());
    // The part before open is the same as in any dialog and is left out. There is no get in what
    // remains: a cancelled panel is destroyed unread.
    EXPECT_EQ(Lines(open, calls.end()),
              (Lines{"open(3)", "control[8].set(4, 1)", "control[9].set(4, 1)", "destroy()"}));
}

// A toolkit that reports a choice outside its eight entries (below 0, or at
// and past the end) gives no level: that choice is taken as "-" and stored
// so, and the other one as picked. A first dialog stores display 2, render 5;
// the object is at 1/3.
TEST(SubpatchHostileToolkit, ValuesOutsideTheEntriesKeepTheLevel)
{
    struct Case {
        int control;  // kDisplayChoice or kRenderChoice
        // Valid entries are 0 to 7, so 8 is the first value past the end and -1 the first below
        // it.
        int value;
        int display, render;  // the stored choice after it
        Lines expected;
    };
    const Case cases[] = {
        {kDisplayChoice, 8, kKeep, 5, {"sel:A", "SubPatchLevel 1 5"}},
        {kRenderChoice, 8, 2, kKeep, {"sel:A", "SubPatchLevel 2 3"}},
        {kDisplayChoice, 16, kKeep, 5, {"sel:A", "SubPatchLevel 1 5"}},  // would reach the render bits
        {kRenderChoice, 119, 2, kKeep, {"sel:A", "SubPatchLevel 2 3"}},
        {kDisplayChoice, -1, kKeep, 5, {"sel:A", "SubPatchLevel 1 5"}},
        {kRenderChoice, INT_MIN, 2, kKeep, {"sel:A", "SubPatchLevel 2 3"}},
    };
    const sim::Scene s = objectA();
    sim::HostProfile profile;
    // Lets the script report such values. It is used only for the middle run; the ones before and
    // after work with an ordinary toolkit.
    profile.picksPastTheEnd = true;
    for (const Case &c : cases) {
        SCOPED_TRACE("control " + std::to_string(c.control) + " reports " + std::to_string(c.value));
        // Each case needs its own load, since the one before has stored another choice than 2/5.
        const vt::Load load;
        ASSERT_TRUE(load.ok());
        // Stores 2/5 and makes sure it took effect: one SelectItem and one SubPatchLevel.
        ASSERT_EQ(load.run(kPanel, s, {}, "pick @8 2; pick @9 5; confirm").sent().size(), 2u);

        // Only one control is touched, so the other still shows its stored value. With display
        // reported as 8, the display level stays at the object's 1 and render goes to 5:
        // "SubPatchLevel 1 5".
        const sim::RunResult r = load.run(kPanel, s, profile, vt::pickThenConfirm(c.control, c.value));
        EXPECT_EQ(r.result, 0);
        ASSERT_EQ(r.dialogs.size(), 1u);
        // Makes sure the odd value really reached the module; without it the case would pass for
        // the wrong reason.
        EXPECT_EQ(r.dialogs[0].controls[static_cast<std::size_t>(c.control)].value, c.value);  // what get reported
        EXPECT_EQ(r.sent(), vt::expand(s, c.expected));
        vt::expectPostcondition(kPanel, profile, r);

        // The bad value must not have been stored in any form. Opening again shows "-" on that
        // side and the earlier level on the other.
        EXPECT_EQ(openedWith(load.run(kPanel, s, {}, "cancel")), std::make_pair(c.display, c.render));
    }
}

// Where no dialog can be made, nothing is sent and the stored choice stays.
// A first dialog stores 2/2; the failing run's script would store 5/5.
struct FailureCase {
    const char *title;
    // Empty when no service is missing; the test then leaves the profile's set alone, as an empty
    // name is no service.
    std::string withheld;  // a service whose lookup gives null
    bool createFails;
    // Counted in the order the controls are added, so 0 is the button "0", 7 the button "-", and 8
    // to 11 the choices and texts.
    int failAddControlAt;  // -1: none
    // Decides what must be cleaned up: a panel that was made has to be destroyed, while in the
    // other two rows there is none.
    bool dialogMade;       // a panel was created
};

const FailureCase kFailures[] = {
    {"no panel toolkit", "LWPanelServices", false, -1, false},
    {"create fails", "", true, -1, false},
    {"first button fails", "", false, 0, true},
    {"button \"-\" fails", "", false, 7, true},
    {"display choice fails", "", false, 8, true},
    {"render choice fails", "", false, 9, true},
    {"\"Display\" text fails", "", false, 10, true},
    {"\"Render\" text fails", "", false, 11, true},
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.title; }

class SubpatchDialogFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SubpatchDialogFailure, NothingSentChoiceKept)
{
    const FailureCase &c = GetParam();
    const sim::Scene s = objectA();
    const vt::Load load;
    ASSERT_TRUE(load.ok());
    // Puts 2/2 in the store. It differs both from the "-" of a fresh load and from the 5 of the
    // failing run, so the final look can tell the three apart.
    ASSERT_EQ(load.run(kPanel, s, {}, "click 2; confirm").sent().size(), 2u);

    sim::HostProfile profile;
    if (!c.withheld.empty())
        profile.withheld.insert(c.withheld);
    profile.panelCreateFails = c.createFails;
    profile.failAddControlAt = c.failAddControlAt;
    const sim::RunResult r = load.run(kPanel, s, profile, "click 5; confirm");
    // A dialog that cannot be made is not an error to the host; 2 is kept for the services in
    // kInfoServices.
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.transcript.empty());
    // The last host call shows how far the module came: it stops at the lookup, at the failed
    // create, or after destroying the panel it had begun.
    EXPECT_EQ(r.calls.back(), c.dialogMade    ? "panel.destroy()"
                              : c.createFails ? "panel.create(\"SubPatchLevel\")"
                                              : "lookup(\"LWPanelServices\")");
    ASSERT_EQ(r.dialogs.size(), c.dialogMade ? 1u : 0u);
    if (c.dialogMade) {
        const sim::DialogRecord &d = r.dialogs[0];
        EXPECT_FALSE(d.opened);
        EXPECT_TRUE(d.destroyed);
        // Nothing is added after the failed control; the panel goes at once.
        ASSERT_EQ(d.calls.size(), static_cast<std::size_t>(c.failAddControlAt) + 4);
        // With control 0 failing there are four calls: create, the addControl, its null result and
        // destroy. Each control added before the failure makes the list one longer, hence the
        // index + 4.
        EXPECT_EQ(d.calls[d.calls.size() - 2], "addControl -> null");
        EXPECT_EQ(d.calls.back(), "destroy()");
    }
    vt::expectPostcondition(kPanel, profile, r);

    // A run without a dialog must not disturb the choice, neither clearing it nor storing 5.
    EXPECT_EQ(openedWith(load.run(kPanel, s, {}, "cancel")), std::make_pair(2, 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, SubpatchDialogFailure, ::testing::ValuesIn(kFailures),
                         [](const auto &row) { return vt::testName(row.param.title); });

// No dialog for a selection that does not start with an object.
TEST(SubpatchDialog, NotShownWithoutAnObjectFirst)
{
    // A light first, a camera first, and nothing selected. In the first two A is selected second
    // and level 2 would change it, so silence shows that only the first entry decides.
    for (const auto &[items, selected] : std::vector<std::pair<const char *, Lines>>{
             {"l:K o:A", {"K", "A"}}, {"c:Cam o:A", {"Cam", "A"}}, {"o:A", {}}}) {
        SCOPED_TRACE(items);
        const sim::Scene s = makeScene(items, selected, {{"A", 8, 1, 3}});
        const sim::RunResult r = vt::run(kPanel, s, {}, "click 2; confirm");
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.dialogs.empty());
        EXPECT_TRUE(r.transcript.empty());
    }
}

// ---------------------------------------------------------------------------
// The family's postcondition over random scenes, with one load for the lot so
// that the dialog's stored choice carries from run to run.

// clang-format off
const char *const kRandomScripts[] = {
    "confirm", "cancel", "click 0; confirm", "click 3; confirm", "click -; confirm", "key 6; key enter",
    "key 8; key d", "pick @8 2; confirm", "pick @9 5; confirm", "pick @8 7; pick @9 1; confirm",
    "pick @8 4; pick @9 0; key enter", "click 5; cancel", "key 2; key 0", "pick @8 6; pick @9 6; confirm",
};
// clang-format on

TEST(SubpatchPostcondition, HoldsOverRandomScenes)
{
    const vt::Load load;
    ASSERT_TRUE(load.ok());
    int changedRuns = 0;
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        // The scene depends on the seed alone, but the dialog's stored choice depends on the seeds
        // before it. A failing dialog run is therefore repeated by running the sweep from the
        // start.
        const sim::Scene s = sim::randomScene(seed);
        // The scripts are taken in turn. Those that cancel, or leave a choice at "-", matter as
        // much as the others, as they show whether the stored choice survives.
        const char *script = kRandomScripts[seed % std::size(kRandomScripts)];
        sim::HostProfile profile;
        // The seeds 37, 74, 111 and so on, ten in all. The remainder by 3 takes them through the
        // services: 37 gives index 1, 74 index 2 and 111 index 0.
        if (seed % 37 == 0)
            profile.withheld.insert(kInfoServices[seed % 3]);
        profile.liveSelection = seed % 7 == 0;  // only the bounds hold there
        for (const std::string &server : kLevelServers) {
            SCOPED_TRACE(server + " seed " + std::to_string(seed));
            // Run between dialogs on the same load, so a level server that touched the stored
            // choice would spoil the next dialog run.
            const sim::RunResult r = load.run(server, s, profile, "");
            vt::expectPostcondition(server, profile, r);
            // Counted because the postcondition also holds for a run that does nothing; the total
            // at the end shows that the sweep was not idle.
            changedRuns += r.changes().empty() ? 0 : 1;
        }
        SCOPED_TRACE(std::string(kPanel) + " seed " + std::to_string(seed) + " script " + script);
        // The check has to work from the values the dialog ended with, which include choices
        // stored by an earlier seed when the script leaves a control alone.
        const sim::RunResult r = load.run(kPanel, s, profile, script);
        vt::expectPostcondition(kPanel, profile, r);
        changedRuns += r.changes().empty() ? 0 : 1;
    }
    EXPECT_GT(changedRuns, 400);  // the sweep reaches scenes where something changes
}

// The check itself: runs that break the family's promises are reported.
TEST(SubpatchPostcondition, ReportsBrokenRuns)
{
    // A and B are selected and must change. C is an object with points but not selected, and K is
    // a light, so both have to stay as they are.
    const sim::Scene s = makeScene("o:A o:B o:C l:K", {"A", "B"}, {{"A", 8, 1, 3}, {"B", 8, 0, 0}, {"C", 8, 0, 0}});
    const sim::RunResult good = vt::run("SubP_DispLvl2", s);
    // The unedited run has to pass first. Otherwise the reports below could come from the run
    // itself and not from the edit.
    ASSERT_TRUE(sim::checkPostcondition("SubP_DispLvl2", {}, good).empty());
    // Render 4 with display kept: A goes from 1/3 to 1/4 and B from 0/0 to 0/4. The edits to this
    // run further down rest on these numbers.
    const sim::RunResult dialog = vt::run(kPanel, s, {}, "pick @9 4; confirm");
    ASSERT_TRUE(sim::checkPostcondition(kPanel, {}, dialog).empty());

    // Edits a copy, so the base stays good for the next line, and gives true when the check
    // reports anything at all.
    auto broken = [&](const sim::RunResult &base, const char *server, auto edit) {
        sim::RunResult r = base;
        edit(r);
        return !sim::checkPostcondition(server, {}, r).empty();
    };
    // Changes the scene after the run. The scene before it stays, so each edit looks like
    // something the module did or failed to do.
    auto at = [&](sim::RunResult &r, const char *name) -> sim::Item & { return vt::item(r.after, name); };
    // The server must keep A's render level at 3.
    EXPECT_TRUE(broken(good, "SubP_DispLvl2", [&](sim::RunResult &r) { at(r, "A").renderLevel = 2; }));
    // Puts B back to where it started, as if the pass had skipped it.
    EXPECT_TRUE(broken(good, "SubP_DispLvl2", [&](sim::RunResult &r) { at(r, "B").displayLevel = 0; }));
    // C would now have the right level, but it was not selected, so the change itself is the
    // breach.
    EXPECT_TRUE(broken(good, "SubP_DispLvl2", [&](sim::RunResult &r) { at(r, "C").displayLevel = 2; }));
    EXPECT_TRUE(broken(good, "SubP_DispLvl2", [&](sim::RunResult &r) { at(r, "K").displayLevel = 2; }));
    // The same two items in another order: the restore has to bring back the order and not only
    // the set.
    EXPECT_TRUE(broken(good, "SubP_DispLvl2",
                       [&](sim::RunResult &r) { std::swap(r.after.selection[0], r.after.selection[1]); }));
    // No service was withheld, so 2 is the wrong answer even though the scene is right.
    EXPECT_TRUE(broken(good, "SubP_DispLvl2", [&](sim::RunResult &r) { r.result = 2; }));
    // Nothing is edited. The same run is judged as another server's, which should have left
    // display level 3 and not 2.
    EXPECT_TRUE(broken(good, "SubP_DispLvl3", [&](sim::RunResult &) {}));
    // Returns A's render level to the 3 it had before, against the confirmed 4.
    EXPECT_TRUE(broken(dialog, kPanel, [&](sim::RunResult &r) { at(r, "A").renderLevel = 3; }));
    // Here the scene is right and the record differs: the dialog now says 5 while the objects were
    // given 4.
    EXPECT_TRUE(broken(dialog, kPanel, [&](sim::RunResult &r) { r.dialogs[0].controls[kRenderChoice].value = 5; }));
    // Turns the confirmation into a cancel, after which no object may have changed.
    EXPECT_TRUE(broken(dialog, kPanel, [&](sim::RunResult &r) { r.dialogs[0].openResult = 0; }));

    // Nothing may move or be sent when a light comes first.
    sim::Scene lightFirst = s;
    // The selection holds positions in the item list: 3 is K and 0 is A, so the light comes first.
    lightFirst.selection = {3, 0};
    const sim::RunResult idle = vt::run("SubP_DispLvl2", lightFirst);
    ASSERT_TRUE(sim::checkPostcondition("SubP_DispLvl2", {}, idle).empty());
    // The scene is untouched, so only the extra command can give this run away.
    EXPECT_TRUE(broken(idle, "SubP_DispLvl2", [&](sim::RunResult &r) {
        r.transcript.push_back({"SelectItem 10000001", true});
    }));
    EXPECT_TRUE(broken(idle, "SubP_DispLvl2", [&](sim::RunResult &r) { at(r, "A").displayLevel = 2; }));
}

}  // namespace
