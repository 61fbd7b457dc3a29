// The controller family on the bench: HPB_CtlType with its nine-channel and
// rotation-only dialogs, from dialog scripts and their transcripts, the
// labels and layout the user sees on each build, the key handler, the
// failure paths and the family's postcondition over random scenes.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <random>

#include "support.h"

namespace {

using Lines = std::vector<std::string>;

const char *const kServer = "HPB_CtlType";

// The no-change label: Shift-JIS up to build 1539, UTF-8 after.
const std::string kSjis = "\x20\x96\xB3\x95\xCF\x8D\x58";
const std::string kUtf8 = "\x20\xE7\x84\xA1\xE5\xA4\x89\xE6\x9B\xB4";
const std::string kDashes = " ------";

std::vector<const sim::ControlRecord *> choicesOf(const sim::DialogRecord &d)
{
    std::vector<const sim::ControlRecord *> out;
    for (const auto &c : d.controls)
        if (c.type == "ChoiceControl")
            out.push_back(&c);
    return out;
}

// Where the dialogs centre themselves: x 800, y 415 without a desktop to ask.
std::pair<int, int> centre()
{
    const sim::DesktopCentre c = sim::desktopCentre();
    return {c.x, c.y};
}

// ---------------------------------------------------------------------------
// Dialog scripts per build band and the commands they yield. The channel
// mask and the digits show in which commands are sent and with what digit.
//
// Nine-channel dialog, choices in creation order: @0 position X, @1 scale X,
// @2 position Y, @3 scale Y, @4 position Z, @5 scale Z, @6 position "ALL",
// @7 scale "ALL", @8 heading, @9 pitch, @10 bank, @11 rotation "ALL".
// Rotation-only dialog: @0 heading, @1 pitch, @2 bank, @3 "ALL".

struct ScriptCase {
    const char *title;
    unsigned build;
    const char *script;
    Lines expected;
    Lines selected = {"A", "L", "C"};
};

// clang-format off
const ScriptCase kScriptCases[] = {
    // Builds from 1540: nine channels, every key.
    {"X key, H IK, SZ SameAs", 1540, "pick @0 1; pick @8 4; pick @5 3; confirm",
     {"XController 0", "HController 3", "SZController 6"}},
    {"position and scale lists map to 0, 3, 6: mask 0x081", 1540, "pick @0 2; pick @3 3; confirm",
     {"XController 3", "SYController 6"}},
    {"every position and scale entry", 1540, "pick @0 1; pick @2 2; pick @4 3; pick @1 3; pick @3 2; pick @5 1; confirm",
     {"XController 0", "YController 3", "ZController 6", "SXController 6", "SYController 3", "SZController 0"}},
    {"heading and pitch: every controller", 1540, "pick @8 2; pick @9 3; confirm", {"HController 1", "PController 2"}},
    {"heading toPole, pitch SameAs", 1540, "pick @8 6; pick @9 7; confirm", {"HController 5", "PController 6"}},
    {"heading key and a bank dash: mask 0x008", 1540, "pick @8 1; pick @10 2; confirm", {"HController 0"}},
    {"bank alone at a dash: nothing", 1540, "pick @10 3; confirm", {}},
    {"bank IK", 1540, "pick @10 4; confirm", {"BController 3"}},
    {"bank SameAs", 1540, "pick @10 7; confirm", {"BController 6"}},
    {"confirm with no change: nothing", 1540, "confirm", {}},
    {"cancel after picks: nothing", 1540, "pick @0 1; pick @8 4; cancel", {}},
    {"a script that runs out cancels", 1540, "pick @0 1", {}},
    {"back to no change: nothing", 1540, "pick @0 1; pick @0 0; confirm", {}},
    {"rotation ALL atTarg leaves bank", 1540, "pick @10 4; pick @11 2; confirm",
     {"HController 1", "PController 1", "BController 3"}},
    {"rotation ALL Veloc leaves bank at no change", 1540, "pick @11 3; confirm", {"HController 2", "PController 2"}},
    {"rotation ALL IK sets all three", 1540, "pick @11 4; confirm", {"HController 3", "PController 3", "BController 3"}},
    {"rotation ALL toPole", 1540, "pick @11 6; confirm", {"HController 5", "PController 5", "BController 5"}},
    {"ALL dashes set the group back to no change", 1540, "pick @11 5; pick @6 3; pick @11 0; pick @6 0; confirm", {}},
    {"position ALL SameAs, scale ALL key", 1540, "pick @6 3; pick @7 1; confirm",
     {"XController 6", "YController 6", "ZController 6", "SXController 0", "SYController 0", "SZController 0"}},
    {"a channel changed after its ALL row", 1540, "pick @6 2; pick @2 0; confirm", {"XController 3", "ZController 3"}},
    {"keys quote, 8, r, then Enter confirms", 1540, "key quote; key 8; key r; key enter",
     {"XController 0", "YController 0", "ZController 0", "HController 6", "PController 6", "BController 6",
      "SXController 6", "SYController 6", "SZController 6"}},
    {"keys #, e, 6", 1540, "key #; key e; key 6; confirm",
     {"XController 3", "YController 3", "ZController 3", "HController 4", "PController 4", "BController 4",
      "SXController 3", "SYController 3", "SZController 3"}},
    {"key 4 picks Veloc and leaves bank", 1540, "pick @10 7; key 4; confirm",
     {"HController 2", "PController 2", "BController 6"}},
    {"key w", 1540, "key w; confirm", {"SXController 0", "SYController 0", "SZController 0"}},
    {"key ! and q set position and scale back", 1540, "pick @0 1; pick @5 2; key !; key q; key d", {}},
    {"key 1 sets rotation back", 1540, "pick @8 2; pick @10 5; key 1; confirm", {}},
    {"keys after Enter are not played", 1540, "key 2; key enter; key 5", {"HController 0", "PController 0", "BController 0"}},

    // Builds 1447 to 1539: the same dialog and keys, the Shift-JIS label.
    {"1539: keys $ and 7", 1539, "key $; key 7; confirm",
     {"XController 6", "YController 6", "ZController 6", "HController 5", "PController 5", "BController 5"}},
    {"1447: key q after picks", 1447, "pick @1 1; pick @3 1; pick @5 1; key q; key d", {}},

    // Builds 1292 to 1446: nine channels; only Enter, d and 1 to 6 act.
    {"1446: position, scale and 7, 8 keys do nothing", 1446,
     "key !; key quote; key #; key $; key 7; key 8; key q; key w; key e; key r; confirm", {}},
    {"1400: key 5", 1400, "key !; key 7; key q; key 5; key d", {"HController 3", "PController 3", "BController 3"}},
    {"1292: key 6 and a pick", 1292, "key 6; pick @4 1; confirm",
     {"ZController 0", "HController 4", "PController 4", "BController 4"}},

    // Builds 998 to 1291: heading, pitch and bank, once for the whole selection.
    {"1291: H KeyFrame, P IK: mask 0x018", 1291, "pick @0 1; pick @1 4; confirm", {"HController 0", "PController 3"}},
    {"1291: Velocity and A toPath", 1291, "pick @0 3; pick @1 5; confirm", {"HController 2", "PController 4"}},
    {"1291: bank A toPath", 1291, "pick @2 5; confirm", {"BController 4"}},
    {"1291: bank alone at a dash", 1291, "pick @2 2; confirm", {}},
    {"1291: key 6", 1291, "key 6; confirm", {"HController 4", "PController 4", "BController 4"}},
    {"1291: keys q, 7, $ do nothing", 1291, "key q; key 7; key $; key e; confirm", {}},
    {"1291: ALL atTarget leaves bank", 1291, "pick @2 4; pick @3 2; confirm",
     {"HController 1", "PController 1", "BController 3"}},
    {"998: key 6, then Enter", 998, "key 6; key enter", {"HController 4", "PController 4", "BController 4"}},
    {"998: cancel", 998, "pick @0 1; cancel", {}},

    // Builds 599 to 997: five entries, "A toPath" at index 3, no key 6.
    {"997: A toPath is controller 2", 997, "pick @0 3; confirm", {"HController 2"}},
    {"997: key 6 does nothing", 997, "key 6; confirm", {}},
    {"997: ALL A toPath leaves bank", 997, "pick @2 4; pick @3 3; confirm",
     {"HController 2", "PController 2", "BController 3"}},
    {"997: key 5 then d", 997, "key 5; key d", {"HController 3", "PController 3", "BController 3"}},
    {"599: once for the whole selection", 599, "pick @0 1; pick @2 4; confirm", {"HController 0", "BController 3"}},

    // Builds up to 598: item by item, then the others added back.
    {"598: mask 40 on three items", 598, "pick @0 1; pick @2 4; confirm",
     {"sel:A", "HController 0", "BController 3", "sel:L", "HController 0", "BController 3", "sel:C", "HController 0",
      "BController 3", "add:L", "add:A"}},
    {"598: mask 16 on three items", 598, "pick @1 2; confirm",
     {"sel:A", "PController 1", "sel:L", "PController 1", "sel:C", "PController 1", "add:L", "add:A"}},
    {"598: key 5 on two items", 598, "key 5; confirm",
     {"sel:C", "HController 3", "PController 3", "BController 3", "sel:A", "HController 3", "PController 3",
      "BController 3", "add:C"},
     {"C", "A"}},
    {"598: one item, no restore", 598, "pick @0 2; pick @1 3; confirm", {"sel:A", "HController 1", "PController 2"}, {"A"}},
    {"598: bank dash alone", 598, "pick @2 3; confirm", {}},
    {"598: cancel", 598, "pick @0 2; cancel", {}},
    // Build 0, as a host without a product word reads: the keys of every build still act.
    {"0: key 5", 0, "key 5; confirm", {"sel:A", "HController 3", "PController 3", "BController 3", "sel:L",
                                       "HController 3", "PController 3", "BController 3", "sel:C", "HController 3",
                                       "PController 3", "BController 3", "add:L", "add:A"}},
    {"0: key 3 leaves bank", 0, "key 3; confirm", {"sel:A", "HController 1", "PController 1"}, {"A"}},
    {"1: the oldest host", 1, "pick @0 4; confirm", {"sel:A", "HController 3", "sel:L", "HController 3", "sel:C",
                                                    "HController 3", "add:L", "add:A"}},
};
// clang-format on

TEST(ControllerDialogScripts, SendTheseCommands)
{
    for (const auto &c : kScriptCases) {
        SCOPED_TRACE(std::string(c.title) + " (build " + std::to_string(c.build) + ": " + c.script + ")");
        const sim::Scene s = vt::scene("o:A l:L c:C", c.selected);
        const sim::HostProfile profile = vt::host(9, c.build);
        const sim::RunResult r = vt::run(kServer, s, profile, c.script);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.scriptError.empty()) << r.scriptError;
        EXPECT_EQ(r.sent(), vt::expand(s, c.expected));
        ASSERT_EQ(r.dialogs.size(), 1u);
        EXPECT_TRUE(r.dialogs[0].destroyed);
        for (const auto &command : r.transcript)
            EXPECT_TRUE(command.accepted) << command.text;
        vt::expectPostcondition(kServer, profile, r);
    }
}

