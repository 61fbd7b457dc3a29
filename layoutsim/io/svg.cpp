/*
 * Draws plugin dialogs as one SVG document, two pictures for each dialog: its controls as they
 * stood at opening on the left, and after the user's input on the right. The same extent function
 * measures the controls for the layout and gives some of the sizes they are drawn with, so a
 * change to one drawing rule has to be matched there. The body is written first into a Writer,
 * because the document's size and some of the notes below the pictures are known only once
 * everything is drawn; the header goes before it at the end. The caption is worded by a separate
 * function, whose line break the drawing turns into separate lines.
 */
#include "layoutsim/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "layoutsim/text.h"

namespace sim {

namespace {

// Sizes in panel units. The toolkit's own look is not known to the bench:
// these are the bench's drawing, sized so that the module's rows and columns
// sit as it placed them.
constexpr double kCharWidth = 5.4;  // monospace font of 9 units
// Also the height given to a text label, and the step from one cell of a vertical choice to the
// next.
constexpr double kRowHeight = 17;   // buttons and choice cells
constexpr double kTitleBar = 16;
constexpr double kPad = 6;   // client area around the controls
constexpr double kGap = 24;  // between the two pictures
constexpr double kMargin = 12;
// Applies to the width and height attributes alone; the viewBox stays in units, so a drawing 300
// units wide is shown 600 wide.
constexpr double kScale = 2;            // the document's size over its units
constexpr double kCaptionScale = 1.2;   // the caption's bold 10-unit font against the body's 9
constexpr double kNoteScale = 8.0 / 9;  // the notes' 8-unit font
constexpr double kTextInset = 2;        // a text control's label starts this far right of its x, clear of
                                        // the panel's dashed edge when the module placed it at 0
constexpr double kRoom = 4;             // between the controls and a panel edge the module did not set

// The fonts: Latin monospace first, then families that have the Japanese
// of the controller dialogs' no-change label on the usual systems, so that
// it never falls back to a font without it.
constexpr const char *kFonts = "'DejaVu Sans Mono', Menlo, Consolas, 'Noto Sans Mono CJK JP', IPAGothic, "
                               "'MS Gothic', 'Hiragino Sans', monospace";

// Notes for the readers of one dialog's picture, by its title: what its
// states mean to the user.
struct DialogNote {
    // Compared with the dialog's title as a whole; entries that share a title all apply.
    const char *title;
    const char *note;
};
constexpr DialogNote kDialogNotes[] = {
    {"Axis Lock", "toggles: on = the axis is free, off = the axis is locked"},
    {"Axis Lock", "the toggles open with the locks of the item selected earliest (the last in Layout's list)"},
};

// One decimal at most, with a trailing ".0" dropped: 12.0 gives "12" and 11.5 stays "11.5".
std::string num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    std::string s = text;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    return s;
}

// Kept unescaped because Writer::text escapes it on output; escaping it earlier would show the
// entities themselves in the picture.
struct Label {
    std::string text;  // UTF-8, not yet escaped
    bool converted = false;
};

Label labelOf(std::string_view bytes)
{
    DisplayText t = displayText(bytes);
    return {t.text, t.changed()};
}

// An estimate from display columns, not from a measured font: ten columns count as 54 units at the
// body's size. Caption and note widths are scaled from it.
double textWidth(const std::string &utf8) { return static_cast<double>(displayWidth(utf8)) * kCharWidth; }

// Grows to cover rectangles and never shrinks. A default Box starts as the point (0, 0), so
// whatever is grown from it keeps the origin inside.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    void grow(double x, double y, double w, double h)
    {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + w);
        y1 = std::max(y1, y + h);
    }
};

// Three units of room on each side of the text, which is drawn 3 right of the cell's edge. An
// empty entry still gets a cell of 11.4 units.
double cellWidth(const std::string &entry) { return std::max(textWidth(entry), kCharWidth) + 6; }

