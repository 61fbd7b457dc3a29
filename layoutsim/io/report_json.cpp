// The JSON report: one document for scripts, in the layout every JSON
// document of the bench keeps (json_writer.h).
#include <sstream>

#include "layoutsim/json_writer.h"
#include "layoutsim/report.h"
#include "report_writer.h"

namespace sim {

using namespace report_detail;

namespace {

using Json = JsonWriter<Writer>;

// A label as JSON: the display text, with the raw bytes in hex beside it when
// they are not plain UTF-8.
void label(Json &json, const char *key, std::string_view bytes)
{
    DisplayText t = displayText(bytes);
    json.key(key).string(t.text);
    // A label whose display text equals its bytes gets one member. A changed one gets two more,
    // named after the key: "title" brings "titleBytes" and "titleEncoding". The joined name is a
    // temporary that lives to the end of the whole statement, so its c_str() holds through the
    // string call.
    if (t.changed()) {
        json.key((std::string(key) + "Bytes").c_str()).string(hexBytes(bytes));
        json.key((std::string(key) + "Encoding").c_str()).string(t.shiftJis ? "Shift-JIS" : "bytes");
    }
}

// atOpen is null when no record was kept for this control as the dialog opened; valueAtOpen is
// then null, which a reader can tell from a value of 0.
void control(Json &json, const ControlRecord &c, const ControlRecord *atOpen)
{
    json.object([&] {
        json.key("index").number(c.index);
        json.key("type").string(c.type);
        if (c.label)
            label(json, "label", *c.label);
        else
            json.key("label").null();
        json.key("x").optional(c.x);
        json.key("y").optional(c.y);
        // Other types leave these two members out altogether, so a reader of the document has to
        // test for them.
        if (c.type == "ButtonControl" || c.type == "BoolButtonControl") {
            json.key("width").number(c.width);
            json.key("height").number(c.height);
        }
        if (c.type == "ChoiceControl")
            json.key("entries").array([&] {
                // Each entry is an object rather than a bare string, so that label can put the raw
                // bytes beside an entry that was converted.
                for (const auto &entry : c.items)
                    json.object([&] { label(json, "label", entry); });
            });
        // The key stands alone because its value is one of two calls; both branches have to write
        // exactly one value or the document is no longer valid JSON.
        json.key("valueAtOpen");
        atOpen ? json.number(atOpen->value) : json.null();
        json.key("value").number(c.value);
    });
}

void dialog(Json &json, const DialogRecord &d)
{
    json.object([&] {
        label(json, "title", d.title);
        json.key("x").optional(d.x);
        json.key("y").optional(d.y);
        json.key("width").optional(d.width);
        json.key("height").optional(d.height);
        json.key("opened").boolean(d.opened);
        json.key("openFlags").number(d.openFlags);
        json.key("openResult").number(d.openResult);
        json.key("closedByCallback").boolean(d.closedByCallback);
        json.key("destroyed").boolean(d.destroyed);
        // An array of objects, not one object by step, keeps the order of the keys and lets the
        // same step occur twice. "handled" goes out as the number recorded, not as a boolean.
        json.key("keys").array([&] {
            for (const auto &k : d.keys)
                json.object([&] {
                    json.key("step").string(displayText(k.first).text);
                    json.key("handled").number(k.second);
                });
        });
        // Records at open and after are paired by index. With three controls and two records at
        // open, the third control gets a null pointer, and so a null valueAtOpen.
        json.key("controls").array([&] {
            for (std::size_t i = 0; i < d.controls.size(); ++i)
                control(json, d.controls[i], i < d.atOpen.size() ? &d.atOpen[i] : nullptr);
        });
    });
}

// Both public functions end here with their own view of a run, so the two kinds of run share one
// layout. Members appear in the order of the calls; a new view has to offer the same set of
// functions.
template <class View>
void writeJson(Writer &out, const RunContext &context, const View &run)
{
    Json json(out);
    json.object([&] {
        json.key("server").string(context.server);
        json.key("module").string(context.module);
        json.key("scene").string(context.sceneName);
        // Just the display text: unlike a label, the script gets no hex member when its bytes were
        // converted.
        json.key("script").string(displayText(context.script).text);
        json.key("host").object([&] {
            const HostProfile &p = context.profile;
            json.key("major").number(p.major);
            json.key("build").number(p.build);
            json.key("productWord").string(hexWord(p.productWord()));
            json.key("liveSelection").boolean(p.liveSelection);
            json.key("withheld").array([&] {
                for (const auto &s : p.withheld)
                    json.string(s);
            });
            json.key("panelCreateFails").boolean(p.panelCreateFails);
            json.key("failAddControlAt").number(p.failAddControlAt);
        });
        json.key("result").number(run.result());
        json.key("resultName").string(resultName(run.result()));
        json.key("postcondition");
        // Three outcomes: null when no failure list is given, met true with an empty array, met
        // false with the failures. An empty list thus means checked and passed, not unchecked.
        if (context.failures)
            json.object([&] {
                json.key("met").boolean(context.failures->empty());
                json.key("failures").array([&] {
                    for (const auto &f : *context.failures)
                        json.string(displayText(f).text);
                });
            });
        else
            json.null();

        json.key("transcript").array([&] {
            run.forEachCommand([&](std::string_view text, bool accepted) {
                json.object([&] {
                    // Plain text skips the display copy that label would build for each command;
                    // other text gets "textBytes" and "textEncoding" beside it.
                    if (plainText(text))
                        json.key("text").string(text);
                    else
                        label(json, "text", text);
                    json.key("accepted").boolean(accepted);
                });
            });
        });
        json.key("changes").array([&] {
            run.forEachChange([&](const ChangeText &c) {
                json.object([&] {
                    json.key("item").string(c.item);
                    json.key("property").string(c.property);
                    json.key("before").string(c.before);
                    json.key("after").string(c.after);
                });
            });
        });
        json.key("selection").object([&] {
            // false comes first, so "before" is written ahead of "after".
            for (bool after : {false, true})
                json.key(after ? "after" : "before").array([&] {
                    run.forEachSelected(after, [&](std::string_view name) { json.string(name); });
                });
            json.key("restored").boolean(run.restored());
        });
        json.key("violations").array([&] {
            for (const auto &v : run.violations())
                json.string(displayText(v).text);
        });
        json.key("dialogs").array([&] {
            for (const auto &d : run.dialogs())
                dialog(json, d);
        });
        json.key("scriptError");
        if (run.scriptError().empty())
            json.null();
        else
            json.string(displayText(run.scriptError()).text);
    });
}

}  // namespace

std::string jsonReport(const RunContext &context, const RunResult &run)
{
    // The inner block ends the Writer's life before the stream is read, so whatever it hands over
    // on destruction is in the returned string.
    std::ostringstream text;
    {
        Writer out(text);
        writeJson(out, context, ResultView(run));
    }
    return text.str();
}

// The change list comes ready from the caller and has to belong to this same pair of scene and
// run, as ChangeList(before, run.after) does in the text report.
void writeJsonReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run,
                     const ChangeList &changes)
{
    Writer writer(out);
    writeJson(writer, context, FlatView(before, run, changes));
}

}  // namespace sim
