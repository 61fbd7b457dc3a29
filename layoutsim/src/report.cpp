/*
 * Turns a finished run into a text report, a JSON report or a bare transcript. writeText and
 * writeJson are templates over a view: ResultView reads a RunResult and FlatView reads a flat run
 * beside its starting scene, so both kinds of run get the same layout. Commands and changes are
 * streamed through a Writer one at a time, while dialogs and violations are gathered first. The
 * text report walks the changes twice, once to measure and once to print, so a view must give the
 * same sequence each time.
 */
#include "layoutsim/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <functional>
#include <ostream>
#include <type_traits>
#include <cstdio>
#include <optional>
#include <sstream>

namespace sim {

namespace {

// "BoolButtonControl" becomes "BoolButton". A type that is exactly "Control" stays whole, since
// the size test asks for at least one character before the suffix.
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
    return "\"" + t.text + "\"" + (t.changed() ? "\xE2\x80\xA0" : "");
}

// Keeps a missing label, shown as (none), apart from an empty one, shown as a pair of quotes.
std::string quotedLabel(const std::optional<std::string> &label) { return label ? quoted(*label) : "(none)"; }

std::string optionalInt(const std::optional<int> &v) { return v ? std::to_string(*v) : "-"; }

// A control's value as people read it: on/off, an entry and its label.
std::string valueText(const ControlRecord &c)
{
    if (c.type == "BoolButtonControl")
        return c.value ? "on" : "off";
    if (c.type == "ChoiceControl") {
        std::string text = std::to_string(c.value);
        // An index outside the entries is printed as a bare number. With entries A and B, value 1
        // reads 1 "B" and value 2 reads just 2.
        if (c.value >= 0 && static_cast<std::size_t>(c.value) < c.items.size())
            text += " " + quoted(c.items[static_cast<std::size_t>(c.value)]);
        return text;
    }
    if (c.type == "ButtonControl" || c.type == "TextControl")
        return "-";
    return std::to_string(c.value);
}

// A plain text table: columns padded to their widest cell.
class Table {
public:
    // The header is stored as the first row, so it counts towards the column widths and is printed
    // like the others.
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    std::string render(const std::string &indent) const
    {
        std::vector<std::size_t> width;
        for (const auto &row : rows_)
            for (std::size_t i = 0; i < row.size(); ++i) {
                // Rows may differ in length; the width list grows to fit the longest one.
                if (width.size() <= i)
                    width.push_back(0);
                // Widths are counted in display columns, not bytes, because converted labels hold
                // characters of several bytes.
                width[i] = std::max(width[i], displayWidth(row[i]));
            }
        std::string out;
        for (const auto &row : rows_) {
            std::string line = indent;
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                // The last cell gets no padding. For the others, a column 5 wide with a cell of 3
                // gets 4 blanks: 2 to fill the column and 2 as the gap.
                if (i + 1 < row.size())
                    line += std::string(width[i] - displayWidth(row[i]) + 2, ' ');
            }
            // Empty cells at the end of a row would otherwise leave the padding of the cells
            // before them as trailing blanks.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out += line + "\n";
        }
        return out;
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

// The order of the tests matters. A dialog that never opened has no open result to read, and
// closedByCallback counts only beside a nonzero result, so a dialog closed by callback with result
// 0 still reads as cancelled.
std::string dialogOutcome(const DialogRecord &d)
{
    if (!d.opened)
        return "built but not opened";
    if (d.openResult != 0 && d.closedByCallback)
        return "closed from the dialog (open returned " + std::to_string(d.openResult) + ")";
    if (d.openResult != 0)
        return "confirmed (open returned " + std::to_string(d.openResult) + ")";
    return "cancelled (open returned 0)";
}

// Lists only the values that were set: x 10 and width 300 give "x 10, width 300".
std::string panelSize(const DialogRecord &d)
{
    std::string text;
    auto part = [&](const char *name, const std::optional<int> &v) {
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
            out << (i ? "," : "") << " " << d.keys[i].first << (d.keys[i].second ? " (handled)" : " (not handled)");
        out << "\n";
    }
    if (d.controls.empty())
        return;
    // A choice without a label takes its name from the text control on its
    // row, left of it, as a person reads the dialog.
    auto rowName = [&](const ControlRecord &c) -> std::string {
        if (c.label && !c.label->empty())
            return quotedLabel(c.label);
        // Takes the first text control in list order that has the same y and a smaller x, where a
        // missing x counts as 0. A choice without a label at x 120, y 40 beside the text "Mode" at
        // x 10, y 40 is shown as (none), row "Mode". Without a y on both controls there is no
        // match.
        for (const auto &t : d.controls)
            if (t.type == "TextControl" && t.label && t.y && c.y && *t.y == *c.y && t.x.value_or(0) < c.x.value_or(0))
                return (c.label ? "\"\"" : "(none)") + std::string(", row ") + quotedLabel(t.label);
        return quotedLabel(c.label);
    };
    Table table({"#", "type", "label", "x", "y", "at open", "after"});
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
        const ControlRecord &c = d.controls[i];
        // The two snapshots are paired by position, so a control with no counterpart in atOpen
        // shows "-" in the "at open" column.
        std::string before = i < d.atOpen.size() ? valueText(d.atOpen[i]) : "-";
        table.add({std::to_string(c.index), shortType(c.type), c.type == "ChoiceControl" ? rowName(c) : quotedLabel(c.label), optionalInt(c.x),
                   optionalInt(c.y), before, valueText(c)});
    }
    out << "  controls:\n" << table.render("    ");
    // The note below the table appears if any label or choice entry in either snapshot was
    // converted, including entries that are not the chosen one and so are not in the table.
    bool converted = false;
    for (const auto *list : {&d.atOpen, &d.controls})
        for (const auto &c : *list) {
            converted = converted || (c.label && displayText(*c.label).changed());
            for (const auto &entry : c.items)
                converted = converted || displayText(entry).changed();
        }
    if (converted)
        out << "  \xE2\x80\xA0 bytes that are not UTF-8 in the module (Shift-JIS shown converted, others as \\xNN)\n";
}

// An unset value becomes an explicit null, so the key is present in every report.
nlohmann::ordered_json optionalJson(const std::optional<int> &v)
{
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// A label as JSON: the display text, with the raw bytes in hex beside it when
// they are not plain UTF-8.
void labelJson(nlohmann::ordered_json &into, const char *key, const std::string &bytes)
{
    // For a Shift-JIS label under the key "label", the object gets "label" with the converted
    // text, "labelBytes" with the hex and "labelEncoding" with "Shift-JIS". Plain text adds the
    // first of these alone.
    DisplayText t = displayText(bytes);
    into[key] = t.text;
    if (t.changed()) {
        into[std::string(key) + "Bytes"] = hexBytes(bytes);
        into[std::string(key) + "Encoding"] = t.shiftJis ? "Shift-JIS" : "bytes";
    }
}

nlohmann::ordered_json controlJson(const ControlRecord &c, const ControlRecord *atOpen)
{
    // ordered_json keeps the order of insertion, so the order of these assignments is the order of
    // the members in the report.
    nlohmann::ordered_json j;
    j["index"] = c.index;
    j["type"] = c.type;
    if (c.label)
        labelJson(j, "label", *c.label);
    else
        j["label"] = nullptr;
    j["x"] = optionalJson(c.x);
    j["y"] = optionalJson(c.y);
    if (c.type == "ButtonControl" || c.type == "BoolButtonControl") {
        j["width"] = c.width;
        j["height"] = c.height;
    }
    if (c.type == "ChoiceControl") {
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (const auto &entry : c.items) {
            nlohmann::ordered_json e;
            labelJson(e, "label", entry);
            items.push_back(std::move(e));
        }
        j["entries"] = std::move(items);
    }
    // atOpen is null when the control has no counterpart in the snapshot taken at opening, and the
    // value is then reported as null.
    j["valueAtOpen"] = atOpen ? nlohmann::ordered_json(atOpen->value) : nlohmann::ordered_json(nullptr);
    j["value"] = c.value;
    return j;
}

// ---- reports of any size -------------------------------------------------
//
// Both reports are written as they are made, through a buffer of their own,
// from a view of the run: RunResult, or a flat run beside its scene.

// Bytes that display as themselves: printable ASCII. Eight at a time: a
// byte below 0x20 borrows into its top bit, one of 0x7F or more has it set
// or carries into it.
bool plainText(std::string_view bytes)
{
    // Traced for one byte: 0x41 gives 0x21, masked to 0x20, then OR with 0x41 and 0x42, and the
    // top bit stays clear. 0x1F minus 0x20 wraps to 0xFF, masked to 0xE0, and 0x7F plus 1 is 0x80,
    // so both are caught. A borrow or carry into the next byte can come only from a byte that
    // fails by itself, so it never spoils a good word.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        // Copying the eight bytes avoids a misaligned read, as the text may start at any address.
        // Byte order does not matter, because each byte gets the same test.
        std::uint64_t x;
        std::memcpy(&x, bytes.data() + i, 8);
        if ((((x - 0x20 * kOnes) & ~x) | x | (x + kOnes)) & kTops)
            return false;
    }
    // The last 0 to 7 bytes. Where char is signed, bytes from 0x80 up are negative and fail the
    // first comparison; where it is unsigned, they fail the second.
    for (; i < bytes.size(); ++i)
        if (bytes[i] < 0x20 || bytes[i] >= 0x7F)
            return false;
    return true;
}

// Reports go out in buffers of 256 KB.
class Writer {
public:
    // at_ is set from buffer_ and end_ from at_, so the members must stay declared in that order.
    explicit Writer(std::ostream &out) : out_(out), buffer_(new char[kSize]), at_(buffer_.get()), end_(at_ + kSize) {}
    // The tail of the output reaches the stream only here, so the stream must outlive the Writer.
    ~Writer() { flush(); }
    Writer(const Writer &) = delete;

