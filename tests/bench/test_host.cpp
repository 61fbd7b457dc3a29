// The host bench's own command semantics: what each command text does to
// the scene, and which texts it rejects.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "layoutsim/pages.h"
#include "support.h"

namespace {

// One row of the table. Each row runs on a fresh scene, so rows neither depend on their order nor
// see each other's changes.
struct CommandCase {
    const char *name;
    unsigned major, build;
    std::vector<std::string> commands;  // A, B, C stand for the IDs of the three items
    // One entry for each command, at the same index. The loop below reads it without a size check,
    // so a command added to a row needs its entry here too.
    std::vector<bool> accepted;
    std::function<void(const sim::Scene &)> expect;
};

// Works on its own copy of the text, so the table stays as written. A text without a placeholder
// comes back unchanged, which lets the malformed texts go through as they are.
std::string withIds(std::string text, const sim::Scene &s)
{
    for (const char *name : {"A", "B", "C"}) {
        std::size_t at = text.find(std::string("<") + name + ">");
        // 3 is the length of "<A>". Only the first place of each name is replaced, so a command
        // can name an item once.
        if (at != std::string::npos)
            text.replace(at, 3, vt::id(s, name));
    }
    return text;
}

// The index is used unchecked, so the name must be in the scene. The reference points into the
// scene and lasts no longer than its items do.
const sim::Item &get(const sim::Scene &s, const char *name) { return s.items[static_cast<std::size_t>(s.find(name))]; }

TEST(HostCommands, Semantics)
{
    const CommandCase cases[] = {
        {"ids in either case, with or without 0x",
         9,
         1600,
         {"SelectItem <A>", "SelectItem 0x20000002", "SelectItem 3000000c", "SelectItem 0X30000003"},
         {true, true, false, true},
         [](const sim::Scene &s) { EXPECT_EQ(s.selectionNames(), std::vector<std::string>{"C"}); }},
        {"malformed ids are rejected",
         9,
         1600,
         {"SelectItem 1000001", "SelectItem 100000001", "SelectItem 1000000G", "SelectItem  10000001",
          "SelectItem 10000001 ", "SelectItem 10000009", "SelectItem",
          // A byte that is no digit where a 0 would name item A.
          "SelectItem 1000:001", "SelectItem 10g00001", "SelectItem 1000\260001"},
         {false, false, false, false, false, false, false, false, false, false},
         [](const sim::Scene &s) {
             // Still the selection the scene began with. In the last text the octal escape takes
             // exactly three digits, so the byte 0xB0 is followed by 001; it is the character 0
             // with its top bit set and must not pass for one.
             EXPECT_EQ(s.selectionNames(), (std::vector<std::string>{"A", "B"}));
         }},
        {"the list lists the most recently selected first",
         9,
         1600,
         {"SelectItem <C>", "AddToSelection <B>", "AddToSelection <A>", "AddToSelection <B>"},
         {true, true, true, true},
         [](const sim::Scene &s) {
             // SelectItem leaves C alone, then B and A each go in front: A, B, C. The second
             // AddToSelection of B is accepted but moves nothing; otherwise B would lead.
             EXPECT_EQ(s.selectionNames(), (std::vector<std::string>{"A", "B", "C"}));
         }},
        {"item commands act on the current item",
         9,
         1600,
         {"SelectItem <B>", "ItemActive 1", "ItemVisibility 12", "SubPatchLevel 2 3"},
         {true, true, true, true},
         [](const sim::Scene &s) {
             // SelectItem has made B the current item, so A, current at the start, must stay
             // untouched.
             EXPECT_TRUE(get(s, "B").active());
             EXPECT_FALSE(get(s, "A").active());
             EXPECT_EQ(get(s, "B").visibility, 12);
             EXPECT_EQ(get(s, "B").displayLevel, 2);
             EXPECT_EQ(get(s, "B").renderLevel, 3);
         }},
        {"bad arguments and unknown commands are rejected",
         9,
         1600,
         {"ItemActive 2", "ItemActive", "ItemActive 1 ", "itemactive 1", "Bogus", "ItemVisibility x", "SubPatchLevel 1",
          "SubPatchLevel -1 2", "EditObjects now", ""},
         {false, false, false, false, false, false, false, false, false, false},
         [](const sim::Scene &s) { EXPECT_FALSE(get(s, "A").active()); }},
        {"ItemLock toggles on major 8",
         8,
         1600,
         {"ItemLock 1", "SelectItem <B>", "ItemLock 1", "ItemUnlock <A>"},
         {true, true, true, false},
         [](const sim::Scene &s) {
             // The argument 1 is not a value to set here: the first command turns A from locked to
             // unlocked. B ends locked after one toggle of its own, so the first command did not
             // reach B, although B was selected too.
             EXPECT_FALSE(get(s, "A").locked());  // was locked
             EXPECT_TRUE(get(s, "B").locked());
         }},
        {"ItemLock sets from major 9; ItemUnlock names its item",
         9,
         1600,
         {"ItemLock 1", "SelectItem <B>", "ItemLock 1", "ItemLock 0", "ItemUnlock <A>", "ItemUnlock <C>"},
         {true, true, true, true, true, true},
         [](const sim::Scene &s) {
             // B is the current item when ItemUnlock names A, so the ID decides and not the
             // selection. ItemUnlock is accepted for C as well, which no command here has locked.
             EXPECT_FALSE(get(s, "A").locked());
             EXPECT_FALSE(get(s, "B").locked());
         }},
        {"tool and axis toggles on the current item",
         9,
         1291,
         {"RotateTool", "EnableYP", "EnableZB", "StretchTool", "EnableXH", "MoveTool", "LockAxis 0 1"},
         {true, true, true, true, true, true, false},
         [](const sim::Scene &s) {
             // Each tool has its own word, and the X, Y and Z toggles flip bits 1, 2 and 4 in it.
             // Y and Z under RotateTool give 2 + 4 = 6 in word 1; X under StretchTool gives 1 in
             // word 2. LockAxis is still unknown to build 1291.
             EXPECT_EQ(get(s, "A").axisLocks, (std::array<std::uint32_t, 3>{0, 6, 1}));
             EXPECT_EQ(s.activeTool, 0);
         }},
        {"LockAxis sets a channel on every selected item from build 1292",
         9,
         1292,
         {"LockAxis 4 1", "LockAxis 6 1", "LockAxis 6 0", "LockAxis 9 1", "LockAxis 1 2", "LockAxis 1"},
         {true, true, true, false, false, false},
         [](const sim::Scene &s) {
             // Channel n is bit n % 3 of word n / 3. Channel 4 is thus bit 1 of word 1, value 2,
             // and channel 6, bit 0 of word 2, is set and cleared again. Channel 9 is past the
             // last one, 8. B gets the same because it is selected; C is not.
             EXPECT_EQ(get(s, "A").axisLocks, (std::array<std::uint32_t, 3>{0, 2, 0}));
             EXPECT_EQ(get(s, "B").axisLocks, (std::array<std::uint32_t, 3>{0, 2, 0}));
             EXPECT_EQ(get(s, "C").axisLocks, (std::array<std::uint32_t, 3>{0, 0, 0}));
         }},
        {"locks and controllers of one item stay together, in whatever order items get them",
         9,
         598,
         {"SelectItem <B>", "EnableXH", "SelectItem <A>", "EnableYP", "HController 2", "EnableZB", "SelectItem <B>",
          "PController 4", "SelectItem <C>", "RotateTool", "EnableXH"},
         {true, true, true, true, true, true, true, true, true, true, true},
         [](const sim::Scene &s) {
             // The controller reaches A between its two toggles: Y sets 2, then HController is
             // stored, then Z adds 4. The lock set before must survive the move to an entry with
             // controllers, and the one set after must not lose the controller.
             EXPECT_EQ(get(s, "A").axisLocks, (std::array<std::uint32_t, 3>{6, 0, 0}));
             EXPECT_EQ(get(s, "A").controllers, (std::array<int, 9>{0, 0, 0, 2, 0, 0, 0, 0, 0}));
             EXPECT_EQ(get(s, "B").axisLocks, (std::array<std::uint32_t, 3>{1, 0, 0}));
             // B got its lock before A had any entry and its controller after A had both, so
             // entries of different items are made interleaved.
             EXPECT_EQ(get(s, "B").controllers, (std::array<int, 9>{0, 0, 0, 0, 4, 0, 0, 0, 0}));
             EXPECT_EQ(get(s, "C").axisLocks, (std::array<std::uint32_t, 3>{0, 1, 0}));
             EXPECT_EQ(get(s, "C").controllers, (std::array<int, 9>{}));
         }},
        {"controllers for the whole selection above build 598",
         9,
         599,
         {"HController 3", "SZController 6", "XController 7"},
         {true, true, false},
         [](const sim::Scene &s) {
             // HController fills slot 3 and SZController slot 8. The value 6 is accepted and 7 is
             // not. C is outside the selection and keeps 0.
             EXPECT_EQ(get(s, "A").controllers[3], 3);
             EXPECT_EQ(get(s, "B").controllers[3], 3);
             EXPECT_EQ(get(s, "B").controllers[8], 6);
             EXPECT_EQ(get(s, "C").controllers[3], 0);
         }},
        {"controllers for the current item only up to build 598",
         9,
         598,
         {"HController 3"},
         {true},
         [](const sim::Scene &s) {
             // The same command one build earlier than in the case above: B is selected but not
             // current, and is left out.
             EXPECT_EQ(get(s, "A").controllers[3], 3);
             EXPECT_EQ(get(s, "B").controllers[3], 0);
         }},
        {"levels are unsigned 32-bit texts",
         9,
         1600,
         {"SubPatchLevel 4294967295 0", "SubPatchLevel 4294967296 0", "EditObjects"},
         {true, false, true},
         [](const sim::Scene &s) {
             // 4294967295 is the largest value that fits 32 bits and reads as -1 in the signed
             // field. 4294967296 is one too many, and its rejection leaves the earlier level in
             // place.
             EXPECT_EQ(get(s, "A").displayLevel, -1);
             EXPECT_EQ(s.editMode, "objects");
         }},
    };
    for (const auto &c : cases) {
        // Names the case in each failure message below, since the cases share the same assertions.
        SCOPED_TRACE(c.name);
        // A and B are selected with A as the current item; C is in the scene but unselected, so a
        // command that reaches too far shows up on it.
        sim::Scene scene = vt::scene("o:A l:B c:C", {"A", "B"});
        // A starts out locked. The two ItemLock cases need this to tell a toggle from a set.
        vt::item(scene, "A").itemFlags = 8;
        std::vector<std::string> commands;
        for (const auto &text : c.commands)
            commands.push_back(withIds(text, scene));
        auto r = sim::evaluateCommands(scene, vt::host(c.major, c.build), commands);
        // Rejected commands have a transcript entry as well. The loop below indexes by command, so
        // a wrong count has to end the test here.
        ASSERT_EQ(r.transcript.size(), commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(r.transcript[i].text, commands[i]);
            EXPECT_EQ(r.transcript[i].accepted, c.accepted[i]) << commands[i];
        }
        // This holds for the cases with rejected commands too: a rejection is not a violation.
        EXPECT_TRUE(r.violations.empty());
        c.expect(r.after);
    }
}

// The log keeps a command's first word by number and an item ID in four
// bytes: every text comes back as it was added, whichever form one word
// number takes, and so does whether it was accepted.
TEST(CommandLog, GivesBackEveryTextAsAdded)
{
    struct Added {
        std::string text;
        bool accepted;
        // The number the caller gives the first word, or -1 for a text without a known one, which
        // the log then has to keep whole.
        int word;
        // How many characters the word takes up, with the space when an argument follows: EnableXH
        // is 8 alone and 9 before an argument, under the same number 10.
        std::size_t wordLength;
    };
    // The SelectItem texts lie around the one form that four bytes can give back, eight upper-case
    // hex digits. A lower-case digit, a 0x, seven or nine digits, or a character such as / just
    // below 0 must not be packed, or the text would come back altered. The zeros and the Fs are
    // the ends of the range.
    const std::vector<Added> added = {
        {"SelectItem 1000002A", true, 0, 11},
        {"SelectItem 1000002a", false, 0, 11},
        {"SelectItem 0x1000002A", true, 0, 11},
        {"SelectItem 1000002", false, 0, 11},
        {"SelectItem 1000002AB", false, 0, 11},
        {"SelectItem 1000002G", false, 0, 11},
        {"SelectItem 10/0002A", false, 0, 11},
        {"SelectItem 00000000", true, 0, 11},
        {"SelectItem FFFFFFFF", true, 0, 11},
        {"EnableXH", true, 10, 8},
        {"EnableXH 1", false, 10, 9},
        {"EnableXH 0000000A", false, 10, 9},
        {"Bogus text", false, -1, 0},
        {"", false, -1, 0},
        {"ItemActive 1", true, 2, 11},
        {std::string(300, 'x'), true, -1, 0},
        {"SelectItem " + std::string(200, '1'), false, 0, 11},
    };
    sim::CommandLog log;
    for (int round = 0; round < 2; ++round)  // the second time, every word is known already
        for (const Added &a : added)
            log.add(a.text, a.accepted, a.word, a.wordLength);
    std::vector<Added> back;
    // The text is copied out of the view, so nothing here depends on the view after the callback
    // returns. The log does not hand back word numbers or lengths, so those fields are just filled
    // with 0.
    log.forEach([&](std::string_view text, bool accepted) { back.push_back({std::string(text), accepted, 0, 0}); });
    ASSERT_EQ(back.size(), 2 * added.size());
    std::size_t rejected = 0;
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].text, added[i % added.size()].text);
        EXPECT_EQ(back[i].accepted, added[i % added.size()].accepted) << back[i].text;
        // Counted from what came back, to be compared with the log's own counter: 10 of the 17
        // texts are rejected, so 20 after two rounds.
        rejected += back[i].accepted ? 0 : 1;
    }
    EXPECT_EQ(log.size(), back.size());
    EXPECT_EQ(log.rejected(), rejected);

    // A limit gives the first texts alone, across the log's blocks too.
    for (std::size_t limit : {std::size_t{0}, std::size_t{3}, added.size() + 1, 5 * added.size()}) {
        // With 17 texts added twice, the limits are 0, 3, 18 and 85: none, a few, one into the
        // second round, and more than the 34 there are, which gives all 34.
        std::vector<std::string> first;
        log.forEach([&](std::string_view text, bool) { first.emplace_back(text); }, limit);
        ASSERT_EQ(first.size(), std::min(limit, back.size()));
        for (std::size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(first[i], back[i].text);
    }
}

