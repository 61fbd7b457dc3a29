// The item state servers on the host bench: activation, lock and visibility.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "layoutsim/check.h"
#include "layoutsim/heap.h"
#include "layoutsim/module_loader.h"
#include "support.h"

namespace {

using Lines = std::vector<std::string>;

// "{A}" in an expected command stands for the ID text of item A.
std::string expand(const sim::Scene &scene, const std::string &text)
{
    // Copies the text while replacing each "{name}" with that item's ID text. In "SelectItem {A}"
    // the brace opens at index 11 and closes at 13, so substr(12, 1) yields "A".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t close = text.find('}', i);
        // A "{" with no "}" after it is no placeholder and falls through to the plain copy, so it
        // stays in the output as written.
        if (text[i] == '{' && close != std::string::npos) {
            out += vt::id(scene, text.substr(i + 1, close - i - 1));
            // Leaves i on the closing brace; the loop's ++i then steps past it, so neither the
            // name nor the brace is copied.
            i = close;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Applies expand to a whole list, keeping its order and length. The tables are built before any
// scene exists, so ID texts can be filled in only once a test has made its scene.
Lines expandAll(const sim::Scene &scene, const Lines &lines)
{
    Lines out;
    for (const auto &line : lines)
        out.push_back(expand(scene, line));
    return out;
}

// A host of the given major version that lacks the named services. With the default empty set it
// is the plain vt::host of that version.
sim::HostProfile hostWithout(unsigned major, std::set<std::string> withheld = {})
{
    sim::HostProfile p = vt::host(major, 1600);
    // The set was taken by value, so it can be moved into the profile without touching the
    // caller's row.
    p.withheld = std::move(withheld);
    return p;
}

// Overwrites the whole flag word rather than setting a bit: setActive(s, "A", 0x40) leaves bit 1
// clear and so makes A inactive.
void setActive(sim::Scene &s, const std::string &name, std::uint32_t flags) { vt::item(s, name).infoFlags = flags; }
// Lock state lives in itemFlags, a different word from the infoFlags that setActive writes, so a
// row can set one without disturbing the other.
void setLock(sim::Scene &s, const std::string &name, std::uint32_t flags) { vt::item(s, name).itemFlags = flags; }
void setVis(sim::Scene &s, const std::string &name, int mode) { vt::item(s, name).visibility = mode; }

struct Row {
    // Becomes part of the test's name through the generator below, so it must be unique in the
    // table and hold only letters, digits and underscores.
    const char *name;
    const char *items;            // vt::scene item text
    // The order matters to the expected commands: a selection of A, B, C is rebuilt from the back,
    // with SelectItem for C and then AddToSelection for B and A, which puts A first again.
    Lines selected;               // most recently selected first
    void (*setup)(sim::Scene &);  // item states; null for all zero
    // Decides which form a server uses. On major 9 Items_Unlock sends ItemUnlock with an ID, while
    // on major 8 it selects each item first; ItemsVis_VPort gives result 1 on major 8.
    unsigned major;
    // Services this host does not offer. A server that needs one of them is expected to send
    // nothing and return 2, even when the selection is empty.
    std::set<std::string> withheld;
    const char *server;
    // The complete list in order; an empty list means the server must send no command at all, not
    // even one that restores the selection.
    Lines expected;  // "{A}" is A's ID text
    // In these rows 0 is a finished pass, including one with nothing to do, 1 is a host too old
    // for the server, and 2 is a missing service.
    int result;
    // Has a default so that most rows can stop after the result.
    bool allocationFails = false;  // the module's heap allocations fail (a host short of memory)
};

using sim::kInterfaceInfo;
using sim::kItemInfo;
using sim::kObjectInfo;
using sim::kViewportInfo;

// clang-format off
const Row kRows[] = {
    // Activation.
    {"active_road_example", "o:A o:B o:C", {"A", "B", "C"}, [](sim::Scene &s) { setActive(s, "B", 1); }, 9, {},
     "Items_Active",
     {"SelectItem {A}", "ItemActive 1", "SelectItem {C}", "ItemActive 1", "SelectItem {C}", "AddToSelection {B}",
      "AddToSelection {A}"},
     0},
    {"active_major7_same_commands", "o:A o:B o:C", {"A", "B", "C"}, [](sim::Scene &s) { setActive(s, "B", 1); }, 7,
     {}, "Items_Active",
     {"SelectItem {A}", "ItemActive 1", "SelectItem {C}", "ItemActive 1", "SelectItem {C}", "AddToSelection {B}",
      "AddToSelection {A}"},
     0},
    {"active_single_item_no_restore", "o:A o:B", {"A"}, nullptr, 9, {}, "Items_Active",
     {"SelectItem {A}", "ItemActive 1"}, 0},
    {"deactive_one_of_two", "o:A l:B", {"A", "B"}, [](sim::Scene &s) { setActive(s, "A", 1); }, 8, {},
     "Items_DeActive", {"SelectItem {A}", "ItemActive 0", "SelectItem {B}", "AddToSelection {A}"}, 0},
    {"active_only_bit_1_counts", "o:A o:B c:C", {"A", "B", "C"},
     [](sim::Scene &s) {
         // 0x41 holds bit 1 and 0x40 does not, so A and C count as active and only B is changed.
         // The other bit in B's word must not make it look active.
         setActive(s, "A", 0x41);
         setActive(s, "B", 0x40);
         setActive(s, "C", 1);
     },
     9, {}, "Items_Active",
     {"SelectItem {B}", "ItemActive 1", "SelectItem {C}", "AddToSelection {B}", "AddToSelection {A}"}, 0},
    {"active_nothing_to_change", "o:A l:B", {"A", "B"},
     [](sim::Scene &s) {
         // With each selected item already active there is nothing to send, and since nothing was
         // reselected the selection needs no restoring either.
         setActive(s, "A", 1);
         setActive(s, "B", 1);
     },
     7, {}, "Items_Active", {}, 0},
    {"active_empty_selection", "o:A", {}, nullptr, 9, {}, "Items_Active", {}, 0},
    {"active_without_item_info", "o:A", {"A"}, nullptr, 9, {kItemInfo}, "Items_Active", {}, 2},
    {"active_without_item_info_empty_selection", "o:A", {}, nullptr, 7, {kItemInfo}, "Items_DeActive", {}, 2},
    {"active_without_interface_info", "o:A", {"A"}, nullptr, 9, {kInterfaceInfo}, "Items_Active", {}, 2},
    // Old hosts: the copy of the selection cannot be made. Nothing is sent,
    // nothing is half-done, and the result is 0 as for a pass with nothing to change.
    {"active_major7_copy_fails_sends_nothing", "o:A o:B o:C", {"A", "B", "C"},
     [](sim::Scene &s) { setActive(s, "B", 1); }, 7, {}, "Items_Active", {}, 0, true},
    {"deactive_major5_copy_fails_sends_nothing", "o:A", {"A"}, [](sim::Scene &s) { setActive(s, "A", 1); }, 5, {},
     "Items_DeActive", {}, 0, true},
    {"active_major8_needs_no_heap", "o:A o:B", {"A", "B"}, nullptr, 8, {}, "Items_Active",
     {"SelectItem {A}", "ItemActive 1", "SelectItem {B}", "ItemActive 1", "SelectItem {B}", "AddToSelection {A}"}, 0,
     true},
    {"active_id_text_uses_low_32_bits", "o:A", {"A"}, [](sim::Scene &s) { vt::item(s, "A").id = 0xABCD1000002Aull; },
     9, {}, "Items_Active", {"SelectItem 1000002A", "ItemActive 1"}, 0},

    // Lock.
    {"lock_major9_selecting_form_flags_9_is_locked", "o:A l:B", {"A", "B"},
     [](sim::Scene &s) { setLock(s, "B", 9); }, 9, {}, "Items_Lock",
     {"SelectItem {A}", "ItemLock 1", "SelectItem {B}", "AddToSelection {A}"}, 0},
    {"lock_needs_no_item_info", "o:A", {"A"}, nullptr, 8, {kItemInfo}, "Items_Lock", {"SelectItem {A}", "ItemLock 1"},
     0},
    {"lock_without_interface_info", "o:A", {}, nullptr, 9, {kInterfaceInfo}, "Items_Lock", {}, 2},
    {"unlock_major9_names_only_locked_item", "o:A o:B o:C", {"A", "B", "C"},
     [](sim::Scene &s) {
         // 8 has the lock bit, but 0x11 is 16 + 1 and lacks it, so C counts as unlocked. Only B is
         // named, and since ItemUnlock takes an ID the selection is never disturbed.
         setLock(s, "B", 8);
         setLock(s, "C", 0x11);
     },
     9, {}, "Items_Unlock", {"ItemUnlock {B}"}, 0},
    {"unlock_major9_nothing_locked", "o:A o:B", {"A", "B"}, nullptr, 9, {}, "Items_Unlock", {}, 0},
    {"unlock_major8_selecting_form", "o:A o:B", {"A", "B"},
     [](sim::Scene &s) {
         // Both 8 and 9 contain the lock bit, so both items are handled. Major 8 uses the
         // selecting form, hence the two restoring commands at the end.
         setLock(s, "A", 8);
         setLock(s, "B", 9);
     },
     8, {}, "Items_Unlock",
     {"SelectItem {A}", "ItemLock 1", "SelectItem {B}", "ItemLock 1", "SelectItem {B}", "AddToSelection {A}"}, 0},
    {"unlock_empty_selection", "o:A", {}, nullptr, 9, {}, "Items_Unlock", {}, 0},

    // Fixed visibility modes.
    {"vis_single_item_other_mode", "o:A", {"A"}, [](sim::Scene &s) { setVis(s, "A", 5); }, 9, {}, "ItemsVis_Hide",
     {"SelectItem {A}", "ItemVisibility 0"}, 0},
    {"vis_single_item_already_there", "o:A", {"A"}, [](sim::Scene &s) { setVis(s, "A", 5); }, 9, {},
     "ItemsVis_Solid", {}, 0},
    {"vis_only_second_of_three", "o:A o:B o:C", {"A", "B", "C"},
     [](sim::Scene &s) {
         // A and C already have mode 3, so only B is selected and changed. That one SelectItem
         // still replaces the selection, so all three items must be put back.
         setVis(s, "A", 3);
         setVis(s, "C", 3);
     },
     9, {}, "ItemsVis_Wire",
     {"SelectItem {B}", "ItemVisibility 3", "SelectItem {C}", "AddToSelection {B}", "AddToSelection {A}"}, 0},
    {"vis_light_first_falls_back_to_bbox", "l:L o:O", {"L", "O"},
     [](sim::Scene &s) {
         // The first selected item decides the mode for the whole pass. With a light in front,
         // wireframe (3) becomes 1: L is already at 1 and is skipped, while O goes from 3 to 1.
         // The next row swaps the order and gets 3.
         setVis(s, "L", 1);
         setVis(s, "O", 3);
     },
     9, {}, "ItemsVis_Wire", {"SelectItem {O}", "ItemVisibility 1", "SelectItem {O}", "AddToSelection {L}"}, 0},
    {"vis_object_first_light_gets_mode", "o:O l:L", {"O", "L"}, [](sim::Scene &s) { setVis(s, "O", 3); }, 9, {},
     "ItemsVis_Wire", {"SelectItem {L}", "ItemVisibility 3", "SelectItem {L}", "AddToSelection {O}"}, 0},
    {"vis_camera_first_vertices_becomes_bbox", "c:C o:O", {"C", "O"}, nullptr, 9, {}, "ItemsVis_Vert",
     {"SelectItem {C}", "ItemVisibility 1", "SelectItem {O}", "ItemVisibility 1", "SelectItem {O}",
      "AddToSelection {C}"},
     0},
    {"vis_hide_keeps_digit_for_camera", "c:C", {"C"}, [](sim::Scene &s) { setVis(s, "C", 1); }, 9, {},
     "ItemsVis_Hide", {"SelectItem {C}", "ItemVisibility 0"}, 0},
    {"vis_bbox_keeps_digit_for_light", "l:L", {"L"}, nullptr, 9, {}, "ItemsVis_BBox",
     {"SelectItem {L}", "ItemVisibility 1"}, 0},
    {"vis_textured_wireframe_digit", "o:A", {"A"}, nullptr, 7, {}, "ItemsVis_TxWire",
     {"SelectItem {A}", "ItemVisibility 7"}, 0},
    {"vis_text_digit", "o:A o:B", {"A", "B"}, [](sim::Scene &s) { setVis(s, "A", 6); }, 9, {},
     "ItemsVis_Text", {"SelectItem {B}", "ItemVisibility 6", "SelectItem {B}", "AddToSelection {A}"}, 0},
    {"vis_frwire_digit", "o:A", {"A"}, nullptr, 9, {}, "ItemsVis_FrWire", {"SelectItem {A}", "ItemVisibility 4"}, 0},
    {"vis_all_in_mode_sends_nothing", "o:A l:B", {"A", "B"},
     [](sim::Scene &s) {
         // Both items already have the mode that ItemsVis_Vert sets, 2, so no command is due.
         setVis(s, "A", 2);
         setVis(s, "B", 2);
     },
     9, {}, "ItemsVis_Vert", {}, 0},
    {"vis_empty_selection", "o:A", {}, nullptr, 9, {}, "ItemsVis_Solid", {}, 0},
    {"vis_requires_item_info", "o:A", {"A"}, nullptr, 9, {kItemInfo}, "ItemsVis_Solid", {}, 2},
    {"vis_requires_interface_info", "o:A", {"A"}, nullptr, 9, {kInterfaceInfo}, "ItemsVis_BBox", {}, 2},

    // The first viewport's level for every object loaded from a file path.
    {"vport_major8_too_old", "o:A", {"A"}, nullptr, 8, {}, "ItemsVis_VPort", {}, 1},
    {"vport_major8_too_old_before_lookups", "o:A", {}, nullptr, 8, {kViewportInfo}, "ItemsVis_VPort", {}, 1},
    {"vport_without_viewport_info", "o:A", {}, nullptr, 9, {kViewportInfo}, "ItemsVis_VPort", {}, 2},
    {"vport_without_object_info", "o:A", {}, nullptr, 9, {kObjectInfo}, "ItemsVis_VPort", {}, 2},
    {"vport_without_interface_info", "o:A", {}, nullptr, 9, {kInterfaceInfo}, "ItemsVis_VPort", {}, 2},
    {"vport_no_objects", "l:L c:C", {"L"}, nullptr, 9, {}, "ItemsVis_VPort", {"EditObjects"}, 0},
    {"vport_backslash_rule_and_null_names", "o:A o:B o:C l:L o:D o:E", {"L"},
     [](sim::Scene &s) {
         // The level each walked object should get. A is changed because it has a backslash in its
         // name and is not yet at 5. L is selected at the start, yet no command to restore it is
         // expected.
         s.viewportLevel = 5;
         vt::item(s, "B").fileName = "objects/B.obj";  // no backslash: never changed
         vt::item(s, "C").fileName.reset();           // no file name at all
         setVis(s, "D", 5);                           // already at the level
         setVis(s, "L", 0);                           // lights are not walked
         // A lone backslash (escaped here) is enough to qualify, so E is changed like A.
         vt::item(s, "E").fileName = "\\";
     },
     9, {}, "ItemsVis_VPort",
     {"EditObjects", "SelectItem {A}", "ItemVisibility 5", "SelectItem {E}", "ItemVisibility 5"}, 0},
    {"vport_level_minus_1_in_decimal", "o:A", {}, [](sim::Scene &s) { s.viewportLevel = -1; }, 9, {},
     "ItemsVis_VPort", {"EditObjects", "SelectItem {A}", "ItemVisibility -1"}, 0},
    {"vport_level_10_in_decimal", "o:A", {}, [](sim::Scene &s) { s.viewportLevel = 10; }, 9, {}, "ItemsVis_VPort",
     {"EditObjects", "SelectItem {A}", "ItemVisibility 10"}, 0},
    {"vport_level_9_is_a_digit", "o:A", {}, [](sim::Scene &s) { s.viewportLevel = 9; }, 10, {}, "ItemsVis_VPort",
     {"EditObjects", "SelectItem {A}", "ItemVisibility 9"}, 0},
    {"vport_level_above_9_in_decimal", "o:A", {}, [](sim::Scene &s) { s.viewportLevel = 12; }, 9, {},
     "ItemsVis_VPort", {"EditObjects", "SelectItem {A}", "ItemVisibility 12"}, 0},
    {"vport_negative_level_in_decimal", "o:A", {}, [](sim::Scene &s) { s.viewportLevel = -3; }, 9, {},
     "ItemsVis_VPort", {"EditObjects", "SelectItem {A}", "ItemVisibility -3"}, 0},
    {"vport_minus_a_billion_written_whole", "o:A", {}, [](sim::Scene &s) { s.viewportLevel = -1000000000; }, 9, {},
     "ItemsVis_VPort", {"EditObjects", "SelectItem {A}", "ItemVisibility -1000000000"}, 0},
    {"vport_int_min_written_whole", "o:A o:B", {}, [](sim::Scene &s) { s.viewportLevel = INT_MIN; }, 9, {},
     "ItemsVis_VPort",
     {"EditObjects", "SelectItem {A}", "ItemVisibility -2147483648", "SelectItem {B}", "ItemVisibility -2147483648"},
     0},
    {"vport_int_min_already_there", "o:A o:B", {},
     [](sim::Scene &s) {
         // The smallest int, whose positive counterpart does not fit in an int. B already holds it
         // and must be skipped, so only A gets a command.
         s.viewportLevel = INT_MIN;
         setVis(s, "B", INT_MIN);
     },
     9, {}, "ItemsVis_VPort", {"EditObjects", "SelectItem {A}", "ItemVisibility -2147483648"}, 0},
};
// clang-format on

class ItemsTranscript : public ::testing::TestWithParam<Row> {};

// Runs one server on one scene and checks it in two ways: the exact commands and result from the
// row, then the general postcondition on the state the run left behind.
TEST_P(ItemsTranscript, SendsExactlyTheseCommands)
{
    const Row &row = GetParam();
    sim::Scene scene = vt::scene(row.items, row.selected);
    // Must come before the run and before the expected text is expanded, since a setup may change
    // item states, the viewport level or even an item's ID.
    if (row.setup)
        row.setup(scene);
    sim::HostProfile profile = hostWithout(row.major, row.withheld);

    // Declared outside the branches because the object that makes allocations fail must be gone
    // before the result is examined.
    sim::RunResult run;
    if (row.allocationFails) {
        // Exists only for this block, so the server's run is the one thing done under it; the
        // checks below allocate strings and vectors of their own.
        sim::heap::FailAllocations failing;
        run = vt::run(row.server, scene, profile);
    } else {
        run = vt::run(row.server, scene, profile);
    }
    // GTEST_SKIP leaves the test here, so such rows show up as skipped instead of failing on
    // expectations this program cannot bring about. Rows with normal allocation are not affected.
    if (row.allocationFails && !sim::heap::canFail())
        GTEST_SKIP() << "this program cannot make the module's allocations fail";
    EXPECT_EQ(run.result, row.result);
    // The comparison is exact, so a missing, extra or reordered command fails the row. EXPECT lets
    // the heap and outcome checks below still run and report.
    EXPECT_EQ(run.sent(), expandAll(scene, row.expected));
    if (row.allocationFails) {
        // The only block is the old hosts' copy of the selection: asked for once, refused, nothing left.
        const sim::heap::Counts heap = sim::heap::lastRun();
        // Major 7 and below make one request, which is refused. Major 8 makes none, which is how
        // its row completes the pass although allocations fail.
        EXPECT_EQ(heap.failed, row.major <= 7 ? 1u : 0u);
        EXPECT_EQ(heap.allocated, 0u);
        EXPECT_EQ(heap.freed, 0u);
    }
    // Only the rows whose copy failed end here: their items still need changing, so the
    // postcondition could not hold. The major 8 row expects commands and goes on to the full
    // check.
    if (row.allocationFails && row.expected.empty()) {
        EXPECT_TRUE(run.changes().empty());  // short of what the server promises, but nothing half-done
        return;
    }
    // Also applies to rows that end with 1 or 2. The profile is passed along because the right
    // outcome depends on the host's version and on the services it withholds.
    std::vector<std::string> failures = sim::checkPostcondition(row.server, profile, run);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// Makes one test per row and uses the row's name in place of a running number, so a failure names
// its case.
INSTANTIATE_TEST_SUITE_P(Rows, ItemsTranscript, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &p) { return std::string(p.param.name); });

}  // namespace

namespace {

// The host calls, lookups first, in the order other hosts rely on.
struct CallRow {
    // Used as the test name suffix, with the same limits on uniqueness and characters as
    // Row::name.
    const char *name;
    const char *items;
    Lines selected;
    void (*setup)(sim::Scene &);
    // There is no set of withheld services or expected result in this table: each row runs on the
    // plain host of this version and is judged by its calls alone.
    unsigned major;
    const char *server;
    // Holds lookups and queries as well as evaluated commands, so it also pins down what is read,
    // and when, between two commands.
    Lines calls;  // "{A}" is A's ID text
};

// clang-format off
const CallRow kCallRows[] = {
    {"active_lookups_then_product_then_queries", "o:A o:B", {"A", "B"}, [](sim::Scene &s) { setActive(s, "B", 1); },
     9, "Items_Active",
     {"lookup(\"LW Item Info 3\")", "lookup(\"LW Interface Info 3\")", "lookup(\"Product Info\")",
      "itemInfo.flags({A})", "evaluate(\"SelectItem {A}\")", "evaluate(\"ItemActive 1\")", "itemInfo.flags({B})",
      "evaluate(\"SelectItem {B}\")", "evaluate(\"AddToSelection {A}\")"}},
    {"active_empty_selection_reads_no_product_word", "o:A", {}, nullptr, 7, "Items_Active",
     {"lookup(\"LW Item Info 3\")", "lookup(\"LW Interface Info 3\")"}},
    {"unlock_form_queries_each_item", "o:A o:B", {"A", "B"}, [](sim::Scene &s) { setLock(s, "A", 8); }, 9,
     "Items_Unlock",
     {"lookup(\"LW Interface Info 3\")", "lookup(\"Product Info\")", "iface.itemFlags({A})",
      "evaluate(\"ItemUnlock {A}\")", "iface.itemFlags({B})"}},
    {"lock_selecting_form", "o:A", {"A"}, nullptr, 8, "Items_Lock",
     {"lookup(\"LW Interface Info 3\")", "lookup(\"Product Info\")", "iface.itemFlags({A})",
      "evaluate(\"SelectItem {A}\")", "evaluate(\"ItemLock 1\")"}},
    {"vis_needs_no_product_word", "l:L o:O", {"L", "O"}, [](sim::Scene &s) { setVis(s, "L", 1); }, 9,
     "ItemsVis_Solid",
     {"lookup(\"LW Item Info 3\")", "lookup(\"LW Interface Info 3\")", "iface.itemVis({L})", "iface.itemVis({O})",
      "evaluate(\"SelectItem {O}\")", "evaluate(\"ItemVisibility 1\")", "evaluate(\"SelectItem {O}\")",
      "evaluate(\"AddToSelection {L}\")"}},
    {"vport_too_old_looks_up_nothing", "o:A", {}, nullptr, 8, "ItemsVis_VPort", {"lookup(\"Product Info\")"}},
    {"vport_full_walk", "o:A l:L o:B o:C", {},
     [](sim::Scene &s) {
         // Each object leaves the walk at a different point. A is changed; B has no backslash, so
         // its visibility is not even read; C is read, found at 2 and left alone. L does not
         // appear, as the walk covers objects only.
         s.viewportLevel = 2;
         vt::item(s, "B").fileName = "B.obj";
         setVis(s, "C", 2);
     },
     9, "ItemsVis_VPort",
     {"lookup(\"Product Info\")", "lookup(\"LW Viewport Info 2\")", "lookup(\"LW Object Info 4\")",
      "lookup(\"LW Item Info 3\")", "lookup(\"LW Interface Info 3\")", "evaluate(\"EditObjects\")",
      "itemInfo.first(0, null)", "viewportInfo.displayLevel(0)", "objectInfo.filename({A})", "iface.itemVis({A})",
      "evaluate(\"SelectItem {A}\")", "evaluate(\"ItemVisibility 2\")", "itemInfo.next({A})",
      "objectInfo.filename({B})", "itemInfo.next({B})", "objectInfo.filename({C})", "iface.itemVis({C})",
      "itemInfo.next({C})"}},
    {"vport_no_objects_reads_no_level", "l:L", {}, nullptr, 9, "ItemsVis_VPort",
     {"lookup(\"Product Info\")", "lookup(\"LW Viewport Info 2\")", "lookup(\"LW Object Info 4\")",
      "lookup(\"LW Item Info 3\")", "lookup(\"LW Interface Info 3\")", "evaluate(\"EditObjects\")",
      "itemInfo.first(0, null)"}},
};
// clang-format on

class ItemsCalls : public ::testing::TestWithParam<CallRow> {};

// Complements the transcript test above: a server could send the right commands and still fail
// here by looking up a service too early or asking for an item's state twice.
TEST_P(ItemsCalls, CallsTheHostInThisOrder)
{
    const CallRow &row = GetParam();
    sim::Scene scene = vt::scene(row.items, row.selected);
    if (row.setup)
        row.setup(scene);
    sim::RunResult run = vt::run(row.server, scene, vt::host(row.major, 1600));
    // Compares the full call record, so adding a harmless-looking query to a server means updating
    // its row here.
    EXPECT_EQ(run.calls, expandAll(scene, row.calls));
}

INSTANTIATE_TEST_SUITE_P(Rows, ItemsCalls, ::testing::ValuesIn(kCallRows),
                         [](const ::testing::TestParamInfo<CallRow> &p) { return std::string(p.param.name); });

// A host whose selected-items list follows the module's own "SelectItem"
// commands: only the private copy on major 7 keeps the pass right; on
// major 8 the walk reads the rewritten list, stops after the first item and
// leaves the user with a different selection.
TEST(ItemsLiveList, OnlyTheMajor7CopyKeepsSetActiveRight)
{
    // No item is active at first, so a correct pass has to change all three. The same scene serves
    // the three runs below, and outcomes are read from each run's own result.
    sim::Scene scene = vt::scene("o:A o:B o:C", {"A", "B", "C"});
    // The full pass: three pairs of select and activate, then C selected and B and A added, which
    // restores the order A, B, C.
    Lines all = {vt::select(scene, "A"), "ItemActive 1",         vt::select(scene, "B"),
                 "ItemActive 1",         vt::select(scene, "C"), "ItemActive 1",
                 vt::select(scene, "C"), vt::add(scene, "B"),    vt::add(scene, "A")};

    sim::HostProfile old = vt::host(7, 1600);
    // Makes the host's list change under the module: after "SelectItem" for A the list holds A
    // alone. The major 7 pass must still reach B and C from its copy.
    old.liveSelection = true;
    sim::RunResult copy = vt::run("Items_Active", scene, old);
    EXPECT_EQ(copy.sent(), all);
    EXPECT_TRUE(sim::checkPostcondition("Items_Active", old, copy).empty());

    sim::HostProfile newer = vt::host(8, 1600);
    newer.liveSelection = true;
    sim::RunResult live = vt::run("Items_Active", scene, newer);
    // Once A is selected the live list has one entry, so the walk finds no second item. What
    // remains is the same pair of commands as for a single selected item, with nothing sent to
    // restore the selection.
    EXPECT_EQ(live.sent(), (Lines{vt::select(scene, "A"), "ItemActive 1"}));
    EXPECT_FALSE(vt::item(live.after, "B").active());
    // The selection was A, B, C before the run and is only A after it.
    EXPECT_FALSE(live.selectionRestored());
    std::vector<std::string> failures = sim::checkPostcondition("Items_Active", newer, live);
    EXPECT_EQ(failures.size(), 3u) << ::testing::PrintToString(failures);  // B, C and the selection

    // On a host that keeps its list, major 8 is as right as the copy.
    sim::RunResult kept = vt::run("Items_Active", scene, vt::host(8, 1600));
    // The host version is the same as in the failing run; only liveSelection differs, so the live
    // list alone accounts for the lost items.
    EXPECT_EQ(kept.sent(), all);
}

}  // namespace