    Writer &operator<<(std::string_view text)
    {
        // Text of more than half a buffer goes straight to the stream. What is already buffered
        // has to be flushed first, or the output would come out of order.
        if (text.size() > kSize / 2) {
            flush();
            out_.write(text.data(), static_cast<std::streamsize>(text.size()));
            return *this;
        }
        char *at = room(text.size());
        std::memcpy(at, text.data(), text.size());
        at_ = at + text.size();
        return *this;
    }
    Writer &operator<<(const char *text) { return *this << std::string_view(text); }
    Writer &operator<<(const std::string &text) { return *this << std::string_view(text); }
    Writer &operator<<(char c)
    {
        *room(1) = c;
        ++at_;
        return *this;
    }
    // char is left out so that a character goes to the overload above and is not printed as its
    // number.
    template <class Number, std::enable_if_t<std::is_integral_v<Number> && !std::is_same_v<Number, char> &&
                                                 !std::is_same_v<Number, bool>, int> = 0>
    Writer &operator<<(Number n)
    {
        // Enough for a 64-bit number: the longest, with its minus sign, takes 20 characters.
        // to_chars writes no terminating zero, and its end pointer becomes the new write position.
        char *at = room(24);
        at_ = std::to_chars(at, at + 24, n).ptr;
        return *this;
    }
    // Text as the reports show the module's bytes.
    Writer &display(std::string_view bytes)
    {
        // Plain ASCII displays as itself, so the common case skips the conversion and its
        // temporary string.
        return plainText(bytes) ? *this << bytes : *this << displayText(bytes).text;
    }
    // Space for n bytes (at most half a buffer) at the returned place; the
    // caller writes them and moves the end with done().
    char *room(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - at_) < n)
            flush();
        return at_;
    }
    // Nothing else may be written between room() and done(): at_ has not moved yet, so another
    // write would land on the same bytes.
    void done(char *end) { at_ = end; }
    void flush()
    {
        out_.write(buffer_.get(), at_ - buffer_.get());
        at_ = buffer_.get();
    }

