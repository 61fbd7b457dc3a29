// The module frame: ID text, selection restore, the descriptor and server
// table as the host reads them, and the activation rule every server keeps.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "layoutsim/catalogue.h"

#include "module/commands.h"
#include "support.h"

namespace {

// The id is kept in 64 bits so that a case can carry bits above the low 32. Where pointers have 32
// bits, the cast in the test drops those bits before the call, and the expected text is the same.
struct IdCase {
    std::uint64_t id;
    const char *text;
};

TEST(IdText, EightUpperCaseDigitsOfTheLow32Bits)
{
    const IdCase cases[] = {
        {0x1000002Au, "1000002A"},
        {0x2Au, "0000002A"},
        {0x0u, "00000000"},
        {0xFFFFFFFFu, "FFFFFFFF"},
        {0xDEADBEEFu, "DEADBEEF"},
        {0xABCD00000012ull, "00000012"},  // bits above 32 never show
        {0xFFFFFFFF00000000ull, "00000000"},
        {0x30000001u, "30000001"},
        {0x01234567u, "01234567"},  // every digit once
        {0x89ABCDEFu, "89ABCDEF"},
        {0x9A9A0F0Fu, "9A9A0F0F"},  // the 9/A boundary
    };
    for (const auto &c : cases) {
        char text[12];
        // The fill makes two things visible: a missing terminator, since no zero byte is there by
        // luck, and a write past the end of the text.
        std::memset(text, 'x', sizeof text);
        Items_IdText(reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(c.id)), text);
        EXPECT_STREQ(text, c.text) << std::hex << c.id;
        // Eight digits and the terminator fill indexes 0 to 8, so index 9 is the first byte that
        // must still hold the fill.
        EXPECT_EQ(text[9], 'x') << "writes exactly 9 bytes";
    }
}

// The one command-text builder: its pieces, the longest texts the families
// send, and a piece that does not fit, which is left out whole.
TEST(CommandText, PiecesAndTheLongestTexts)
{
    struct Case {
        CommandText text;
        const char *expected;
    };
    // The two places held back are the one free character and the terminator: 'y' still fits after
    // this text, 'z' no longer does.
    const std::string full(CommandText::kRoom - 2, 'x');  // leaves room for one character
    const Case cases[] = {
        {CommandText("ItemActive ").Char('1'), "ItemActive 1"},
        {CommandText("LockAxis ").Char('8').Char(' ').Char('0'), "LockAxis 8 0"},
        {CommandText("AddToSelection ").Id(reinterpret_cast<LWItemID>(0xABCD1000002Aull)), "AddToSelection 1000002A"},
        {CommandText("ItemVisibility ").Decimal(7), "ItemVisibility 7"},
        {CommandText("ItemVisibility ").Decimal(-1), "ItemVisibility -1"},
        {CommandText("ItemVisibility ").Decimal(INT_MIN), "ItemVisibility -2147483648"},
        {CommandText("SubPatchLevel ").Decimal(UINT32_MAX).Char(' ').Decimal(UINT32_MAX),
         "SubPatchLevel 4294967295 4294967295"},
        {CommandText(full.c_str()).Char('y').Char('z'), nullptr},  // the 'z' does not fit
        {CommandText(full.c_str()).Decimal(12), nullptr},          // neither do two digits
        {CommandText(full.c_str()).Decimal(-1), nullptr},          // nor a sign and a digit
        {CommandText(full.c_str()).Id(nullptr), nullptr},
    };
    // One entry for each row above whose expected text is null, in the same order. Only the first
    // of those rows gains a character; the other three must leave the text as it was.
    const std::string expectedFull[] = {full + "y", full, full, full};
    int next = 0;
    // The index moves on only at a row without its own text, so a new row of that kind needs its
    // entry at the matching place in expectedFull.
    for (const Case &c : cases)
        EXPECT_EQ(c.text.Text(), c.expected ? std::string(c.expected) : expectedFull[next++]);
}

