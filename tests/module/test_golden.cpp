// Golden transcripts: what the module sends, and every host and toolkit call
// it makes, for a fixed set of runs, compared byte for byte with the files in
// tests/module/golden/. The same test runs natively and under Wine against the real
// Vendrix.p, so both builds must send exactly the same.
//
// The files are written by the native build and changed only on purpose:
//   VENDRIX_WRITE_GOLDEN=1 build/native/vendrix_tests --gtest_filter='Golden*'
// then review the diff. The one value that differs by platform, the
// desktop-centred dialog position (the real desktop's on Windows), is
// written as "centre-x" / "centre-y" when it is the centre the bench reports
// for this platform's desktop (sim::desktopCentre).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "layoutsim/text.h"
#include "support.h"

namespace {

// The folder of the golden files, next to this source file.
std::string goldenDir()
{
    // The path is the one the compiler was given, so both kinds of slash are looked for. A bare
    // file name has no slash and gives "./golden".
    std::string here = __FILE__;
    std::size_t slash = here.find_last_of("/\\");
    std::string dir = (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/golden";
#ifdef _WIN32
    // Only a path that starts with a slash gets the drive; one that already has a drive letter, or
    // is relative, stays as it is.
    if (!dir.empty() && dir[0] == '/')
        dir = "Z:" + dir;  // a Unix path from the cross build: Wine's drive for the root
#endif
    return dir;
}

// Bytes as text: printable ASCII as it is, anything else as \xNN.
std::string bytes(const std::string &s) { return sim::escapeBytes(s, sim::Keep::Ascii); }

// The panel's own x and y ("set(0, N)", "set(1, N)") when N is the centre.
std::string centred(const std::string &call)
{
    const auto [cx, cy] = sim::desktopCentre();  // where the controller dialogs must put themselves
    // Property 0 is tried with the x value and property 1 with the y value. If the centre's x were
    // 800, "set(0, 800)" would become "set(0, centre-x)", while "set(1, 800)" would stay unless y
    // were 800 too.
    for (auto [prefix, value, name] : {std::tuple{"set(0, ", cx, "centre-x"}, std::tuple{"set(1, ", cy, "centre-y"}}) {
        // The closing bracket is part of the search text, so a centre of 80 does not match inside
        // "set(0, 800)".
        std::string want = std::string(prefix) + std::to_string(value) + ")";
        std::size_t at = call.find(want);
        // The match must open the text, or the text must begin with "panel.". So
        // "control[8].set(0, 45)" is kept as a number even on a desktop whose centre is 45.
        if (at != std::string::npos && (at == 0 || call.compare(0, 6, "panel.") == 0))
            return call.substr(0, at) + prefix + name + ")";
    }
    return call;
}

// Builds the exact text that is stored, so a change to a label, a blank or the order of the
// sections here makes the golden files out of date and they have to be written again.
std::string render(const sim::RunResult &r)
{
    std::ostringstream out;
    out << "result " << r.result << "\n\ncommands:\n";
    // A command the host refused is listed too, with a mark, so the file shows what was sent and
    // not only what took effect.
    for (const auto &c : r.transcript)
        out << "  " << bytes(c.text) << (c.accepted ? "" : "    [rejected]") << "\n";
    // Only these lines go through centred(), because the dialog's position is the value that
    // depends on the platform's desktop.
    out << "\nhost calls:\n";
    for (const auto &call : r.calls)
        out << "  " << bytes(centred(call)) << "\n";
    for (const auto &d : r.dialogs) {
        out << "\ndialog \"" << bytes(d.title) << "\": opened " << d.opened << ", open returned " << d.openResult
            << ", destroyed " << d.destroyed << "\n";
        // These are the controls as they stood when the panel opened. The values the user's steps
        // left behind come from d.controls further down.
        for (const auto &c : d.atOpen) {
            out << "  control " << c.index << ": " << c.type << " code " << c.typeCode;
            if (c.type != "TextControl" && c.type != "ChoiceControl")
                out << " width " << c.width << " height " << c.height;
            // A null label is written without quotes, which keeps it apart from an empty one,
            // written as "".
            out << " label " << (c.label ? "\"" + bytes(*c.label) + "\"" : std::string("null"));
            // A position the module never set is shown as "-", so it cannot be mistaken for a
            // position of 0.
            out << " x " << (c.x ? std::to_string(*c.x) : "-") << " y " << (c.y ? std::to_string(*c.y) : "-")
                << " value " << c.value;
            if (c.hasEvent)
                out << " event";
            for (const auto &item : c.items)
                out << " [" << bytes(item) << "]";
            out << "\n";
        }
        // Each key step with the answer of the module's key callback.
        for (const auto &[key, handled] : d.keys)
            out << "  " << key << " -> " << handled << "\n";
        out << "  values when it ended:";
        for (const auto &c : d.controls)
            out << " " << c.value;
        out << "\n";
    }
    out << "\nchanges:\n";
    // A change without an item name belongs to the scene as a whole.
    for (const auto &c : r.changes())
        out << "  " << (c.item.empty() ? "(scene)" : c.item) << " " << c.property << ": " << c.before << " -> "
            << c.after << "\n";
    out << "\nviolations " << r.violations.size() << "\n";
    return out.str();
}

struct GoldenRun {
    const char *server;
    unsigned major, build;
    // The dialog steps to play. It is empty for servers that show no dialog, and the heading then
    // leaves the script out.
    const char *script;
    // Services whose lookup must fail in this run only; the next run of the case starts from its
    // own list.
    std::vector<std::string> withheld;
};

struct GoldenCase {
    // Used three ways: as the golden file's name, as the test's name with its hyphens replaced,
    // and to match files to cases. It must be unique and fit for a file name.
    const char *name;
    // A function and not a scene, so that each run starts from a newly built scene and nothing
    // carries over but what the module itself remembers.
    sim::Scene (*scene)();
    std::vector<GoldenRun> runs;  // in one load of the module, one after another
};

sim::Scene demo() { return sim::demoScene(); }

// Objects, lights and a camera whose IDs use every hexadecimal digit, some
// with bits above the lowest 32.
sim::Scene mixed()
{
    // The first list makes the items in order, the second gives the selection in its own order:
    // Wheel, Spot, Body, Cam. Area and Base stay unselected.
    sim::Scene s = vt::scene("o:Body l:Spot c:Cam o:Wheel l:Area o:Base", {"Wheel", "Spot", "Body", "Cam"});
    // One ID for each item, by position. Spot's becomes 0x7F200000A5 and Area's 0x12BADC0DE, so
    // their texts in commands must be 200000A5 and 2BADC0DE.
    const std::uint64_t ids[] = {0x1ABCDEF0ull, 0x200000A5ull | 0x7F00000000ull, 0x3000000Full,
                                 0x10F0E0D1ull, 0x2BADC0DEull | 0x100000000ull,  0x10000000ull};
    // The loop runs over the items, so an item added to the list above needs an entry in ids as
    // well, or this reads past the array.
    for (std::size_t i = 0; i < s.items.size(); ++i)
        s.items[i].id = ids[i];
    auto &body = vt::item(s, "Body");
    body.infoFlags = 1;
    body.itemFlags = 8 | 0x10;
    body.visibility = 6;
    body.axisLocks = {7, 2, 0};
    body.controllers = {0, 3, 0, 1, 2, 0, 6, 0, 3};
    body.points = 1200;
    body.displayLevel = 3;
    body.renderLevel = 5;
    auto &spot = vt::item(s, "Spot");
    spot.lightType = 2;
    spot.visibility = 1;
    spot.axisLocks = {0, 5, 1};
    auto &wheel = vt::item(s, "Wheel");
    wheel.points = 64;
    wheel.displayLevel = 1;
    wheel.renderLevel = 1;
    wheel.visibility = 3;
    wheel.fileName = "parts/wheel.lwo";
    auto &area = vt::item(s, "Area");
    area.lightType = 4;
    auto &base = vt::item(s, "Base");
    base.points = 8;
    base.visibility = 2;
    s.viewportLevel = 4;
    s.activeTool = 1;
    return s;
}

// The tests are numbered by position in this list, and the list is built once, at the first call,
// so the range, the test names and the tests see the same order.
const std::vector<GoldenCase> &cases()
{
    // Neighbouring builds are paired on the same scene, such as 1291 and 1292 for Axiz_Lock_Pos,
    // so that each side of the change has its own file. The case with three SubP_DispPanel runs
    // depends on their order: the second and third open with the choice the first one confirmed.
    static const std::vector<GoldenCase> all = {
        {"items-active-major9", demo, {{"Items_Active", 9, 1600, "", {}}}},
        {"items-deactive-major7-copy", mixed, {{"Items_DeActive", 7, 1600, "", {}}}},
        {"items-lock-major8", mixed, {{"Items_Lock", 8, 1600, "", {}}}},
        {"items-unlock-major9-names-the-item", mixed, {{"Items_Unlock", 9, 1600, "", {}}}},
        {"items-unlock-major8-toggles", mixed, {{"Items_Unlock", 8, 1600, "", {}}}},
        {"vis-wire-object-first", demo, {{"ItemsVis_Wire", 9, 1600, "", {}}}},
        {"vis-solid-object-first-mixed", mixed, {{"ItemsVis_Solid", 9, 1600, "", {}}}},
        {"vis-hide", mixed, {{"ItemsVis_Hide", 9, 1600, "", {}}}},
        {"vis-vport", mixed, {{"ItemsVis_VPort", 9, 1600, "", {}}, {"ItemsVis_VPort", 8, 1600, "", {}}}},
        {"axis-lock-pos-1291-toggles", mixed, {{"Axiz_Lock_Pos", 9, 1291, "", {}}}},
        {"axis-lock-pos-1292-lockaxis", mixed, {{"Axiz_Lock_Pos", 9, 1292, "", {}}}},
        {"axis-unlock-all-1291", mixed, {{"Axiz_UnLock_All", 9, 1291, "", {}}}},
        {"axis-lock-rot-1000", demo, {{"Axiz_Lock_Rot", 8, 1000, "", {}}}},
        {"axis-panel-1600",
         mixed,
         {{"AxizLock_Panel", 9, 1600, "click Position; key 5; key q; click @11; confirm", {}}}},
        {"axis-panel-1200-enter", demo, {{"AxizLock_Panel", 8, 1200, "key 1; key e; key enter", {}}}},
        {"axis-panel-cancel", mixed, {{"AxizLock_Panel", 9, 1600, "click Position; cancel", {}}}},
        {"controller-nine-1540",
         mixed,
         {{"HPB_CtlType", 9, 1540, "pick @0 1; pick @8 4; pick @5 3; key #36; confirm", {}}}},
        {"controller-nine-1539-keys", demo, {{"HPB_CtlType", 9, 1539, "key 5; key q; key #34; key d", {}}}},
        {"controller-three-1291", mixed, {{"HPB_CtlType", 8, 1291, "pick @0 1; pick @1 4; key 6; confirm", {}}}},
        {"controller-three-997", demo, {{"HPB_CtlType", 7, 997, "key 6; pick @3 3; confirm", {}}}},
        {"controller-per-item-598", mixed, {{"HPB_CtlType", 7, 598, "pick @0 1; pick @2 4; key enter", {}}}},
        {"controller-cancel", mixed, {{"HPB_CtlType", 9, 1600, "pick @0 1; cancel", {}}}},
        {"subpatch-level2", demo, {{"SubP_DispLvl2", 9, 1600, "", {}}}},
        {"subpatch-render-level", mixed, {{"SubP_DispLvlR", 9, 1600, "", {}}}},
        {"subpatch-panel-remembers",
         mixed,
         {{"SubP_DispPanel", 9, 1600, "click 3; pick @9 7; confirm", {}},
          {"SubP_DispPanel", 9, 1600, "key 8; cancel", {}},
          {"SubP_DispPanel", 9, 1600, "key 6; key d", {}}}},
        {"missing-services",
         mixed,
         {{"Items_Active", 9, 1600, "", {"LW Item Info 3"}},
          {"ItemsVis_VPort", 9, 1600, "", {"LW Viewport Info 2"}},
          {"AxizLock_Panel", 9, 1600, "confirm", {"LWPanelServices"}},
          {"SubP_DispPanel", 9, 1600, "confirm", {"LW Object Info 4"}}}},
    };
    return all;
}

std::string renderCase(const GoldenCase &c)
{
    // One load for the whole case, so state the module keeps between activations reaches the later
    // runs; another case gets its own load.
    const vt::Load load;
    if (!load.ok())
        return "";
    std::ostringstream out;
    for (const GoldenRun &run : c.runs) {
        sim::HostProfile profile = vt::host(run.major, run.build);
        // Added to what vt::host() set up, not put in its place.
        profile.withheld.insert(run.withheld.begin(), run.withheld.end());
        out << "== " << run.server << " on major " << run.major << ", build " << run.build;
        for (const auto &w : run.withheld)
            out << ", without \"" << w << "\"";
        if (*run.script)
            out << ", script \"" << run.script << "\"";
        // The scene function is called again for each run, so a run never sees the changes of the
        // one before.
        out << "\n\n" << render(load.run(run.server, c.scene(), profile, run.script)) << "\n";
    }
    return out.str();
}

std::string readFile(const std::string &path, bool &found)
{
    // Binary mode keeps Windows from translating line endings, which a byte-for-byte comparison
    // needs.
    std::ifstream in(path, std::ios::binary);
    // Tells a missing file from an empty one, as both give an empty text.
    found = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line where two texts differ, for the failure message.
std::string firstDifference(const std::string &want, const std::string &got)
{
    std::istringstream a(want), b(got);
    std::string la, lb;
    for (int line = 1;; ++line) {
        bool ma = static_cast<bool>(std::getline(a, la));
        bool mb = static_cast<bool>(std::getline(b, lb));
        // Reached when the lines agree to the end, as when only the last newline is missing from
        // one text.
        if (!ma && !mb)
            return "(the texts differ in line endings)";
        if (!ma || !mb || la != lb)
            return "line " + std::to_string(line) + ":\n  golden: " + (ma ? la : "(end)") +
                   "\n  now:    " + (mb ? lb : "(end)");
    }
}

class Golden : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Golden, MatchesTheCheckedInTranscript)
{
    const GoldenCase &c = cases()[GetParam()];
    const std::string path = goldenDir() + "/" + c.name + ".txt";
    const std::string now = renderCase(c);
#ifndef _WIN32
    const char *write = std::getenv("VENDRIX_WRITE_GOLDEN");
    // Unset, empty, or starting with '0' means compare as usual.
    if (write && *write && *write != '0') {
        std::ofstream out(path, std::ios::binary);
        out << now;
        ASSERT_TRUE(static_cast<bool>(out)) << "cannot write " << path;
        std::printf("wrote %s\n", path.c_str());
        // A writing run ends here and compares nothing, so it passes whatever the text is. Only
        // the diff of the files shows what changed.
        return;
    }
#endif
    bool found = false;
    const std::string golden = readFile(path, found);
    ASSERT_TRUE(found) << path << " is missing; the native build writes it with VENDRIX_WRITE_GOLDEN=1";
    // A plain truth check instead of EXPECT_EQ, so a failure prints the first differing line and
    // not two whole transcripts.
    EXPECT_TRUE(golden == now) << c.name << " differs from " << path << " at " << firstDifference(golden, now);
}

INSTANTIATE_TEST_SUITE_P(Transcripts, Golden, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t> &param) {
                             // googletest takes only letters, digits and underscores in a test
                             // name, so the hyphens are replaced here. The file name keeps them.
                             std::string name = cases()[param.param].name;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// Every golden file belongs to a case: a stale file would go unchecked.
TEST(GoldenFiles, EachFileHasItsCase)
{
    std::error_code ec;
    std::size_t files = 0;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception; the check after the loop then reports it.
    for (const auto &entry : std::filesystem::directory_iterator(goldenDir(), ec)) {
        if (entry.path().extension() != ".txt")
            continue;
        ++files;
        // The file name without ".txt" must equal a case's name exactly, hyphens included.
        const std::string name = entry.path().stem().string();
        bool known = false;
        for (const GoldenCase &c : cases())
            known = known || name == c.name;
        EXPECT_TRUE(known) << entry.path().string() << " belongs to no case";
    }
    EXPECT_FALSE(ec) << goldenDir() << ": " << ec.message();
    // An empty folder would pass the loop without checking anything.
    EXPECT_GT(files, 0u);
}

}  // namespace
