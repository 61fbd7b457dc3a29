// Scene files: the examples read as meant, scenes survive a write and a read,
// and a bad file gives one line naming the file, line, column and field,
// without touching what the caller had.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "layoutsim/scene_json.h"
#include "layoutsim/scene_text.h"

#ifndef VENDRIX_EXAMPLES_DIR
#error "tests/cli/CMakeLists.txt gives the examples folder"
#endif

namespace {

// The folder comes from the build as a string literal, so it is made a std::string first; adding
// two plain char pointers would not compile.
std::string example(const char *name) { return std::string(VENDRIX_EXAMPLES_DIR) + "/" + name; }

// Compares the example with values taken from the library rather than with numbers written here,
// so the file and the built-in scene cannot drift apart unnoticed. A default-made HostProfile
// stands for the host a file gets when it says nothing of one.
TEST(SceneFile, DemoExampleIsTheBuiltInDemoScene)
{
    sim::SceneFile file;
    std::string error;
    // ASSERT rather than EXPECT: after a failed load the checks below would compare a SceneFile
    // that was never filled.
    ASSERT_TRUE(sim::loadSceneFile(example("demo.json"), file, error)) << error;
    EXPECT_EQ(file.scene, sim::demoScene());
    EXPECT_EQ(file.profile.major, sim::HostProfile{}.major);
    EXPECT_EQ(file.profile.build, sim::HostProfile{}.build);
    EXPECT_FALSE(file.profile.liveSelection);
    EXPECT_TRUE(file.profile.withheld.empty());
}

TEST(SceneFile, EveryExampleReads)
{
    // Counts the files really tried. Without it a folder with no .json files would pass, as the
    // loop would check nothing.
    int count = 0;
    // Looks at this one folder and not into subfolders. The order of the entries is unspecified,
    // so nothing here may depend on which example comes first.
    for (const auto &entry : std::filesystem::directory_iterator(VENDRIX_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".json")
            continue;
        ++count;
        sim::SceneFile file;
        std::string error;
        // EXPECT lets the loop go on after a bad example, so one run names all the broken ones.
        // The description check below then also fails for a file that did not load, as its
        // description is still empty.
        EXPECT_TRUE(sim::loadSceneFile(entry.path().string(), file, error)) << error;
        EXPECT_FALSE(file.description.empty()) << entry.path() << ": say what the example shows";
    }
    // A lower bound, so adding an example needs no change here, while removing examples until
    // fewer than six are left fails.
    EXPECT_GE(count, 6);
}

TEST(SceneFile, ExampleHostsAndIdsAreRead)
{
    sim::SceneFile old, wide;
    std::string error;
    ASSERT_TRUE(sim::loadSceneFile(example("old-host-7-598.json"), old, error)) << error;
    EXPECT_EQ(old.profile.major, 7u);
    EXPECT_EQ(old.profile.build, 598u);
    ASSERT_TRUE(sim::loadSceneFile(example("wide-ids.json"), wide, error)) << error;
    ASSERT_EQ(wide.scene.items.size(), 3u);
    // IDs are 64 bits wide, and the high half has to survive the read: 0x00007FF6 stands above the
    // low word 0x10000001 here, and 0xFFFF above 0x2000002A in the next check. A reader that kept
    // 32 bits would lose both.
    EXPECT_EQ(wide.scene.items[0].id, 0x00007FF610000001ull);
    EXPECT_EQ(wide.scene.items[2].id, 0xFFFF00002000002Aull);
    // Compares the names as an ordered list, so a selection read in another order fails too.
    EXPECT_EQ(wide.scene.selectionNames(), (std::vector<std::string>{"Fill", "Left", "Right"}));
}

// A scene file read back holds what was written.
void expectSameFile(const sim::SceneFile &back, const sim::SceneFile &file, const std::string &text)
{
    // The file text is printed with a scene mismatch, since a random scene cannot be judged from
    // the assertion alone. The profile is compared field by field; a field added to it needs its
    // own line here, or the round trip will not cover it.
    EXPECT_EQ(back.scene, file.scene) << text;
    EXPECT_EQ(back.description, file.description);
    EXPECT_EQ(back.profile.major, file.profile.major);
    EXPECT_EQ(back.profile.build, file.profile.build);
    EXPECT_EQ(back.profile.liveSelection, file.profile.liveSelection);
    EXPECT_EQ(back.profile.withheld, file.profile.withheld);
    EXPECT_EQ(back.profile.panelCreateFails, file.profile.panelCreateFails);
    EXPECT_EQ(back.profile.failAddControlAt, file.profile.failAddControlAt);
}

// Random scenes and profiles, written and read back: the writer leaves out
// only what the reader puts back.
TEST(SceneFile, WriteThenReadGivesTheSameSceneAndHost)
{
    // The seed is the whole source of variation, so a failing seed gives the same scene and
    // profile when run again.
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        sim::SceneFile file;
        file.scene = sim::randomScene(seed, 10);
        // A generator separate from the one call to randomScene. std::mt19937 gives the same
        // numbers on all platforms for a given seed, but the order of the draws below matters:
        // adding one in the middle changes the later values for that seed.
        std::mt19937 rng(seed);
        // The remainders keep to what the reader accepts: 0 to 15 for major and, on the next line,
        // 0 to 4095 for build. A wider range would make the reader refuse the written file.
        file.profile.major = rng() % 16;
        file.profile.build = rng() % 4096;
        file.profile.liveSelection = rng() % 2;
        file.profile.panelCreateFails = rng() % 5 == 0;
        // The cast comes before the subtraction because rng() is unsigned: 0 - 1 would wrap to a
        // huge number. The results run from -1 to 2.
        file.profile.failAddControlAt = static_cast<int>(rng() % 4) - 1;
        // About one seed in three withholds a single service. The name is drawn from the library's
        // own list, as the reader refuses names that are not in it.
        if (rng() % 3 == 0)
            file.profile.withheld = {sim::kServiceNames[rng() % sim::kServiceNames.size()]};
        // Every seventh seed gets a description with quotes and a line break, such as seed "7" and
        // a newline, which the writer must escape for the file to be valid JSON. The other seeds
        // leave it empty.
        if (seed % 7 == 0)
            file.description = "seed \"" + std::to_string(seed) + "\"\n";
        std::string text = sim::writeSceneFile(file);
        sim::SceneFile back;
        std::string error;
        // Stops at the first seed that cannot be read and prints the text that was written, which
        // is enough to replay the fault without the random scene.
        ASSERT_TRUE(sim::parseSceneFile(text, "written.json", back, error)) << error << "\n" << text;
        expectSameFile(back, file, text);
    }
}