// The dialog and the sending form follow the build alone; every band's edge.
TEST(ControllerDialogScripts, BuildChoosesDialogAndForm)
{
    const sim::Scene s = vt::scene("o:A o:B", {"A", "B"});
    for (unsigned build : {0u, 598u, 599u, 997u, 998u, 1291u, 1292u, 1446u, 1447u, 1539u, 1540u, 4095u}) {
        for (unsigned major : {5u, 9u}) {
            SCOPED_TRACE("build " + std::to_string(build) + " major " + std::to_string(major));
            const sim::HostProfile profile = vt::host(major, build);
            const sim::RunResult r = vt::run(kServer, s, profile, "pick @0 1; confirm");
            ASSERT_EQ(r.dialogs.size(), 1u);
            const size_t controls = r.dialogs[0].controls.size();
            if (build > 1291) {
                EXPECT_EQ(controls, 24u);
                EXPECT_EQ(r.sent(), (Lines{"XController 0"}));
            } else if (build > 598) {
                EXPECT_EQ(controls, 8u);
                EXPECT_EQ(r.sent(), (Lines{"HController 0"}));
            } else {
                EXPECT_EQ(controls, 8u);
                EXPECT_EQ(r.sent(), vt::expand(s, {"sel:A", "HController 0", "sel:B", "HController 0", "add:A"}));
            }
            vt::expectPostcondition(kServer, profile, r);
        }
    }
}