// A run makes the items' entries in the order it reaches the items;
// tidying them keeps what every item holds, puts the entries in the order
// of the items that first hold them and drops those no item holds. Values
// all different and values shared, few items and many.
TEST(SceneState, ChannelsPutInOrderKeepEveryItemsOwn)
{
    for (std::uint32_t kinds : {0u, 11u})  // 0: every value different
        for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{300}, std::size_t{70000}}) {
            sim::SceneState state;
            state.items.resize(n);
            std::vector<std::size_t> order(n);
            for (std::size_t i = 0; i < n; ++i)
                order[i] = (i * 7919 + 13) % n;  // all over the scene, each once when n is no multiple of 7919
            std::vector<sim::ItemChannels> expected(n);
            for (std::size_t k = 0; k < n; ++k) {
                // For 7 items the order is 6, 1, 3, 5, 0, 2, 4, so entries are made in an order
                // unlike that of the items.
                const std::size_t i = order[k];
                if (i % 5 == 4)
                    continue;  // no entry
                // Never 0, because a lock of 0 is the same as no lock and would need no entry.
                // With kinds at 11 the values run from 1 to 11 and repeat.
                const auto value = static_cast<std::uint32_t>(kinds ? i % kinds + 1 : i + 1);
                // setLocks replaces all three words, so the present ones are read first and one is
                // changed.
                sim::AxisLocks locks = state.locksOf(i);
                locks[i % 3] = value;
                state.setLocks(i, locks);
                expected[i].axisLocks = locks;
                if (i % 3 == 0) {  // outgrows its lock entry
                    // channelsOf includes the lock just set, so storing the whole value carries it
                    // along. The controller value is 1 to 6, again never 0.
                    sim::ItemChannels channels = state.channelsOf(i);
                    channels.controllers[i % 9] = static_cast<int>(value % 6 + 1);
                    state.setChannels(i, channels);
                    expected[i] = channels;
                }
                // Leaves unheld entries of both sorts: item 6 gives up one with controllers, item
                // 13 one with locks only.
                if (i % 7 == 6) {  // back to none: its entry is held no more
                    state.setChannels(i, {});
                    expected[i] = {};
                }
            }
            state.putChannelsInOrder();
            // The highest entry number met so far in each of the two tables. Numbers start at 1,
            // since 0 in an item means it has no entry.
            std::uint32_t lastLock = 0, lastFull = 0;
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(state.channelsOf(i), expected[i]) << "item " << i << " of " << n;
                const std::uint32_t at = state.items[i].channels;
                EXPECT_EQ(at == 0, expected[i] == sim::ItemChannels{}) << "item " << i << " of " << n;
                // The kFull bit tells which table the entry is in; the remaining bits are its
                // number there.
                std::uint32_t &last = (at & sim::SceneState::kFull) ? lastFull : lastLock;
                const std::uint32_t ref = at & ~sim::SceneState::kFull;
                // Each item may hold an entry already met or the next new one: 1, 2, 1, 3 passes,
                // while 1, 3 fails.
                EXPECT_LE(ref, last + 1) << "item " << i << " of " << n << ": an entry out of order";
                last = std::max(last, ref);
            }
            // As the numbers rise without gaps, a table larger than the highest one holds
            // something unused. For 7 items, 1, 2 and 5 have lock entries and 0 and 3 have full
            // ones, so the sizes are 3 and 2.
            EXPECT_EQ(state.locks.size(), lastLock) << n << " items: an entry no item holds";
            EXPECT_EQ(state.channels.size(), lastFull) << n << " items: an entry no item holds";
            // Giving an item what it holds takes no new entry.
            for (std::size_t i = 0; i < n; ++i) {
                // Compares the reference itself and not just the value, so a new entry with equal
                // content would fail. Items without an entry must stay at 0.
                const std::uint32_t at = state.items[i].channels;
                state.setChannels(i, expected[i]);
                ASSERT_EQ(state.items[i].channels, at) << "item " << i << " of " << n;
            }
            EXPECT_EQ(state.locks.size(), lastLock);
            EXPECT_EQ(state.channels.size(), lastFull);
        }
}