// Items given with little more than a name and a kind must come out as makeItem builds them, so
// the reader's defaults and the library's stay the same.
TEST(SceneFile, DefaultsOfAnItem)
{
    sim::SceneFile file;
    std::string error;
    ASSERT_TRUE(sim::parseSceneFile(R"({"items": [{"name": "Box", "kind": "object"},
                                                   {"name": "Sun", "kind": "light"},
                                                   {"name": "Cam", "kind": "camera", "fileName": "cam.lws"}]})",
                                    "d.json", file, error))
        << error;
    // The last argument is the item's place in the file, which the default ID depends on, so the
    // second item is built with 1.
    EXPECT_EQ(file.scene.items[0], sim::makeItem('o', "Box", 0));
    EXPECT_EQ(file.scene.items[1], sim::makeItem('l', "Sun", 1));
    // The camera gives no ID and gets one from its kind and place: 3 in the top four bits for a
    // camera, and place 2 plus 1 in the low ones, hence 0x30000003.
    EXPECT_EQ(file.scene.items[2].id, 0x30000003u);
    // The field is optional, so the expected value is wrapped to check that a name is present as
    // well as what it is.
    EXPECT_EQ(file.scene.items[2].fileName, std::optional<std::string>("cam.lws"));
    EXPECT_TRUE(file.scene.selection.empty());
    EXPECT_EQ(file.scene.editMode, "items");
}

// The flag words and the named fields describe the same bits, so a file may give either or both.
// Given together they must agree; a disagreement is among the faults of the bad-file test.
TEST(SceneFile, FlagWordsAndTheirNamedBits)
{
    sim::SceneFile file;
    std::string error;
    ASSERT_TRUE(sim::parseSceneFile(
        R"({"items": [{"name": "A", "kind": "object", "infoFlags": 65, "active": true, "itemFlags": 17, "locked": false},
                      {"name": "B", "kind": "object", "active": true, "locked": true}]})",
        "f.json", file, error))
        << error;
    // 65 is 64 + 1: bit value 1 agrees with "active": true, and the 64, which has no name in the
    // file, must be kept.
    EXPECT_EQ(file.scene.items[0].infoFlags, 65u);
    // 17 is 16 + 1, so bit value 8 is clear, which agrees with "locked": false.
    EXPECT_EQ(file.scene.items[0].itemFlags, 17u);
    // Item B gives no flag words, so the named fields alone build them: active sets bit value 1
    // here and locked sets bit value 8 in the other word.
    EXPECT_EQ(file.scene.items[1].infoFlags, 1u);
    EXPECT_EQ(file.scene.items[1].itemFlags, 8u);
}

// The text is a plain C string and so ends at its first NUL; an input with a NUL inside needs a
// test of its own with an explicit length.
struct BadFile {
    const char *text;
    const char *error;  // the whole message after "bad.json:"
};

