// The axis-lock family on the bench: the eight lock servers, AxizLock_Panel
// and its dialog, from command transcripts, dialog records and the family's
// postcondition over random scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <random>

#include "support.h"

namespace {

using Lines = std::vector<std::string>;

// These two builds sit on either side of the form switch, so a case run at both covers the toggle
// commands and the "LockAxis" commands. The tests compare against kToggleBuild rather than a
// literal, except in BuildDecidesTheForm, which walks through the numbers around the switch.
constexpr unsigned kToggleBuild = sim::kLastToggleBuild;  // last build with the tool and toggle form
constexpr unsigned kDirectBuild = kToggleBuild + 1;       // first build with "LockAxis"

// The state an item starts with: lock words (position, rotation, scale) and
// what the light-type query answers for it.
struct ItemState {
    const char *name;
    // Bit 0 is X or heading, bit 1 is Y or pitch, bit 2 is Z or bank, and a set bit means locked.
    // So {2, 0, 0} is an item locked on position Y alone, and 7 is a whole group locked.
    std::array<std::uint32_t, 3> locks{};
    // Not only for lights: when the first selected item is a light, the toggle form asks the type
    // of each item in the pass, objects included. Some cases therefore give an object a type, such
    // as 3, to show that the answer decides and not the kind of item.
    int lightType = 0;
};

// `selected` runs from the most recently selected item to the earliest, as the host's list does.
// The order matters in nearly all cases: the first entry decides which groups are handled and
// whether light types are asked, while the last one supplies the dialog's starting locks.
sim::Scene makeScene(const char *items, const Lines &selected, const std::vector<ItemState> &states)
{
    return vt::scene(items, selected, states, [](sim::Item &item, const ItemState &state) {
        item.axisLocks = state.locks;
        item.lightType = state.lightType;
    });
}

// ---------------------------------------------------------------------------
// The lock servers: one row per case, the exact commands they send.

struct LockCase {
    const char *title;
    const char *server;
    // Above kToggleBuild the server sends "LockAxis" commands, up to and including it the tool and
    // toggle commands. The same items and states therefore need a different `expected` list on
    // each side.
    unsigned build;
    // Space-separated items in scene order, each a kind letter and a name: "o:" an object, "c:" a
    // camera, "l:" a light. The names are what `selected`, `states` and the shorthand in
    // `expected` refer to.
    const char *items;
    Lines selected;
    std::vector<ItemState> states;
    // The commands in sending order, where "sel:B" and "add:A" stand for selecting an item and
    // adding it to the selection. With B at lock word 2 and a target of 7, the differing bits are
    // 5, so "EnableXH" and "EnableZB" follow. The closing "sel:B", "add:A" rebuilds the selection
    // from the earliest item to the latest, which puts A back at the head of the list.
    Lines expected;
};

// clang-format off
const LockCase kLockCases[] = {
    // One group, "LockAxis" form: the three channels of the group, whatever the items hold.
    {"lock position, direct", "Axiz_Lock_Pos", kDirectBuild, "o:A o:B", {"A", "B"},
     {{"A", {7, 0, 0}}, {"B", {2, 0, 0}}},
     {"LockAxis 0 1", "LockAxis 1 1", "LockAxis 2 1"}},
    {"unlock rotation, direct, nothing locked", "Axiz_UnLock_Rot", kDirectBuild, "o:A", {"A"}, {},
     {"LockAxis 3 0", "LockAxis 4 0", "LockAxis 5 0"}},
    {"lock scale, direct, light first", "Axiz_Lock_Scl", 2000, "l:K o:A", {"K", "A"}, {{"K", {}, 1}},
     {"LockAxis 6 1", "LockAxis 7 1", "LockAxis 8 1"}},
    {"unlock scale, direct, object then camera", "Axiz_UnLock_Scl", kDirectBuild, "o:A c:Cam", {"A", "Cam"},
     {{"Cam", {0, 0, 7}}},
     {"LockAxis 6 0", "LockAxis 7 0", "LockAxis 8 0"}},
    {"lock scale, direct, camera first", "Axiz_Lock_Scl", kDirectBuild, "c:Cam o:A", {"Cam", "A"}, {}, {}},
    {"unlock scale, toggles, camera first", "Axiz_UnLock_Scl", kToggleBuild, "c:Cam o:A", {"Cam", "A"},
     {{"A", {0, 0, 7}}}, {}},

    // One group, toggle form: the tool once, then each item that differs.
    {"lock position, toggles, second item locked on Y", "Axiz_Lock_Pos", kToggleBuild, "o:A o:B", {"A", "B"},
     {{"A", {7, 0, 0}}, {"B", {2, 0, 0}}},
     {"MoveTool", "sel:B", "EnableXH", "EnableZB", "sel:B", "add:A"}},
    {"lock position, toggles, one item", "Axiz_Lock_Pos", kToggleBuild, "o:A", {"A"}, {{"A", {5, 0, 0}}},
     {"MoveTool", "sel:A", "EnableYP"}},
    {"lock position, toggles, a stray bit 3 in the lock word toggles no axis", "Axiz_Lock_Pos", kToggleBuild, "o:A",
     {"A"}, {{"A", {8 | 5, 0, 0}}}, {"MoveTool", "sel:A", "EnableYP"}},
    {"unlock rotation, toggles, only the middle item differs", "Axiz_UnLock_Rot", 600, "o:A o:B o:C",
     {"A", "B", "C"}, {{"B", {0, 6, 0}}},
     {"RotateTool", "sel:B", "EnableYP", "EnableZB", "sel:C", "add:B", "add:A"}},
    {"lock rotation, toggles, nothing differs", "Axiz_Lock_Rot", kToggleBuild, "o:A o:B", {"A", "B"},
     {{"A", {0, 7, 0}}, {"B", {0, 7, 0}}}, {"RotateTool"}},
    {"lock scale, toggles, object then camera", "Axiz_Lock_Scl", kToggleBuild, "o:A c:Cam", {"A", "Cam"},
     {{"A", {0, 0, 7}}, {"Cam", {0, 0, 1}}},
     {"StretchTool", "sel:Cam", "EnableYP", "EnableZB", "sel:Cam", "add:A"}},
    {"lock rotation, toggles, point light first: only lights above spot", "Axiz_Lock_Rot", kToggleBuild,
     "l:P l:S l:Area l:Lin", {"P", "S", "Area", "Lin"},
     {{"P", {}, 1}, {"S", {}, 2}, {"Area", {0, 1, 0}, 4}, {"Lin", {}, 3}},
     {"RotateTool", "sel:Area", "EnableYP", "EnableZB", "sel:Lin", "EnableXH", "EnableYP", "EnableZB", "sel:Lin",
      "add:Area", "add:S", "add:P"}},
    {"lock rotation, toggles, only short lights", "Axiz_Lock_Rot", kToggleBuild, "l:D l:P", {"D", "P"},
     {{"D", {}, 0}, {"P", {}, 1}}, {"RotateTool"}},
    {"unlock position, toggles, light first asks the light type of an object too", "Axiz_UnLock_Pos",
     kToggleBuild, "l:Area o:A o:B", {"Area", "A", "B"},
     {{"Area", {1, 0, 0}, 4}, {"A", {7, 0, 0}, 0}, {"B", {4, 0, 0}, 3}},
     {"MoveTool", "sel:Area", "EnableXH", "sel:B", "EnableZB", "sel:B", "add:A", "add:Area"}},
    {"lock position, toggles, light later in the list is not tested", "Axiz_Lock_Pos", kToggleBuild, "o:A l:P",
     {"A", "P"}, {{"P", {}, 1}}, {"MoveTool", "sel:A", "EnableXH", "EnableYP", "EnableZB", "sel:P", "EnableXH",
                                  "EnableYP", "EnableZB", "sel:P", "add:A"}},

    // All groups, "LockAxis" form: every channel of every handled group.
    {"lock all, direct", "Axiz_Lock_All", kDirectBuild, "o:A", {"A"}, {{"A", {7, 7, 7}}},
     {"LockAxis 0 1", "LockAxis 1 1", "LockAxis 2 1", "LockAxis 3 1", "LockAxis 4 1", "LockAxis 5 1",
      "LockAxis 6 1", "LockAxis 7 1", "LockAxis 8 1"}},
    {"lock all, direct, camera first: no scale", "Axiz_Lock_All", kDirectBuild, "c:Cam o:A", {"Cam", "A"}, {},
     {"LockAxis 0 1", "LockAxis 1 1", "LockAxis 2 1", "LockAxis 3 1", "LockAxis 4 1", "LockAxis 5 1"}},
    {"unlock all, direct, short light first: every group", "Axiz_UnLock_All", kDirectBuild, "l:P", {"P"},
     {{"P", {7, 7, 7}, 1}},
     {"LockAxis 0 0", "LockAxis 1 0", "LockAxis 2 0", "LockAxis 3 0", "LockAxis 4 0", "LockAxis 5 0",
      "LockAxis 6 0", "LockAxis 7 0", "LockAxis 8 0"}},

    // All groups, toggle form: every item selected, each group that differs, the move tool last.
    {"unlock all, toggles, linear light then spot light", "Axiz_UnLock_All", kToggleBuild, "l:Lin l:S",
     {"Lin", "S"}, {{"Lin", {7, 1, 4}, 3}, {"S", {2, 7, 7}, 2}},
     {"sel:Lin", "MoveTool", "EnableXH", "EnableYP", "EnableZB", "RotateTool", "EnableXH", "StretchTool",
      "EnableZB", "sel:S", "MoveTool", "EnableYP", "RotateTool", "EnableXH", "EnableYP", "EnableZB", "sel:S",
      "add:Lin", "MoveTool"}},
    {"unlock all, toggles, three free items", "Axiz_UnLock_All", kToggleBuild, "o:A o:B o:C", {"A", "B", "C"},
     {}, {"sel:A", "sel:B", "sel:C", "sel:C", "add:B", "add:A", "MoveTool"}},
    {"lock all, toggles, one item already locked", "Axiz_Lock_All", kToggleBuild, "o:A", {"A"},
     {{"A", {7, 7, 7}}}, {"sel:A", "MoveTool"}},
    {"unlock all, toggles, a stray bit 3 picks the tool and toggles no axis", "Axiz_UnLock_All", kToggleBuild, "o:A",
     {"A"}, {{"A", {8, 0, 8 | 2}}}, {"sel:A", "MoveTool", "StretchTool", "EnableYP", "MoveTool"}},
    {"lock all, toggles, camera first: two groups for every item", "Axiz_Lock_All", kToggleBuild, "c:Cam o:A",
     {"Cam", "A"}, {{"Cam", {3, 7, 0}}, {"A", {7, 0, 0}}},
     {"sel:Cam", "MoveTool", "EnableZB", "sel:A", "RotateTool", "EnableXH", "EnableYP", "EnableZB", "sel:A",
      "add:Cam", "MoveTool"}},

    // Nothing selected: nothing sent, in both forms.
    {"lock position, empty selection", "Axiz_Lock_Pos", kToggleBuild, "o:A", {}, {}, {}},
    {"unlock all, empty selection", "Axiz_UnLock_All", kToggleBuild, "o:A", {}, {}, {}},
    {"lock all, empty selection, direct", "Axiz_Lock_All", kDirectBuild, "o:A", {}, {}, {}},
};
// clang-format on

class AxisLockTranscript : public ::testing::TestWithParam<LockCase> {};

// Checks each row twice over: the text of the commands against the table, then the state they
// leave behind against the family's postcondition. A wrong expectation in the table can satisfy
// the first check but still has to get past the second.
TEST_P(AxisLockTranscript, SendsExactlyTheseCommands)
{
    const LockCase &c = GetParam();
    const sim::Scene s = makeScene(c.items, c.selected, c.states);
    // The major version can stay fixed at 9 because BuildDecidesTheForm shows that it has no
    // influence on the form.
    const sim::HostProfile profile = vt::host(9, c.build);
    const sim::RunResult r = vt::run(c.server, s, profile);
    EXPECT_EQ(r.result, 0);
    // The whole list is compared, order included, so an extra, missing or swapped command fails
    // the row. vt::expand needs the scene because the shorthand names items while the real
    // commands carry their IDs.
    EXPECT_EQ(r.sent(), vt::expand(s, c.expected));
    EXPECT_TRUE(r.dialogs.empty());
    // A command may have the expected text and still be refused by the simulated host, so
    // acceptance is checked separately. Rows that expect no commands pass this loop without a
    // check.
    for (const auto &command : r.transcript)
        EXPECT_TRUE(command.accepted) << command.text;
    vt::expectPostcondition(c.server, profile, r);
}

// GoogleTest wants parameter names that are unique and made of letters, digits and underscores,
// hence the conversion. Titles must stay distinct after it, so a new row needs a title that
// differs by more than punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, AxisLockTranscript, ::testing::ValuesIn(kLockCases),
                         [](const auto &row) { return vt::testName(row.param.title); });