// The passes a run makes over the selection: a value of each item's own
// changes the item's entry in place, and the same value for every item,
// in any order, is one entry that all of them hold.
TEST(SceneState, PassesOverEveryItemMakeNoEntryEach)
{
    constexpr std::size_t n = 10000;
    sim::SceneState state;
    state.items.resize(n);
    std::vector<std::size_t> shuffled(n);
    for (std::size_t i = 0; i < n; ++i)
        shuffled[i] = (i * 7919 + 13) % n;
    // Tidies first, so the sizes count only entries still held, and each later pass starts from
    // tidied tables. An ASSERT in here leaves the lambda alone; the passes after it still run.
    auto expectAll = [&](const char *pass, auto valueOf, std::size_t locks, std::size_t channels) {
        state.putChannelsInOrder();
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(state.channelsOf(i), valueOf(i)) << pass << ", item " << i;
        EXPECT_EQ(state.locks.size(), locks) << pass;
        EXPECT_EQ(state.channels.size(), channels) << pass;
    };
    auto own = [](std::size_t i, std::size_t group) {
        sim::ItemChannels c;
        // i + 1 makes the value differ for each item and keeps item 0 from having none.
        c.axisLocks[group] = static_cast<std::uint32_t>(i + 1);
        return c;
    };
    for (std::size_t i = 0; i < n; ++i)
        state.setLocks(i, own(i, 0).axisLocks);
    expectAll(
        "each its own", [&](std::size_t i) { return own(i, 0); }, n, 0);
    // The value moves from word 0 to word 1, and in shuffled order, so each item's entry changes
    // while its neighbours still hold their old ones.
    for (std::size_t i : shuffled)
        state.setLocks(i, own(i, 1).axisLocks);
    expectAll(
        "each another of its own", [&](std::size_t i) { return own(i, 1); }, n, 0);
    sim::ItemChannels same;
    same.axisLocks = {7, 0, 0};
    for (std::size_t i : shuffled)
        state.setLocks(i, same.axisLocks);
    expectAll(
        "all the same locks", [&](std::size_t) { return same; }, 1, 0);
    // Item 5 leaves the shared entry for {0, 0, 6}. Writing that into the shared entry would
    // change the other 9,999 items.
    state.setLocks(5, own(5, 2).axisLocks);
    expectAll(
        "one of them changed", [&](std::size_t i) { return i == 5 ? own(5, 2) : same; }, 2, 0);
    // Item 5 joins the others again before the controller is added. After the next pass no item
    // has locks alone, so the lock table must be empty and one full entry serves all.
    state.setLocks(5, same.axisLocks);
    same.controllers[4] = 2;
    for (std::size_t i : shuffled)
        state.setChannels(i, same);
    expectAll(
        "all the same controllers", [&](std::size_t) { return same; }, 0, 1);
    // The 5,000 odd items still hold the entry, so it must outlive the even ones letting go.
    for (std::size_t i = 0; i < n; i += 2)
        state.setChannels(i, {});
    expectAll(
        "every other one none", [&](std::size_t i) { return i % 2 ? same : sim::ItemChannels{}; }, 0, 1);
    // An entry given up and then asked for again is not also given to another.
    state.setLocks(0, own(0, 0).axisLocks);
    // Item 0 gives up {1, 0, 0} and item 2 asks for the same value. If that entry still counted as
    // free, item 4 would write {5, 0, 0} over it and item 2 would read the wrong locks.
    state.setLocks(0, {});
    state.setLocks(2, own(0, 0).axisLocks);
    state.setLocks(4, own(4, 0).axisLocks);
    EXPECT_EQ(state.channelsOf(2), own(0, 0));
    EXPECT_EQ(state.channelsOf(4), own(4, 0));
    // Item by item, the locks of each go through two values to the third,
    // as an old host's toggles take them: the entry all hold in the end,
    // and at most one given up on the way.
    sim::SceneState toggled;
    toggled.items.resize(n);
    // The words 1, 3 and 7 are what three toggles leave behind as they add the bits 1, 2 and 4 in
    // turn.
    for (std::size_t i : shuffled)
        for (std::uint32_t word : {1u, 3u, 7u})
            toggled.setLocks(i, {word, 0, 0});
    toggled.putChannelsInOrder();
    EXPECT_LE(toggled.locks.size(), 2u);
    EXPECT_EQ(toggled.locksOf(n - 1), (sim::AxisLocks{7, 0, 0}));
}

