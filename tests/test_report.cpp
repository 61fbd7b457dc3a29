// The run report: rejected commands marked, the changes and the selection as
// the run had them, and a JSON document that any parser takes.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "layoutsim/report.h"
#include "support.h"

namespace {

// A line of `text` holding these words in this order, separated by blanks.
bool hasLine(const std::string &text, const std::vector<std::string> &words)
{
    // Splitting on blanks makes column padding irrelevant, so the tests don't depend on the
    // report's column widths.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::vector<std::string> got;
        for (std::string w; in >> w;)
            got.push_back(w);
        // The whole line must match, not just a part of it. A row with an extra word, such as a
        // stray "<- rejected", doesn't count, which is how the caller proves that accepted
        // commands stay unmarked.
        if (got == words)
            return true;
    }
    return false;
}

// Only the server name and the profile vary between tests. Pass the profile the run itself used,
// or the report describes a different host from the one that produced the result.
sim::RunContext context(const std::string &server, const sim::HostProfile &profile = {})
{
    return {server, "Vendrix", "the demo scene", profile, "", std::nullopt, ""};
}

TEST(Report, MarksRejectedCommandsOnly)
{
    sim::Scene scene = sim::demoScene();
    // The first command leaves Crate as the only selected item, the second is unknown to the host,
    // and the third must still act on Crate after that rejection.
    sim::RunResult r = sim::evaluateCommands(scene, {}, {"SelectItem 10000003", "Frobnicate 1", "ItemActive 1"});
    ASSERT_EQ(r.transcript.size(), 3u);
    std::string text = sim::textReport(context("commands"), r);
    EXPECT_NE(text.find("3 commands, 1 rejected"), std::string::npos) << text;
    EXPECT_TRUE(hasLine(text, {"1", "SelectItem", "10000003"})) << text;
    EXPECT_TRUE(hasLine(text, {"2", "Frobnicate", "1", "<-", "rejected"})) << text;
    EXPECT_TRUE(hasLine(text, {"3", "ItemActive", "1"})) << text;
    EXPECT_TRUE(hasLine(text, {"Crate", "active", "no", "yes"})) << text;
    // Nothing selects Robot and Floor again, so the selection ends as Crate alone and the report
    // must say so.
    EXPECT_NE(text.find("NOT restored: before Robot, Crate, Floor; after Crate"), std::string::npos) << text;
    EXPECT_EQ(sim::transcriptText(r), "SelectItem 10000003\nFrobnicate 1\t# rejected\nItemActive 1\n");
}

TEST(Report, JsonHoldsTheRunAsItHappened)
{
    sim::RunResult r = vt::run("Items_DeActive", sim::demoScene());
    auto j = nlohmann::ordered_json::parse(sim::jsonReport(context("Items_DeActive"), r));
    EXPECT_EQ(j["result"], 0);
    EXPECT_EQ(j["host"]["productWord"], "0x00906400");
    // This has to be an ASSERT, since the loop below indexes both lists by the same count.
    ASSERT_EQ(j["transcript"].size(), r.transcript.size());
    for (std::size_t i = 0; i < r.transcript.size(); ++i) {
        EXPECT_EQ(j["transcript"][i]["text"], r.transcript[i].text);
        EXPECT_EQ(j["transcript"][i]["accepted"], r.transcript[i].accepted);
    }
    auto changes = r.changes();
    ASSERT_EQ(j["changes"].size(), changes.size());
    // Stops the test before changes[0] is read from an empty vector.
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
    // Picks entry 4 of control 0, then confirms: the value goes from 0 to 4 and the dialog's open
    // result is 1.
    sim::RunResult r = vt::run("HPB_CtlType", sim::demoScene(), vt::host(8, 1291), "pick @0 4; confirm");
    auto j = nlohmann::ordered_json::parse(sim::jsonReport(context("HPB_CtlType", vt::host(8, 1291)), r));
    std::string text = j.dump();  // throws on bytes that are not UTF-8
    // The checks below read the reparsed text, so they see what a consumer of the written JSON
    // would.
    auto parsed = nlohmann::json::parse(text);
    const auto &d = parsed["dialogs"][0];
    EXPECT_EQ(d["title"], "HPB Controler");
    EXPECT_EQ(d["openResult"], 1);
    const auto &heading = d["controls"][0];
    EXPECT_EQ(heading["type"], "ChoiceControl");
    EXPECT_EQ(heading["valueAtOpen"], 0);
    EXPECT_EQ(heading["value"], 4);
    // The same label takes ten bytes in UTF-8 and seven in Shift-JIS: a one-byte space, then three
    // characters of three or two bytes each.
    EXPECT_EQ(heading["entries"][0]["label"], "\x20\xE7\x84\xA1\xE5\xA4\x89\xE6\x9B\xB4");
    EXPECT_EQ(heading["entries"][0]["labelBytes"], "2096B395CF8D58");
    EXPECT_EQ(heading["entries"][0]["labelEncoding"], "Shift-JIS");
    EXPECT_EQ(heading["entries"][4]["label"], "     IK");
    // This label is plain ASCII, identical in both encodings, so no raw bytes are expected beside
    // it.
    EXPECT_FALSE(heading["entries"][4].contains("labelBytes"));
    // The command's number is one less than the picked entry: entry 4 sends 3.
    EXPECT_EQ(parsed["transcript"][0]["text"], "HController 3");
}

TEST(Report, TextShowsTheDialogRecord)
{
    // The click sets the choice to 3 and Enter closes the dialog, which the report must show as
    // handled and as an open result of 1.
    sim::RunResult r = vt::run("SubP_DispPanel", sim::demoScene(), {}, "click 3; key enter");
    std::string text = sim::textReport(context("SubP_DispPanel"), r);
    EXPECT_NE(text.find("Dialog \"SubPatchLevel\": closed from the dialog (open returned 1)"), std::string::npos) << text;
    EXPECT_NE(text.find("panel: width 190, height 100"), std::string::npos) << text;
    EXPECT_NE(text.find("keys: key enter (handled)"), std::string::npos) << text;
    EXPECT_TRUE(hasLine(text, {"8", "Choice", "\"\",", "row", "\"Display\"", "45", "20", "7", "\"-\"", "3", "\"3\""}))
        << text;
}

} // namespace