// The form switches between builds 1291 and 1292, and the major version
// plays no part in it.
TEST(AxisLockForms, BuildDecidesTheForm)
{
    // Pitch is already locked, so the two forms give clearly different output. The toggle form
    // works out 7 xor 2 = 5 and touches heading and bank only, while "LockAxis" sets all three
    // rotation channels regardless.
    const sim::Scene s = makeScene("o:A", {"A"}, {{"A", {0, 2, 0}}});
    for (unsigned major : {5u, 7u, 9u, 11u}) {
        // The values step across the switch one build at a time, from 1290 to 1293, and add some
        // far from it on both sides, with 0 and 4095 as the outermost. Each is tried with every
        // major version in the outer loop.
        for (unsigned build : {0u, 598u, 1290u, 1291u, 1292u, 1293u, 1539u, 4095u}) {
            SCOPED_TRACE("major " + std::to_string(major) + " build " + std::to_string(build));
            const sim::HostProfile profile = vt::host(major, build);
            const sim::RunResult r = vt::run("Axiz_Lock_Rot", s, profile);
            // Only `build` enters the expectation, so an influence of the major version would show
            // as a mismatch. In the toggle form a single selected item is not selected again at
            // the end, since it already is the whole selection.
            const Lines expected = build > kToggleBuild
                                       ? Lines{"LockAxis 3 1", "LockAxis 4 1", "LockAxis 5 1"}
                                       : Lines{"RotateTool", vt::select(s, "A"), "EnableXH", "EnableZB"};
            EXPECT_EQ(r.sent(), expected);
            vt::expectPostcondition("Axiz_Lock_Rot", profile, r);
        }
    }
}