// The object walk the module takes through first and next reaches every
// object once, in scene order, where objects sit far apart, on the edges of
// the host's blocks of items and at the scene's ends.
TEST(HostServices, ObjectWalkReachesEveryObjectInOrder)
{
    // The places lie on both sides of 256 and 512 and at the first and last item. The other
    // layouts have one object far inside, one at the very end, and none.
    const std::vector<std::vector<std::size_t>> layouts = {
        {0, 1, 255, 256, 257, 511, 512, 900, 1099},  // 1,100 items, objects at these places
        {700},
        {1099},
        {},
    };
    for (const auto &objects : layouts) {
        sim::Scene scene;
        for (std::uint32_t i = 0; i < 1100; ++i) {
            const bool object = std::find(objects.begin(), objects.end(), i) != objects.end();
            scene.items.push_back(sim::makeItem(object ? 'o' : 'l', "i" + std::to_string(i), i));
            scene.items.back().visibility = 1;  // the viewport's level is 0: every object changes
        }
        const sim::RunResult run = vt::run("ItemsVis_VPort", scene);
        // The whole list is compared, so an object missed, met twice or out of order fails. The
        // first layout gives 1 + 2 * 9 = 19 commands; the empty one gives only this first command.
        std::vector<std::string> expected = {"EditObjects"};
        for (std::size_t i : objects) {
            expected.push_back(vt::select(scene, "i" + std::to_string(i)));
            expected.push_back("ItemVisibility 0");
        }
        EXPECT_EQ(run.sent(), expected) << objects.size() << " objects";
    }
}