private:
    static constexpr std::size_t kSize = std::size_t{1} << 18;
    std::ostream &out_;
    std::unique_ptr<char[]> buffer_;
    char *at_, *end_;
};

// Columns of text as it stands, and of the module's bytes as the reports show them.
std::size_t widthOf(std::string_view text) { return plainText(text) ? text.size() : displayWidth(text); }
std::size_t shownWidth(std::string_view bytes)
{
    return plainText(bytes) ? bytes.size() : displayWidth(displayText(bytes).text);
}

// What the reports read of a run that RunResult holds.
class ResultView {
public:
    // The changes are worked out once and kept, so the text report's second walk costs no new
    // comparison. The run is held by reference and must outlive the view.
    explicit ResultView(const RunResult &run) : run_(run), changes_(run.changes()) {}
    const RunResult &run() const { return run_; }
    std::size_t commands() const { return run_.transcript.size(); }
    std::size_t rejected() const
    {
        std::size_t n = 0;
        for (const auto &c : run_.transcript)
            n += c.accepted ? 0 : 1;
        return n;
    }
    template <class Each>
    void forEachCommand(Each each) const
    {
        for (const auto &c : run_.transcript)
            each(std::string_view(c.text), c.accepted);
    }
    template <class Each>
    void forEachChange(Each each) const
    {
        for (const Change &c : changes_)
            each(ChangeText{c.item, c.property, c.before, c.after});
    }
    bool restored() const { return run_.selectionRestored(); }
    template <class Each>
    void forEachSelected(bool after, Each each) const
    {
        const Scene &s = after ? run_.after : run_.before;
        // A selection index outside the item list is shown as "?" and not used to read an item.
        for (std::size_t index : s.selection)
            each(index < s.items.size() ? std::string_view(s.items[index].name) : std::string_view("?"));
    }
    const std::vector<DialogRecord> &dialogs() const { return run_.dialogs; }
    const std::vector<std::string> &violations() const { return run_.violations; }
    const std::string &scriptError() const { return run_.scriptError; }
    int result() const { return run_.result; }

private:
    const RunResult &run_;
    std::vector<Change> changes_;
};

