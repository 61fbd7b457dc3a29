// Dialog pictures and the label text they show: the module's bytes always
// come out as valid UTF-8 and escaped XML, with every control and its state.
#include <gtest/gtest.h>

#include "layoutsim/report.h"
#include "layoutsim/svg.h"
#include "layoutsim/text.h"
#include "support.h"

namespace {

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Valid UTF-8 with no control characters but new lines.
bool validText(std::string text)
{
    std::erase(text, '\n');
    return sim::displayText(text).text == text;
}

const std::string kShiftJisNoChange = "\x20\x96\xB3\x95\xCF\x8D\x58";
const std::string kUtf8NoChange = "\x20\xE7\x84\xA1\xE5\xA4\x89\xE6\x9B\xB4";

TEST(DisplayText, BytesBecomeValidUtf8)
{
    struct Case {
        std::string bytes, text;
        bool shiftJis, escaped;
    };
    const Case cases[] = {
        {"  Scale", "  Scale", false, false},
        {kUtf8NoChange, kUtf8NoChange, false, false},
        {kShiftJisNoChange, kUtf8NoChange, true, false},
        {"\x96", "\\x96", false, true},                          // a lead byte alone
        {"\x96\xB4", "\\x96\\xB4", false, true},                 // a pair not in the table
        {"a\nb\x7F", "a\\x0Ab\\x7F", false, true},               // control characters
        {"\xC0\x80", "\\xC0\\x80", false, true},                 // overlong NUL
        {"\xED\xA0\x80", "\\xED\\xA0\\x80", false, true},        // a surrogate
        {"\xEF\xBF\xBE", "\\xEF\\xBF\\xBE", false, true},        // U+FFFE, not allowed in XML
        {"\xE7\x84", "\\xE7\\x84", false, true},                 // cut short
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false, false},  // four bytes
    };
    for (const auto &c : cases) {
        sim::DisplayText t = sim::displayText(c.bytes);
        EXPECT_EQ(t.text, c.text) << c.text;
        EXPECT_EQ(t.shiftJis, c.shiftJis) << c.text;
        EXPECT_EQ(t.escaped, c.escaped) << c.text;
    }
    EXPECT_EQ(sim::displayWidth(kUtf8NoChange), 7u);  // a blank and three wide characters
}

// The two escapes without the Shift-JIS conversion: the golden files' plain
// ASCII, and the validator's UTF-8 for JSON and XML.
TEST(DisplayText, EscapesKeepAsciiOrUtf8)
{
    struct Case {
        std::string bytes, ascii, utf8;
    };
    const Case cases[] = {
        {"SelectItem 1000002A", "SelectItem 1000002A", "SelectItem 1000002A"},
        {"a\\b", "a\\x5Cb", "a\\b"},  // a backslash reads back only escaped
        {kUtf8NoChange, " \\xE7\\x84\\xA1\\xE5\\xA4\\x89\\xE6\\x9B\\xB4", kUtf8NoChange},
        // Not converted; CF 8D happens to be valid UTF-8.
        {kShiftJisNoChange, " \\x96\\xB3\\x95\\xCF\\x8DX",
         " \\x96\\xB3\\x95\xCF\x8D"
         "X"},
        {"\t\xC0\x80", "\\x09\\xC0\\x80", "\\x09\\xC0\\x80"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sim::escapeBytes(c.bytes, sim::Keep::Ascii), c.ascii) << c.ascii;
        EXPECT_EQ(sim::escapeBytes(c.bytes, sim::Keep::Utf8), c.utf8) << c.utf8;
    }
}

TEST(DisplayText, HexTexts)
{
    EXPECT_EQ(sim::hexNumber(0x4121994u), "0x4121994");
    EXPECT_EQ(sim::hexNumber(0), "0x0");
    EXPECT_EQ(sim::hexWord(0x900640u), "0x00900640");
    EXPECT_EQ(sim::hexId(0x1000002Au), "0x1000002A");
    EXPECT_EQ(sim::hexId(0xABCD1000002Aull), "0x0000ABCD1000002A");
    EXPECT_EQ(sim::idText(0x2Au), "0000002A");
    EXPECT_EQ(sim::hexBytes("\x96\xB3 "), "96B320");
    EXPECT_EQ(sim::quotedOrNull("Items_Active"), "\"Items_Active\"");
    EXPECT_EQ(sim::quotedOrNull(nullptr), "null");
}