// ---------------------------------------------------------------------------
// The labels each choice shows, byte for byte, per build band.

using Labels = std::vector<std::string>;

std::vector<Labels> expectedLists(unsigned build)
{
    if (build > 1291) {
        const std::string none = build > 1539 ? kUtf8 : kSjis;
        const Labels pos = {none, "  Key", "    IK", "SameAs"};
        const Labels hp = {none, "  Key", "atTarg", " Veloc", "    IK", " toPath", " toPole", "SameAs"};
        const Labels bank = {none, "  Key", kDashes, kDashes, "    IK", " toPath", " toPole", "SameAs"};
        const Labels allPos = {kDashes, "  Key", "    IK", "SameAs"};
        const Labels allRot = {kDashes, "  Key", "atTarg", " Veloc", "    IK", " toPath", " toPole", "SameAs"};
        return {pos, pos, pos, pos, pos, pos, allPos, allPos, hp, hp, bank, allRot};
    }
    Labels hp = {kSjis, "KeyFrame", "atTarget", "Velocity", "     IK", "A toPath"};
    Labels bank = {kSjis, "KeyFrame", kDashes, kDashes, "     IK", "A toPath"};
    if (build <= 997) {
        hp = {kSjis, "KeyFrame", "atTarget", "A toPath", "     IK"};
        bank = {kSjis, "KeyFrame", kDashes, kDashes, "     IK"};
    }
    Labels all = hp;
    all[0] = kDashes;
    return {hp, hp, bank, all};
}