// The messages are compared whole, so any change to a wording, a list of fields or a range in the
// reader has to be made here too.
TEST(SceneFile, BadFilesGiveOneLineWithFileLineColumnAndField)
{
    // Columns start at 1 and count characters, not bytes: the two-byte letters in the last case
    // take one column each, which puts "x" at 46 and not 48. A wrong value is reported at its key
    // ("points" at 44), a wrong list element at the element itself ("B" at 2:21), and a missing
    // field at the item's opening brace (1:12). A fault in the JSON is reported where the parser
    // meets it, as 1E400 is at 54.
    const BadFile cases[] = {
        {"{\n  \"items\": [\n    {\"name\": \"A\", \"kind\": \"object\",}\n  ]\n}",
         "3:36: not valid JSON: syntax error while parsing object key - unexpected '}'; expected string literal"},
        {"",
         "1:1: not valid JSON: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"[1, 2]", "1:1: the scene: must be a JSON object ({ ... })"},
        {"\"\\\\\"", "1:1: the scene: must be a JSON object ({ ... })"},
        {"{\"colour\": 1}",
         "1:2: the scene: unknown field \"colour\" (fields: description, host, items, selection, editMode, activeTool, viewportLevel)"},
        {"{\"items\": [\n  {\"name\": \"Crate\", \"kind\": \"object\",\n   \"pionts\": 3}]}",
         "3:4: items[0] \"Crate\": unknown field \"pionts\" (fields: name, kind, id, active, infoFlags, locked, itemFlags, "
         "visibility, axisLocks, controllers, lightType, fileName, points, displayLevel, renderLevel)"},
        {"{\"items\": [{\"kind\": \"object\"}]}", "1:12: items[0]: \"name\" is required"},
        {"{\"items\": [{\"name\": \"\", \"kind\": \"object\"}]}", "1:13: items[0], \"name\": must not be empty"},
        {"{\"items\": [{\"name\": \"A\"}]}",
         "1:12: items[0] \"A\": \"kind\" is required (\"object\", \"light\" or \"camera\")"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"lamp\"}]}",
         "1:26: items[0] \"A\", \"kind\": must be \"object\", \"light\" or \"camera\", not \"lamp\""},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"points\": -3}]}",
         "1:44: items[0] \"A\", \"points\": must be a whole number from 0 to 2147483647, not -3"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"points\": 2.5}]}",
         "1:44: items[0] \"A\", \"points\": must be a whole number from 0 to 2147483647, not 2.5"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"visibility\": 4294967296}]}",
         "1:44: items[0] \"A\", \"visibility\": must be a whole number from -2147483648 to 2147483647, not 4294967296"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"active\": 1}]}",
         "1:44: items[0] \"A\", \"active\": must be true or false, not 1"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"infoFlags\": 1, \"active\": false}]}",
         "1:60: items[0] \"A\", \"active\": disagrees with bit value 1 of \"infoFlags\""},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"id\": \"0x20000001\"}]}",
         "1:44: items[0] \"A\", \"id\": bits 28-31 give the kind and must be 1 for object (e.g. 0x10000001), not 2"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"id\": 268435457}]}",
         "1:44: items[0] \"A\", \"id\": must be a string of 1 to 16 hexadecimal digits such as \"0x10000001\", not 268435457"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\"}, {\"name\": \"B\", \"kind\": \"object\", \"id\": \"0x110000001\"}]}",
         "1:77: items[1] \"B\": its ID's low 32 bits 10000001 are those of \"A\" (the host tells items apart by them)"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\"}, {\"name\": \"A\", \"kind\": \"light\"}]}",
         "1:46: items[1] \"A\": the name is also that of items[0] (selections name items, so names must differ)"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"axisLocks\": {\"pos\": 1}}]}",
         "1:58: items[0] \"A\", \"axisLocks\": unknown group \"pos\" (groups: position, rotation, scale)"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"controllers\": {\"H\": 7}}]}",
         "1:60: items[0] \"A\", \"controllers\".H: must be a whole number from 0 to 6, not 7"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"fileName\": 3}]}",
         "1:44: items[0] \"A\", \"fileName\": must be a string or null, not 3"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\"}],\n \"selection\": [\"A\", \"B\"]}",
         "2:21: selection[1]: no item named \"B\""},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\"}],\n \"selection\": [\"A\", \"A\"]}",
         "2:21: selection[1]: \"A\" is selected twice"},
        {"{\"host\": {\"major\": 16}}", "1:11: host.major: must be a whole number from 0 to 15, not 16"},
        {"{\"host\": {\"build\": \"1600\"}}", "1:11: host.build: must be a whole number from 0 to 4095, not \"1600\""},
        {"{\"host\": {\"withheld\": [\"LW Item Info\"]}}",
         "1:24: host.withheld[0]: no service named \"LW Item Info\" (services: \"LW Interface Info 3\", \"LW Item Info 3\", "
         "\"LW Object Info 4\", \"LW Light Info 3\", \"LW Viewport Info 2\", \"LWPanelServices\" or \"Product Info\")"},
        {"{\"host\": {\"majr\": 8}}",
         "1:11: \"host\": unknown field \"majr\" (fields: major, build, liveSelection, withheld, panelCreateFails, failAddControlAt)"},
        {"{\"editMode\": \"edit\"}", "1:2: \"editMode\": must be \"items\" or \"objects\", not \"edit\""},
        {"{\"activeTool\": \"Move\"}",
         "1:2: \"activeTool\": must be \"MoveTool\", \"RotateTool\" or \"StretchTool\", not \"Move\""},
        {"{\"items\": [],\n  \"items\": []}", "2:3: \"items\": given twice"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"points\": 1E400}]}",
         "1:54: not valid JSON: the number 1E400 is out of range"},
        {"{\"host\": {\"withheld\": [\"Product Info\", \"Product Info\"]}}",
         "1:40: host.withheld[1]: \"Product Info\" is withheld twice"},
        {"{\"host\": {\"build\": 4.0955e3}}", "1:11: host.build: must be a whole number from 0 to 4095, not 4.0955e3"},
        // A fault before the item's name still names the item.
        {"{\"items\": [{\"kind\": \"lamp\", \"name\": \"A\"}]}",
         "1:13: items[0] \"A\", \"kind\": must be \"object\", \"light\" or \"camera\", not \"lamp\""},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"points\": {\"a\": [1, 2]}}]}",
         "1:44: items[0] \"A\", \"points\": must be a whole number from 0 to 2147483647, not {\"a\":[1,2]}"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"points\": [10, 11, 12, 13, 14, 15, 16, 17, 18, 19]}]}",
         "1:44: items[0] \"A\", \"points\": must be a whole number from 0 to 2147483647, not [10,11,12,13,14,15,16,17,18,19]"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"points\": [10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24]}]}",
         "1:44: items[0] \"A\", \"points\": must be a whole number from 0 to 2147483647, not [10,11,12,13,14,15,16,17,18,19,20,21,..."},
        {"{\"items\": [{\"name\": \"A\", \"name\": \"B\", \"kind\": \"object\"}]}", "1:26: \"name\": given twice"},
        // Of two faults the first in the text; one of the JSON itself wherever it is.
        {"{\"editMode\": \"edit\", \"activeTool\": \"Move\"}",
         "1:2: \"editMode\": must be \"items\" or \"objects\", not \"edit\""},
        {"{\"editMode\": \"edit\", \"activeTool\": }",
         "1:36: not valid JSON: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"},
        // The JSON's own faults, each kind at the byte where it lies.
        {"{\"a\" 1}",
         "1:6: not valid JSON: syntax error while parsing object separator - unexpected number literal; expected ':'"},
        {"{} x", "1:4: not valid JSON: syntax error while parsing value - invalid literal; expected end of input"},
        {"{} {}", "1:4: not valid JSON: syntax error while parsing value - unexpected '{'; expected end of input"},
        {"{\"items\": [1 2]}",
         "1:14: not valid JSON: syntax error while parsing array - unexpected number literal; expected ']'"},
        {"{\"description\": \"\\q\"}",
         "1:18: not valid JSON: syntax error while parsing value - invalid string: forbidden character after backslash"},
        {"{\"description\": \"a\nb\"}",
         "1:19: not valid JSON: syntax error while parsing value - invalid string: control "
         "character U+000A must be escaped to \\u000A"},
        {"{\"description\": \"ab\xE9\"}",
         "1:20: not valid JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
        {"{\"description\": \"\\uDC00\"}", "1:17: not valid JSON: syntax error while parsing value - invalid string: "
                                           "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        {"{\"description\": \"\\uD800\"}", "1:18: not valid JSON: syntax error while parsing value - invalid string: "
                                           "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {"{\"viewportLevel\": 1.}",
         "1:21: not valid JSON: syntax error while parsing value - invalid number; expected digit after '.'"},
        {"{\"viewportLevel\": -}",
         "1:20: not valid JSON: syntax error while parsing value - invalid number; expected digit after '-'"},
        {"{\"viewportLevel\": tru}", "1:22: not valid JSON: syntax error while parsing value - invalid literal"},
        // Numbers and strings at the edges of the reader's quick paths.
        {"{\"viewportLevel\": 01}",
         "1:20: not valid JSON: syntax error while parsing object - unexpected number literal; expected '}'"},
        {"{\"viewportLevel\": -9223372036854775809}",
         "1:2: \"viewportLevel\": must be a whole number from -2147483648 to 2147483647, not -9223372036854775809"},
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"points\": 123456789012345678}]}",
         "1:44: items[0] \"A\", \"points\": must be a whole number from 0 to 2147483647, not 123456789012345678"},
        {"{\"items\": [{\"name\": \"A\\\"B\", \"kind\": \"object\"}], \"selection\": [\"A\\\"C\"]}",
         "1:63: selection[0]: no item named \"A\"C\""},
        // A byte-order mark is no column.
        {"\xEF\xBB\xBF{\"colour\": 1}",
         "1:2: the scene: unknown field \"colour\" (fields: description, host, items, selection, editMode, activeTool, viewportLevel)"},
        {"{\"items\": [{\"name\": \"\xC3\xA9t\xC3\xA9\", \"kind\": \"object\", \"x\": 1}]}",
         "1:46: items[0] \"\xC3\xA9t\xC3\xA9\": unknown field \"x\" (fields: name, kind, id, active, infoFlags, locked, itemFlags, "
         "visibility, axisLocks, controllers, lightType, fileName, points, displayLevel, renderLevel)"},
    };
    for (const auto &c : cases) {
        sim::SceneFile file;
        // The caller's file is filled beforehand with something recognisable; starting from an
        // empty one, a reader that cleared it on failure would go unnoticed.
        file.scene = sim::demoScene();
        file.description = "untouched";
        std::string error;
        EXPECT_FALSE(sim::parseSceneFile(c.text, "bad.json", file, error)) << c.text;
        // The expected text follows the file name directly, so "3:36: ..." becomes "bad.json:3:36:
        // ...", the usual file:line:column form.
        EXPECT_EQ(error, std::string("bad.json:") + c.error) << c.text;
        // Some inputs hold a raw line break, and none may reach the message: the control character
        // case is reported as U+000A instead.
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // The reader must not store into the caller's scene until the whole text has proved good,
        // even where the fault comes after items that read well.
        EXPECT_EQ(file.scene, sim::demoScene()) << "a bad file changed the scene: " << c.text;
        EXPECT_EQ(file.description, "untouched");
    }
}