// The selection is read from the host's list; an ID with bits above the
// lowest 32 is written from its low 32 bits.
TEST(AxisLockForms, HighIdBitsNeverShow)
{
    sim::Scene s = makeScene("o:A o:B", {"B", "A"}, {});
    // The mask sets bits from 32 upwards and leaves the low word of A at 10000001 (hexadecimal).
    // If the module printed the full ID, the text of two of the commands below would change.
    vt::item(s, "A").id |= 0xABCD00000000ull;
    // The toggle form is needed here because "LockAxis" commands carry no item ID. Both items are
    // free, so apart from the closing "MoveTool" only selection commands are sent, and each ID
    // appears twice: once in the pass and once when the selection is rebuilt.
    const sim::RunResult r = vt::run("Axiz_UnLock_All", s, vt::host(9, kToggleBuild));
    EXPECT_EQ(r.sent(), (Lines{"SelectItem 10000002", "SelectItem 10000001", "SelectItem 10000001",
                               "AddToSelection 10000002", "MoveTool"}));
}

// ---------------------------------------------------------------------------
// Missing services: result 2 and nothing sent, even with nothing selected.

const std::vector<std::string> kAxisServers = vt::serverNames(sim::Family::Axis);

// Each server is run with one of its required services taken away at a time. The empty scene is
// included because an empty selection alone gives result 0: getting 2 there shows that the lookups
// are checked before the selection is looked at.
TEST(AxisLockServices, MissingServiceGivesTwoBeforeAnythingIsSent)
{
    const sim::Scene some = makeScene("o:A l:P", {"A", "P"}, {{"A", {1, 2, 3}}});
    const sim::Scene none = makeScene("o:A", {}, {});
    for (const std::string &server : kAxisServers) {
        // The list comes from the simulator's table of servers. For AxizLock_Panel it must not
        // name the panel toolkit, since a missing toolkit ends that server with 0 and not 2, as
        // NoPanelToolkitOrNoPanel expects.
        for (const char *service : sim::findServer(server)->services) {
            for (unsigned build : {kToggleBuild, kDirectBuild}) {
                for (const sim::Scene *s : {&some, &none}) {
                    SCOPED_TRACE(server + " without " + service + " at " + std::to_string(build));
                    sim::HostProfile profile = vt::host(9, build);
                    profile.withheld.insert(service);
                    // The script confirms at once, so a dialog opened by mistake would go on to
                    // send commands instead of ending quietly. Lock servers get the same script
                    // although they show no dialog.
                    const sim::RunResult r = vt::run(server, *s, profile, "confirm");
                    EXPECT_EQ(r.result, 2);
                    EXPECT_TRUE(r.transcript.empty());
                    EXPECT_TRUE(r.dialogs.empty());
                    vt::expectPostcondition(server, profile, r);
                }
            }
        }
    }
}

// The services that the family does not use may be missing.
TEST(AxisLockServices, OtherServicesAreNotNeeded)
{
    const sim::Scene s = makeScene("o:A", {"A"}, {});
    sim::HostProfile profile = vt::host(9, kDirectBuild);
    // The panel toolkit belongs in this set because a lock server shows no dialog. AxizLock_Panel
    // could not be used for this test, as without the toolkit it sends nothing.
    profile.withheld = {"LW Object Info 4", "LW Viewport Info 2", "LWPanelServices"};
    const sim::RunResult r = vt::run("Axiz_Lock_All", s, profile);
    EXPECT_EQ(r.result, 0);
    // Three groups of three axes in the "LockAxis" form. The count would be six if the first
    // selected item were a camera, because the scale group is then left out.
    EXPECT_EQ(r.sent().size(), 9u);
}

// ---------------------------------------------------------------------------
// The dialog: scripts of keys, clicks and toggles, and the lock words they yield.
// Toggles are controls @0 to @8 (position X Y Z, rotation H P B, scale X Y Z),
// the row buttons @9 to @11.

struct DialogCase {
    const char *title;
    const char *items;
    Lines selected;
    std::vector<ItemState> states;
    // Steps separated by semicolons. "click" takes a button by its label or any control by "@" and
    // its index, and "key" takes a character, a name such as "enter", or "#" and a code. "confirm"
    // and "cancel" end the dialog, and so do the keys enter and d; a script that ends without any
    // of these counts as cancelled.
    const char *script;
    // Holds 1 for a handled key and 0 for one the dialog ignores. Clicks add no entry, so "click
    // @1; key q; cancel" yields a single 1. The key that closes the dialog is listed as well.
    std::vector<int> keyResults;                        // what the key callback answered, step by step
    // A word bit is the inverse of its toggle: a toggle at 1 means free and gives bit 0, a toggle
    // at 0 means locked and gives bit 1. An engaged value of all zeros is thus a confirmed dialog
    // that unlocks everything, quite different from null.
    std::optional<std::array<std::uint32_t, 3>> words;  // applied lock words; null: cancelled
    // Becomes 2 when the most recently selected item is a camera, since the scale group is then
    // not applied. The third word is ignored in that case, so a row may show the edited value 7
    // there without expecting any command for it.
    int groups = 3;                                     // groups applied
};