TEST(ControllerLabels, ChoiceListsPerBuild)
{
    const sim::Scene s = vt::scene("o:A", {"A"});
    for (unsigned build : {0u, 598u, 599u, 997u, 998u, 1291u, 1292u, 1446u, 1447u, 1539u, 1540u, 4095u}) {
        SCOPED_TRACE("build " + std::to_string(build));
        const sim::RunResult r = vt::run(kServer, s, vt::host(9, build), "cancel");
        ASSERT_EQ(r.dialogs.size(), 1u);
        const auto choices = choicesOf(r.dialogs[0]);
        const auto expected = expectedLists(build);
        ASSERT_EQ(choices.size(), expected.size());
        for (size_t k = 0; k < choices.size(); ++k)
            EXPECT_EQ(choices[k]->items, expected[k]) << "choice " << k;
    }
}

// ---------------------------------------------------------------------------
// Layout: every control's type, label and place, and every toolkit call in order.

struct ControlLayout {
    const char *type;
    std::optional<std::string> label;
    int x, y;
};

// clang-format off
const std::vector<ControlLayout> kLayout9 = {
    {"ChoiceControl", {}, 28, -2},   {"ChoiceControl", {}, 28, 162}, {"ChoiceControl", {}, 28, 17},
    {"ChoiceControl", {}, 28, 181},  {"ChoiceControl", {}, 28, 36},  {"ChoiceControl", {}, 28, 200},
    {"ChoiceControl", {}, 28, 57},   {"ChoiceControl", {}, 28, 221}, {"ChoiceControl", {}, 28, 80},
    {"ChoiceControl", {}, 28, 99},   {"ChoiceControl", {}, 28, 118}, {"ChoiceControl", {}, 28, 139},
    {"TextControl", "X", 8, -2},     {"TextControl", "Y", 8, 17},    {"TextControl", "Z", 8, 36},
    {"TextControl", "H", 8, 80},     {"TextControl", "P", 8, 99},    {"TextControl", "B", 8, 118},
    {"TextControl", "X", 8, 162},    {"TextControl", "Y", 8, 181},   {"TextControl", "Z", 8, 200},
    {"TextControl", "ALL", 0, 57},   {"TextControl", "ALL", 0, 139}, {"TextControl", "ALL", 0, 221},
};
// clang-format on

const std::vector<ControlLayout> kLayout3 = {
    {"ChoiceControl", {}, 28, -2}, {"ChoiceControl", {}, 28, 17}, {"ChoiceControl", {}, 28, 36},
    {"ChoiceControl", {}, 28, 58}, {"TextControl", "H", 8, -2},   {"TextControl", "P", 8, 17},
    {"TextControl", "B", 8, 36},   {"TextControl", "ALL", 0, 58},
};

// The toolkit calls of a dialog built from `layout` whose "ALL" choices are
// `allChoices` and that reads `reads` (choice indexes) after a confirmation.
Lines expectedCalls(const std::vector<ControlLayout> &layout, const std::vector<int> &allChoices, int height,
                    const std::vector<int> &reads)
{
    const auto [x, y] = centre();
    auto ctl = [](size_t k) { return "control[" + std::to_string(k) + "]"; };
    Lines calls = {"create(\"HPB Controler\")"};
    for (const auto &c : layout)
        calls.push_back(std::string("addControl(") + c.type + ", " + (c.label ? "\"" + *c.label + "\"" : "null") + ")");
    for (size_t k = 0; k < layout.size(); ++k)
        calls.push_back(ctl(k) + ".set(0, " + std::to_string(layout[k].x) + ")");
    for (size_t k = 0; k < layout.size(); ++k)
        calls.push_back(ctl(k) + ".set(1, " + std::to_string(layout[k].y) + ")");
    for (size_t k = 0; k < layout.size(); ++k)
        if (std::string(layout[k].type) == "ChoiceControl")
            calls.push_back(ctl(k) + ".set(4, 0)");
    for (int k : allChoices) {
        calls.push_back(ctl(static_cast<size_t>(k)) + ".set(16, pointer)");
        calls.push_back(ctl(static_cast<size_t>(k)) + ".set(14, callback)");
    }
    for (const std::string &line :
         {std::string("set(12, record)"), std::string("set(13, callback)"), std::string("set(9, callback)"),
          "set(3, " + std::to_string(height) + ")", "set(1, " + std::to_string(y) + ")", std::string("open(3)"),
          "set(0, " + std::to_string(x) + ")"})
        calls.push_back(line);
    for (int k : reads)
        calls.push_back(ctl(static_cast<size_t>(k)) + ".get(4)");
    calls.push_back("destroy()");
    return calls;
}

