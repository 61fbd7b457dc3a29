// The text report: what a person reads of a run.
#include "layoutsim/report.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sstream>

#include "report_writer.h"

namespace sim {

using namespace report_detail;

namespace {

// "ChoiceControl" becomes "Choice". The size has to exceed the suffix's, so a type named just
// "Control" stays whole instead of leaving an empty cell.
std::string shortType(const std::string &type)
{
    static constexpr std::string_view kSuffix = "Control";
    if (type.size() > kSuffix.size() && type.compare(type.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
        return type.substr(0, type.size() - kSuffix.size());
    return type;
}

// A label in quotes; a dagger marks bytes that were converted or escaped.
std::string quoted(const std::string &bytes)
{
    DisplayText t = displayText(bytes);
    // The dagger stands after the closing quote, so it does not read as part of the label;
    // dialogText explains it below its table.
    return "\"" + t.text + "\"" + (t.changed() ? "\xE2\x80\xA0" : "");
}

// Keeps a missing label, (none), apart from an empty one, which shows as two quotes.
std::string quotedLabel(const std::optional<std::string> &label) { return label ? quoted(*label) : "(none)"; }

std::string optionalInt(const std::optional<int> &v) { return v ? std::to_string(*v) : "-"; }

// A control's value as people read it: on/off, an entry and its label.
std::string valueText(const ControlRecord &c)
{
    if (c.type == "BoolButtonControl")
        return c.value ? "on" : "off";
    if (c.type == "ChoiceControl") {
        std::string text = std::to_string(c.value);
        // An index outside the entries, such as -1, prints as the bare number. With entries A and
        // B, value 1 gives 1 "B".
        if (c.value >= 0 && static_cast<std::size_t>(c.value) < c.items.size())
            text += " " + quoted(c.items[static_cast<std::size_t>(c.value)]);
        return text;
    }
    // For these two types the value is not shown, whatever it holds.
    if (c.type == "ButtonControl" || c.type == "TextControl")
        return "-";
    return std::to_string(c.value);
}

// A plain text table: columns padded to their widest cell.
class Table {
public:
    // The header is simply row 0, so its names take part in the column widths like any other cell.
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    // Two passes: the first finds the widths over all rows, the second pads with them. Widths are
    // display widths, not byte counts, since a label can hold characters of several bytes.
    std::string render(const std::string &indent) const
    {
        std::vector<std::size_t> width;
        for (const auto &row : rows_)
            for (std::size_t i = 0; i < row.size(); ++i) {
                // The list of widths grows with the longest row met, so rows need not have equal
                // lengths.
                if (width.size() <= i)
                    width.push_back(0);
                width[i] = std::max(width[i], displayWidth(row[i]));
            }
        std::string out;
        for (const auto &row : rows_) {
            std::string line = indent;
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                // The last cell gets no padding. In a column of width 5, a cell of width 1 is
                // followed by 5 - 1 + 2 = 6 spaces; the subtraction cannot wrap, because the width
                // is the maximum over these same cells.
                if (i + 1 < row.size())
                    line += std::string(width[i] - displayWidth(row[i]) + 2, ' ');
            }
            // An empty last cell would otherwise leave the padding of the cell before it at the
            // end of the line.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out += line + "\n";
        }
        return out;
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

std::string dialogOutcome(const DialogRecord &d)
{
    // Tested first, so that openResult is not read as an answer for a dialog that was not opened.
    if (!d.opened)
        return "built but not opened";
    // The callback matters just with a nonzero result, and has to be tested before the plain
    // nonzero case, which would take it too. A result of 0 reads as cancelled either way.
    if (d.openResult != 0 && d.closedByCallback)
        return "closed from the dialog (open returned " + std::to_string(d.openResult) + ")";
    if (d.openResult != 0)
        return "confirmed (open returned " + std::to_string(d.openResult) + ")";
    return "cancelled (open returned 0)";
}

std::string panelSize(const DialogRecord &d)
{
    std::string text;
    auto part = [&](const char *name, const std::optional<int> &v) {
        // The comma depends on the text so far, not on the position: with x and y unset and a
        // width of 300, the text starts "width 300".
        if (v)
            text += (text.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(*v);
    };
    part("x", d.x);
    part("y", d.y);
    part("width", d.width);
    part("height", d.height);
    return text.empty() ? "no position or size set" : text;
}

void dialogText(std::ostringstream &out, const DialogRecord &d)
{
    out << "\nDialog \"" << displayText(d.title).text << "\": " << dialogOutcome(d) << "\n";
    out << "  panel: " << panelSize(d) << "\n";
    if (!d.keys.empty()) {
        out << "  keys:";
        for (std::size_t i = 0; i < d.keys.size(); ++i)
            out << (i ? "," : "") << " " << displayText(d.keys[i].first).text
                << (d.keys[i].second ? " (handled)" : " (not handled)");
        out << "\n";
    }
    // Without controls there is neither a table nor a dagger to explain.
    if (d.controls.empty())
        return;
    // A choice without a label takes its name from the text control on its
    // row, left of it, as a person reads the dialog.
    auto rowName = [&](const ControlRecord &c) -> std::string {
        if (c.label && !c.label->empty())
            return quotedLabel(c.label);
        // The first text control in list order that fits is taken. Both y values must be set and
        // equal; a missing x counts as 0. An unlabelled choice at x 80, y 20 beside a text "Mode"
        // at x 10, y 20 reads: (none), row "Mode".
        for (const auto &t : d.controls)
            if (t.type == "TextControl" && t.label && t.y && c.y && *t.y == *c.y && t.x.value_or(0) < c.x.value_or(0))
                return (c.label ? "\"\"" : "(none)") + std::string(", row ") + quotedLabel(t.label);
        return quotedLabel(c.label);
    };
    Table table({"#", "type", "label", "x", "y", "at open", "after"});
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
        const ControlRecord &c = d.controls[i];
        // Paired by index with the records at open; a control beyond the end of that list shows a
        // dash.
        std::string before = i < d.atOpen.size() ? valueText(d.atOpen[i]) : "-";
        table.add({std::to_string(c.index), shortType(c.type),
                   c.type == "ChoiceControl" ? rowName(c) : quotedLabel(c.label), optionalInt(c.x), optionalInt(c.y),
                   before, valueText(c)});
    }
    out << "  controls:\n" << table.render("    ");
    bool converted = false;
    // Looks for any converted label or entry in either state. Once one is found, the || skips the
    // remaining displayText calls.
    for (const auto *list : {&d.atOpen, &d.controls})
        for (const auto &c : *list) {
            converted = converted || (c.label && displayText(*c.label).changed());
            for (const auto &entry : c.items)
                converted = converted || displayText(entry).changed();
        }
    if (converted)
        out << "  \xE2\x80\xA0 bytes that are not UTF-8 in the module (Shift-JIS shown converted, others as \\xNN)\n";
}

// Beyond a screen: a table up to kWholeRows rows long is shown whole, of a
// longer one the first kFirstRows and a line that counts the rest.
constexpr std::size_t kWholeRows = 40;
// Smaller than kWholeRows on purpose of the count: 40 rows are shown whole, 41 rows become 20 and
// a line for the other 21, so a cut hides at least 21 rows.
constexpr std::size_t kFirstRows = 20;

// How many of `n` rows the report shows.
std::size_t shownOf(std::size_t n, ReportLength length)
{
    // The result is at most n, which lets callers subtract it from n without wrapping.
    return length == ReportLength::Full || n <= kWholeRows ? n : kFirstRows;
}

// A count as people read a large one: 2,999,980.
std::string grouped(std::size_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three: 2999980 gets one at i = 1 (six left) and i = 4 (three left). The test for i > 0
        // keeps 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

constexpr std::string_view kFullNote = "--full prints them all";

// The line under a table that was cut.
void moreRows(Writer &out, std::size_t more, const char *what)
{
    // more is unsigned, so a caller must not pass a difference where shown exceeds the total. At
    // zero nothing is written, which lets callers call this after a whole table too.
    if (more > 0)
        out << "  \xE2\x80\xA6 and " << grouped(more) << " more " << what << "; " << kFullNote << "\n";
}

// Lines of text, each indented, the first `shown` of them.
void writeLines(Writer &out, const std::vector<std::string> &lines, std::size_t shown, const char *what)
{
    // shown must not exceed lines.size(): it is used unchecked as the bound of the index and in
    // the subtraction below. Callers get it from shownOf.
    for (std::size_t i = 0; i < shown; ++i)
        out << "  " << displayText(lines[i]).text << "\n";
    moreRows(out, lines.size() - shown, what);
}

// Names as the selection line lists them: separated by commas, or "nothing
// selected"; past `shown` of them, how many more. Returns whether it cut.
template <class View>
bool writeNames(Writer &out, const View &run, bool after, std::size_t shown)
{
    const std::size_t n = run.selected(after);
    bool any = false;
    // Looks for one name that is not empty and stops there. Entries that all have empty names read
    // as "nothing selected", even when there are many.
    for (std::size_t k = 0; k < n && !any; ++k)
        any = !run.selectedName(after, k).empty();
    if (!any) {
        out << "nothing selected";
        return false;
    }
    // Set by the first name with text, not by the first entry, so leading empty names bring no
    // comma: "", A, B reads "A, B".
    bool started = false;
    for (std::size_t k = 0; k < std::min(n, shown); ++k) {
        const std::string_view name = run.selectedName(after, k);
        if (started)
            out << ", ";
        out.display(name);
        started = started || !name.empty();
    }
    if (n <= shown)
        return false;
    // The count is of entries, the empty names among them included.
    out << ", \xE2\x80\xA6 and " << grouped(n - shown) << " more";
    return true;
}

template <class View>
void writeSelection(Writer &out, const View &run, ReportLength length)
{
    out << "Selection: ";
    // When the selection was restored, the list before stands for both; otherwise each side is
    // listed and cut on its own.
    if (run.restored()) {
        out << "restored (";
        if (writeNames(out, run, false, shownOf(run.selected(false), length)))
            out << "; " << kFullNote;
        out << ")\n";
    } else {
        out << "NOT restored: before ";
        bool cut = writeNames(out, run, false, shownOf(run.selected(false), length));
        out << "; after ";
        // The call has to stand left of the ||. The other way round, a cut in the first list would
        // skip the call and the names after the run would be missing.
        cut = writeNames(out, run, true, shownOf(run.selected(true), length)) || cut;
        // One note covers both lists, whichever of them was cut.
        if (cut)
            out << "; " << kFullNote;
        out << "\n";
    }
}

// Whether the scene ended as the server promises.
void writeVerdict(Writer &out, const RunContext &context, ReportLength length)
{
    out << "Postcondition: ";
    // No failure list means the check was not made; the reason follows when the context gives one.
    // An empty list means it was made and met.
    if (!context.failures) {
        out << "not checked" << (context.unchecked.empty() ? "" : ": ") << displayText(context.unchecked).text << "\n";
        return;
    }
    const std::vector<std::string> &failures = *context.failures;
    if (failures.empty()) {
        out << "met\n";
        return;
    }
    out << "NOT met, " << failures.size() << (failures.size() == 1 ? " failure\n" : " failures\n");
    writeLines(out, failures, shownOf(failures.size(), length), "failures");
}

void writeViolations(Writer &out, const std::vector<std::string> &violations, ReportLength length)
{
    out << "Host violations: ";
    if (violations.empty()) {
        out << "none\n";
        return;
    }
    out << violations.size() << "\n";
    writeLines(out, violations, shownOf(violations.size(), length), "violations");
}

// "3 commands, 1 rejected", or "no commands".
template <class View>
void writeCommandCount(Writer &out, const View &run)
{
    const std::size_t commands = run.commands(), rejected = run.rejected();
    if (commands == 0) {
        out << "no commands\n";
        return;
    }
    out << commands << (commands == 1 ? " command" : " commands");
    if (rejected)
        out << ", " << rejected << " rejected";
    out << "\n";
}

// The first `shown` commands, numbered.
template <class View>
void writeCommands(Writer &out, const View &run, std::size_t shown)
{
    // The widest text shown places the marks of rejected commands.
    std::size_t textWidth = 0;
    // The pass over the texts is needed just to line up the rejected marks, so a run without
    // rejections is spared it. It covers the same first rows as the pass below.
    if (run.rejected())
        run.forEachCommand([&](std::string_view text, bool) { textWidth = std::max(textWidth, shownWidth(text)); },
                           shown);
    // Each line: the number right-aligned in five columns, two blanks,
    // the text. The number is counted up in its own digits.
    char digits[24] = "0";
    std::size_t length = 1;
    run.forEachCommand(
        [&](std::string_view text, bool accepted) {
            // Adds one to the decimal text: nines at the end turn to zeros, then the digit before
            // them goes up, so 199 becomes 200.
            std::size_t d = length;
            while (d > 0 && digits[d - 1] == '9')
                digits[--d] = '0';
            if (d == 0) {
                // The number was all nines. 99 has become 00, which moves right by one place and
                // gets a 1 in front: 100. The ranges overlap, hence memmove; it takes the old
                // length, and length grows by one after that.
                std::memmove(digits + 1, digits, length++);
                digits[0] = '1';
            } else {
                ++digits[d - 1];
            }
            // Number 7 gets four blanks. From 100000 on the number is wider than the five columns,
            // pad is 0 and the text moves right.
            const std::size_t pad = length < 5 ? 5 - length : 0;
            // The common case is built straight in the Writer's memory. Rejected, long or escaped
            // texts take the slower way below, which has to give the same line layout.
            if (accepted && text.size() < 4096 && plainText(text)) {
                // The room asked for is exact: the padding, the number, two blanks, the text and
                // the line end, hence the 3.
                char *at = out.room(pad + length + text.size() + 3);
                std::memset(at, ' ', pad);
                at += pad;
                std::memcpy(at, digits, length);
                at += length;
                *at++ = ' ';
                *at++ = ' ';
                std::memcpy(at, text.data(), text.size());
                at += text.size();
                *at++ = '\n';
                out.done(at);
                return;
            }
            // Four blanks are enough, as the number has at least one digit.
            out << std::string_view("    ").substr(0, pad) << std::string_view(digits, length) << "  ";
            out.display(text);
            // Marks line up three blanks after the widest text: with a width of 10, a text of 4
            // gets 9 blanks. The difference cannot wrap, because the first pass measured this text
            // as well.
            if (!accepted)
                out << std::string(textWidth - shownWidth(text) + 3, ' ') << "<- rejected";
            out << '\n';
        },
        shown);
    moreRows(out, run.commands() - shown, "commands");
}

// A cell wider than this does not widen its column: it is followed by the
// two spaces alone. A row that wide is read whole anyway, and padding every
// row to one cell of a million names (the selection's) would make the table
// terabytes long.
constexpr std::size_t kWidestColumn = 120;

// The spaces after a cell of width `cell` in a column of width `column`.
std::size_t padAfter(std::size_t column, std::size_t cell) { return (cell < column ? column - cell : 0) + 2; }

// The first `shown` changes as a table, its columns as wide as their
// widest cell shown (up to kWidestColumn): a first pass over those rows
// finds them.
template <class View>
void writeChanges(Writer &out, const View &run, std::size_t shown)
{
    // The widths start from the header's own, so a column is at least as wide as its name.
    std::array<std::size_t, 4> widths = {displayWidth("item"), displayWidth("property"), displayWidth("before"),
                                         displayWidth("after")};
    auto cells = [](const ChangeText &c) {
        // A change without an item belongs to the scene as a whole. The array holds views, so each
        // use stays inside the callback that received the change.
        return std::array<std::string_view, 4>{c.item.empty() ? std::string_view("(scene)") : c.item, c.property,
                                               c.before, c.after};
    };
    run.forEachChange(
        [&](const ChangeText &c) {
            auto row = cells(c);
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t width = shownWidth(row[i]);
                // A cell of width 120 still widens its column; one of 121 leaves it as it is and
                // runs past it in its own row.
                if (width <= kWidestColumn)
                    widths[i] = std::max(widths[i], width);
            }
        },
        shown);

    // Kept outside the lambda so that its memory serves again for each row that takes the slower
    // way.
    std::string line;
    auto row = [&](const std::array<std::string_view, 4> &cellsOfRow) {
        std::string_view last = cellsOfRow[3];
        // Two blanks in front, the last cell and the line end; the loop adds the three padded
        // cells. Cell and padding together make the larger of column and cell, plus 2: in a column
        // of 10, a cell of 4 takes 4 + 8 = 12 bytes.
        std::size_t size = 2 + last.size() + 1;
        for (std::size_t i = 0; i < 3; ++i)
            size += std::max(widths[i], cellsOfRow[i].size()) + 2;
        if (!last.empty() && last.back() != ' ' && size <= 4096 && plainText(cellsOfRow[0]) &&
            plainText(cellsOfRow[1]) && plainText(cellsOfRow[2]) && plainText(last)) {
            // Nothing to escape, nothing to trim at the end: straight to the output.
            char *at = out.room(size);
            *at++ = ' ';
            *at++ = ' ';
            for (std::size_t i = 0; i < 3; ++i) {
                // The byte count stands for the display width here, so this way depends on the
                // plainText tests above.
                const std::size_t pad = padAfter(widths[i], cellsOfRow[i].size());
                std::memcpy(at, cellsOfRow[i].data(), cellsOfRow[i].size());
                std::memset(at + cellsOfRow[i].size(), ' ', pad);
                at += cellsOfRow[i].size() + pad;
            }
            std::memcpy(at, last.data(), last.size());
            at += last.size();
            *at++ = '\n';
            out.done(at);
            return;
        }
        line = "  ";
        // Here the padding goes by shownWidth, since escaped or multi-byte text has a width other
        // than its byte count.
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string_view cell = cellsOfRow[i];
            if (plainText(cell))
                line += cell;
            else
                line += displayText(cell).text;
            if (i + 1 < 4)
                line.append(padAfter(widths[i], shownWidth(cell)), ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();  // a row ends where its last cell with text does
        out << line << '\n';
    };
    // The header uses the same lambda as the changes, and has to wait until the first pass has
    // settled the widths.
    row({"item", "property", "before", "after"});
    // The limit has to match the first pass, or rows would be printed whose cells were not
    // measured.
    run.forEachChange([&](const ChangeText &c) { row(cells(c)); }, shown);
    moreRows(out, run.changes() - shown, "changes");
}

// Shared by both kinds of run through their views. The heading and verdict come first and the
// dialogs and script error last; what lies between has two orders, chosen by whether anything is
// cut.
template <class View>
void writeText(Writer &out, const RunContext &context, const View &run, ReportLength length)
{
    out.display(context.server) << " on ";
    out.display(context.sceneName) << ", host major " << context.profile.major << " build " << context.profile.build;
    if (context.profile.liveSelection)
        out << ", live selection list";
    for (const auto &s : context.profile.withheld)
        out << ", without \"" << displayText(s).text << "\"";
    out << "\n";
    if (!context.script.empty())
        out << "Script: " << displayText(context.script).text << "\n";
    out << "Result: " << run.result() << " (" << resultName(run.result()) << ")\n";
    writeVerdict(out, context, length);

    const std::size_t commands = run.commands(), changes = run.changes();
    const std::size_t shownCommands = shownOf(commands, length), shownChanges = shownOf(changes, length);
    const std::size_t failures = context.failures ? context.failures->size() : 0;
    // One list over the limit is enough to change the order of the whole report. With 30 commands
    // and 50 changes, the counts come first, then all 30 commands and the first 20 changes. At
    // full length shownOf returns each count unchanged, so this is false.
    const bool cut = shownCommands < commands || shownChanges < changes ||
                     shownOf(run.selected(false), length) < run.selected(false) ||
                     shownOf(run.selected(true), length) < run.selected(true) ||
                     shownOf(run.violations().size(), length) < run.violations().size() ||
                     shownOf(failures, length) < failures;
    if (!cut) {
        // What fits a screen reads as it always has: each table under its count.
        out << "\nTranscript: ";
        writeCommandCount(out, run);
        writeCommands(out, run, commands);
        out << "\nScene changes: ";
        if (changes == 0)
            out << "none\n";
        else {
            out << changes << "\n";
            writeChanges(out, run, changes);
        }
        out << "\n";
        writeSelection(out, run, length);
        writeViolations(out, run.violations(), length);
    } else {
        // A long run: the counts, the selection and the violations first,
        // then the first rows of each table.
        out << "Transcript: ";
        writeCommandCount(out, run);
        out << "Scene changes: ";
        if (changes == 0)
            out << "none\n";
        else
            out << changes << "\n";
        writeSelection(out, run, length);
        writeViolations(out, run.violations(), length);
        // The count above has already said that there are none, so an empty table gets no heading.
        if (commands > 0) {
            // The heading names a limit just when this table is the one cut; another list may have
            // caused the long layout.
            out << "\nTranscript" << (shownCommands < commands ? ", the first " + std::to_string(shownCommands) : "")
                << ":\n";
            writeCommands(out, run, shownCommands);
        }
        if (changes > 0) {
            out << "\nScene changes" << (shownChanges < changes ? ", the first " + std::to_string(shownChanges) : "")
                << ":\n";
            writeChanges(out, run, shownChanges);
        }
    }

    // dialogText writes to a string stream, so the dialogs are gathered here and passed to the
    // Writer in one piece. Their control tables are not shortened in either layout.
    std::ostringstream dialogs;
    for (const auto &d : run.dialogs())
        dialogText(dialogs, d);
    out << dialogs.str();
    if (!run.scriptError().empty())
        out << "\nScript error: " << displayText(run.scriptError()).text << "\n";
}

}  // namespace

// The JSON report uses these words too, as its "resultName". Any other number gets the default
// text, so the name is not empty.
std::string resultName(int result)
{
    switch (result) {
    case 0: return "done";
    case 1: return "host too old";
    case 2: return "a host service is missing";
    default: return "not an activation result";
    }
}

std::string textReport(const RunContext &context, const RunResult &run, ReportLength length)
{
    // As in the JSON report, the Writer has to be gone before the string is taken from the stream.
    std::ostringstream text;
    {
        Writer out(text);
        writeText(out, context, ResultView(run), length);
    }
    return text.str();
}

void writeTextReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run,
                     const ChangeList &changes, ReportLength length)
{
    Writer writer(out);
    writeText(writer, context, FlatView(before, run, changes), length);
}

// For callers without a change list: it is worked out here from the scene before and the scene
// after, and lives until the call returns.
void writeTextReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run,
                     ReportLength length)
{
    writeTextReport(out, context, before, run, ChangeList(before, run.after), length);
}

// Unlike the report's transcript, this has no numbers, no cut and no display conversion: each text
// goes out as it is, one per line, with a tab and a mark after a rejected one.
void writeTranscript(std::ostream &out, const FlatRun &run)
{
    Writer writer(out);
    run.commands.forEach([&](std::string_view text, bool accepted) {
        writer << text;
        if (!accepted)
            writer << "\t# rejected";
        writer << "\n";
    });
}

// The same line format as writeTranscript, for the other kind of run. The two are written
// separately, so a change to the mark or the line end has to be made in both.
std::string transcriptText(const RunResult &run)
{
    std::string out;
    for (const auto &c : run.transcript) {
        out += c.text;
        if (!c.accepted)
            out += "\t# rejected";
        out += "\n";
    }
    return out;
}

}  // namespace sim