// clang-format off
const DialogCase kDialogCases[] = {
    {"confirm unchanged: the own locks of the item selected earliest (the list's last)", "o:A o:B", {"A", "B"}, {{"A", {7, 7, 7}}, {"B", {1, 4, 0}}},
     "confirm", {}, std::array<std::uint32_t, 3>{1, 4, 0}},
    {"cancel", "o:A", {"A"}, {{"A", {1, 4, 0}}}, "click @1; key q; cancel", {1}, std::nullopt},
    {"a script that runs out cancels", "o:A", {"A"}, {}, "key 1; key 2", {1, 1}, std::nullopt},
    {"Position three times: off, on, off", "o:A", {"A"}, {},
     "click Position; click Position; click Position; confirm", {}, std::array<std::uint32_t, 3>{7, 0, 0}},
    {"Position twice from hand-locked toggles", "o:A", {"A"}, {},
     "click @0; click @1; click @2; click Position; confirm", {}, std::array<std::uint32_t, 3>{7, 0, 0}},
    {"second press frees the hand-locked row", "o:A", {"A"}, {},
     "click @0; click @1; click @2; click Position; click Position; confirm", {},
     std::array<std::uint32_t, 3>{0, 0, 0}},
    {"row press ignores a locked start: the first press locks", "o:A", {"A"}, {{"A", {0, 7, 0}}},
     "click Rotation; confirm", {}, std::array<std::uint32_t, 3>{0, 7, 0}},
    {"row press from a locked start: the second press frees", "o:A", {"A"}, {{"A", {0, 7, 0}}},
     "click Rotation; click Rotation; confirm", {}, std::array<std::uint32_t, 3>{0, 0, 0}},
    {"q and a click share one row state", "o:A", {"A"}, {}, "key q; click Position; confirm", {1},
     std::array<std::uint32_t, 3>{0, 0, 0}},
    {"q alone locks the position row", "o:A", {"A"}, {}, "key q; confirm", {1},
     std::array<std::uint32_t, 3>{7, 0, 0}},
    {"w and e lock their rows; Scale by its exact label", "o:A", {"A"}, {},
     "key w; key e; click \"  Scale\"; key e; confirm", {1, 1, 1}, std::array<std::uint32_t, 3>{0, 7, 7}},
    {"key 5 flips pitch", "o:A", {"A"}, {{"A", {0, 2, 0}}}, "key 5; confirm", {1},
     std::array<std::uint32_t, 3>{0, 0, 0}},
    {"keys 1 to 9 lock every channel", "o:A", {"A"}, {}, "key 1; key 2; key 3; key 4; key 5; key 6; key 7; "
     "key 8; key 9; confirm", {1, 1, 1, 1, 1, 1, 1, 1, 1}, std::array<std::uint32_t, 3>{7, 7, 7}},
    {"upper-case letters, 0 and others are not handled; #113 is q", "o:A", {"A"}, {{"A", {2, 0, 5}}},
     "key Q; key W; key E; key 0; key D; key r; key #27; key #305; key #113; confirm", {0, 0, 0, 0, 0, 0, 0, 0, 1},
     std::array<std::uint32_t, 3>{7, 0, 5}},
    {"keys below Enter (0 to 12) are not handled", "o:A", {"A"}, {{"A", {2, 0, 5}}},
     "key #0; key #1; key #2; key #3; key #4; key #5; key #6; key #7; key #8; key #9; key #10; key #11; key #12; "
     "confirm",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::array<std::uint32_t, 3>{2, 0, 5}},
    {"Enter closes and applies", "o:A", {"A"}, {}, "key 3; key enter; cancel", {1, 1},
     std::array<std::uint32_t, 3>{4, 0, 0}},
    {"d closes and applies", "o:A", {"A"}, {}, "key 7; key d", {1, 1}, std::array<std::uint32_t, 3>{0, 0, 1}},
    {"single toggles by click", "o:A", {"A"}, {{"A", {7, 0, 7}}}, "click @0; click @4; click @8; confirm", {},
     std::array<std::uint32_t, 3>{6, 2, 3}},
    {"camera first, object last: the scale row shows free and is not applied", "c:Cam o:A", {"Cam", "A"},
     {{"Cam", {0, 0, 0}}, {"A", {3, 5, 7}}}, "confirm", {}, std::array<std::uint32_t, 3>{3, 5, 0}, 2},
    {"camera first: scale row edits are not applied", "c:Cam o:A", {"Cam", "A"}, {}, "key e; key 1; confirm",
     {1, 1}, std::array<std::uint32_t, 3>{1, 0, 7}, 2},
    {"object first, camera last: the camera's scale word is read", "o:A c:Cam", {"A", "Cam"},
     {{"Cam", {0, 0, 6}}}, "confirm", {}, std::array<std::uint32_t, 3>{0, 0, 6}},
};
// clang-format on

// The "LockAxis" commands that apply `words` to `groups` groups.
Lines lockAxisLines(const std::array<std::uint32_t, 3> &words, int groups)
{
    Lines out;
    // The channel number is 3 * group + axis and the state is that axis's bit. For the words {1,
    // 4, 0}, group 1 and axis 2 give channel 5 and (4 >> 2) & 1 = 1, hence "LockAxis 5 1".
    // Channels set to 0 are sent as well.
    for (int group = 0; group < groups; ++group)
        for (int axis = 0; axis < 3; ++axis)
            out.push_back("LockAxis " + std::to_string(3 * group + axis) + " " +
                          std::to_string((words[static_cast<std::size_t>(group)] >> axis) & 1u));
    return out;
}

class AxisLockDialogScript : public ::testing::TestWithParam<DialogCase> {};