struct LayoutCase {
    unsigned build;
    const std::vector<ControlLayout> *layout;
    std::vector<int> allChoices;
    int height;
    std::vector<int> reads;  // channel rows 0 to 8 (or 3 to 5), as choice indexes
};

TEST(ControllerLayout, ControlsAndCallsInOrder)
{
    const LayoutCase cases[] = {
        {1540, &kLayout9, {6, 7, 11}, 240, {0, 2, 4, 8, 9, 10, 1, 3, 5}},
        {1292, &kLayout9, {6, 7, 11}, 240, {0, 2, 4, 8, 9, 10, 1, 3, 5}},
        {1291, &kLayout3, {3}, 120, {0, 1, 2}},
        {598, &kLayout3, {3}, 120, {0, 1, 2}},
    };
    const sim::Scene s = vt::scene("o:A", {"A"});
    const auto [x, y] = centre();
    for (const auto &c : cases) {
        SCOPED_TRACE("build " + std::to_string(c.build));
        const sim::RunResult r = vt::run(kServer, s, vt::host(9, c.build), "confirm");
        ASSERT_EQ(r.dialogs.size(), 1u);
        const sim::DialogRecord &d = r.dialogs[0];
        EXPECT_EQ(d.title, "HPB Controler");
        ASSERT_EQ(d.controls.size(), c.layout->size());
        for (size_t k = 0; k < d.controls.size(); ++k) {
            SCOPED_TRACE("control " + std::to_string(k));
            const sim::ControlRecord &got = d.controls[k];
            const ControlLayout &want = (*c.layout)[k];
            EXPECT_EQ(got.type, want.type);
            EXPECT_EQ(got.typeCode, got.type == "ChoiceControl" ? 9 : 12);
            EXPECT_EQ(got.vertical, 0);
            EXPECT_EQ(got.label, want.label);
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(d.atOpen[k].value, 0);
        }
        EXPECT_EQ(d.x, x);
        EXPECT_EQ(d.y, y);
        EXPECT_EQ(d.height, c.height);
        EXPECT_FALSE(d.width.has_value());
        EXPECT_TRUE(d.userDataIsRecord);
        EXPECT_TRUE(d.hasKeyCallback);
        EXPECT_TRUE(d.hasDrawCallback);
        EXPECT_EQ(d.openFlags, 3);
        EXPECT_EQ(d.calls, expectedCalls(*c.layout, c.allChoices, c.height, c.reads));
    }
}

// A cancelled dialog reads no control.
TEST(ControllerLayout, CancelReadsNothing)
{
    const sim::RunResult r = vt::run(kServer, vt::scene("o:A", {"A"}), vt::host(9, 1540), "pick @0 1; cancel");
    ASSERT_EQ(r.dialogs.size(), 1u);
    const Lines &calls = r.dialogs[0].calls;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "set(0, " + std::to_string(centre().first) + ")");
    EXPECT_EQ(calls.back(), "destroy()");
}

// ---------------------------------------------------------------------------
// The key handler: which keys it takes on each build (the callback's result).

TEST(ControllerKeys, HandledKeysPerBuild)
{
    // Keys the handler takes on every build, whether or not it acts on them,
    // then keys it never takes (code 305 is "1" plus 256: the code is 16 bits).
    const Lines taken = {"!", "quote", "#", "$", "1", "2", "3", "4", "5", "6", "7", "8", "q", "w", "e", "r"};
    const Lines ignored = {"x", "D", "Q", "R", "0", "9", "a", "esc", "space", "#305", "#356", "#0"};
    std::string script;
    for (const auto &k : taken)
        script += "key " + k + "; ";
    for (const auto &k : ignored)
        script += "key " + k + "; ";
    script += "cancel";
    const sim::Scene s = vt::scene("o:A", {"A"});
    for (unsigned build : {598u, 997u, 998u, 1291u, 1292u, 1446u, 1447u, 1540u}) {
        SCOPED_TRACE("build " + std::to_string(build));
        const sim::RunResult r = vt::run(kServer, s, vt::host(9, build), script);
        ASSERT_EQ(r.dialogs.size(), 1u);
        const auto &keys = r.dialogs[0].keys;
        ASSERT_EQ(keys.size(), taken.size() + ignored.size());
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(keys[i].second, i < taken.size() ? 1 : 0) << keys[i].first;
        EXPECT_TRUE(r.sent().empty());
    }
}