// docs/bench.md's "Host builds" table has a row for each threshold of the
// catalogue, numbered as the catalogue says.
TEST(HostBuilds, DocsTableMatchesTheCatalogue)
{
    std::ifstream in(std::string(VENDRIX_EXAMPLES_DIR) + "/../docs/bench.md");
    ASSERT_TRUE(in) << "docs/bench.md not found";
    std::stringstream text;
    text << in.rdbuf();
    const std::string docs = text.str();
    // A match starts at the newline before a row and stops after the second column, so the newline
    // that opens the next row is still there for the next match. Heading rows have no digits in
    // these columns and are passed over.
    const std::regex row(R"(\n\| (\d+) \| (\d+) \| )");
    std::vector<std::pair<int, unsigned>> rows;
    for (auto it = std::sregex_iterator(docs.begin(), docs.end(), row); it != std::sregex_iterator(); ++it)
        rows.emplace_back(std::stoi((*it)[1]), static_cast<unsigned>(std::stoul((*it)[2])));
    std::vector<std::pair<int, unsigned>> expected;
    for (const sim::BuildThreshold &t : sim::kBuildThresholds)
        expected.emplace_back(t.docsRow, t.lastBuild);
    // Comparing whole vectors checks the order and the number of rows as well as the values, so a
    // row missing on either side fails.
    EXPECT_EQ(rows, expected);
}

// A generic record that keeps what it was sent.
std::vector<std::string> g_sent;
// The instance pointer is ignored and the commands go to the one global list, which is why the
// test clears that list before each case.
int record(void *, const char *command)
{
    g_sent.emplace_back(command);
    return 1;
}

struct ReselectCase {
    // How many entries of the test's list are passed, from the front. It may not exceed the three
    // real IDs, as the fourth entry is null.
    int count;
    // With 1 the last entry is sent as SelectItem, which starts a new selection. With 0 that entry
    // is not sent at all and only the ones before it are added: count 3 gives entries 1 and 0,
    // count 1 gives nothing.
    int selectLast;
    std::vector<std::string> expected;
};

TEST(Reselect, RebuildsFromTheLastEntryBackToTheFirst)
{
    LWItemID list[] = {reinterpret_cast<LWItemID>(0x10000001), reinterpret_cast<LWItemID>(0x10000002),
                       reinterpret_cast<LWItemID>(0x2000000A), nullptr};
    const ReselectCase cases[] = {
        {3, 1, {"SelectItem 2000000A", "AddToSelection 10000002", "AddToSelection 10000001"}},
        {2, 1, {"SelectItem 10000002", "AddToSelection 10000001"}},
        {1, 1, {"SelectItem 10000001"}},
        {3, 0, {"AddToSelection 10000002", "AddToSelection 10000001"}},
        {1, 0, {}},
        {0, 0, {}},
    };
    // Value-initialised, so the members other than evaluate are zero: Items_Reselect may use
    // nothing but evaluate here.
    LWLayoutGeneric generic{};
    generic.evaluate = record;
    for (const auto &c : cases) {
        g_sent.clear();
        Items_Reselect(&generic, list, c.count, c.selectLast);
        EXPECT_EQ(g_sent, c.expected) << "count " << c.count << " flag " << c.selectLast;
    }
}

// Reads a value at a byte offset instead of through the struct, so the test checks the layout
// itself and not the header's idea of it. The copy also avoids any demand on alignment.
template <class T>
T at(const void *base, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char *>(base) + offset,
                sizeof value);  // NOLINT(bugprone-sizeof-expression): T may be the pointer a slot holds
    return value;
}