// The space a control takes, from its x and y (0 where the module set none).
Box extent(const ControlRecord &c)
{
    double x = c.x.value_or(0), y = c.y.value_or(0);
    // Starts as a point at the control's own place, not at the origin; otherwise the width read
    // back as x1 - x0 would include the distance from the origin.
    Box b{x, y, x, y};
    if (c.type == "ButtonControl" || c.type == "BoolButtonControl") {
        // A width set by the module wins; without one the label decides, with 4 units on each
        // side. No label at all leaves 8 units.
        double w = c.width > 0 ? c.width : (c.label ? textWidth(labelOf(*c.label).text) : 0) + 8;
        b.grow(x, y, w, kRowHeight);
    } else if (c.type == "ChoiceControl") {
        // A vertical choice is as wide as its widest entry and one row high for each entry, so
        // three entries take 51 units; a horizontal one adds the widths and stays one row high.
        double w = 0, h = 0;
        for (const auto &entry : c.items) {
            double cw = cellWidth(labelOf(entry).text);
            if (c.vertical) {
                w = std::max(w, cw);
                h += kRowHeight;
            } else {
                w += cw;
                h = kRowHeight;
            }
        }
        // With no entries the choice still takes one row's height, at zero width.
        b.grow(x, y, w, std::max(h, kRowHeight));
        // The label stands left of the cells and ends 4 units before x. Growing by zero width
        // moves x0 alone, so x1 remains the right edge of the cells, which Writer::control relies
        // on.
        if (c.label && !c.label->empty())
            b.grow(x - textWidth(labelOf(*c.label).text) - 4, y, 0, kRowHeight);
    } else {
        double w = c.label ? textWidth(labelOf(*c.label).text) : 0;
        b.grow(x, y, kTextInset + std::max(w, kCharWidth), kRowHeight);
    }
    return b;
}

// Collects the body of the document and remembers what was met while drawing, so that the notes
// explain just what the pictures show.
class Writer {
public:
    std::ostringstream out;
    // Both flags are set once and never cleared, and so are to be read after the last picture is
    // drawn.
    bool anyConverted = false;
    bool anyUnplaced = false;

    // y is the text's baseline. The attributes go out as they are, so they must be valid markup
    // and begin with a space.
    void text(double x, double y, const Label &label, const std::string &attributes)
    {
        anyConverted = anyConverted || label.converted;
        // Spaces are preserved because a label may be padded with them. The dagger after a
        // converted label is not counted in the widths measured by textWidth.
        out << "<text x=\"" << num(x) << "\" y=\"" << num(y) << "\" xml:space=\"preserve\"" << attributes << ">"
            << xmlEscape(label.text) << (label.converted ? "<tspan class=\"mark\">\xE2\x80\xA0</tspan>" : "")
            << "</text>\n";
    }