// Enter and "d" close the panel, which confirms it; nothing after them plays.
TEST(ControllerKeys, EnterAndDClose)
{
    const sim::Scene s = vt::scene("o:A", {"A"});
    for (const char *key : {"enter", "d", "#13", "#100"}) {
        for (unsigned build : {598u, 1291u, 1540u}) {
            SCOPED_TRACE(std::string(key) + " at build " + std::to_string(build));
            const sim::RunResult r =
                vt::run(kServer, s, vt::host(9, build), std::string("key ") + key + "; key 5; cancel");
            ASSERT_EQ(r.dialogs.size(), 1u);
            const sim::DialogRecord &d = r.dialogs[0];
            ASSERT_EQ(d.keys.size(), 1u);
            EXPECT_EQ(d.keys[0].second, 1);
            EXPECT_TRUE(d.closedByCallback);
            EXPECT_EQ(d.openResult, 1);
            EXPECT_TRUE(r.sent().empty());
        }
    }
}

// What a key does to the choices, seen in the values each one ends with.
TEST(ControllerKeys, KeysSetTheAllRows)
{
    struct KeyCase {
        unsigned build;
        const char *script;
        std::vector<int> values;  // every choice, in creation order
    };
    const KeyCase cases[] = {
        // position X, scale X, Y, Y, Z, Z, position ALL, scale ALL, H, P, B, rotation ALL
        {1540, "key #", {2, 0, 2, 0, 2, 0, 2, 0, 0, 0, 0, 0}},
        {1540, "key e", {0, 2, 0, 2, 0, 2, 0, 2, 0, 0, 0, 0}},
        {1540, "key 3", {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 2}},
        {1540, "key 7; key 4", {0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 6, 3}},
        {1447, "key 8; key r; key quote; key !", {0, 3, 0, 3, 0, 3, 0, 3, 7, 7, 7, 7}},
        {1446, "key 8; key r; key quote; key 6", {0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5}},
        {1292, "pick @10 6; key 2", {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
        // heading, pitch, bank, ALL
        {1291, "key 6; key q", {5, 5, 5, 5}},
        {998, "key 5; key 3", {2, 2, 4, 2}},
        {997, "key 5; key 6", {4, 4, 4, 4}},
        {997, "pick @2 1; key 4", {3, 3, 1, 3}},
        {598, "key 2; key 8; key $", {1, 1, 1, 1}},
    };
    const sim::Scene s = vt::scene("o:A", {"A"});
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.script) + " at build " + std::to_string(c.build));
        const sim::RunResult r = vt::run(kServer, s, vt::host(9, c.build), std::string(c.script) + "; cancel");
        ASSERT_EQ(r.dialogs.size(), 1u);
        std::vector<int> values;
        for (const auto *choice : choicesOf(r.dialogs[0]))
            values.push_back(choice->value);
        EXPECT_EQ(values, c.values);
    }
}

// ---------------------------------------------------------------------------
// The patched lists live as long as the module: a second dialog in the same
// load still shows them, a fresh load starts from the built-in lists.

std::vector<Labels> listsAfter(const vt::Load &load, unsigned build)
{
    const sim::RunResult r = load.run(kServer, vt::scene("o:A", {"A"}), vt::host(9, build), "cancel");
    std::vector<Labels> lists;
    if (r.dialogs.size() == 1)
        for (const auto *choice : choicesOf(r.dialogs[0]))
            lists.push_back(choice->items);
    return lists;
}

TEST(ControllerLists, PatchPersistsWithinOneLoad)
{
    {
        const vt::Load load;
        ASSERT_TRUE(load.ok());

        EXPECT_EQ(listsAfter(load, 1539), expectedLists(1539));  // Shift-JIS before any patch
        EXPECT_EQ(listsAfter(load, 1540), expectedLists(1540));
        // The UTF-8 label stays for a later dialog, whatever that host's build.
        EXPECT_EQ(listsAfter(load, 1539), expectedLists(1540));

        EXPECT_EQ(listsAfter(load, 1291), expectedLists(1291));
        EXPECT_EQ(listsAfter(load, 997), expectedLists(997));
        EXPECT_EQ(listsAfter(load, 997), expectedLists(997));  // patching again changes nothing
        // The rotation-only lists keep the Shift-JIS label after the nine-channel patch.
        const auto later = listsAfter(load, 1291);
        EXPECT_EQ(later, expectedLists(997));
        ASSERT_FALSE(later.empty());
        EXPECT_EQ(later[0][0], kSjis);
    }

    // Once the module is unloaded, a fresh load starts from the built-in lists.
    const sim::RunResult fresh = vt::run(kServer, vt::scene("o:A", {"A"}), vt::host(9, 1539), "cancel");
    ASSERT_EQ(fresh.dialogs.size(), 1u);
    EXPECT_EQ(choicesOf(fresh.dialogs[0])[0]->items, expectedLists(1539)[0]);
}

