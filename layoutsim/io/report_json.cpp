// The JSON report: one document for scripts, written with RapidJSON's
// Writer in the layout of nlohmann::ordered_json's dump(2), which earlier
// reports were made with and which scripts may compare byte for byte: two
// blanks a level, `"key": value`, `[]` for an empty list.
#include "layoutsim/report.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include <rapidjson/writer.h>

#include "report_writer.h"

namespace sim {

using namespace report_detail;

namespace {

// The writer's output, laid out as dump(2) lays it out: after an opening
// bracket and after each comma a new line and two blanks a level, ": "
// after a name, an empty list as []. All that the writer puts here is
// structure, numbers and literals: the strings go beside it (see Json).
class PrettyStream {
public:
    using Ch = char;
    explicit PrettyStream(Writer &out) : out_(out) {}
    void Put(char c)
    {
        switch (c) {
        case '{':
        case '[':
            value();
            out_ << c;
            ++depth_;
            opened_ = true;
            return;
        case '}':
        case ']':
            --depth_;
            if (!opened_)
                newLine();
            opened_ = false;
            out_ << c;
            return;
        case ',':
            out_ << ',';
            newLine();
            return;
        case ':': out_ << ": "; return;
        default: value(); out_ << c;
        }
    }
    void Flush() {}
    // Before the first byte of a value: the first in its list or object
    // starts a line.
    void value()
    {
        if (opened_) {
            newLine();
            opened_ = false;
        }
    }

private:
    // The line end and its blanks in one piece (the report nests four deep).
    void newLine()
    {
        std::size_t part = std::min<std::size_t>(2 * depth_, 256), rest = 2 * depth_ - part;
        char *at = out_.room(part + 1);
        *at = '\n';
        std::memset(at + 1, ' ', part);
        out_.done(at + 1 + part);
        for (; rest > 0; rest -= part) {
            part = std::min<std::size_t>(rest, 256);
            at = out_.room(part);
            std::memset(at, ' ', part);
            out_.done(at + part);
        }
    }
    Writer &out_;
    std::size_t depth_ = 0;
    bool opened_ = false;
};

// A string as dump() writes it with error_handler_t::replace. RapidJSON's
// own escaping differs in two ways, so strings that need either are made
// here and handed to the writer whole: it writes control characters as
// \u001F where dump() writes \u001f, and it has no replacement for bytes
// that are not UTF-8 (it copies them, or with validation refuses the whole
// document), where dump() writes U+FFFD for each bad sequence.
void appendJsonString(std::string &out, std::string_view s)
{
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // A sequence as the decoder dump() uses takes it: the second byte's
        // range depends on the first (no overlong forms, no surrogates,
        // nothing above U+10FFFF), the others are 80-BF.
        std::size_t more = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        if (more == 0) {  // no first byte of a sequence
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= more; ++j) {
            if (i + j >= s.size())
                break;
            const auto b = static_cast<unsigned char>(s[i + j]);
            if (b < (j == 1 ? low : 0x80) || b > (j == 1 ? high : 0xBF))
                break;
        }
        if (j > more) {
            out.append(s.substr(i, more + 1));
            i += more + 1;
            continue;
        }
        // The sequence broke off: one replacement for what it had, and the
        // byte that broke it is read again on its own (at the end: nothing).
        out += kReplacement;
        i += j;
    }
    out += '"';
}

// Printable ASCII but the quote and the backslash: a string as it stands.
bool plainJson(std::string_view text)
{
    for (char c : text)
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
            return false;
    return true;
}

// The document's structure (nesting, commas, the name before each value)
// is RapidJSON's Writer's, laid out by PrettyStream; each name and value it
// is told of as a raw value of no bytes, and the value is written beside it
// in one piece (a string as dump() escapes it). PrettyWriter lays out the
// same bytes, but it writes its blanks and every byte of a value one call
// at a time: with it `run --json` on a million items took 1.3 to 1.6 times
// as long as before.
class Json {
public:
    explicit Json(Writer &out) : out_(out), stream_(out), writer_(stream_) {}

    // Keys are the report's own names: plain ASCII.
    Json &key(const char *name)
    {
        place(rapidjson::kStringType);
        out_ << '"' << name << '"';
        return *this;
    }
    void string(std::string_view text)
    {
        place(rapidjson::kStringType);
        if (plainJson(text)) {
            out_ << '"' << text << '"';
            return;
        }
        token_.clear();
        appendJsonString(token_, text);
        out_ << token_;
    }
    void number(long long n)
    {
        place(rapidjson::kNumberType);
        out_ << n;
    }
    void boolean(bool b)
    {
        place(b ? rapidjson::kTrueType : rapidjson::kFalseType);
        out_ << (b ? "true" : "false");
    }
    void null()
    {
        place(rapidjson::kNullType);
        out_ << "null";
    }
    void optional(const std::optional<int> &v) { v ? number(*v) : null(); }
    template <class Members>
    void object(Members members)
    {
        writer_.StartObject();
        members();
        writer_.EndObject();
    }
    template <class Elements>
    void array(Elements elements)
    {
        writer_.StartArray();
        elements();
        writer_.EndArray();
    }

private:
    // The writer puts what comes before a value of that type; the value is
    // written beside it.
    void place(rapidjson::Type type)
    {
        writer_.RawValue("", 0, type);
        stream_.value();
    }
    Writer &out_;
    PrettyStream stream_;
    rapidjson::Writer<PrettyStream> writer_;
    std::string token_;
};

// A label as JSON: the display text, with the raw bytes in hex beside it when
// they are not plain UTF-8.
void label(Json &json, const char *key, std::string_view bytes)
{
    DisplayText t = displayText(bytes);
    json.key(key).string(t.text);
    if (t.changed()) {
        json.key((std::string(key) + "Bytes").c_str()).string(hexBytes(bytes));
        json.key((std::string(key) + "Encoding").c_str()).string(t.shiftJis ? "Shift-JIS" : "bytes");
    }
}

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
        if (c.type == "ButtonControl" || c.type == "BoolButtonControl") {
            json.key("width").number(c.width);
            json.key("height").number(c.height);
        }
        if (c.type == "ChoiceControl")
            json.key("entries").array([&] {
                for (const auto &entry : c.items)
                    json.object([&] { label(json, "label", entry); });
            });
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
        json.key("keys").array([&] {
            for (const auto &k : d.keys)
                json.object([&] {
                    json.key("step").string(displayText(k.first).text);
                    json.key("handled").number(k.second);
                });
        });
        json.key("controls").array([&] {
            for (std::size_t i = 0; i < d.controls.size(); ++i)
                control(json, d.controls[i], i < d.atOpen.size() ? &d.atOpen[i] : nullptr);
        });
    });
}

template <class View>
void writeJson(Writer &out, const RunContext &context, const View &run)
{
    Json json(out);
    json.object([&] {
        json.key("server").string(context.server);
        json.key("module").string(context.module);
        json.key("scene").string(context.sceneName);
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
    std::ostringstream text;
    {
        Writer out(text);
        writeJson(out, context, ResultView(run));
    }
    return text.str();
}

void writeJsonReport(std::ostream &out, const RunContext &context, const FlatScene &before, const FlatRun &run,
                     const ChangeList &changes)
{
    Writer writer(out);
    writeJson(writer, context, FlatView(before, run, changes));
}

}  // namespace sim
