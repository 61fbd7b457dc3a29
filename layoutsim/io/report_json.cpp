// The JSON report, as nlohmann::ordered_json's dump(2) writes it: one
// document for scripts.
#include "layoutsim/report.h"

#include <sstream>

#include "report_writer.h"

namespace sim {

using namespace report_detail;

namespace {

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

using ojson = nlohmann::ordered_json;

void indent(Writer &out, int depth)
{
    static constexpr std::string_view kSpaces = "                                ";
    out << kSpaces.substr(0, static_cast<std::size_t>(2 * depth));
}

// A small value dumped whole, its lines moved in to `depth`.
void writeJsonValue(Writer &out, const ojson &value, int depth)
{
    std::string text = value.dump(2, ' ', false, ojson::error_handler_t::replace);
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
        out << std::string_view(text).substr(from, nl + 1 - from);
        indent(out, depth);
    }
    out << std::string_view(text).substr(from);
}

void writeJsonString(Writer &out, std::string_view text)
{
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
    out << '"' << key << "\": ";
}

template <class View>
void writeJson(Writer &out, const RunContext &context, const View &run)
{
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
    for (bool after : {false, true}) {
        writeJsonKey(out, 2, after ? "after" : "before");
        writeJsonArray(out, 2, [&](auto emit) {
            run.forEachSelected(after, [&](std::string_view name) { emit([&](int) { writeJsonString(out, name); }); });
        });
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
    if (run.scriptError().empty())
        out << "null";
    else
        writeJsonString(out, displayText(run.scriptError()).text);
    out << "\n}";
}

} // namespace

// The document that the streamed text is, parsed back.
nlohmann::ordered_json jsonReport(const RunContext &context, const RunResult &run)
{
    std::ostringstream text;
    {
        Writer out(text);
        writeJson(out, context, ResultView(run));
    }
    return nlohmann::ordered_json::parse(text.str());
}

void writeJsonReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run)
{
    Writer writer(out);
    writeJson(writer, context, FlatView(before, run));
}

} // namespace sim
