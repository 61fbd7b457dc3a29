#include "layoutsim/report.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

namespace sim {

namespace {

std::string joinNames(const std::vector<std::string> &names)
{
    if (names.empty())
        return "nothing selected";
    std::string text;
    for (const auto &n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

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

std::string quotedLabel(const std::optional<std::string> &label) { return label ? quoted(*label) : "(none)"; }

std::string optionalInt(const std::optional<int> &v) { return v ? std::to_string(*v) : "-"; }

// A control's value as people read it: on/off, an entry and its label.
std::string valueText(const ControlRecord &c)
{
    if (c.type == "BoolButtonControl")
        return c.value ? "on" : "off";
    if (c.type == "ChoiceControl") {
        std::string text = std::to_string(c.value);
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
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    std::string render(const std::string &indent) const
    {
        std::vector<std::size_t> width;
        for (const auto &row : rows_)
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (width.size() <= i)
                    width.push_back(0);
                width[i] = std::max(width[i], displayWidth(row[i]));
            }
        std::string out;
        for (const auto &row : rows_) {
            std::string line = indent;
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                if (i + 1 < row.size())
                    line += std::string(width[i] - displayWidth(row[i]) + 2, ' ');
            }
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
    if (!d.opened)
        return "built but not opened";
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
        for (const auto &t : d.controls)
            if (t.type == "TextControl" && t.label && t.y && c.y && *t.y == *c.y && t.x.value_or(0) < c.x.value_or(0))
                return (c.label ? "\"\"" : "(none)") + std::string(", row ") + quotedLabel(t.label);
        return quotedLabel(c.label);
    };
    Table table({"#", "type", "label", "x", "y", "at open", "after"});
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
        const ControlRecord &c = d.controls[i];
        std::string before = i < d.atOpen.size() ? valueText(d.atOpen[i]) : "-";
        table.add({std::to_string(c.index), shortType(c.type), c.type == "ChoiceControl" ? rowName(c) : quotedLabel(c.label), optionalInt(c.x),
                   optionalInt(c.y), before, valueText(c)});
    }
    out << "  controls:\n" << table.render("    ");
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

nlohmann::ordered_json optionalJson(const std::optional<int> &v)
{
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// A label as JSON: the display text, with the raw bytes in hex beside it when
// they are not plain UTF-8.
void labelJson(nlohmann::ordered_json &into, const char *key, const std::string &bytes)
{
    DisplayText t = displayText(bytes);
    into[key] = t.text;
    if (t.changed()) {
        into[std::string(key) + "Bytes"] = hexBytes(bytes);
        into[std::string(key) + "Encoding"] = t.shiftJis ? "Shift-JIS" : "bytes";
    }
}

nlohmann::ordered_json controlJson(const ControlRecord &c, const ControlRecord *atOpen)
{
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
    j["valueAtOpen"] = atOpen ? nlohmann::ordered_json(atOpen->value) : nlohmann::ordered_json(nullptr);
    j["value"] = c.value;
    return j;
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
    std::ostringstream out;
    out << context.server << " on " << context.sceneName << ", host major " << context.profile.major << " build "
        << context.profile.build;
    if (context.profile.liveSelection)
        out << ", live selection list";
    for (const auto &s : context.profile.withheld)
        out << ", without \"" << s << "\"";
    out << "\n";
    if (!context.script.empty())
        out << "Script: " << displayText(context.script).text << "\n";
    out << "Result: " << run.result << " (" << resultName(run.result) << ")\n";

    std::size_t rejected = 0;
    for (const auto &c : run.transcript)
        rejected += c.accepted ? 0 : 1;
    out << "\nTranscript: ";
    if (run.transcript.empty())
        out << "no commands\n";
    else {
        out << run.transcript.size() << (run.transcript.size() == 1 ? " command" : " commands");
        if (rejected)
            out << ", " << rejected << " rejected";
        out << "\n";
        std::size_t width = 0;
        for (const auto &c : run.transcript)
            width = std::max(width, displayWidth(displayText(c.text).text));
        std::size_t n = 0;
        for (const auto &c : run.transcript) {
            std::string text = displayText(c.text).text;
            char number[16];
            std::snprintf(number, sizeof number, "%5zu  ", ++n);
            std::string line = number + text;
            if (!c.accepted)
                line += std::string(width - displayWidth(text) + 3, ' ') + "<- rejected";
            out << line << "\n";
        }
    }

    std::vector<Change> changes = run.changes();
    out << "\nScene changes: ";
    if (changes.empty())
        out << "none\n";
    else {
        out << changes.size() << "\n";
        Table table({"item", "property", "before", "after"});
        for (const auto &c : changes)
            table.add({c.item.empty() ? "(scene)" : c.item, c.property, c.before, c.after});
        out << table.render("  ");
    }

    out << "\nSelection: ";
    if (run.selectionRestored())
        out << "restored (" << joinNames(run.before.selectionNames()) << ")\n";
    else
        out << "NOT restored: before " << joinNames(run.before.selectionNames()) << "; after "
            << joinNames(run.after.selectionNames()) << "\n";

    out << "Host violations: ";
    if (run.violations.empty())
        out << "none\n";
    else {
        out << run.violations.size() << "\n";
        for (const auto &v : run.violations)
            out << "  " << displayText(v).text << "\n";
    }

    for (const auto &d : run.dialogs)
        dialogText(out, d);
    if (!run.scriptError.empty())
        out << "\nScript error: " << displayText(run.scriptError).text << "\n";
    return out.str();
}

nlohmann::ordered_json jsonReport(const RunContext &context, const RunResult &run)
{
    using json = nlohmann::ordered_json;
    json j;
    j["server"] = context.server;
    j["module"] = context.module;
    j["scene"] = context.sceneName;
    j["script"] = displayText(context.script).text;
    json host;
    host["major"] = context.profile.major;
    host["build"] = context.profile.build;
    host["productWord"] = hexWord(context.profile.productWord());
    host["liveSelection"] = context.profile.liveSelection;
    host["withheld"] = json(std::vector<std::string>(context.profile.withheld.begin(), context.profile.withheld.end()));
    host["panelCreateFails"] = context.profile.panelCreateFails;
    host["failAddControlAt"] = context.profile.failAddControlAt;
    j["host"] = std::move(host);
    j["result"] = run.result;
    j["resultName"] = resultName(run.result);

    json transcript = json::array();
    for (const auto &c : run.transcript) {
        json e;
        labelJson(e, "text", c.text);
        e["accepted"] = c.accepted;
        transcript.push_back(std::move(e));
    }
    j["transcript"] = std::move(transcript);

    json changes = json::array();
    for (const auto &c : run.changes())
        changes.push_back({{"item", c.item}, {"property", c.property}, {"before", c.before}, {"after", c.after}});
    j["changes"] = std::move(changes);

    j["selection"] = {{"before", run.before.selectionNames()},
                      {"after", run.after.selectionNames()},
                      {"restored", run.selectionRestored()}};
    json violations = json::array();
    for (const auto &v : run.violations)
        violations.push_back(displayText(v).text);
    j["violations"] = std::move(violations);

    json dialogs = json::array();
    for (const auto &d : run.dialogs) {
        json dj;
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
        json keys = json::array();
        for (const auto &k : d.keys)
            keys.push_back({{"step", displayText(k.first).text}, {"handled", k.second}});
        dj["keys"] = std::move(keys);
        json controls = json::array();
        for (std::size_t i = 0; i < d.controls.size(); ++i)
            controls.push_back(controlJson(d.controls[i], i < d.atOpen.size() ? &d.atOpen[i] : nullptr));
        dj["controls"] = std::move(controls);
        dialogs.push_back(std::move(dj));
    }
    j["dialogs"] = std::move(dialogs);
    j["scriptError"] = run.scriptError.empty() ? json(nullptr) : json(displayText(run.scriptError).text);
    return j;
}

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