// ---------------------------------------------------------------------------
// Failure paths: nothing is sent and the server still returns 0, or 2 when
// "LW Interface Info 3" is missing.

bool looked(const sim::RunResult &r, const std::string &service)
{
    for (const auto &call : r.calls)
        if (call == "lookup(\"" + service + "\")")
            return true;
    return false;
}

TEST(ControllerFailures, MissingServicesAndEmptySelection)
{
    const sim::Scene three = vt::scene("o:A l:L c:C", {"A", "L", "C"});
    const sim::Scene none = vt::scene("o:A l:L", {});
    for (unsigned build : {598u, 1291u, 1540u}) {
        SCOPED_TRACE("build " + std::to_string(build));
        sim::HostProfile noInterface = vt::host(9, build);
        noInterface.withheld = {"LW Interface Info 3"};
        for (const sim::Scene *s : {&three, &none}) {
            const sim::RunResult r = vt::run(kServer, *s, noInterface, "pick @0 1; confirm");
            EXPECT_EQ(r.result, 2);
            EXPECT_TRUE(r.dialogs.empty());
            EXPECT_FALSE(looked(r, "LWPanelServices"));
            EXPECT_TRUE(r.sent().empty());
            vt::expectPostcondition(kServer, noInterface, r);
        }

        const sim::HostProfile plain = vt::host(9, build);
        const sim::RunResult empty = vt::run(kServer, none, plain, "pick @0 1; confirm");
        EXPECT_EQ(empty.result, 0);
        EXPECT_TRUE(empty.dialogs.empty());
        EXPECT_FALSE(looked(empty, "LWPanelServices"));
        EXPECT_TRUE(empty.sent().empty());
        vt::expectPostcondition(kServer, plain, empty);

        sim::HostProfile noPanels = vt::host(9, build);
        noPanels.withheld = {"LWPanelServices"};
        const sim::RunResult r1 = vt::run(kServer, three, noPanels, "pick @0 1; confirm");
        EXPECT_EQ(r1.result, 0);
        EXPECT_TRUE(looked(r1, "LWPanelServices"));
        EXPECT_TRUE(r1.dialogs.empty());
        EXPECT_TRUE(r1.sent().empty());
        vt::expectPostcondition(kServer, noPanels, r1);

        sim::HostProfile noPanel = vt::host(9, build);
        noPanel.panelCreateFails = true;
        const sim::RunResult r2 = vt::run(kServer, three, noPanel, "pick @0 1; confirm");
        EXPECT_EQ(r2.result, 0);
        EXPECT_TRUE(r2.dialogs.empty());
        EXPECT_TRUE(r2.sent().empty());
        vt::expectPostcondition(kServer, noPanel, r2);
    }
}

// A control the toolkit cannot make: the panel is destroyed at once, never
// opened, and nothing is sent.
TEST(ControllerFailures, FailedAddControlDestroysThePanel)
{
    struct FailCase {
        unsigned build;
        int at;
    };
    const FailCase cases[] = {{1540, 0}, {1540, 7}, {1540, 11}, {1540, 12}, {1540, 23},
                              {1291, 0}, {1291, 3}, {1291, 4},  {598, 7}};
    const sim::Scene s = vt::scene("o:A l:L", {"A", "L"});
    for (const auto &c : cases) {
        SCOPED_TRACE("build " + std::to_string(c.build) + ", addControl " + std::to_string(c.at) + " fails");
        sim::HostProfile profile = vt::host(9, c.build);
        profile.failAddControlAt = c.at;
        const sim::RunResult r = vt::run(kServer, s, profile, "pick @0 1; confirm");
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.sent().empty());
        ASSERT_EQ(r.dialogs.size(), 1u);
        const sim::DialogRecord &d = r.dialogs[0];
        EXPECT_FALSE(d.opened);
        EXPECT_TRUE(d.destroyed);
        ASSERT_EQ(d.calls.size(), static_cast<size_t>(c.at) + 4);  // create, the adds, the null, destroy
        EXPECT_EQ(d.calls[d.calls.size() - 2], "addControl -> null");
        EXPECT_EQ(d.calls.back(), "destroy()");
        vt::expectPostcondition(kServer, profile, r);
    }
}