// The same of a run on a flat scene: the changes found again each time
// they are read, from the scene and the state after the run.
class FlatView {
public:
    // Both arguments are held by reference. The starting scene is needed beside the run because
    // changes, names and the restored test all compare against it.
    FlatView(const FlatScene &before, const FlatRun &run) : before_(before), run_(run) {}
    std::size_t commands() const { return run_.commands.size(); }
    std::size_t rejected() const { return run_.commands.rejected(); }
    template <class Each>
    void forEachCommand(Each each) const
    {
        run_.commands.forEach(each);
    }
    template <class Each>
    void forEachChange(Each each) const
    {
        forEachChange_(before_, run_.after, each);
    }
    bool restored() const { return run_.selectionRestored(before_); }
    template <class Each>
    void forEachSelected(bool after, Each each) const
    {
        for (std::size_t index : after ? run_.after.selection : before_.state.selection)
            each(before_.nameOrUnknown(index));
    }
    const std::vector<DialogRecord> &dialogs() const { return run_.dialogs; }
    const std::vector<std::string> &violations() const { return run_.violations; }
    const std::string &scriptError() const { return run_.scriptError; }
    int result() const { return run_.result; }

private:
    static void forEachChange_(const FlatScene &before, const SceneState &after, const std::function<void(const ChangeText &)> &each)
    {
        // The sim:: prefix is needed: inside the class, the plain name would find the member
        // template of the same name and not the free function.
        sim::forEachChange(before, after, each);
    }
    const FlatScene &before_;
    const FlatRun &run_;
};

// Names as the selection line lists them: separated by commas, or "nothing
// selected".
template <class View>
void writeNames(Writer &out, const View &run, bool after)
{
    // A first walk finds out whether there is a name to print at all, so a selection of nothing
    // but empty names reads the same as an empty selection.
    bool any = false;
    run.forEachSelected(after, [&](std::string_view name) { any = any || !name.empty(); });
    if (!any) {
        out << "nothing selected";
        return;
    }
    bool started = false;
    run.forEachSelected(after, [&](std::string_view name) {
        if (started)
            out << ", ";
        out << name;
        // Set only once a name with text has been written, so empty names at the start leave no
        // comma in front of the first real one.
        started = started || !name.empty();
    });
}

