// The run report: rejected commands marked, the changes and the selection as
// the run had them, and a JSON document that any parser takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "layoutsim/json_writer.h"
#include "layoutsim/report.h"
#include "support.h"

namespace {

// A line of `text` holding these words in this order, separated by blanks.
bool hasLine(const std::string &text, const std::vector<std::string> &words)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::vector<std::string> got;
        for (std::string w; in >> w;)
            got.push_back(w);
        if (got == words)
            return true;
    }
    return false;
}

sim::RunContext context(const std::string &server, const sim::HostProfile &profile = {})
{
    return {server, "Vendrix", "the demo scene", profile, "", std::nullopt, ""};
}

TEST(Report, MarksRejectedCommandsOnly)
{
    sim::Scene scene = sim::demoScene();
    sim::RunResult r = sim::evaluateCommands(scene, {}, {"SelectItem 10000003", "Frobnicate 1", "ItemActive 1"});
    ASSERT_EQ(r.transcript.size(), 3u);
    std::string text = sim::textReport(context("commands"), r);
    EXPECT_NE(text.find("3 commands, 1 rejected"), std::string::npos) << text;
    EXPECT_TRUE(hasLine(text, {"1", "SelectItem", "10000003"})) << text;
    EXPECT_TRUE(hasLine(text, {"2", "Frobnicate", "1", "<-", "rejected"})) << text;
    EXPECT_TRUE(hasLine(text, {"3", "ItemActive", "1"})) << text;
    EXPECT_TRUE(hasLine(text, {"Crate", "active", "no", "yes"})) << text;
    EXPECT_NE(text.find("NOT restored: before Robot, Crate, Floor; after Crate"), std::string::npos) << text;
    EXPECT_EQ(sim::transcriptText(r), "SelectItem 10000003\nFrobnicate 1\t# rejected\nItemActive 1\n");
}

TEST(Report, JsonHoldsTheRunAsItHappened)
{
    sim::RunResult r = vt::run("Items_DeActive", sim::demoScene());
    auto j = nlohmann::ordered_json::parse(sim::jsonReport(context("Items_DeActive"), r));
    EXPECT_EQ(j["result"], 0);
    EXPECT_EQ(j["host"]["productWord"], "0x00906400");
    ASSERT_EQ(j["transcript"].size(), r.transcript.size());
    for (std::size_t i = 0; i < r.transcript.size(); ++i) {
        EXPECT_EQ(j["transcript"][i]["text"], r.transcript[i].text);
        EXPECT_EQ(j["transcript"][i]["accepted"], r.transcript[i].accepted);
    }
    auto changes = r.changes();
    ASSERT_EQ(j["changes"].size(), changes.size());
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(j["changes"][0]["item"], changes[0].item);
    EXPECT_EQ(j["changes"][0]["after"], changes[0].after);
    EXPECT_EQ(j["selection"]["restored"], r.selectionRestored());
    EXPECT_EQ(j["selection"]["before"], nlohmann::ordered_json(r.before.selectionNames()));
    EXPECT_TRUE(j["dialogs"].empty());
    EXPECT_TRUE(j["scriptError"].is_null());
}

TEST(Report, DialogLabelsInJsonAreUtf8WithTheirBytes)
{
    sim::RunResult r = vt::run("HPB_CtlType", sim::demoScene(), vt::host(8, 1291), "pick @0 4; confirm");
    auto j = nlohmann::ordered_json::parse(sim::jsonReport(context("HPB_CtlType", vt::host(8, 1291)), r));
    std::string text = j.dump();  // throws on bytes that are not UTF-8
    auto parsed = nlohmann::json::parse(text);
    const auto &d = parsed["dialogs"][0];
    EXPECT_EQ(d["title"], "HPB Controler");
    EXPECT_EQ(d["openResult"], 1);
    const auto &heading = d["controls"][0];
    EXPECT_EQ(heading["type"], "ChoiceControl");
    EXPECT_EQ(heading["valueAtOpen"], 0);
    EXPECT_EQ(heading["value"], 4);
    EXPECT_EQ(heading["entries"][0]["label"], "\x20\xE7\x84\xA1\xE5\xA4\x89\xE6\x9B\xB4");
    EXPECT_EQ(heading["entries"][0]["labelBytes"], "2096B395CF8D58");
    EXPECT_EQ(heading["entries"][0]["labelEncoding"], "Shift-JIS");
    EXPECT_EQ(heading["entries"][4]["label"], "     IK");
    EXPECT_FALSE(heading["entries"][4].contains("labelBytes"));
    EXPECT_EQ(parsed["transcript"][0]["text"], "HController 3");
}