TEST_P(AxisLockDialogScript, YieldsTheseLockWords)
{
    const DialogCase &c = GetParam();
    const sim::Scene s = makeScene(c.items, c.selected, c.states);
    // The dialog has to behave alike on both sides of the switch: the same script must give the
    // same key answers and the same end. Only the commands that apply the words differ.
    for (unsigned build : {kDirectBuild, kToggleBuild}) {
        SCOPED_TRACE("build " + std::to_string(build));
        const sim::HostProfile profile = vt::host(9, build);
        const sim::RunResult r = vt::run("AxizLock_Panel", s, profile, c.script);
        EXPECT_EQ(r.result, 0);
        // An assertion that stops the test, because the next line takes the first record and must
        // not index an empty list.
        ASSERT_EQ(r.dialogs.size(), 1u);
        const sim::DialogRecord &d = r.dialogs[0];
        EXPECT_TRUE(d.opened);
        EXPECT_TRUE(d.destroyed);
        // The second member of each recorded pair is the callback's answer. The answers are
        // gathered into a plain list so that one comparison covers their number, order and values.
        std::vector<int> keyResults;
        for (const auto &key : d.keys)
            keyResults.push_back(key.second);
        EXPECT_EQ(keyResults, c.keyResults);
        // A cancelled dialog must leave no trace, so the transcript has to be empty even when
        // toggles were changed before the end.
        if (!c.words) {
            EXPECT_EQ(d.openResult, 0);
            EXPECT_TRUE(r.transcript.empty());
        } else {
            EXPECT_NE(d.openResult, 0);
            // The direct form can be written down from the words alone. The toggle commands also
            // depend on what each item already holds, so for that build the words are judged by
            // the postcondition below, and one full transcript is spelled out in
            // ToggleFormAppliesTheWordsItemByItem.
            if (build > kToggleBuild) {
                EXPECT_EQ(r.sent(), lockAxisLines(*c.words, c.groups));
            }
        }
        vt::expectPostcondition("AxizLock_Panel", profile, r);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, AxisLockDialogScript, ::testing::ValuesIn(kDialogCases),
                         [](const auto &row) { return vt::testName(row.param.title); });

// On the toggle form the dialog's words go through the same item pass as
// the lock-all servers.
TEST(AxisLockDialog, ToggleFormAppliesTheWordsItemByItem)
{
    // The dialog starts from B, the last in the list, at {1, 0, 0}. Key 4 then locks heading and
    // key 9 locks scale Z, which makes the words {1, 1, 4}. A already has heading locked and B
    // already has position X, so each item needs just two of the three groups.
    const sim::Scene s = makeScene("o:A o:B", {"A", "B"}, {{"A", {0, 1, 0}}, {"B", {1, 0, 0}}});
    const sim::HostProfile profile = vt::host(9, kToggleBuild);
    // After the items have been handled, the selection is rebuilt as B then A and the move tool is
    // chosen last, whichever tool was used before it.
    const sim::RunResult r = vt::run("AxizLock_Panel", s, profile, "key 4; key 9; confirm");
    EXPECT_EQ(r.sent(),
              vt::expand(s, {"sel:A", "MoveTool", "EnableXH", "StretchTool", "EnableZB", "sel:B", "RotateTool",
                             "EnableXH", "StretchTool", "EnableZB", "sel:B", "add:A", "MoveTool"}));
    vt::expectPostcondition("AxizLock_Panel", profile, r);
}

// The whole record of the dialog as the module builds it.
TEST(AxisLockDialog, RecordOfControlsAndPanel)
{
    // Position X and bank locked: those two toggles start off.
    const sim::Scene s = makeScene("o:A", {"A"}, {{"A", {1, 4, 0}}});
    // Cancelling is enough, because the checks look at the controls as they stood when the panel
    // opened. Nothing that happens afterwards can alter that snapshot.
    const sim::RunResult r = vt::run("AxizLock_Panel", s, vt::host(9, kDirectBuild), "cancel");
    ASSERT_EQ(r.dialogs.size(), 1u);
    const sim::DialogRecord &d = r.dialogs[0];
    vt::expectFixedPanel(d, "Axis Lock", 190, 40);

    struct Expected {
        const char *type;
        int width;
        const char *label;
        int x, y, value;
        // True for the three row buttons. They carry the event callback and the user data but
        // their value is not compared; the nine toggles are the opposite, with a value that
        // matters and no callback of their own.
        bool row;
    };
    // Listed in creation order, which is also the numbering scripts use for "@0" to "@11". The
    // lock words {1, 4, 0} show up as value 0 at position X (index 0) and at bank (index 5); the
    // other toggles start at 1, free.
    const Expected expected[] = {
        {"BoolButtonControl", 18, "X", 5, 18, 0, false},   {"BoolButtonControl", 18, "Y", 23, 18, 1, false},
        {"BoolButtonControl", 18, "Z", 41, 18, 1, false},  {"BoolButtonControl", 18, "H", 68, 18, 1, false},
        {"BoolButtonControl", 18, "P", 86, 18, 1, false},  {"BoolButtonControl", 18, "B", 104, 18, 0, false},
        {"BoolButtonControl", 18, "X", 131, 18, 1, false}, {"BoolButtonControl", 18, "Y", 149, 18, 1, false},
        {"BoolButtonControl", 18, "Z", 167, 18, 1, false}, {"ButtonControl", 54, "Position", 5, 0, 0, true},
        {"ButtonControl", 54, "Rotation", 68, 0, 0, true}, {"ButtonControl", 54, "  Scale", 131, 0, 0, true},
    };
    // Has to stop the test on a mismatch, since the lines below read entry 9 and then walk both
    // lists with one index.
    ASSERT_EQ(d.atOpen.size(), std::size(expected));
    // Entry 9 is the first row button. Its pointer serves as the reference for the other two,
    // which proves that the three callbacks work on one shared table without knowing its address.
    const void *rowUserData = d.atOpen[9].userData;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("control " + std::to_string(i));
        const sim::ControlRecord &c = d.atOpen[i];
        const Expected &e = expected[i];
        EXPECT_EQ(c.index, static_cast<int>(i));
        EXPECT_EQ(c.type, e.type);
        EXPECT_EQ(c.typeCode, 19);
        EXPECT_EQ(c.width, e.width);
        EXPECT_EQ(c.height, 0);
        EXPECT_EQ(c.label, std::optional<std::string>(e.label));
        EXPECT_EQ(c.x, std::optional<int>(e.x));
        EXPECT_EQ(c.y, std::optional<int>(e.y));
        // For a row button the table's 0 is only a filler, so comparing it would pin down
        // something the dialog does not set.
        if (!e.row) {
            EXPECT_EQ(c.value, e.value);
        }
        EXPECT_EQ(c.hasEvent, e.row);
        EXPECT_EQ(c.hasUserData, e.row);
        if (e.row) {
            EXPECT_NE(c.userData, nullptr);
            EXPECT_EQ(c.userData, rowUserData);  // the one control table
        }
    }
}