TEST(Descriptor, LayoutAndTableAsTheHostReadsThem)
{
    const vt::Load load;
    ASSERT_TRUE(load.ok());
    const void *d = load.module()->descriptor();
    // Four 32-bit values fill offsets 0 to 15. Two 8-byte function pointers follow at 16 and 24,
    // which puts the server table at 32; these offsets hold for 64-bit pointers.
    EXPECT_EQ(at<std::uint32_t>(d, 0), 0x04121994u);
    EXPECT_EQ(at<std::uint32_t>(d, 4), 3u);
    EXPECT_EQ(at<std::uint32_t>(d, 8), 0x300u);
    EXPECT_EQ(at<std::uint32_t>(d, 12), 0u);
    EXPECT_EQ(load.module()->startupResult(), reinterpret_cast<void *>(4));

    const auto *table = at<const ServerRecord *>(d, 32);
    std::vector<std::string> names;
    // Taken from the first record and compared by address below, so equal contents in a second
    // list would not be enough.
    const ServerTagInfo *tags = table[0].tagInfo;
    int i = 0;
    // A null name ends the table. The index outlives the loop, so the checks after it look at the
    // closing record, whose other members must be null too.
    for (; table[i].name; ++i) {
        names.emplace_back(table[i].name);
        EXPECT_STREQ(table[i].className, "LayoutGeneric") << table[i].name;
        EXPECT_NE(table[i].activate, nullptr) << table[i].name;
        EXPECT_EQ(table[i].tagInfo, tags) << table[i].name << " shares the one tag list";
    }
    EXPECT_EQ(table[i].className, nullptr);
    EXPECT_EQ(table[i].activate, nullptr);
    EXPECT_EQ(table[i].tagInfo, nullptr);
    EXPECT_EQ(names, vt::serverNames());

    // Has to stop the test here, since the next lines read through the pointer. The tag list ends
    // the same way as the table, with a null string.
    ASSERT_NE(tags, nullptr);
    EXPECT_STREQ(tags[0].string, "Corvane");
    EXPECT_EQ(tags[0].tag, 0x20000u);
    EXPECT_EQ(tags[1].string, nullptr);
    EXPECT_EQ(tags[1].tag, 0u);
}

TEST(Descriptor, ServersAreFoundByExactNameOnly)
{
    const vt::Load load;
    ASSERT_TRUE(load.ok());
    EXPECT_NE(load.module()->find("Items_Active"), nullptr);
    // One character too many, another case, one too few, a trailing blank and the empty name: a
    // prefix match or a match without regard to case would let one of them through.
    for (const char *name : {"Items_Active2", "items_active", "Items_Activ", "Items_Active ", ""})
        EXPECT_EQ(load.module()->find(name), nullptr) << "'" << name << "'";
    // The result keeps loading apart from finding: the module loads, and only the server is
    // unknown.
    auto r = sim::runOnce(vt::modulePath(), "Items_Active_", sim::demoScene(), {});
    EXPECT_TRUE(r.loaded);
    EXPECT_FALSE(r.found);
}

// Withholding any service a server cannot do without gives 2 before
// anything is sent, even with items selected.
TEST(ActivationRule, MissingServiceGivesTwoAndSendsNothing)
{
    for (const sim::Server &server : sim::servers())
        for (const char *service : server.services)
            for (bool empty : {false, true}) {
                // A fresh scene and profile for each combination, so exactly one service is
                // withheld at a time.
                sim::Scene scene = sim::demoScene();
                // An empty selection alone would give 0, as the next test shows. Getting 2 here
                // proves that the services are checked before the selection.
                if (empty)
                    scene.selection.clear();
                sim::HostProfile profile;
                profile.withheld.insert(service);
                auto r = vt::run(server.name, scene, profile, "confirm");
                EXPECT_EQ(r.result, 2) << server.name << " without " << service << (empty ? ", empty selection" : "");
                EXPECT_TRUE(r.transcript.empty()) << server.name << " without " << service;
                EXPECT_TRUE(r.dialogs.empty()) << server.name << " showed a dialog without " << service;
                EXPECT_TRUE(r.changes().empty()) << server.name << " without " << service;
            }
}

TEST(ActivationRule, EmptySelectionGivesZeroAndSendsNothing)
{
    sim::Scene scene = sim::demoScene();
    scene.selection.clear();
    for (const sim::Server &server : sim::servers()) {
        // Servers of another scope have work to do even with nothing selected, so the rule of 0
        // and silence is not asked of them.
        if (server.scope != sim::Scope::Selection)
            continue;  // works on every object, not on the selection
        auto r = vt::run(server.name, scene, {}, "confirm");
        EXPECT_EQ(r.result, 0) << server.name;
        EXPECT_TRUE(r.transcript.empty()) << server.name;
        EXPECT_TRUE(r.dialogs.empty()) << server.name << " showed a dialog";
    }
}

}  // namespace