// ---------------------------------------------------------------------------
// The postcondition over random scenes, builds and user input.

TEST(ControllerPostcondition, HoldsOverRandomScenes)
{
    const unsigned kBuilds[] = {1, 598, 599, 997, 998, 1291, 1292, 1446, 1447, 1539, 1540, 4095};
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const unsigned build = kBuilds[rng() % std::size(kBuilds)];
        sim::HostProfile profile = vt::host(5 + rng() % 8, build);
        profile.liveSelection = rng() % 4 == 0;
        const sim::Scene s = sim::randomScene(seed);
        const std::string script = sim::randomScript(sim::Dialog::Controller, build, rng, sim::Ending::Either);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", build " + std::to_string(build) +
                     (profile.liveSelection ? ", live list" : "") + ": " + script);
        const sim::RunResult r = vt::run(kServer, s, profile, script);
        EXPECT_TRUE(r.scriptError.empty()) << r.scriptError;
        vt::expectPostcondition(kServer, profile, r);
    }
}

// The check itself catches a run that left out an item or touched another.
TEST(ControllerPostcondition, CatchesWrongRuns)
{
    const sim::Scene s = vt::scene("o:A o:B o:C", {"A", "B"});
    const sim::HostProfile profile = vt::host(9, 1540);
    const sim::RunResult good = vt::run(kServer, s, profile, "pick @8 4; confirm");
    EXPECT_TRUE(sim::checkPostcondition(kServer, profile, good).empty());

    sim::RunResult missed = good;
    missed.after.items[1].controllers[3] = 0;  // B kept its heading controller
    EXPECT_FALSE(sim::checkPostcondition(kServer, profile, missed).empty());

    sim::RunResult spilled = good;
    spilled.after.items[2].controllers[3] = 3;  // C was not selected
    EXPECT_FALSE(sim::checkPostcondition(kServer, profile, spilled).empty());

    sim::RunResult extra = good;
    extra.after.items[0].controllers[4] = 2;  // pitch was not picked
    EXPECT_FALSE(sim::checkPostcondition(kServer, profile, extra).empty());

    sim::RunResult reselected = good;
    reselected.after.selection = {1};
    EXPECT_FALSE(sim::checkPostcondition(kServer, profile, reselected).empty());
}

}  // namespace

// Regression, found by fuzzing: a toolkit that hands back a value outside a
// choice's entries sent "HController -" and copied the value onto the
// channel rows. Such a value is no pick at all, below the list or at and
// past its end (the end moves with the build: five entries up to 997).
TEST(ControllerHostileToolkit, ValuesOutsideTheListsAreNoPick)
{
    const sim::Scene s = vt::scene("o:A o:B", {"A", "B"});
    struct Case {
        unsigned build;
        int control;  // addControl order
        int value;
    };
    const Case cases[] = {
        {1600, 0, -2},          // position X
        {1600, 8, -1},          // heading
        {1600, 11, -3},         // rotation "ALL"
        {1600, 6, -1},          // position "ALL"
        {1000, 0, -2},          // rotation-only: heading
        {1000, 3, -4},          // rotation-only: "ALL"
        {1600, 0, 4},           // position X: four entries
        {1600, 5, 5},           // scale Z
        {1600, 8, 8},           // heading: eight entries
        {1600, 10, 8},          // bank
        {1600, 9, 2147483647},  // pitch
        {1600, 6, 4},           // position "ALL"
        {1600, 7, 4},           // scale "ALL"
        {1600, 11, 8},          // rotation "ALL"
        {1000, 0, 6},           // rotation-only: heading, six entries
        {1000, 2, 6},           // rotation-only: bank
        {1000, 3, 6},           // rotation-only: "ALL"
        {997, 1, 5},            // pitch: the list ends where "A toPath" was
        {997, 3, 5},            // "ALL"
    };
    for (const auto &c : cases) {
        sim::HostProfile profile = vt::host(9, c.build);
        profile.picksPastTheEnd = true;
        sim::RunResult r =
            sim::runOnce(vt::modulePath(), "HPB_CtlType", s, profile, vt::pickThenConfirm(c.control, c.value));
        SCOPED_TRACE("build " + std::to_string(c.build) + ", control " + std::to_string(c.control));
        EXPECT_EQ(r.scriptError, "");
        ASSERT_EQ(r.dialogs.size(), 1u);
        EXPECT_EQ(r.dialogs[0].controls[static_cast<std::size_t>(c.control)].value, c.value);  // what get reported
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.transcript.empty()) << r.transcript.front().text;
        EXPECT_TRUE(r.violations.empty()) << r.violations.front();
    }
}