    void control(const ControlRecord &c, const std::string &id)
    {
        double x = c.x.value_or(0), y = c.y.value_or(0);
        // One missing coordinate is enough; that one is drawn at 0 and the other is kept.
        bool unplaced = !c.x || !c.y;
        anyUnplaced = anyUnplaced || unplaced;
        Label label = c.label ? labelOf(*c.label) : Label{};
        out << "<g id=\"" << id << "\" class=\"control " << xmlEscape(c.type) << "\">\n";
        // A title element, which browsers show as a tooltip over the control. It tells "(not set)"
        // apart from a real 0, which the drawing itself cannot.
        out << "<title>" << c.index << ": " << xmlEscape(c.type) << " "
            << xmlEscape(c.label ? "\"" + label.text + "\"" : "(no label)") << " at x "
            << (c.x ? std::to_string(*c.x) : "(not set)") << ", y " << (c.y ? std::to_string(*c.y) : "(not set)")
            << ", value " << c.value << "</title>\n";
        if (c.type == "ButtonControl" || c.type == "BoolButtonControl") {
            Box b = extent(c);
            double w = b.x1 - b.x0;
            bool isBool = c.type == "BoolButtonControl";
            bool on = isBool && c.value != 0;
            const char *cls = !isBool ? "button" : on ? "bool on" : "bool off";
            // The half-unit inset keeps the one-unit outline, centred on the rectangle's edge,
            // within the control's extent.
            out << "<rect class=\"" << cls << "\" x=\"" << num(x + 0.5) << "\" y=\"" << num(y + 0.5) << "\" width=\""
                << num(w - 1) << "\" height=\"" << num(kRowHeight - 1) << "\" rx=\"2\"/>\n";
            // The bar lies 13 to 15 units down in the 17-unit row, 3 in from each side, and is at
            // least 2 wide on a very narrow button.
            if (isBool && on)
                out << "<rect class=\"led\" x=\"" << num(x + 3) << "\" y=\"" << num(y + kRowHeight - 4) << "\" width=\""
                    << num(std::max(w - 6, 2.0)) << "\" height=\"2\"/>\n";
            text(x + w / 2, y + 12, label,
                 std::string(" text-anchor=\"middle\" class=\"") +
                     (on       ? "on"
                      : isBool ? "off"
                               : "") +
                     "\"");
        } else if (c.type == "ChoiceControl") {
            // End-anchored 4 units left of the cells, the place extent reserves for it.
            if (c.label && !c.label->empty())
                text(x - 4, y + 12, label, " text-anchor=\"end\"");
            double cx = x, cy = y;
            for (std::size_t i = 0; i < c.items.size(); ++i) {
                Label entry = labelOf(c.items[i]);
                double w = cellWidth(entry.text);
                // Cells in a column share the width of the widest entry; cells in a row keep their
                // own. Subtracting x rather than x0 leaves the label on the left out of it.
                double cw = c.vertical ? extent(c).x1 - x : w;
                // The value is a zero-based index here; one outside the list, such as -1, leaves
                // every cell plain.
                bool chosen = static_cast<int>(i) == c.value;
                out << "<rect class=\"" << (chosen ? "cell chosen" : "cell") << "\" x=\"" << num(cx + 0.5) << "\" y=\""
                    << num(cy + 0.5) << "\" width=\"" << num(cw - 1) << "\" height=\"" << num(kRowHeight - 1)
                    << "\"/>\n";
                text(cx + 3, cy + 12, entry, chosen ? " class=\"chosen\"" : "");
                if (c.vertical)
                    cy += kRowHeight;
                else
                    cx += w;
            }
        } else {
            // A control without a label shows its type in parentheses, so that it can still be
            // seen. Types not handled above are drawn here too, in the "unknown" style.
            Label shown = c.label ? label : Label{"(" + c.type + ")", false};
            text(x + kTextInset, y + 12, shown, c.type == "TextControl" ? " class=\"label\"" : " class=\"unknown\"");
        }
        out << "</g>\n";
    }

    // One picture: window frame, title bar, the panel's size (`panel`, from
    // the origin), the controls.
    void picture(const DialogRecord &d, const std::vector<ControlRecord> &controls, double left, double top,
                 const Box &area, const Box &panel, const std::string &heading, const std::string &id)
    {
        // The area is shared by both pictures of a dialog, so a control that did not move lies at
        // the same place in each frame.
        double w = area.x1 - area.x0, h = area.y1 - area.y0;
        out << "<g id=\"" << id << "\" transform=\"translate(" << num(left) << "," << num(top) << ")\">\n";
        // Drawn above the frame's own origin; the caller leaves the space for it.
        text(0, -6, {heading, false}, " class=\"heading\"");
        out << "<rect class=\"window\" x=\"0\" y=\"0\" width=\"" << num(w) << "\" height=\"" << num(h + kTitleBar)
            << "\"/>\n";
        out << "<rect class=\"titlebar\" x=\"0\" y=\"0\" width=\"" << num(w) << "\" height=\"" << num(kTitleBar)
            << "\"/>\n";
        // The panel's origin is then shifted by the area's corner and the title bar: with the area
        // starting at (-6, -6) it lands at (6, 22) within the frame.
        text(6, 11.5, labelOf(d.title), " class=\"title\"");
        // Panel coordinates: the module's (0, 0) lies at the origin of this group.
        out << "<g transform=\"translate(" << num(-area.x0) << "," << num(kTitleBar - area.y0) << ")\">\n";
        // The dashed outline appears when the dialog set at least one of its two sizes; the other
        // side then comes from the controls.
        if (d.width || d.height)
            out << "<rect class=\"size\" x=\"0\" y=\"0\" width=\"" << num(panel.x1) << "\" height=\"" << num(panel.y1)
                << "\"/>\n";
        // The picture's id goes in front, giving ids such as "dialog0-open-c3", since the same
        // control index occurs in both pictures.
        for (const auto &c : controls)
            control(c, id + "-c" + std::to_string(c.index));
        out << "</g>\n</g>\n";
    }
};