TEST(Report, TextShowsTheDialogRecord)
{
    sim::RunResult r = vt::run("SubP_DispPanel", sim::demoScene(), {}, "click 3; key enter");
    std::string text = sim::textReport(context("SubP_DispPanel"), r);
    EXPECT_NE(text.find("Dialog \"SubPatchLevel\": closed from the dialog (open returned 1)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("panel: width 190, height 100"), std::string::npos) << text;
    EXPECT_NE(text.find("keys: key enter (handled)"), std::string::npos) << text;
    EXPECT_TRUE(hasLine(text, {"8", "Choice", "\"\",", "row", "\"Display\"", "45", "20", "7", "\"-\"", "3", "\"3\""}))
        << text;
}

}  // namespace

namespace {

using Json = nlohmann::ordered_json;

// What nlohmann's dump() makes of a string, as earlier reports wrote them.
std::string dumped(const std::string &bytes)
{
    return Json(bytes).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Bytes no report may pass raw: control characters, quotes and backslashes,
// sequences that are not UTF-8 (cut short, overlong, surrogates, past
// U+10FFFF, bytes that start nothing), the controller dialogs' Shift-JIS.
const std::vector<std::string> kHostile = {
    "",
    std::string("nul\0in", 6),
    "\x01\x02\x07\x08\x09\x0A\x0B\x0C\x0D\x1B\x1F\x7F",
    "\x1B]0;title\x07\x1B[31mred",
    "quote \" backslash \\ slash /",
    "\x80 lone continuation",
    "\xC0\xAF overlong slash",
    "\xE0\x80\x80 overlong",
    "\xED\xA0\x80 surrogate",
    "\xF4\x90\x80\x80 past U+10FFFF",
    "\xF5\xFF\xFE",
    "cut \xE2\x82",
    "cut \xE2\x28\xA1 then more",
    "\xF0\x9F\x98x",
    "\xE2\x82\xFF",
    " \x96\xB3\x95\xCF\x8D\x58",
    "\xEF\xBF\xBE\xEF\xBF\xBF caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
};

// A run that has every kind of list, each either empty or not: a dialog with
// Shift-JIS labels, a transcript, changes, violations, a script error.
sim::RunResult fullRun()
{
    sim::RunResult r = vt::run("HPB_CtlType", sim::demoScene(), vt::host(8, 1291), "pick @0 4; key 5; confirm");
    r.violations = kHostile;
    r.scriptError = kHostile[3];
    r.transcript.push_back({kHostile[2], false});
    r.transcript.push_back({kHostile[13], true});
    return r;
}

// Runs on the same scene and host, one on the scene as Scene, one flat.
struct TwoRuns {
    sim::RunResult scene;
    sim::FlatScene before;
    sim::FlatRun flat;
};

TwoRuns runBoth(const vt::Load &load, const std::string &server, const sim::Scene &scene,
                const sim::HostProfile &profile)
{
    TwoRuns t{sim::Session(*load.module()).run(server, scene, profile), sim::FlatScene::from(scene), {}};
    t.flat = sim::Session(*load.module()).run(server, t.before, profile);
    return t;
}

std::vector<std::string> flatFailures(const std::string &server, const sim::HostProfile &profile, const TwoRuns &t)
{
    return sim::checkPostcondition(server, profile, t.before, t.flat, sim::ChangeList(t.before, t.flat.after));
}

TEST(JsonReport, StringsAreWrittenAsDumpWritesThem)
{
    const sim::RunResult run = vt::run("Items_Active", sim::demoScene());
    for (const std::string &bytes : kHostile) {
        sim::RunContext c = context("Items_Active");
        c.server = c.module = c.sceneName = bytes;
        const std::string text = sim::jsonReport(c, run);
        for (const char *key : {"server", "module", "scene"})
            EXPECT_NE(text.find("\n  \"" + std::string(key) + "\": " + dumped(bytes) + ",\n"), std::string::npos)
                << key << " of " << ::testing::PrintToString(bytes) << ":\n"
                << text.substr(0, 300);
    }
}

TEST(JsonReport, IsDumpOfItsOwnDocument)
{
    // Whole documents: parsed and dumped again they come out byte for byte,
    // so every layout rule (indent, separators, empty lists, nesting) and
    // escape is dump(2)'s. Empty lists: a run with nothing selected.
    sim::Scene empty = sim::demoScene();
    empty.selection.clear();
    sim::RunContext checked = context("HPB_CtlType", vt::host(8, 1291));
    checked.failures = kHostile;
    checked.profile.withheld = {"LW Item Info 3", "Product Info"};
    const std::pair<sim::RunContext, sim::RunResult> cases[] = {
        {context("Items_Active"), vt::run("Items_Active", empty)},
        {checked, fullRun()},
        {context("SubP_DispPanel"), vt::run("SubP_DispPanel", sim::demoScene(), {}, "click 3; key enter")},
    };
    for (const auto &[c, run] : cases) {
        const std::string text = sim::jsonReport(c, run);
        EXPECT_EQ(Json::parse(text).dump(2), text);
    }
    const Json j = Json::parse(sim::jsonReport(context("Items_Active"), vt::run("Items_Active", empty)));
    EXPECT_EQ(j["transcript"], Json::array());
    EXPECT_EQ(j["postcondition"], nullptr);
    const Json full = Json::parse(sim::jsonReport(checked, fullRun()));
    EXPECT_EQ(full["postcondition"]["met"], false);
    ASSERT_EQ(full["postcondition"]["failures"].size(), kHostile.size());
    EXPECT_EQ(full["postcondition"]["failures"][3], sim::displayText(kHostile[3]).text);
    EXPECT_EQ(full["transcript"].back()["textBytes"], sim::hexBytes(kHostile[13]));
}

// Names with control characters in the text report: escaped as \xNN
// everywhere a name shows, so that no byte reaches the terminal raw and the
// table keeps its columns.
TEST(TextReport, EscapesControlCharactersInNames)
{
    sim::Scene scene = vt::scene("o:A o:B o:C", {"A", "B", "C"});
    vt::item(scene, "A").name = "line\nbreak";
    vt::item(scene, "B").name = "\x1B]0;owned\x07\x1B[31m";
    vt::item(scene, "C").name = "caf\xC3\xA9";
    sim::RunResult r = vt::run("Items_Active", scene);
    r.after.selection = {2};  // both selection lists shown
    sim::RunContext c = context("Items_Active\x1B[2J");
    c.sceneName = "scene\r.json";
    for (auto length : {sim::ReportLength::Screen, sim::ReportLength::Full}) {
        const std::string text = sim::textReport(c, r, length);
        for (char ch : text)
            EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << "raw byte " << int(ch) << " in\n"
                                                                              << text;
        EXPECT_NE(text.find("Items_Active\\x1B[2J on scene\\x0D.json"), std::string::npos) << text;
        EXPECT_NE(text.find("before line\\x0Abreak, \\x1B]0;owned\\x07\\x1B[31m, caf\xC3\xA9; after caf\xC3\xA9"),
                  std::string::npos)
            << text;
        // Each row of the change table has its property where the header has it.
        std::istringstream lines(text.substr(text.find("  item ")));
        std::string header, row;
        std::getline(lines, header);
        const std::size_t column = header.find("property");
        for (int i = 0; i < 3 && std::getline(lines, row); ++i)
            EXPECT_EQ(sim::displayWidth(row.substr(0, row.find("active"))), column) << text;
    }
    // JSON keeps its own escapes.
    EXPECT_NE(sim::jsonReport(c, r).find(dumped("\x1B]0;owned\x07\x1B[31m")), std::string::npos);
}

// A run of n items, all selected and changed, with n commands; the text
// report shows tables up to 40 rows whole and cuts longer ones to 20.
sim::RunResult longRun(std::size_t n)
{
    sim::RunResult r;
    r.result = 0;
    for (std::size_t i = 0; i < n; ++i) {
        r.before.items.push_back(sim::makeItem('o', "o" + std::to_string(i), static_cast<std::uint32_t>(i)));
        r.before.selection.push_back(i);
        r.transcript.push_back({"ItemActive " + std::to_string(i), i != 3});
    }
    r.after = r.before;
    for (auto &item : r.after.items)
        item.infoFlags = 1;
    return r;
}

// Lines of `text` that start with `start`, or that hold `part`.
std::size_t lines(const std::string &text, const std::string &start, const std::string &part = "")
{
    std::size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += (part.empty() ? line.rfind(start, 0) == 0 : line.find(part) != std::string::npos) ? 1 : 0;
    return n;
}

TEST(TextReport, ALongRunShowsCountsFirstAndTheFirstRows)
{
    struct Case {
        std::size_t items;
        sim::ReportLength length;
        std::size_t rows;  // of each table
        bool cut;
    };
    const Case cases[] = {
        {40, sim::ReportLength::Screen, 40, false},
        {41, sim::ReportLength::Screen, 20, true},
        {2500, sim::ReportLength::Screen, 20, true},
        {2500, sim::ReportLength::Full, 2500, false},
    };
    for (const Case &k : cases) {
        sim::RunContext c = context("Items_Active");
        c.failures = std::vector<std::string>(k.items, "a failure");
        sim::RunResult r = longRun(k.items);
        r.violations = std::vector<std::string>(k.items, "a violation");
        const std::string text = sim::textReport(c, r, k.length);
        SCOPED_TRACE(std::to_string(k.items) + " items:\n" + text.substr(0, 3000));
        EXPECT_EQ(lines(text, "  o"), k.rows);  // the change table's rows
        EXPECT_EQ(lines(text, "", "  ItemActive "), k.rows);
        EXPECT_EQ(lines(text, "  a failure"), k.rows);
        EXPECT_EQ(lines(text, "  a violation"), k.rows);
        const std::string more = std::to_string(k.items - 20);
        EXPECT_EQ(text.find("\xE2\x80\xA6 and " + (k.items == 2500 ? std::string("2,480") : more) +
                            " more changes; --full prints them all\n") != std::string::npos,
                  k.cut);
        EXPECT_EQ(text.find("more commands; --full prints them all\n") != std::string::npos, k.cut);
        EXPECT_EQ(text.find("o19, \xE2\x80\xA6 and ") != std::string::npos, k.cut);
        // Result, verdict, counts, selection, violations; then the tables.
        std::vector<std::size_t> at;
        for (const char *part : {"Result: ", "Postcondition: NOT met",
                                 "Transcript: ", "Scene changes: ", "Selection: ", "Host violations: "})
            at.push_back(text.find(part));
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
        EXPECT_LT(at[2], text.find("    1  ItemActive 0"));
        if (k.cut)
            EXPECT_LT(at.back(), text.find("    1  ItemActive 0"));
        else
            EXPECT_LT(text.find("    1  ItemActive 0"), at[3]);  // each table under its count, as always
    }
    // However long the run, a report of a few kilobytes.
    EXPECT_LT(sim::textReport(context("Items_Active"), longRun(100000)).size(), 4000u);
    // In full, a cell as wide as the whole selection (the selection's row,
    // when the run leaves it in another order) widens no column: the other
    // rows stay as long as their own cells.
    sim::RunResult reordered = longRun(2500);
    std::reverse(reordered.after.selection.begin(), reordered.after.selection.end());
    const std::string full = sim::textReport(context("Items_Active"), reordered, sim::ReportLength::Full);
    EXPECT_LT(full.size(), 400000u);
    const std::size_t row = full.find("\n  o7 ");
    ASSERT_NE(row, std::string::npos);
    EXPECT_LT(full.find('\n', row + 1) - row, 40u) << full.substr(row, 100);
}

// `layoutsim run` holds a flat run to the postcondition validate holds a
// Scene run to: the same failures, word for word, on runs as they come and
// on runs made wrong after the fact in every state the checks read.
TEST(Postcondition, FlatRunsAreCheckedAsSceneRuns)
{
    vt::Load load;
    ASSERT_TRUE(load.ok());
    struct Tamper {
        const char *what;
        void (*scene)(sim::Scene &);
        void (*flat)(sim::SceneState &);
    };
    const Tamper tampers[] = {
        {"as run", [](sim::Scene &) {}, [](sim::SceneState &) {}},
        {"active flipped", [](sim::Scene &s) { s.items[0].infoFlags ^= 1; },
         [](sim::SceneState &s) { s.items[0].infoFlags ^= 1; }},
        {"lock flipped", [](sim::Scene &s) { s.items[1].itemFlags ^= 8; },
         [](sim::SceneState &s) { s.items[1].itemFlags ^= 8; }},
        {"visibility moved", [](sim::Scene &s) { s.items[0].visibility += 1; },
         [](sim::SceneState &s) { s.items[0].visibility += 1; }},
        {"rotation locks moved", [](sim::Scene &s) { s.items[0].axisLocks[1] ^= 2; },
         [](sim::SceneState &s) {
             sim::AxisLocks locks = s.locksOf(0);
             locks[1] ^= 2;
             s.setLocks(0, locks);
         }},
        {"a controller moved", [](sim::Scene &s) { s.items[1].controllers[4] = 5; },
         [](sim::SceneState &s) {
             sim::ItemChannels channels = s.channelsOf(1);
             channels.controllers[4] = 5;
             s.setChannels(1, channels);
         }},
        {"levels moved", [](sim::Scene &s) { s.items[0].displayLevel += 2; },
         [](sim::SceneState &s) { s.items[0].displayLevel += 2; }},
        {"selection reversed", [](sim::Scene &s) { std::reverse(s.selection.begin(), s.selection.end()); },
         [](sim::SceneState &s) { std::reverse(s.selection.begin(), s.selection.end()); }},
        {"tool and edit mode", [](sim::Scene &s) { s.activeTool = (s.activeTool + 1) % 3, s.editMode = "objects"; },
         [](sim::SceneState &s) { s.activeTool = (s.activeTool + 1) % 3, s.editMode = "objects"; }},
    };
    sim::HostProfile live = vt::host(7, 598);
    live.liveSelection = true;
    sim::HostProfile blind = vt::host(9, 1600);
    blind.withheld = {sim::kProductInfo};
    const sim::HostProfile profiles[] = {vt::host(9, 1600), vt::host(8, 1291), vt::host(7, 598), live, blind};
    std::size_t failing = 0;
    for (const std::string &server : vt::serverNames())
        for (const sim::HostProfile &profile : profiles)
            for (std::uint32_t seed = 1; seed <= 6; ++seed) {
                const sim::Scene scene = sim::randomScene(seed, 12);
                for (const Tamper &t : tampers) {
                    TwoRuns runs = runBoth(load, server, scene, profile);
                    if (runs.scene.after.items.size() < 2)
                        continue;
                    t.scene(runs.scene.after);
                    t.flat(runs.flat.after);
                    const auto expected = sim::checkPostcondition(server, profile, runs.scene);
                    EXPECT_EQ(flatFailures(server, profile, runs), expected)
                        << server << ", seed " << seed << ", " << t.what;
                    failing += expected.empty() ? 0 : 1;
                }
            }
    EXPECT_GT(failing, 0u);  // the tampering reached the checks

    // A refused command: the item it was for is charged by its ID, which the
    // flat run looks up in a map of its own.
    const sim::Scene scene = vt::scene("o:A o:B", {"A", "B"});
    TwoRuns runs = runBoth(load, "Items_Active", scene, {});
    ASSERT_EQ(runs.scene.transcript.size(), 6u);
    runs.scene.transcript[3].accepted = false;  // B's "ItemActive 1"
    vt::item(runs.scene.after, "B").infoFlags &= ~1u;
    runs.flat.after.items[1].infoFlags &= ~1u;
    sim::CommandLog refused;
    for (std::size_t i = 0; i < runs.scene.transcript.size(); ++i)
        refused.add(runs.scene.transcript[i].text, runs.scene.transcript[i].accepted);
    runs.flat.commands = std::move(refused);
    EXPECT_TRUE(sim::checkPostcondition("Items_Active", {}, runs.scene).empty());
    EXPECT_TRUE(flatFailures("Items_Active", {}, runs).empty());
}

// The reports of a flat run (the changes found once and kept, the commands
// from the log) read as those of the same run as a Scene, short and long.
TEST(Report, FlatRunsReadAsSceneRuns)
{
    vt::Load load;
    ASSERT_TRUE(load.ok());
    const sim::HostProfile profiles[] = {vt::host(9, 1600), vt::host(8, 1291), vt::host(7, 598)};
    for (const std::string &server : vt::serverNames())
        for (const sim::HostProfile &profile : profiles)
            for (std::uint32_t seed = 1; seed <= 4; ++seed) {
                const sim::Scene scene = sim::randomScene(seed, seed == 4 ? 60 : 12);
                const TwoRuns runs = runBoth(load, server, scene, profile);
                const sim::ChangeList changes(runs.before, runs.flat.after);
                sim::RunContext c = context(server, profile);
                c.failures = sim::checkPostcondition(server, profile, runs.scene);
                for (sim::ReportLength length : {sim::ReportLength::Screen, sim::ReportLength::Full}) {
                    std::ostringstream flat;
                    sim::writeTextReport(flat, c, runs.before, runs.flat, changes, length);
                    EXPECT_EQ(flat.str(), sim::textReport(c, runs.scene, length)) << server << ", seed " << seed;
                }
                std::ostringstream json;
                sim::writeJsonReport(json, c, runs.before, runs.flat, changes);
                EXPECT_EQ(json.str(), sim::jsonReport(c, runs.scene)) << server << ", seed " << seed;
            }
}

TEST(TextReport, SaysTheVerdictAfterTheResult)
{
    const sim::RunResult run = vt::run("Items_Active", sim::demoScene());
    sim::RunContext c = context("Items_Active");
    EXPECT_NE(sim::textReport(c, run).find("Result: 0 (done)\nPostcondition: not checked\n"), std::string::npos);
    c.failures = std::vector<std::string>{};
    EXPECT_NE(sim::textReport(c, run).find("Result: 0 (done)\nPostcondition: met\n\nTranscript: "), std::string::npos);
    c.failures = std::vector<std::string>{"Robot: active is 0, expected 1 (worked on)", "selection is Crate"};
    EXPECT_NE(sim::textReport(c, run).find("Result: 0 (done)\nPostcondition: NOT met, 2 failures\n"
                                           "  Robot: active is 0, expected 1 (worked on)\n  selection is Crate\n"),
              std::string::npos);
    c.failures = std::nullopt;
    c.unchecked = "no promise here";
    EXPECT_NE(sim::textReport(c, run).find("\nPostcondition: not checked: no promise here\n"), std::string::npos);
}

// Fractional numbers as dump() wrote them (the validator's times and its
// time limit): the edges of each form, then random bit patterns of every
// size and a run of plain durations.
TEST(JsonWriter, RealsAsDumpWroteThem)
{
    auto mine = [](double v) {
        std::string out;
        sim::appendJsonReal(out, v);
        return out;
    };
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -2.5,
                                  60.0,
                                  0.1,
                                  1e-4,
                                  1e-5,
                                  1.5e-5,
                                  123456789012345.0,
                                  1e15,
                                  1e16,
                                  1.7e16,
                                  1e21,
                                  1e22,
                                  1e100,
                                  1e-100,
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        values.push_back(std::ldexp(static_cast<double>(bits >> 11), -53) * 30);  // 0 to 30 s
    }
    for (double v : values)
        ASSERT_EQ(mine(v), Json(v).dump()) << std::hexfloat << v;
}

// Both layouts of one document, against dump(2) and dump() of the same.
TEST(JsonWriter, LayoutsAsDumpWroteThem)
{
    auto document = [](bool indented) {
        sim::JsonText text;
        sim::JsonWriter json(text, indented);
        json.object([&] {
            json.key("name").string("t\x01\"ab\"\xC3");
            json.key("empty").array([] {});
            json.key("none").object([] {});
            json.key("list").array([&] {
                json.number(-3);
                json.real(0.25);
                json.boolean(false);
                json.null();
                json.array([&] { json.object([&] { json.key("deep").boolean(true); }); });
            });
        });
        return text.text;
    };
    const Json expected = Json::parse(R"({"name": "t\u0001\"ab\"\ufffd", "empty": [], "none": {},
        "list": [-3, 0.25, false, null, [{"deep": true}]]})");
    EXPECT_EQ(document(true), expected.dump(2));
    EXPECT_EQ(document(false), expected.dump());
}

}  // namespace