// The order of every toolkit call the dialog makes, from create to destroy.
TEST(AxisLockDialog, ToolkitCallOrder)
{
    const sim::Scene s = makeScene("o:A", {"A"}, {{"A", {1, 4, 0}}});
    const sim::RunResult r = vt::run("AxizLock_Panel", s, vt::host(9, kDirectBuild), "confirm");
    ASSERT_EQ(r.dialogs.size(), 1u);

    // Controls are numbered in the order they were made: toggles 0-8, row buttons 9-11.
    auto ctl = [](int index, const std::string &call) { return "control[" + std::to_string(index) + "]." + call; };
    // The list is built up in the order the module must call: create, add all controls, place
    // them, attach the row callbacks, set the starting values, then set up and open the panel. A
    // new or moved call in the dialog has to be entered at the same spot here.
    Lines expected = {"create(\"Axis Lock\")"};
    for (const char *label : {"X", "Y", "Z", "H", "P", "B", "X", "Y", "Z"})
        expected.push_back(std::string("addControl(BoolButtonControl, \"") + label + "\")");
    for (const char *label : {"Position", "Rotation", "  Scale"})
        expected.push_back(std::string("addControl(ButtonControl, \"") + label + "\")");
    // Each row button is as wide as its three toggles, 54, and rows are 9 apart, so the second
    // starts at 5 + 54 + 9 = 68 and the third at 131.
    const int rowX[3] = {5, 68, 131};
    // Horizontal positions go row by row, the button first and its toggles after it. The vertical
    // ones below go by kind instead: all buttons, then all toggles.
    for (int row = 0; row < 3; ++row) {
        expected.push_back(ctl(9 + row, "set(0, " + std::to_string(rowX[row]) + ")"));
        for (int axis = 0; axis < 3; ++axis)
            expected.push_back(ctl(3 * row + axis, "set(0, " + std::to_string(rowX[row] + 18 * axis) + ")"));
    }
    for (int row = 0; row < 3; ++row)
        expected.push_back(ctl(9 + row, "set(1, 0)"));
    for (int i = 0; i < 9; ++i)
        expected.push_back(ctl(i, "set(1, 18)"));
    // The pointer to the control table goes in before the callback that reads it, for each row in
    // turn.
    for (int row = 0; row < 3; ++row) {
        expected.push_back(ctl(9 + row, "set(16, pointer)"));
        expected.push_back(ctl(9 + row, "set(14, callback)"));
    }
    // The inverse of the item's lock bits {1, 4, 0}: bit 0 of position gives index 0 and bit 2 of
    // rotation gives 3 + 2 = 5, both shown as 0.
    const int start[9] = {0, 1, 1, 1, 1, 0, 1, 1, 1};
    for (int i = 0; i < 9; ++i)
        expected.push_back(ctl(i, "set(4, " + std::to_string(start[i]) + ")"));
    expected.insert(expected.end(), {"set(12, record)", "set(13, callback)", "set(2, 190)", "set(3, 40)", "open(3)"});
    // The toggles are read only after open has returned, and all nine of them. The reads come
    // before the destroy call because the controls belong to the panel and their values must be
    // fetched while it still exists.
    for (int i = 0; i < 9; ++i)
        expected.push_back(ctl(i, "get(4)"));
    expected.push_back("destroy()");
    EXPECT_EQ(r.dialogs[0].calls, expected);
}

// A row press reads its three toggles and writes only those that differ
// from the row's state; a digit key reads and writes its one toggle.
TEST(AxisLockDialog, CallbackCalls)
{
    const sim::Scene s = makeScene("o:A", {"A"}, {{"A", {0, 2, 0}}});
    // Pitch starts locked, so the toggles of the rotation row read 1, 0, 1. The first press locks
    // the row: controls 3 and 5 are written to 0, and 4 is only read. Key 9 flips control 8 from 1
    // to 0, and key x is not handled and touches nothing.
    const sim::RunResult r =
        vt::run("AxizLock_Panel", s, vt::host(9, kDirectBuild), "click Rotation; key 9; key x; cancel");
    ASSERT_EQ(r.dialogs.size(), 1u);
    const Lines &calls = r.dialogs[0].calls;
    // The setup calls up to open are checked by ToolkitCallOrder, so the comparison starts just
    // after it. The assertion that follows keeps `open + 1` from stepping past the end of the
    // list.
    const auto open = std::find(calls.begin(), calls.end(), "open(3)");
    ASSERT_NE(open, calls.end());
    // No toggle is read between the last key and the destroy call: a cancelled dialog never
    // collects its words, whereas a confirmed one reads all nine.
    EXPECT_EQ(Lines(open + 1, calls.end()),
              (Lines{"control[3].get(4)", "control[3].set(4, 0)", "control[4].get(4)", "control[5].get(4)",
                     "control[5].set(4, 0)", "control[8].get(4)", "control[8].set(4, 0)", "destroy()"}));
}