TEST(Svg, EscapesEveryMarkupCharacter)
{
    EXPECT_EQ(sim::xmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    EXPECT_EQ(sim::xmlEscape("a<b>&\"c'", false), "a&lt;b&gt;&amp;&quot;c'");
}

sim::ControlRecord control(int index, const char *type, std::optional<std::string> label, int x, int y, int value)
{
    sim::ControlRecord c;
    c.index = index;
    c.type = type;
    c.label = std::move(label);
    c.x = x;
    c.y = y;
    c.value = value;
    c.width = 18;
    return c;
}

TEST(Svg, DrawsEachControlWithItsLabelAndState)
{
    sim::DialogRecord d;
    d.title = "A & <B>";
    d.width = 190;
    d.height = 40;
    d.opened = true;
    d.openResult = 1;
    sim::ControlRecord choice = control(2, "ChoiceControl", std::nullopt, 28, -2, 0);
    choice.items = {kShiftJisNoChange, "  Key", "a<b"};
    d.atOpen = {control(0, "BoolButtonControl", "X", 5, 18, 1), control(1, "ButtonControl", "  Scale", 131, 0, 0),
                choice};
    d.controls = d.atOpen;
    d.controls[0].value = 0;
    d.controls[2].value = 2;

    std::string svg = sim::dialogSvg({d}, "caption\nline two");
    EXPECT_TRUE(validText(svg));
    EXPECT_NE(svg.find("A &amp; &lt;B&gt;"), std::string::npos);
    EXPECT_NE(svg.find(">X</text>"), std::string::npos);
    EXPECT_NE(svg.find(">  Scale</text>"), std::string::npos);  // blanks kept, and shown
    EXPECT_NE(svg.find("xml:space=\"preserve\""), std::string::npos);
    EXPECT_NE(svg.find(">a&lt;b</text>"), std::string::npos);
    EXPECT_EQ(count(svg, kUtf8NoChange), 2u);           // the converted label, once per picture
    EXPECT_EQ(count(svg, "\xE2\x80\xA0</tspan>"), 2u);  // marked as converted
    // Bool button on as opened, off after; the choice's entry 0, then 2.
    EXPECT_EQ(count(svg, "class=\"bool on\""), 1u);
    EXPECT_EQ(count(svg, "class=\"bool off\""), 1u);
    EXPECT_EQ(count(svg, "class=\"cell chosen\""), 2u);
    std::size_t after = svg.find("id=\"dialog0-after\"");
    ASSERT_NE(after, std::string::npos);
    std::size_t chosenAfter = svg.find("class=\"cell chosen\"", after);
    ASSERT_NE(chosenAfter, std::string::npos);
    EXPECT_LT(svg.find(">a&lt;b</text>", after), svg.find("</g>", chosenAfter)) << "entry 2 is the chosen one after";
    EXPECT_NE(svg.find("190 wide and 40 high"), std::string::npos);
    EXPECT_NE(svg.find(">line two</text>"), std::string::npos);
}

TEST(Svg, ControllerDialogOfAnOldBuildShowsItsShiftJisLabel)
{
    sim::RunResult r = vt::run("HPB_CtlType", sim::demoScene(), vt::host(9, 1539), "pick @8 4");
    ASSERT_EQ(r.dialogs.size(), 1u);
    std::string svg = sim::dialogSvg(r.dialogs, "HPB_CtlType");
    EXPECT_TRUE(validText(svg));
    EXPECT_EQ(count(svg, "class=\"control "), 2 * r.dialogs[0].controls.size());
    EXPECT_GE(count(svg, kUtf8NoChange), 18u);  // nine channel rows, twice
    EXPECT_EQ(svg.find(kShiftJisNoChange), std::string::npos);
    EXPECT_NE(svg.find(" wide (Layout fits it to the controls) and 240 high"), std::string::npos);
}

// The number in `attribute="..."` after the first `after` in the picture.
double numberAfter(const std::string &svg, const std::string &after, const std::string &attribute)
{
    std::size_t at = svg.find(after);
    if (at == std::string::npos)
        return -1;
    at = svg.find(attribute + "=\"", at);
    return at == std::string::npos ? -1 : std::stod(svg.substr(at + attribute.size() + 2));
}

// The readable edges: a label the module put at x 0 starts clear of the
// panel's dashed edge, and an edge the module left to the toolkit is drawn
// with room past the last cell.
TEST(Svg, LabelsAndCellsKeepClearOfThePanelEdge)
{
    sim::DialogRecord d;
    d.title = "T";
    d.height = 40;
    d.opened = true;
    sim::ControlRecord label = control(0, "TextControl", "ALL", 0, 0, 0);
    sim::ControlRecord unplaced = control(1, "TextControl", "Display", 0, 20, 0);
    unplaced.x.reset();
    sim::ControlRecord choice = control(2, "ChoiceControl", std::nullopt, 28, 0, 0);
    choice.items = {" ------", "A toPath"};
    d.atOpen = d.controls = {label, unplaced, choice};
    const std::string svg = sim::dialogSvg({d}, "edges");

    const std::size_t open = svg.find("id=\"dialog0-open\"");
    ASSERT_NE(open, std::string::npos);
    const std::string first = svg.substr(open);
    EXPECT_GE(numberAfter(first, "id=\"dialog0-open-c0\"", "<text x"), 1.5);  // the edge's stroke ends at 0.5
    EXPECT_GE(numberAfter(first, "id=\"dialog0-open-c1\"", "<text x"), 1.5);
    // The choice's cells end at 28 + (7 + 8 characters) x 5.4 + 2 x 6 = 121.
    EXPECT_GE(numberAfter(first, "class=\"size\"", "width"), 121 + 3);
    EXPECT_EQ(numberAfter(first, "class=\"size\"", "height"), 40);
    EXPECT_NE(svg.find("121 wide (Layout fits it to the controls) and 40 high"), std::string::npos);
}

// The no-change label needs a Japanese font; the Latin ones come first.
TEST(Svg, NamesJapaneseCapableFonts)
{
    const std::string svg = sim::dialogSvg({}, "fonts");
    const std::size_t at = svg.find("font-family=\"");
    ASSERT_NE(at, std::string::npos);
    const std::string families = svg.substr(at, svg.find('"', at + 13) - at);
    for (const char *family :
         {"'DejaVu Sans Mono'", "'Noto Sans Mono CJK JP'", "IPAGothic", "'MS Gothic'", "'Hiragino Sans'"})
        EXPECT_NE(families.find(family), std::string::npos) << family;
    EXPECT_LT(families.find("DejaVu"), families.find("IPAGothic"));
    EXPECT_EQ(families.substr(families.size() - 9), "monospace");
}

// The caption tells a reader what the user did between the two pictures,
// in the words of the dialog: the labels of the controls named by index,
// the entries picked, the steps the dialog played and no more.
TEST(Svg, CaptionSaysWhatTheUserDid)
{
    struct Case {
        const char *server, *script, *said;
    };
    const Case cases[] = {
        {"AxizLock_Panel", "click Position; key 5", "Right: after the user clicks \u201CPosition\u201D and presses 5"},
        {"AxizLock_Panel", "click @11; key q; confirm",
         "Right: after the user clicks \u201CScale\u201D, presses q and presses OK"},
        {"AxizLock_Panel", "key enter; key 5",  // the dialog closed at Enter
         "Right: after the user presses Enter, which closes the dialog as OK does"},
        {"SubP_DispPanel", "pick @8 2; cancel",
         "Right: after the user chooses \u201C2\u201D (choice @8) and presses Cancel"},
        {"HPB_CtlType", "pick @8 4; key #200", "chooses \u201CIK\u201D (choice @8) and presses the key of code 200"},
        {"SubP_DispPanel", "", "No input: both sides show the dialog as it opens"},
    };
    for (const auto &c : cases) {
        sim::Script script;
        std::string why;
        ASSERT_TRUE(sim::Script::parse(c.script, script, why)) << why;
        sim::RunResult r = vt::run(c.server, sim::demoScene(), vt::host(9, 1600), c.script);
        ASSERT_EQ(r.dialogs.size(), 1u) << c.script;
        const std::string caption = sim::dialogCaption(c.server, "the demo scene", 9, 1600, script, r.dialogs[0]);
        EXPECT_EQ(caption.substr(0, caption.find('\n')),
                  std::string(c.server) + " in Layout 9 (build 1600) on the demo scene");
        EXPECT_NE(caption.find(c.said), std::string::npos) << caption;
        EXPECT_EQ(caption.find("script"), std::string::npos) << caption;
    }
}

// The axis dialog's picture tells what its toggles mean to the user.
TEST(Svg, AxisDialogLegendSaysOnIsFree)
{
    sim::RunResult r = vt::run("AxizLock_Panel", sim::demoScene(), vt::host(9, 1600), "click Position");
    ASSERT_EQ(r.dialogs.size(), 1u);
    const std::string svg = sim::dialogSvg(r.dialogs, "AxizLock_Panel");
    EXPECT_NE(svg.find("toggles: on = the axis is free, off = the axis is locked"), std::string::npos);
    EXPECT_NE(svg.find("the item selected earliest"), std::string::npos);
    EXPECT_EQ(sim::dialogSvg({}, "none").find("the axis is free"), std::string::npos);
}

}  // namespace