template <class View>
void writeText(Writer &out, const RunContext &context, const View &run)
{
    out << context.server << " on " << context.sceneName << ", host major " << context.profile.major << " build "
        << context.profile.build;
    if (context.profile.liveSelection)
        out << ", live selection list";
    for (const auto &s : context.profile.withheld)
        out << ", without \"" << s << "\"";
    out << "\n";
    if (!context.script.empty())
        out << "Script: " << displayText(context.script).text << "\n";
    out << "Result: " << run.result() << " (" << resultName(run.result()) << ")\n";

    // The changes table has its columns as wide as their widest cell: a first
    // pass over the changes finds them.
    std::size_t changes = 0;
    // The widths start from the headings, so a column is never narrower than its title.
    std::array<std::size_t, 4> widths = {displayWidth("item"), displayWidth("property"), displayWidth("before"),
                                         displayWidth("after")};
    auto cells = [](const ChangeText &c) {
        // A change without an item is listed under "(scene)". The cells are views into the change,
        // so they must be used before the callback returns.
        return std::array<std::string_view, 4>{c.item.empty() ? std::string_view("(scene)") : c.item, c.property,
                                               c.before, c.after};
    };
    // Counts the changes as well as measuring them. The second walk subtracts cell widths from
    // these column widths without a test, so it must not meet a wider cell than this one did.
    run.forEachChange([&](const ChangeText &c) {
        ++changes;
        auto row = cells(c);
        for (std::size_t i = 0; i < 4; ++i)
            widths[i] = std::max(widths[i], widthOf(row[i]));
    });

    const std::size_t commands = run.commands(), rejected = run.rejected();
    out << "\nTranscript: ";
    if (commands == 0)
        out << "no commands\n";
    else {
        out << commands << (commands == 1 ? " command" : " commands");
        if (rejected)
            out << ", " << rejected << " rejected";
        out << "\n";
        // The widest text places the marks of rejected commands.
        std::size_t textWidth = 0;
        // The marks are the only thing that needs this width, so a run without rejected commands
        // is spared the extra walk.
        if (rejected)
            run.forEachCommand([&](std::string_view text, bool) { textWidth = std::max(textWidth, shownWidth(text)); });
        // Each line: the number right-aligned in five columns, two blanks,
        // the text. The number is counted up in its own digits.
        char digits[24] = "0";
        // The counter starts at "0" and is raised before each line is printed, so the first
        // command is number 1.
        std::size_t length = 1;
        run.forEachCommand([&](std::string_view text, bool accepted) {
            // Adds one in decimal from the right. "199" turns its two nines to zeros and raises
            // the 1, giving "200". "99" becomes "00" with d at 0, so the digits move one place
            // right and a 1 goes in front, giving "100".
            std::size_t d = length;
            while (d > 0 && digits[d - 1] == '9')
                digits[--d] = '0';
            if (d == 0) {
                // The copy uses the old length and the increment takes effect for the line being
                // printed. memmove is needed because source and target overlap.
                std::memmove(digits + 1, digits, length++);
                digits[0] = '1';
            } else {
                ++digits[d - 1];
            }
            // Number 7 gets 4 blanks and 12345 gets none; longer numbers push their text to the
            // right. The unsigned subtraction is guarded so that it cannot wrap.
            const std::size_t pad = length < 5 ? 5 - length : 0;
            // The usual line is built in place. The size limit keeps the request far below the
            // half buffer that room() allows, and the 3 extra bytes are the two blanks and the
            // newline.
            if (accepted && text.size() < 4096 && plainText(text)) {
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
            out << std::string_view("    ").substr(0, pad) << std::string_view(digits, length) << "  ";
            out.display(text);
            // Lines the marks up: with a widest text of 20 columns, a text of 12 is followed by 11
            // blanks. The difference cannot go below zero, as the widest text was measured over
            // these same commands.
            if (!accepted)
                out << std::string(textWidth - shownWidth(text) + 3, ' ') << "<- rejected";
            out << '\n';
        });
    }

    out << "\nScene changes: ";
    if (changes == 0)
        out << "none\n";
    else {
        out << changes << "\n";
        std::string line;
        auto row = [&](const std::array<std::string_view, 4> &cellsOfRow) {
            std::string_view last = cellsOfRow[3];
            // The 2 is the left margin, the 6 is a two-blank gap after each of three columns, and
            // the final 1 is the newline. Widths of 10, 8 and 6 with a last cell of 4 bytes make
            // 37.
            const std::size_t size = 2 + widths[0] + widths[1] + widths[2] + 6 + last.size() + 1;
            // The first three cells must be plain so that their byte counts equal their columns,
            // which the padding below depends on. The last cell need not be, since nothing is
            // aligned after it; if it is empty or ends in a blank, the slower path does the
            // trimming.
            if (!last.empty() && last.back() != ' ' && size <= 4096 && plainText(cellsOfRow[0]) &&
                plainText(cellsOfRow[1]) && plainText(cellsOfRow[2])) {
                // Nothing to trim at the end: straight to the output.
                char *at = out.room(size);
                *at++ = ' ';
                *at++ = ' ';
                for (std::size_t i = 0; i < 3; ++i) {
                    std::memcpy(at, cellsOfRow[i].data(), cellsOfRow[i].size());
                    std::memset(at + cellsOfRow[i].size(), ' ', widths[i] - cellsOfRow[i].size() + 2);
                    at += widths[i] + 2;
                }
                std::memcpy(at, last.data(), last.size());
                at += last.size();
                *at++ = '\n';
                out.done(at);
                return;
            }
            line = "  ";
            for (std::size_t i = 0; i < 4; ++i) {
                line += cellsOfRow[i];
                // Pads by display width, because on this path a cell can take more bytes than
                // columns.
                if (i + 1 < 4)
                    line.append(widths[i] - widthOf(cellsOfRow[i]) + 2, ' ');
            }
            while (!line.empty() && line.back() == ' ')
                line.pop_back();  // a row ends where its last cell with text does
            out << line << '\n';
        };
        row({"item", "property", "before", "after"});
        run.forEachChange([&](const ChangeText &c) { row(cells(c)); });
    }

    out << "\nSelection: ";
    if (run.restored()) {
        out << "restored (";
        // When the selection is restored, one list of names stands for both states.
        writeNames(out, run, false);
        out << ")\n";
    } else {
        out << "NOT restored: before ";
        writeNames(out, run, false);
        out << "; after ";
        writeNames(out, run, true);
        out << "\n";
    }

    out << "Host violations: ";
    if (run.violations().empty())
        out << "none\n";
    else {
        out << run.violations().size() << "\n";
        for (const auto &v : run.violations())
            out << "  " << displayText(v).text << "\n";
    }

    // dialogText writes to a string stream, so its output is collected and then sent through the
    // Writer, which keeps it behind the text still waiting in the buffer.
    std::ostringstream dialogs;
    for (const auto &d : run.dialogs())
        dialogText(dialogs, d);
    out << dialogs.str();
    if (!run.scriptError().empty())
        out << "\nScript error: " << displayText(run.scriptError()).text << "\n";
}

// ---- the JSON report, as nlohmann::ordered_json's dump(2) writes it ------

using ojson = nlohmann::ordered_json;

void indent(Writer &out, int depth)
{
    static constexpr std::string_view kSpaces = "                                ";
    // Two blanks for each level. The deepest level written through here is 3; a depth beyond the
    // length of kSpaces would be cut to that length.
    out << kSpaces.substr(0, static_cast<std::size_t>(2 * depth));
}

// A small value dumped whole, its lines moved in to `depth`.
void writeJsonValue(Writer &out, const ojson &value, int depth)
{
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw in the middle of the report.
    std::string text = value.dump(2, ' ', false, ojson::error_handler_t::replace);
    std::size_t from = 0;
    // The first line follows its key and is not indented; each later one gets `depth` levels added
    // to its own. dump escapes line breaks inside strings, so each '\n' found here belongs to the
    // layout.
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
        out << std::string_view(text).substr(from, nl + 1 - from);
        indent(out, depth);
    }
    out << std::string_view(text).substr(from);
}