// Host calls in order: the three lookups, the queries as the pass makes them,
// the product word only once the form is needed.
TEST(AxisLockServices, HostCallOrder)
{
    // Drops the entries that begin with "panel.", since toolkit calls have a test of their own.
    // The lookup of the toolkit stays in, because its place among the other host calls is part of
    // what is checked.
    auto relevant = [](const Lines &calls) {
        Lines out;
        for (const auto &call : calls)
            if (call.rfind("panel.", 0) != 0)
                out.push_back(call);
        return out;
    };
    struct Case {
        const char *what;
        sim::Scene scene;
        const char *server;
        unsigned build;
        const char *script;
        Lines calls;
    };
    // In the first case the area light (type 4) passes the type test and has its locks read, while
    // the point light (type 1) is asked its type and then skipped. The object is asked too and
    // passes with 3, but it has nothing locked, so no toggle is sent. The last three commands only
    // rebuild the selection, which still includes the skipped light.
    const Case cases[] = {
        {"a light first, toggle form: spot and area lights are queried for their type",
         makeScene("l:Area l:P o:A", {"Area", "P", "A"}, {{"Area", {0, 7, 0}, 4}, {"P", {}, 1}, {"A", {}, 3}}),
         "Axiz_UnLock_Rot",
         kToggleBuild,
         "",
         {"lookup(\"LW Light Info 3\")", "lookup(\"LW Item Info 3\")", "lookup(\"LW Interface Info 3\")",
          "lookup(\"Product Info\")", "evaluate(\"RotateTool\")", "lightInfo.type(20000001)",
          "itemInfo.axisLocks(20000001, 5)", "evaluate(\"SelectItem 20000001\")", "evaluate(\"EnableXH\")",
          "evaluate(\"EnableYP\")", "evaluate(\"EnableZB\")", "lightInfo.type(20000002)", "lightInfo.type(10000003)",
          "itemInfo.axisLocks(10000003, 5)", "evaluate(\"SelectItem 10000003\")",
          "evaluate(\"AddToSelection 20000002\")", "evaluate(\"AddToSelection 20000001\")"}},
        // The dialog reads two groups of the item selected earliest (the
        // list's last), then the toolkit.
        {"a camera selected most recently",
         makeScene("c:Cam o:A", {"Cam", "A"}, {{"A", {1, 0, 0}}}),
         "AxizLock_Panel",
         kDirectBuild,
         "confirm",
         {"lookup(\"LW Light Info 3\")", "lookup(\"LW Item Info 3\")", "lookup(\"LW Interface Info 3\")",
          "itemInfo.axisLocks(10000002, 1)", "itemInfo.axisLocks(10000002, 5)", "lookup(\"LWPanelServices\")",
          "lookup(\"Product Info\")", "evaluate(\"LockAxis 0 1\")", "evaluate(\"LockAxis 1 0\")",
          "evaluate(\"LockAxis 2 0\")", "evaluate(\"LockAxis 3 0\")", "evaluate(\"LockAxis 4 0\")",
          "evaluate(\"LockAxis 5 0\")"}},
        {"all groups, toggle form, object first: select, then each group's query",
         makeScene("o:A", {"A"}, {{"A", {0, 0, 2}}}),
         "Axiz_UnLock_All",
         kToggleBuild,
         "",
         {"lookup(\"LW Light Info 3\")", "lookup(\"LW Item Info 3\")", "lookup(\"LW Interface Info 3\")",
          "lookup(\"Product Info\")", "evaluate(\"SelectItem 10000001\")", "itemInfo.axisLocks(10000001, 1)",
          "itemInfo.axisLocks(10000001, 5)", "itemInfo.axisLocks(10000001, 6)", "evaluate(\"StretchTool\")",
          "evaluate(\"EnableYP\")", "evaluate(\"MoveTool\")"}},
    };
    // Each run gets a fresh host at the case's build, and the full call list is compared. A lookup
    // made too early or a repeated query therefore fails even if the commands sent are right.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(relevant(vt::run(c.server, c.scene, vt::host(9, c.build), c.script).calls), c.calls);
    }
}

// ---------------------------------------------------------------------------
// The dialog that cannot be shown: nothing sent, the panel destroyed.

TEST(AxisLockDialog, NoPanelToolkitOrNoPanel)
{
    // B, the last in the list, has locks in all three groups. Had the dialog gone ahead and been
    // confirmed, its words would have differed from A's, so in either form there would be commands
    // to notice.
    const sim::Scene s = makeScene("o:A o:B", {"A", "B"}, {{"B", {1, 2, 3}}});
    for (unsigned build : {kToggleBuild, kDirectBuild}) {
        // Without the toolkit the server still answers 0, unlike the services in its required
        // list, whose absence gives 2. No dialog record may exist at all.
        sim::HostProfile withheld = vt::host(9, build);
        withheld.withheld.insert("LWPanelServices");
        sim::RunResult r = vt::run("AxizLock_Panel", s, withheld, "confirm");
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.transcript.empty());
        EXPECT_TRUE(r.dialogs.empty());
        vt::expectPostcondition("AxizLock_Panel", withheld, r);

        // Here the toolkit is found but cannot make a panel. The test leaves open whether the
        // simulator keeps a record of the attempt, so it checks only that any record there is was
        // never opened.
        sim::HostProfile noPanel = vt::host(9, build);
        noPanel.panelCreateFails = true;
        r = vt::run("AxizLock_Panel", s, noPanel, "confirm");
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.transcript.empty());
        for (const auto &d : r.dialogs)
            EXPECT_FALSE(d.opened);
        vt::expectPostcondition("AxizLock_Panel", noPanel, r);
    }
}

TEST(AxisLockDialog, FailedControlDestroysThePanelAndSendsNothing)
{
    const sim::Scene s = makeScene("o:A o:B", {"A", "B"}, {{"B", {1, 2, 3}}});
    // Covers each of the twelve controls, nine toggles and three row buttons. `at` is the index of
    // the failing call and so also the number of controls made before it: 0 leaves none, 11 leaves
    // eleven.
    for (int at = 0; at < 12; ++at) {
        SCOPED_TRACE("addControl " + std::to_string(at) + " fails");
        sim::HostProfile profile = vt::host(9, kDirectBuild);
        profile.failAddControlAt = at;
        const sim::RunResult r = vt::run("AxizLock_Panel", s, profile, "confirm");
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.transcript.empty());
        ASSERT_EQ(r.dialogs.size(), 1u);
        const sim::DialogRecord &d = r.dialogs[0];
        EXPECT_FALSE(d.opened);
        // The panel was created before the first control was asked for, so it must be destroyed
        // even though it never opened; otherwise it would outlive the call.
        EXPECT_TRUE(d.destroyed);
        // No control is made after the one that failed.
        EXPECT_EQ(d.controls.size(), static_cast<std::size_t>(at));
        vt::expectPostcondition("AxizLock_Panel", profile, r);
    }
}

// An empty selection shows no dialog.
TEST(AxisLockDialog, EmptySelectionShowsNothing)
{
    // With nothing selected there is no item to take the starting locks from, so the server ends
    // with 0 before any panel is created, despite the script that would confirm one.
    const sim::Scene s = makeScene("o:A", {}, {});
    const sim::RunResult r = vt::run("AxizLock_Panel", s, vt::host(9, kDirectBuild), "confirm");
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.dialogs.empty());
    EXPECT_TRUE(r.transcript.empty());
}

// ---------------------------------------------------------------------------
// The postcondition over random scenes, on both sides of the form switch,
// with random dialog scripts.