// `reach`: the panel's origin, its size as set and every control. A size
// the dialog leaves to Layout is the one its controls need.
std::string sizeText(const DialogRecord &d, const Box &reach)
{
    // A set size is given exactly; a fitted one is rounded, so 143.6 reads as "144 wide (Layout
    // fits it to the controls)".
    auto one = [&](const char *name, const std::optional<int> &set, double drawn) {
        return std::to_string(set ? *set : static_cast<int>(std::lround(drawn))) + " " + name +
               (set ? "" : " (Layout fits it to the controls)");
    };
    return one("wide", d.width, reach.x1 - reach.x0) + " and " + one("high", d.height, reach.y1 - reach.y0) +
           (d.opened ? "" : "; not opened");
}

std::string trimmed(std::string_view text)
{
    std::size_t first = text.find_first_not_of(' ');
    // Text of nothing but spaces ends here; substr would throw on npos as a start.
    if (first == std::string_view::npos)
        return "";
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Converts to displayable UTF-8 before trimming, then adds curly quotes, written as UTF-8 bytes.
std::string quoted(std::string_view label)
{
    return "\xE2\x80\x9C" + trimmed(displayText(label).text) + "\xE2\x80\x9D";
}

// The control a click or a pick names, as the script plays it: by index, or
// the first with that label.
const ControlRecord *namedControl(const ScriptStep &step, const DialogRecord &d)
{
    // An index of 0 or more takes precedence over any label. Labels are compared byte for byte if
    // the step asks for it, otherwise without their outer spaces. The result is null if nothing
    // matches, and callers have to allow for that.
    for (const auto &c : d.controls) {
        if (step.index >= 0
                ? c.index == step.index
                : c.label && (step.exactLabel ? *c.label == step.label : trimmed(*c.label) == trimmed(step.label)))
            return &c;
    }
    return nullptr;
}

// One step in the user's words: "presses 5", "clicks “Position”".
std::string stepWords(const ScriptStep &step, const DialogRecord &d)
{
    // The name falls back in order: the control's own label unless blank, then "control @3" for a
    // step by index, then the label the script gave.
    const ControlRecord *c = namedControl(step, d);
    const std::string name = c && c->label && !trimmed(*c->label).empty() ? quoted(*c->label)
                             : step.index >= 0                            ? "control @" + std::to_string(step.index)
                                                                          : quoted(step.label);
    switch (step.kind) {
    case ScriptStep::Kind::Key:
        switch (step.key) {
        case 13: return "presses Enter";
        case 27: return "presses Esc";
        case 32: return "presses Space";
        case 9: return "presses Tab";
        // Codes 33 to 126 are printable ASCII and shown as the character, so 53 reads "presses 5";
        // others are given by number.
        default:
            return step.key > 32 && step.key < 127 ? "presses " + std::string(1, static_cast<char>(step.key))
                                                   : "presses the key of code " + std::to_string(step.key);
        }
    case ScriptStep::Kind::Click: return "clicks " + name;
    // The entry's text is used if the control was found and the value is within its list;
    // otherwise the bare number stands in, which also avoids indexing out of range.
    case ScriptStep::Kind::Pick: {
        std::string entry = c && step.value >= 0 && static_cast<std::size_t>(step.value) < c->items.size()
                                ? quoted(c->items[static_cast<std::size_t>(step.value)])
                                : "entry " + std::to_string(step.value);
        return "chooses " + entry +
               (c && c->label && !trimmed(*c->label).empty()
                    ? " in " + name
                    : " (choice @" + std::to_string(c ? c->index : step.index) + ")");
    }
    case ScriptStep::Kind::Confirm: return "presses OK";
    case ScriptStep::Kind::Cancel: return "presses Cancel";
    }
    // Reached only by a kind that has no case above.
    return "";
}

}  // namespace