// A NUL byte ends RapidJSON's input as the end of the text would: it is a
// fault all the same.
TEST(SceneFile, NulAfterTheSceneIsAFault)
{
    sim::SceneFile file;
    std::string error;
    // The length 5 is needed: without it the string would stop at the NUL and hold just "{}", a
    // valid scene. The NUL is the third byte, hence column 3 in the message.
    EXPECT_FALSE(sim::parseSceneFile(std::string("{}\0{}", 5), "nul.json", file, error));
    EXPECT_EQ(
        error,
        "nul.json:1:3: not valid JSON: syntax error while parsing value - invalid literal; expected end of input");
}

// What the user gave is quoted at most 80 bytes long, cut with "…".
TEST(SceneFile, ErrorsQuoteAtMost80BytesOfWhatWasGiven)
{
    // The ellipsis takes 3 bytes in UTF-8, so 77 letters and the ellipsis make exactly 80.
    const std::string name(200, 'x'), cut = std::string(77, 'x') + "\u2026";
    // Covers an unknown field, a selected name, an item's name and a service name. Cutting the
    // quote must not move the position: in the third case the 200-letter name ends with its
    // closing quote at column 222, so "kind" is still reported at 225.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"items\": [{\"name\": \"A\", \"kind\": \"object\", \"" + name + "\": 1}]}",
         "q.json:1:44: items[0] \"A\": unknown field \"" + cut +
             "\" (fields: name, kind, id, active, infoFlags, locked, "
             "itemFlags, visibility, axisLocks, controllers, lightType, fileName, points, displayLevel, renderLevel)"},
        {"{\"items\": [], \"selection\": [\"" + name + "\"]}",
         "q.json:1:29: selection[0]: no item named \"" + cut + "\""},
        {"{\"items\": [{\"name\": \"" + name + "\", \"kind\": \"obj\"}]}",
         "q.json:1:225: items[0] \"" + cut + "\", \"kind\": must be \"object\", \"light\" or \"camera\", not \"obj\""},
        {"{\"host\": {\"withheld\": [\"" + name + "\"]}}",
         "q.json:1:24: host.withheld[0]: no service named \"" + cut +
             "\" (services: \"LW Interface Info 3\", \"LW Item Info 3\", "
             "\"LW Object Info 4\", \"LW Light Info 3\", \"LW Viewport Info 2\", \"LWPanelServices\" or \"Product Info\")"},
    };
    for (const auto &[text, expected] : cases) {
        sim::SceneFile file;
        std::string error;
        EXPECT_FALSE(sim::parseSceneFile(text, "q.json", file, error));
        EXPECT_EQ(error, expected);
    }
}