TEST(AxisLockProperty, RandomScenesKeepThePostcondition)
{
    // One load serves the whole sweep instead of a new vt::run for each case. If it fails the test
    // ends here, since none of the runs below could mean anything.
    const vt::Load load;
    ASSERT_TRUE(load.ok());
    // The fixed seed makes a failure repeatable with the same standard library. All random choices
    // draw from this one generator in turn, so adding or moving a draw changes every later host
    // and script of the sweep.
    std::mt19937 rng(4);
    int dialogsConfirmed = 0;
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        const sim::Scene s = sim::randomScene(seed);
        // Two builds right at the switch and two well away from it, one on each side. With 150
        // scenes this gives 600 runs for each server.
        for (unsigned build : {kToggleBuild, kDirectBuild, 700u, 3000u}) {
            for (const std::string &server : kAxisServers) {
                // Now and then a host that lacks a service or cannot make a control.
                sim::HostProfile profile = vt::host(9, build);
                // This test looks at results, dialogs and the final scene, never at the call list,
                // so recording it would be wasted work.
                profile.recordCalls = false;
                // About one run in eight gets a failing control. The range goes to 12 although the
                // dialog makes controls 0 to 11, so a draw of 12 leaves the dialog whole.
                if (std::uniform_int_distribution<int>(0, 7)(rng) == 0)
                    profile.failAddControlAt = std::uniform_int_distribution<int>(0, 12)(rng);
                // About one run in sixteen lacks a service. The panel toolkit is among them
                // although its absence gives result 0 and not 2, so the postcondition has to tell
                // the two apart from the profile.
                if (std::uniform_int_distribution<int>(0, 15)(rng) == 0) {
                    static const char *const kServices[] = {sim::kLightInfo, sim::kItemInfo, sim::kInterfaceInfo,
                                                            sim::kPanelServices};
                    profile.withheld.insert(kServices[std::uniform_int_distribution<int>(0, 3)(rng)]);
                }
                // The script is drawn to suit the server's own dialog and may end in confirmation
                // or cancellation, so both ends are covered by the sweep.
                const std::string script =
                    sim::randomScript(sim::findServer(server)->dialog, build, rng, sim::Ending::Either);
                SCOPED_TRACE(server + " seed " + std::to_string(seed) + " build " + std::to_string(build) +
                             " script '" + script + "'");
                const sim::RunResult r = load.run(server, s, profile, script);
                vt::expectPostcondition(server, profile, r);
                // A nonzero open result means confirmed. The count guards against a sweep that
                // passes only because its dialogs were all cancelled, failed or never shown.
                if (!r.dialogs.empty() && r.dialogs[0].openResult != 0)
                    ++dialogsConfirmed;
            }
        }
    }
    // The sweep must reach the confirmed dialog, not only the empty selection.
    EXPECT_GT(dialogsConfirmed, 50);
}

}  // namespace

// The postcondition itself: a right run passes, and each way of doctoring
// it is reported.
TEST(AxisLockProperty, CheckCatchesWrongRuns)
{
    // K is deliberately left out of the selection: one of the doctored runs needs an item that the
    // server had no business changing. The items are addressed by scene order below, A as 0, B as
    // 1 and K as 2.
    const sim::Scene s = makeScene("o:A o:B l:K", {"A", "B"}, {{"A", {0, 2, 0}}, {"K", {0, 0, 0}, 1}});
    const sim::HostProfile toggles = vt::host(9, kToggleBuild);
    const sim::RunResult good = vt::run("Axiz_Lock_Rot", s, toggles);
    // The untouched run has to pass first. If it were already reported, the failures expected
    // below would prove nothing about the changes made to it.
    ASSERT_TRUE(sim::checkPostcondition("Axiz_Lock_Rot", toggles, good).empty());

    struct Doctor {
        const char *what;
        void (*apply)(sim::RunResult &);
    };
    // Each entry spoils one thing and leaves the rest right, so a report can only come from the
    // rule it is aimed at. The first sets B's rotation word to 3 where the target is 7, which
    // leaves bank free.
    const Doctor doctors[] = {
        {"an item left short of the target", [](sim::RunResult &r) { r.after.items[1].axisLocks[1] = 3; }},
        {"an unselected item changed", [](sim::RunResult &r) { r.after.items[2].axisLocks[1] = 7; }},
        {"another group changed", [](sim::RunResult &r) { r.after.items[0].axisLocks[2] = 1; }},
        {"the tool left elsewhere", [](sim::RunResult &r) { r.after.activeTool = 0; }},
        {"the selection not given back", [](sim::RunResult &r) { r.after.selection = {1}; }},
        {"another property changed", [](sim::RunResult &r) { r.after.items[0].visibility = 4; }},
        {"a wrong result", [](sim::RunResult &r) { r.result = 2; }},
    };
    for (const auto &doctor : doctors) {
        // A fresh copy for each entry keeps the changes from adding up; otherwise a later one
        // could be reported merely because of an earlier one.
        sim::RunResult bad = good;
        doctor.apply(bad);
        EXPECT_FALSE(sim::checkPostcondition("Axiz_Lock_Rot", toggles, bad).empty()) << doctor.what;
    }

    // A cancelled dialog must leave everything alone and send nothing.
    const sim::HostProfile direct = vt::host(9, kDirectBuild);
    const sim::RunResult cancelled = vt::run("AxizLock_Panel", s, direct, "key q; cancel");
    ASSERT_TRUE(sim::checkPostcondition("AxizLock_Panel", direct, cancelled).empty());
    sim::RunResult sent = cancelled;
    // The added command is marked as accepted and the final scene is left as it was, so the check
    // has to object to the mere presence of a command after a cancelled dialog.
    sent.transcript.push_back({"LockAxis 0 1", true});
    EXPECT_FALSE(sim::checkPostcondition("AxizLock_Panel", direct, sent).empty());
    sim::RunResult kept = cancelled;
    // Tests the rule that the panel is destroyed at the end, with everything else about the
    // cancelled run still in order.
    kept.dialogs[0].destroyed = false;
    EXPECT_FALSE(sim::checkPostcondition("AxizLock_Panel", direct, kept).empty());

    // A confirmed dialog is held to its toggles, not to the item it started from.
    const sim::RunResult confirmed = vt::run("AxizLock_Panel", s, direct, "key q; confirm");
    ASSERT_TRUE(sim::checkPostcondition("AxizLock_Panel", direct, confirmed).empty());
    sim::RunResult other = confirmed;
    // With this toggle at 1 the position word to expect becomes 6, while the items were really
    // given 7. The check must notice the gap, which it can only do by reading the recorded
    // controls.
    other.dialogs[0].controls[0].value = 1;  // as if position X had been left free
    EXPECT_FALSE(sim::checkPostcondition("AxizLock_Panel", direct, other).empty());
}