// The warmer only faults pages in: what is written before, during and
// after its work stays, and it stops with spans still asked for.
TEST(PageWarmer, LeavesEveryByteAsWritten)
{
    constexpr std::size_t kBytes = std::size_t{48} << 20;
    // Plain new leaves the bytes unwritten. std::make_unique would zero them and so touch the
    // pages before the warmer could. Declared before the warmer, the memory is also freed after
    // the warmer is destroyed.
    std::unique_ptr<unsigned char[]> room(new unsigned char[kBytes]);
    // 131 * i alone repeats every 256 bytes, so each page would look alike. Adding the megabyte
    // number sets them apart: byte 0 is 0 and byte 1048576 is 1.
    auto expected = [](std::size_t i) { return static_cast<unsigned char>(i * 131 + (i >> 20)); };
    // The first quarter is filled before the warmer starts, so its pages already hold data when
    // they are warmed.
    for (std::size_t i = 0; i < kBytes / 4; ++i)
        room[i] = expected(i);
    sim::PageWarmer warmer;
    warmer.start();
    warmer.warm(room.get(), kBytes);
    warmer.warm(room.get() + kBytes / 2, kBytes / 2);
    // Runs while the warmer may be at work on the same bytes, as the spans asked for cover all of
    // them and the second half twice.
    for (std::size_t i = kBytes / 4; i < kBytes; ++i)
        room[i] = expected(i);
    warmer.warm(room.get(), kBytes);
    warmer.stop();
    EXPECT_FALSE(warmer.running());
    for (std::size_t i = 0; i < kBytes; ++i)
        ASSERT_EQ(room[i], expected(i)) << "byte " << i;
}