// Whole numbers may be written as decimals or with an exponent.
TEST(SceneFile, IntegralValuesWithAFractionOrExponentAreWholeNumbers)
{
    // This file is read into twice, so the zeros checked at the end have to replace the 1600 and 8
    // of the first read.
    sim::SceneFile file;
    std::string error;
    // Each number is written with a fraction or an exponent but has a whole value: 1e3 is 1000 and
    // 4.0E1 is 40. A number such as 2.5, or 4.0955e3 (4095.5), is refused in the bad-file test.
    ASSERT_TRUE(sim::parseSceneFile(R"({"host": {"build": 1600.0, "major": 8e0},
                                        "items": [{"name": "A", "kind": "object", "points": 1e3, "infoFlags": 4.0E1}],
                                        "viewportLevel": -2.0})",
                                    "n.json", file, error))
        << error;
    EXPECT_EQ(file.profile.build, 1600u);
    EXPECT_EQ(file.profile.major, 8u);
    EXPECT_EQ(file.scene.items[0].points, 1000);
    EXPECT_EQ(file.scene.items[0].infoFlags, 40u);
    EXPECT_EQ(file.scene.viewportLevel, -2);
    // A zero with an exponent past the fast path's reach is still zero.
    ASSERT_TRUE(sim::parseSceneFile(
        R"({"host": {"build": 0E40, "major": -0e300}, "items": [], "viewportLevel": 1e-400})", "z.json", file, error))
        << error;
    EXPECT_EQ(file.profile.build, 0u);
    EXPECT_EQ(file.profile.major, 0u);
}

// A selection in the user's order, as large scenes have it, reads as meant:
// the names are looked up a stage at a time, ahead of the items they name,
// and a run of names in scene order goes back to the way without the table.
TEST(SceneFile, ALargeSelectionInAnyOrderReadsAsWritten)
{
    constexpr std::uint32_t kItems = 5000;
    sim::SceneFile file;
    // Every third item is a light and the others are objects. The index in the name keeps the
    // names distinct, which the reader demands.
    for (std::uint32_t i = 0; i < kItems; ++i)
        file.scene.items.push_back(sim::makeItem(i % 3 == 0 ? 'l' : 'o', "item " + std::to_string(i), i));
    // Each order must visit every item exactly once, since a name selected twice is a fault.
    // Multiplying by 7919 does that because it is a prime that divides none of 5000, 300 and 1000.
    // The largest product, 4999 * 7919, is about 39.6 million and fits 32 bits.
    const struct {
        const char *order;
        // Turns a place in the selection into an item index. For the shuffled order place 1 gives
        // 7919 % 5000 = 2919. In the third order the first and last of each 500 change places: 0
        // gives 499 and 499 gives 0.
        std::function<std::uint32_t(std::uint32_t)> at;
    } orders[] = {
        {"shuffled", [](std::uint32_t i) { return i * 7919 % kItems; }},
        {"shuffled, then in scene order", [](std::uint32_t i) { return i < 300 ? i * 7919 % 300 : i; }},
        {"in scene order but every 500th",
         [](std::uint32_t i) { return i % 500 == 499 ? i - 499
                                      : i % 500 == 0 ? i + 499
                                                     : i; }},
        {"in order, shuffled, in order again",
         [](std::uint32_t i) { return i >= 1000 && i < 2000 ? 1000 + i * 7919 % 1000 : i; }},
    };
    for (const auto &order : orders) {
        // The items are shared by all the orders and only the selection is rebuilt; names left
        // from the previous order would be selected twice.
        file.scene.selection.clear();
        for (std::uint32_t i = 0; i < kItems; ++i)
            file.scene.selection.push_back(order.at(i));
        std::string text = sim::writeSceneFile(file);
        sim::SceneFile back;
        std::string error;
        ASSERT_TRUE(sim::parseSceneFile(text, "big.json", back, error)) << order.order << ": " << error;
        // The comparison includes the selection in its order, so finding the right set of items is
        // not enough.
        EXPECT_EQ(back.scene, file.scene) << order.order;
    }
    // The shuffled one with the selection before the items, and one name wrong near the end.
    file.scene.selection.clear();
    // The loop above left its last order in the scene, so the shuffled one is built again.
    for (std::uint32_t i = 0; i < kItems; ++i)
        file.scene.selection.push_back(orders[0].at(i));
    std::string text = sim::writeSceneFile(file);
    sim::SceneFile back;
    std::string error;
    std::size_t items = text.find("\"items\"");
    // The two leading spaces are part of the search, so that the piece cut out begins at the start
    // of the indentation and fits straight after the new opening brace.
    std::size_t selection = text.find("  \"selection\"");
    // Swaps the two fields by cutting the written text, and so depends on the writer's layout,
    // with "items" ahead of "selection". The first piece leaves off the last three characters,
    // which close the object; the second leaves off the comma and line break that stood before the
    // selection. Both are added again in their new places.
    std::string moved = "{\n" + text.substr(selection, text.size() - 3 - selection) + ",\n  " +
                        text.substr(items, selection - items - 2) + "\n}\n";
    // With the selection first, its names are met before the items they refer to, so they cannot
    // be resolved as they are read.
    ASSERT_TRUE(sim::parseSceneFile(moved, "moved.json", back, error)) << error;
    EXPECT_EQ(back.scene, file.scene);
    // The selection now comes first, so the first match is the selected name and not the item's
    // own. The replacement has the same 11 characters, quotes included, and names nothing, as the
    // last item is 4999.
    std::size_t wrong = moved.find("\"item 4999\"");
    moved.replace(wrong, 11, "\"item 5000\"");
    EXPECT_FALSE(sim::parseSceneFile(moved, "moved.json", back, error));
    // Looks for part of the message because the line and column depend on where the shuffle put
    // the name.
    EXPECT_NE(error.find(": no item named \"item 5000\""), std::string::npos) << error;
}