void writeJsonString(Writer &out, std::string_view text)
{
    // Printable ASCII without a quote or a backslash needs no escaping and is written directly.
    // Everything else goes through the library's own escaping.
    bool plain = true;
    for (char c : text)
        plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    if (plain)
        out << '"' << text << '"';
    else
        out << ojson(std::string(text)).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// An array whose elements write(depth) writes, given as a generator:
// forEach(emit) calls emit(writeElement) once for each element.
template <class ForEach>
void writeJsonArray(Writer &out, int depth, ForEach forEach)
{
    // The opening bracket waits for the first element, and each later element brings the comma
    // before it, so the number of elements need not be known ahead. If none comes, the result is
    // "[]" on one line, as dump(2) writes an empty array.
    bool first = true;
    forEach([&](auto writeElement) {
        out << (first ? "[\n" : ",\n");
        first = false;
        indent(out, depth + 1);
        writeElement(depth + 1);
    });
    if (first) {
        out << "[]";
        return;
    }
    out << '\n';
    indent(out, depth);
    out << ']';
}

void writeJsonKey(Writer &out, int depth, const char *key)
{
    indent(out, depth);
    // The key is not escaped, so it must be text that needs no escaping, as the literals passed in
    // this code are.
    out << '"' << key << "\": ";
}

template <class View>
void writeJson(Writer &out, const RunContext &context, const View &run)
{
    // The separators are written by hand: each top-level member ends with a comma and a newline
    // except scriptError, which comes last. A new member belongs before it, or the commas have to
    // change as well.
    out << "{\n";
    auto member = [&](const char *key, std::string_view text) {
        writeJsonKey(out, 1, key);
        writeJsonString(out, text);
        out << ",\n";
    };
    member("server", context.server);
    member("module", context.module);
    member("scene", context.sceneName);
    member("script", displayText(context.script).text);
    // The host's settings are few, so they are built as a small document and dumped, unlike the
    // transcript and the changes.
    ojson host;
    host["major"] = context.profile.major;
    host["build"] = context.profile.build;
    host["productWord"] = hexWord(context.profile.productWord());
    host["liveSelection"] = context.profile.liveSelection;
    host["withheld"] = ojson(std::vector<std::string>(context.profile.withheld.begin(), context.profile.withheld.end()));
    host["panelCreateFails"] = context.profile.panelCreateFails;
    host["failAddControlAt"] = context.profile.failAddControlAt;
    writeJsonKey(out, 1, "host");
    writeJsonValue(out, host, 1);
    out << ",\n";
    writeJsonKey(out, 1, "result");
    out << run.result() << ",\n";
    member("resultName", resultName(run.result()));

    writeJsonKey(out, 1, "transcript");
    writeJsonArray(out, 1, [&](auto emit) {
        run.forEachCommand([&](std::string_view text, bool accepted) {
            emit([&](int depth) {
                // A command with other bytes takes the slow way through labelJson, which can add
                // the raw bytes and their encoding beside the text. Its "accepted" member still
                // comes last, as in the hand-written form below.
                if (!plainText(text)) {
                    ojson e;
                    labelJson(e, "text", std::string(text));
                    e["accepted"] = accepted;
                    writeJsonValue(out, e, depth);
                    return;
                }
                out << "{\n";
                writeJsonKey(out, depth + 1, "text");
                writeJsonString(out, text);
                out << ",\n";
                writeJsonKey(out, depth + 1, "accepted");
                out << (accepted ? "true" : "false") << '\n';
                indent(out, depth);
                out << '}';
            });
        });
    });
    out << ",\n";

    writeJsonKey(out, 1, "changes");
    writeJsonArray(out, 1, [&](auto emit) {
        run.forEachChange([&](const ChangeText &c) {
            emit([&](int depth) {
                out << "{\n";
                const std::pair<const char *, std::string_view> fields[] = {
                    {"item", c.item}, {"property", c.property}, {"before", c.before}, {"after", c.after}};
                for (std::size_t f = 0; f < 4; ++f) {
                    writeJsonKey(out, depth + 1, fields[f].first);
                    writeJsonString(out, fields[f].second);
                    out << (f + 1 < 4 ? ",\n" : "\n");
                }
                indent(out, depth);
                out << '}';
            });
        });
    });
    out << ",\n";

    writeJsonKey(out, 1, "selection");
    out << "{\n";
    // false comes first, so "before" is written ahead of "after".
    for (bool after : {false, true}) {
        writeJsonKey(out, 2, after ? "after" : "before");
        writeJsonArray(out, 2, [&](auto emit) {
            run.forEachSelected(after, [&](std::string_view name) { emit([&](int) { writeJsonString(out, name); }); });
        });
        // The comma is right after both lists, because "restored" follows them.
        out << ",\n";
    }
    writeJsonKey(out, 2, "restored");
    out << (run.restored() ? "true" : "false") << '\n';
    indent(out, 1);
    out << "},\n";

    ojson violations = ojson::array();
    for (const auto &v : run.violations())
        violations.push_back(displayText(v).text);
    writeJsonKey(out, 1, "violations");
    writeJsonValue(out, violations, 1);
    out << ",\n";

    ojson dialogs = ojson::array();
    for (const auto &d : run.dialogs()) {
        ojson dj;
        labelJson(dj, "title", d.title);
        dj["x"] = optionalJson(d.x);
        dj["y"] = optionalJson(d.y);
        dj["width"] = optionalJson(d.width);
        dj["height"] = optionalJson(d.height);
        dj["opened"] = d.opened;
        dj["openFlags"] = d.openFlags;
        dj["openResult"] = d.openResult;
        dj["closedByCallback"] = d.closedByCallback;
        dj["destroyed"] = d.destroyed;
        ojson keys = ojson::array();
        // The library reads a braced list of pairs that each begin with a string as an object, so
        // this adds one object with the members "step" and "handled".
        for (const auto &k : d.keys)
            keys.push_back({{"step", displayText(k.first).text}, {"handled", k.second}});
        dj["keys"] = std::move(keys);
        ojson controls = ojson::array();
        for (std::size_t i = 0; i < d.controls.size(); ++i)
            controls.push_back(controlJson(d.controls[i], i < d.atOpen.size() ? &d.atOpen[i] : nullptr));
        dj["controls"] = std::move(controls);
        dialogs.push_back(std::move(dj));
    }
    writeJsonKey(out, 1, "dialogs");
    writeJsonValue(out, dialogs, 1);
    out << ",\n";
    writeJsonKey(out, 1, "scriptError");
    // A run without a script error has null here, so readers can test for it without comparing
    // strings.
    if (run.scriptError().empty())
        out << "null";
    else
        writeJsonString(out, displayText(run.scriptError()).text);
    out << "\n}";
}

} // namespace