TEST(HostCommands, CommandsWithoutACurrentItemAreRejected)
{
    // The scene has an item but an empty selection, so the commands fail for want of a current
    // item and not of any item.
    sim::Scene scene = vt::scene("o:A", {});
    auto r = sim::evaluateCommands(
        scene, vt::host(9, 598),
        {"ItemActive 1", "ItemLock 1", "ItemVisibility 1", "EnableXH", "SubPatchLevel 1 1", "HController 1"});
    for (const auto &c : r.transcript)
        EXPECT_FALSE(c.accepted) << c.text;
    EXPECT_TRUE(r.changes().empty());
}

TEST(Scripts, ParseAndReject)
{
    sim::Script s;
    std::string error;
    // Semicolons, commas and line ends all separate steps. A # starts a comment up to the line
    // end, so confirm on the next line still counts, while the # in key #13 introduces a code.
    ASSERT_TRUE(sim::Script::parse("key 1; key #13, key enter\nclick Position; click \"  Scale\"; click @3; "
                                   "pick @0 2; # a comment\nconfirm; cancel",
                                   s, error))
        << error;
    ASSERT_EQ(s.steps.size(), 9u);
    // A single character stands for its own code, so this is '1', 49, and not the number 1.
    EXPECT_EQ(s.steps[0].key, '1');
    EXPECT_EQ(s.steps[1].key, 13);
    EXPECT_EQ(s.steps[2].key, 13);
    EXPECT_EQ(s.steps[3].label, "Position");
    // A bare label is not matched exactly; a quoted one is, and keeps its leading spaces.
    EXPECT_FALSE(s.steps[3].exactLabel);
    EXPECT_EQ(s.steps[4].label, "  Scale");
    EXPECT_TRUE(s.steps[4].exactLabel);
    EXPECT_EQ(s.steps[5].index, 3);
    EXPECT_EQ(s.steps[6].index, 0);
    EXPECT_EQ(s.steps[6].value, 2);
    EXPECT_EQ(s.steps[7].kind, sim::ScriptStep::Kind::Confirm);
    EXPECT_EQ(s.steps[8].kind, sim::ScriptStep::Kind::Cancel);

    for (const char *bad : {"press 1", "key", "key 12x", "key #70000", "click", "pick @0", "pick @x 1", "pick @0 -1",
                            "click \"open", "confirm now"}) {
        EXPECT_FALSE(sim::Script::parse(bad, s, error)) << bad;
        // Each bad text is a single step, and steps are counted from 1 in the message. The error
        // string is reused from one text to the next.
        EXPECT_NE(error.find("step 1"), std::string::npos) << error;
    }
}

}  // namespace