// The first fault of a selection is the one named, though the names after
// it were read before it was looked up: whatever comes a few names later.
TEST(SceneFile, TheFirstFaultOfALargeSelectionIsNamed)
{
    constexpr std::uint32_t kItems = 2000;
    sim::SceneFile file;
    for (std::uint32_t i = 0; i < kItems; ++i)
        file.scene.items.push_back(sim::makeItem('o', "item " + std::to_string(i), i));
    // The same kind of shuffle as above: 7919 shares no factor with 2000, so each item is selected
    // once and the only faults are those the cases put in.
    for (std::uint32_t i = 0; i < kItems; ++i)
        file.scene.selection.push_back(i * 7919 % kItems);
    const std::string text = sim::writeSceneFile(file);
    // The selection's element k, as the file has it.
    auto element = [&](std::size_t k) { return "\"item " + std::to_string(k * 7919 % kItems) + "\""; };
    // Edits a copy of the text, so the cases do not affect one another. An element is found by its
    // name and not by an offset, so an earlier edit of another length does no harm. The search
    // starts at "selection", or it would hit the item's own name, and the quotes keep "item 17"
    // from matching "item 175".
    auto replaced = [&](const std::vector<std::pair<std::size_t, std::string>> &edits) {
        std::string edited = text;
        for (const auto &[k, with] : edits) {
            const std::string was = element(k);
            const std::size_t at = edited.find(was, edited.find("\"selection\""));
            edited.replace(at, was.size(), with);
        }
        return edited;
    };
    // Each of the first four cases puts a second fault 10 to 30 elements after the first. A reader
    // that reports whichever fault it notices first while reading ahead would name the later one.
    // The last case has its fault in the final element, with no name after it to set off the
    // lookup.
    const struct {
        const char *what;
        std::vector<std::pair<std::size_t, std::string>> edits;
        std::string error;
    } cases[] = {
        {"unknown, then twice", {{700, "\"nothing\""}, {710, element(3)}}, "selection[700]: no item named \"nothing\""},
        {"twice, then unknown",
         {{700, element(3)}, {720, "\"nothing\""}},
         "selection[700]: \"item 1757\" is selected twice"},
        {"unknown, then a number", {{1500, "\"nothing\""}, {1530, "7"}}, "selection[1500]: no item named \"nothing\""},
        {"a number, then unknown", {{1500, "7"}, {1510, "\"nothing\""}}, "selection[1500]: must be a string, not 7"},
        {"the last", {{kItems - 1, "\"nothing\""}}, "selection[1999]: no item named \"nothing\""},
    };
    for (const auto &c : cases) {
        sim::SceneFile back;
        std::string error;
        EXPECT_FALSE(sim::parseSceneFile(replaced(c.edits), "faults.json", back, error)) << c.what;
        // Matches the element number and the reason but not the line and column, which follow from
        // the writer's layout.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

// A file large enough that its room is faulted in on a second thread as it
// is read: every item holds what was written, whether the read ends well or
// at a fault near the end.
TEST(SceneFile, AFileReadWithItsRoomWarmedHoldsWhatWasWritten)
{
    sim::SceneFile file;
    constexpr std::uint32_t kItems = 120000;  // some 10 MB of text
    for (std::uint32_t i = 0; i < kItems; ++i) {
        sim::Item item = sim::makeItem(i % 5 == 0 ? 'l' : 'o', "Object." + std::to_string(i * 7), i);
        // The fields repeat at different intervals (8 for visibility, 6 for the display level, 3
        // and 11 for the locks) while points keeps growing, so data that ended up in a
        // neighbouring item would show in the comparison.
        item.visibility = static_cast<int>(i % 8);
        item.points = static_cast<int>(i * 3);
        item.displayLevel = static_cast<int>(i % 6);
        // Sets all three low bits in one of the three groups for every eleventh item; item 11 gets
        // 7 in group 2.
        item.axisLocks[i % 3] = i % 11 == 0 ? 7u : 0u;
        file.scene.items.push_back(std::move(item));
    }
    // Selects 40,000 of the 120,000 items, out of order. 7919 shares no factor with 120000, so
    // none is selected twice.
    for (std::size_t i = 0; i < kItems; i += 3)
        file.scene.selection.push_back(i * 7919 % kItems);
    const std::string text = sim::writeSceneFile(file);
    // Fails if the written text ever shrinks to 8 MiB (8,388,608 bytes) or less, since the test
    // would then no longer be about a large file.
    ASSERT_GT(text.size(), std::size_t{8} << 20);
    sim::SceneFile back;
    std::string error;
    ASSERT_TRUE(sim::parseSceneFile(text, "warm.json", back, error)) << error;
    EXPECT_EQ(back.scene, file.scene);
    // From a file, mapped: its pages are faulted in ahead of the reader
    // and given back behind it.
    // A name of this process's own: the native and sanitize builds run this test at once.
    const std::string path = ::testing::TempDir() + "/warm-" + std::to_string(::getpid()) + ".json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded. Binary mode keeps the bytes as the writer made them.
    std::ofstream(path, std::ios::binary) << text;
    sim::SceneFile mapped;
    ASSERT_TRUE(sim::loadSceneFile(path, mapped, error)) << error;
    EXPECT_EQ(mapped.scene, file.scene);
    std::remove(path.c_str());
    std::string broken = text;
    const std::string light = "\"kind\": \"light\"";
    // Breaks the last light, item 119995, so nearly the whole scene has been read when the fault
    // is met. The replacement is as long as the original, and the search relies on the writer's
    // spacing after the colon.
    broken.replace(broken.rfind(light), light.size(), "\"kind\": \"lamp!\"");
    // Keeps a copy of the good result, as the failing read is given the same object and must leave
    // it as it was.
    sim::SceneFile kept = back;
    EXPECT_FALSE(sim::parseSceneFile(broken, "warm.json", back, error));
    EXPECT_NE(error.find("\"lamp!\""), std::string::npos) << error;
    EXPECT_EQ(back.scene, kept.scene);
}

// Names that differ in one byte only, at any place of any length up to 20,
// are told apart where a selection is matched against the item after the one
// selected last: after "aaa", "aca" is not the next item "aba".
TEST(SceneFile, NamesThatDifferInOneByteAreToldApart)
{
    // Tries all 210 pairs of length and place, so a comparison that takes several bytes at a time
    // is tested at each offset within a step and in the bytes left over.
    for (std::size_t length = 1; length <= 20; ++length)
        for (std::size_t at = 0; at < length; ++at) {
            sim::SceneFile file;
            for (char c : {'a', 'b', 'c'}) {
                std::string name(length, 'a');
                name[at] = c;
                // The index is taken before the item is added, so the three items get 0, 1 and 2.
                file.scene.items.push_back(
                    sim::makeItem('o', name, static_cast<std::uint32_t>(file.scene.items.size())));
            }
            // Leaves out the middle item. A comparison that missed the differing byte would take
            // the third name for the second item and give 0, 1.
            file.scene.selection = {0, 2};
            sim::SceneFile back;
            std::string error;
            ASSERT_TRUE(sim::parseSceneFile(sim::writeSceneFile(file), "apart.json", back, error)) << error;
            EXPECT_EQ(back.scene.selection, file.scene.selection) << "length " << length << ", byte " << at;
        }
}

// Faults met before there is any text to read: the message carries the path but no line or column.
TEST(SceneFile, MissingFileOrFolderIsNamed)
{
    sim::SceneFile file;
    std::string error;
    EXPECT_FALSE(sim::loadSceneFile("no/such/scene.json", file, error));
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the text. What follows it is left open.
    EXPECT_EQ(error.rfind("no/such/scene.json: cannot open the scene file", 0), 0u) << error;
    EXPECT_FALSE(sim::loadSceneFile(VENDRIX_EXAMPLES_DIR, file, error));
    EXPECT_EQ(error, std::string(VENDRIX_EXAMPLES_DIR) + ": is a folder, not a scene file");
}

// Nesting is refused where it passes 64 levels, before anything walks it:
// 100,000 levels overflowed the stack of the reader's walks.
TEST(SceneFile, DeepNestingIsRefusedWhereItPasses64Levels)
{
    // The outer object is the first level, so one bracket fewer than the number of levels is
    // written. The line break puts the brackets on a line of their own, where the column is the
    // number of the bracket.
    auto nested = [](std::size_t levels) {
        return "{\"items\":\n" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    sim::SceneFile file;
    std::string error;
    EXPECT_FALSE(sim::parseSceneFile(nested(100000), "deep.json", file, error));
    EXPECT_EQ(error, "deep.json:2:64: nested more than 64 levels deep (a scene file needs 4)");
    // Exactly 64 levels get past the depth check, so the fault is now an ordinary one about the
    // content: the first bracket opens the items and the second, at column 2, stands where an item
    // should be.
    EXPECT_FALSE(sim::parseSceneFile(nested(64), "deep.json", file, error));
    EXPECT_EQ(error.rfind("deep.json:2:2: items[0]: must be an object", 0), 0u) << error;
}

#ifndef _WIN32
// Pipes and devices are read up to the size limit and no further; a plain
// file over it is refused before it is read.
TEST(SceneFile, FilesPastTheSizeLimitAreRefused)
{
    sim::SceneFile file;
    std::string error;
    // The device never ends, so the load has to stop by itself. It gives NUL bytes, and the very
    // first is already a fault, hence 1:1.
    EXPECT_FALSE(sim::loadSceneFile("/dev/zero", file, error));
    EXPECT_EQ(error, "/dev/zero:1:1: not valid JSON: syntax error while parsing value - invalid literal; expected '[', "
                     "'{', or a literal");

    const std::string dir = ::testing::TempDir();
    const std::string own = std::to_string(::getpid());  // the native and sanitize builds run at once
    const std::string plain = dir + "/limit-" + own + ".json", fifo = dir + "/limit-" + own + ".fifo";
    // The text around the 5000 letters adds 19 bytes, which makes 5019: over the first limit of
    // 4096 and under the second of 8192.
    std::ofstream(plain) << "{\"description\": \"" << std::string(5000, 'x') << "\"}";
    EXPECT_FALSE(sim::loadSceneFile(plain, file, error, 4096));
    EXPECT_EQ(error, plain + ": larger than 4096 bytes, the most a scene file may hold");
    EXPECT_TRUE(sim::loadSceneFile(plain, file, error, 8192)) << error;

    // A writer that would go on for a long time.
    ::unlink(fifo.c_str());
    // Fails if the path already exists, which is why a leftover pipe is removed first. It also has
    // to come before the thread is started: an ASSERT that returned while the thread was running
    // would destroy it unjoined and end the program.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for writing waits until it is opened for reading too, so the writer needs its
    // own thread while this one loads.
    std::thread writer([&] {
        // When the reader stops, the writes fail rather than end the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // The mask applies to this thread alone, and SIGPIPE goes to the thread whose write
        // failed, so the rest of the test program keeps its handling.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::FILE *out = std::fopen(fifo.c_str(), "w");
        // Blanks may stand before a JSON value, so they are no fault in themselves and the size
        // limit is what the load runs into.
        std::string piece(1 << 16, ' ');
        // Offers 64 pieces of 65,536 bytes, 4 MiB in all, against a limit of 100,000 that the
        // second piece already passes. The count is bounded so the thread would end even if the
        // load read everything, and a short write ends it early once the reader has gone.
        for (int i = 0; out && i < 64 && std::fwrite(piece.data(), 1, piece.size(), out) == piece.size(); ++i) {
        }
        if (out)
            std::fclose(out);
    });
    EXPECT_FALSE(sim::loadSceneFile(fifo, file, error, 100000));
    EXPECT_EQ(error, fifo + ": larger than 100000 bytes, the most a scene file may hold");
    // This returns only if the load has closed its end of the pipe; a reader left open would keep
    // the writer waiting on a full pipe. The join also has to come before the path the thread
    // refers to goes away.
    writer.join();
    ::unlink(fifo.c_str());
}

// A file cut short or written over by another program while it is read is
// named as changed, not read as whatever bytes it held at each moment; a cut
// one used to end the process with a bus error, said as the module's crash.
// Small and large (the large one warmed ahead on a second thread).
TEST(SceneFile, AFileChangedWhileItIsReadIsNamed)
{
    // None is the control: the same steps with an untouched file must read well, or the failures
    // of the others would prove nothing. The trace prints these as numbers from 0 to 3.
    enum class Change { None, Cut, CutToNothing, WrittenOver };
    const std::string path = ::testing::TempDir() + "/changing-" + std::to_string(::getpid()) + ".json";
    for (std::uint32_t items : {2000u, 120000u}) {
        sim::SceneFile file;
        for (std::uint32_t i = 0; i < items; ++i)
            file.scene.items.push_back(sim::makeItem('o', "Object." + std::to_string(i), i));
        file.scene.selection = {0, items - 1};
        const std::string text = sim::writeSceneFile(file);
        for (Change change : {Change::None, Change::Cut, Change::CutToNothing, Change::WrittenOver}) {
            SCOPED_TRACE(::testing::Message() << items << " items, change " << static_cast<int>(change));
            // Writes the complete file afresh for each change, since the previous round may have
            // cut it or altered it.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
            sim::SceneText opened;
            std::string error;
            // Opening and reading are called separately here so that the change falls between the
            // two, at a known moment and not by a race.
            ASSERT_TRUE(opened.open(path, sim::kSceneFileMax, error)) << error;
            if (change == Change::Cut || change == Change::CutToNothing) {
                const auto left = change == Change::Cut ? static_cast<off_t>(text.size() / 2) : 0;
                // Shortens the file under the opened text, to half its length or to nothing.
                ASSERT_EQ(::truncate(path.c_str(), left), 0);
            }
            if (change == Change::WrittenOver) {
                // As long as it was, one name different: it would read well.
                std::string other = text;
                // One letter becomes another, so the length is the same and the size alone cannot
                // show the change.
                other[other.rfind("Object.1")] = 'P';
                // Opening for input and output writes over the bytes in place. Output alone would
                // first cut the file to nothing, which is a different change with its own case.
                std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << other;
                // Its time of change set apart, as the clock may not have moved.
                const struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            }
            sim::FlatSceneFile back;
            const bool read = sim::readSceneText(opened, path, back, error);
            // The control case checks the number of items and goes on to the next change, as the
            // checks below are for reads that must fail.
            if (change == Change::None) {
                EXPECT_TRUE(read) << error;
                EXPECT_EQ(back.scene.size(), items);
                continue;
            }
            EXPECT_FALSE(read);
            // All three kinds of change give the same message. It has no line or column, since the
            // position of a fault in altered text would mean nothing.
            EXPECT_EQ(error, path + ": changed while it was read (cut short or written to by another program)");
            // No items may be left from the part that was read before the change was noticed.
            EXPECT_EQ(back.scene.size(), 0u);
        }
    }
    std::remove(path.c_str());
}

// A bus error outside a scene file's pages is not taken for the file's:
// the process ends by it as it did before a scene file was read.
TEST(SceneFileDeathTest, ABusErrorElsewhereStillEndsTheProcess)
{
    const std::string path = ::testing::TempDir() + "/elsewhere-" + std::to_string(::getpid()) + ".json";
    std::ofstream(path, std::ios::binary) << "{}";
    sim::SceneFile file;
    std::string error;
    ASSERT_TRUE(sim::loadSceneFile(path, file, error)) << error;  // the handler is in place from here on
    // The statement runs in a child process, so the crash does not end the test program. It maps
    // the two-byte file, cuts it to nothing and reads the first byte, which lies on a page the
    // file no longer covers; that raises SIGBUS. The volatile read keeps the compiler from
    // dropping the access. The test passes only if the child dies, so a handler that swallowed the
    // signal would fail it.
    EXPECT_DEATH(
        {
            const int fd = ::open(path.c_str(), O_RDWR);
            void *at = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
            (void)::ftruncate(fd, 0);
            std::printf("%d\n", static_cast<const volatile char *>(at)[0]);
        },
        "");
    // The child's cut changed the real file, which is left empty, so nothing may read it again
    // before it is removed.
    std::remove(path.c_str());
}
#endif

}  // namespace