std::string resultName(int result)
{
    switch (result) {
    case 0: return "done";
    case 1: return "host too old";
    case 2: return "a host service is missing";
    default: return "not an activation result";
    }
}

std::string textReport(const RunContext &context, const RunResult &run)
{
    std::ostringstream text;
    {
        // The inner scope ends the Writer, and with it flushes the buffer, before text.str() is
        // read. Without it the report would lose its tail, or be empty when it fits in one buffer.
        Writer out(text);
        writeText(out, context, ResultView(run));
    }
    return text.str();
}

void writeTextReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run)
{
    Writer writer(out);
    writeText(writer, context, FlatView(before, run));
}

// The document that the streamed text is, parsed back.
nlohmann::ordered_json jsonReport(const RunContext &context, const RunResult &run)
{
    std::ostringstream text;
    {
        Writer out(text);
        writeJson(out, context, ResultView(run));
    }
    // Parsing needs the complete text in memory and throws if the hand-written JSON is malformed.
    // ordered_json keeps the members in the order they were streamed.
    return nlohmann::ordered_json::parse(text.str());
}

void writeJsonReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run)
{
    // Written straight to the stream without building the document, so memory use does not grow
    // with the number of commands or changes through the report itself.
    Writer writer(out);
    writeJson(writer, context, FlatView(before, run));
}

// The commands are written with their bytes as they stand, not in display form. Rejected ones get
// a tab and a mark at the end of the line.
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

// Gives the same line format as writeTranscript for a run held in a RunResult, so a change to one
// has to be made in the other too.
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

} // namespace sim