// `top` is the running y position: each block is drawn at it and then moves it down, so the order
// of the blocks here is their order on the page.
std::string dialogSvg(const std::vector<DialogRecord> &dialogs, const std::string &caption)
{
    // The caption: one line per '\n', in a larger bold font.
    std::vector<std::string> lines;
    std::string_view rest = caption;
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos;) {
        lines.push_back(displayText(rest.substr(0, nl)).text);
        rest.remove_prefix(nl + 1);
    }
    // What follows the last line break, or the whole caption if there is none. The list is
    // therefore never empty, which lines.front() below depends on.
    lines.push_back(displayText(rest).text);
    Writer body;
    // Room for the caption: with two lines, at baselines 16 and 29, the first block below starts
    // at 48.
    double top = kMargin + 4 + 13.0 * static_cast<double>(lines.size()) + 6;
    double width = 0;
    std::vector<std::string> notes;
    for (std::size_t n = 0; n < dialogs.size(); ++n) {
        const DialogRecord &d = dialogs[n];
        // One area for both pictures: the panel's own size and every control
        // as it stood at either time, with a little room around. A size the
        // module left to the toolkit is drawn with room past the controls.
        Box reach{0, 0, static_cast<double>(d.width.value_or(0)), static_cast<double>(d.height.value_or(0))};
        // Both lists count, since a control may have moved or changed its label in between.
        for (const auto *list : {&d.atOpen, &d.controls})
            for (const auto &c : *list) {
                Box b = extent(c);
                reach.grow(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
            }
        // A side the dialog left unset ends 4 units past the furthest control: controls reaching
        // 100 give a panel of 104.
        const Box panel{0, 0, d.width ? *d.width : reach.x1 + kRoom, d.height ? *d.height : reach.y1 + kRoom};
        Box area = reach;
        // The area takes in the panel as well as controls outside it. A 104-unit panel with
        // nothing to its left runs from -6 to 110 after padding, 116 wide.
        area.grow(0, 0, panel.x1, panel.y1);
        area.x0 -= kPad;
        area.y0 -= kPad;
        area.x1 += kPad;
        area.y1 += kPad;
        double w = area.x1 - area.x0;
        double h = area.y1 - area.y0 + kTitleBar;
        Label title = labelOf(d.title);
        body.text(kMargin, top, {"\"" + title.text + "\", " + sizeText(d, reach), title.converted}, " class=\"info\"");
        // The heading sits 6 units above the frame, so this leaves 16 between the info line and
        // the heading.
        top += 22;
        std::string id = "dialog" + std::to_string(n);
        body.picture(d, d.atOpen, kMargin, top, area, panel, "as it opens", id + "-open");
        body.picture(d, d.controls, kMargin + w + kGap, top, area, panel, "after the user's input", id + "-after");
        // The widest pair decides; the outer margins are added once, after the loop.
        width = std::max(width, 2 * w + kGap);
        top += h + 20;
    }
    if (dialogs.empty()) {
        body.text(kMargin, top, {"no dialog was shown", false}, " class=\"info\"");
        top += 20;
        width = 200;
    }
    // The controls as they stood after the input decide these two notes.
    bool bools = false, choices = false;
    for (const auto &d : dialogs)
        for (const auto &c : d.controls) {
            bools = bools || c.type == "BoolButtonControl";
            choices = choices || c.type == "ChoiceControl";
        }
    if (bools)
        notes.push_back("bool buttons: green with a bar = on, grey = off");
    // A note is listed once even if several dialogs have the same title.
    for (const auto &d : dialogs)
        for (const DialogNote &n : kDialogNotes)
            if (d.title == n.title && std::find(notes.begin(), notes.end(), n.note) == notes.end())
                notes.push_back(n.note);
    if (choices)
        notes.push_back("choices: the chosen entry is dark");
    // The text carries its own dagger as the key to the marks, so it is passed on below as not
    // converted.
    if (body.anyConverted)
        notes.push_back(
            "\xE2\x80\xA0 label bytes that are not UTF-8 in the module, shown converted (Shift-JIS) or as \\xNN");
    if (body.anyUnplaced)
        notes.push_back("controls without an x or y from the module are drawn at 0 there (the toolkit's default)");
    for (const auto &note : notes) {
        body.text(kMargin, top, {note, false}, " class=\"note\"");
        top += 12;
    }
    width += 2 * kMargin;
    // Caption lines and notes are not wrapped, so a long one widens the document. A caption line
    // of 50 columns needs 50 * 5.4 * 1.2 + 24 = 348 units.
    for (const auto &line : lines)
        width = std::max(width, textWidth(line) * kCaptionScale + 2 * kMargin);
    for (const auto &note : notes)
        width = std::max(width, textWidth(note) * kNoteScale + 2 * kMargin);
    double height = top + kMargin;

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << num(width * kScale) << "\" height=\""
        << num(height * kScale) << "\" viewBox=\"0 0 " << num(width) << " " << num(height) << "\""
        << " font-family=\"" << kFonts << "\" font-size=\"9\">\n"
        << "<title>" << xmlEscape(lines.front()) << "</title>\n"
        << "<style>\n"
        << "  .window { fill: #d4d4d4; stroke: #555; }\n"
        << "  .titlebar { fill: #3c4a5c; }\n"
        << "  .title { fill: #fff; font-weight: bold; }\n"
        << "  .size { fill: none; stroke: #888; stroke-dasharray: 3 2; }\n"
        << "  .button { fill: #eee; stroke: #666; }\n"
        << "  .bool.on { fill: #b9e3b0; stroke: #3d7a32; }\n"
        << "  .bool.off { fill: #a9a9a9; stroke: #666; }\n"
        << "  .led { fill: #2f8f20; }\n"
        << "  .cell { fill: #f4f4f4; stroke: #888; }\n"
        << "  .cell.chosen { fill: #23476f; stroke: #10243a; }\n"
        << "  text.chosen { fill: #fff; font-weight: bold; }\n"
        << "  text.on { font-weight: bold; }\n"
        << "  text.off { fill: #333; }\n"
        << "  .heading { font-style: italic; fill: #333; }\n"
        << "  .caption { font-weight: bold; font-size: 10px; }\n"
        << "  .note { fill: #555; font-size: 8px; }\n"
        << "  .unknown { fill: #a00; }\n"
        << "  .mark { fill: #e06c00; }\n"
        << "</style>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    // The start and the 13-unit step must match the sum that set `top`, or the caption runs into
    // the first dialog.
    for (std::size_t i = 0; i < lines.size(); ++i)
        svg << "<text x=\"" << num(kMargin) << "\" y=\"" << num(kMargin + 4 + 13.0 * static_cast<double>(i))
            << "\" class=\"caption\" xml:space=\"preserve\">" << xmlEscape(lines[i]) << "</text>\n";
    svg << body.out.str() << "</svg>\n";
    return svg.str();
}

std::string dialogCaption(const std::string &server, const std::string &sceneName, unsigned major, unsigned build,
                          const Script &script, const DialogRecord &dialog)
{
    std::string caption = server + " in Layout " + std::to_string(major) + " (build " + std::to_string(build) +
                          ") on " + sceneName + "\n";
    // Steps the dialog did not take are left out, and the count is capped so that it cannot index
    // past the script.
    const std::size_t played = std::min(dialog.stepsTaken, script.steps.size());
    if (played == 0)
        return caption + "No input: both sides show the dialog as it opens";
    std::string steps;
    // Joins as "a", "a and b" or "a, b and c". The first step is tested before the last, so a
    // single step gets no "and".
    for (std::size_t i = 0; i < played; ++i)
        steps += (i == 0 ? "" : i + 1 == played ? " and " : ", ") + stepWords(script.steps[i], dialog);
    caption += "Right: after the user " + steps;
    // A key or button of the dialog's own that closed it: Layout then reads
    // the dialog as confirmed.
    if (dialog.closedByCallback && dialog.openResult != 0)
        caption += ", which closes the dialog as OK does";
    return caption;
}

}  // namespace sim
