// Writing scene files: the scene and profile as JSON, defaults left out,
// compact where a value fits on a line. Item by item: a scene of millions
// of items is never held as text or as a tree.
#include "layoutsim/scene_json.h"
#include "layoutsim/text.h"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace sim {

namespace {

// A value as the layout sees it: a scalar's JSON text, or the members or
// elements of an object or a list.
struct Member;
struct Node {
    enum Type { Scalar, Object, Array } type = Scalar;
    std::string text;
    std::vector<Member> members;
    std::vector<Node> elements;

    bool empty() const;
};
struct Member {
    std::string first;
    Node second;
};

bool Node::empty() const { return type == Object ? members.empty() : type == Array ? elements.empty() : false; }

// JSON text of a string. Bytes that are not UTF-8 become U+FFFD, so that
// what is written always reads back.
std::string jsonString(std::string_view text)
{
    std::string valid;
    valid.reserve(text.size());
    const char *begin = text.data(), *end = begin + text.size();
    for (const char *p = begin; p < end;) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            valid += *p++;
            continue;
        }
        // One character at most, NUL-ended for the stream.
        std::string one(p, static_cast<std::size_t>(std::min<std::ptrdiff_t>(4, end - p)));
        rapidjson::StringStream s(one.c_str());
        rapidjson::StringBuffer copy;
        if (rapidjson::UTF8<>::Validate(s, copy)) {
            valid.append(copy.GetString(), copy.GetSize());
            p += copy.GetSize();
        } else {
            valid += "\xEF\xBF\xBD";
            ++p;
        }
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

Node scalar(std::string text) { return {Node::Scalar, std::move(text), {}, {}}; }
Node string(std::string_view text) { return scalar(jsonString(text)); }
Node number(long long value) { return scalar(std::to_string(value)); }

void compact(const Node &v, std::string &out)
{
    if (v.type == Node::Object) {
        out += "{";
        for (std::size_t i = 0; i < v.members.size(); ++i) {
            out += i ? ", " : "";
            out += jsonString(v.members[i].first) + ": ";
            compact(v.members[i].second, out);
        }
        out += "}";
    } else if (v.type == Node::Array) {
        out += "[";
        for (std::size_t i = 0; i < v.elements.size(); ++i) {
            out += i ? ", " : "";
            compact(v.elements[i], out);
        }
        out += "]";
    } else {
        out += v.text;
    }
}

// Compact where it fits in 100 columns, indented where it does not.
void format(const Node &v, std::size_t indent, std::string &out)
{
    std::string line;
    compact(v, line);
    if (line.size() + indent <= 100 || v.type == Node::Scalar || v.empty()) {
        out += line;
        return;
    }
    std::string pad(indent + 2, ' ');
    bool object = v.type == Node::Object;
    out += object ? "{\n" : "[\n";
    std::size_t n = object ? v.members.size() : v.elements.size();
    for (std::size_t i = 0; i < n; ++i) {
        out += pad;
        if (object)
            out += jsonString(v.members[i].first) + ": ";
        format(object ? v.members[i].second : v.elements[i], indent + 2, out);
        out += i + 1 < n ? ",\n" : "\n";
    }
    out += std::string(indent, ' ') + (object ? "}" : "]");
}

// A member that names the values that are not zero, left out when all are:
// what a scene file leaves unsaid is zero.
template <std::size_t N, class Values>
void putNonZero(Node &item, const char *key, const std::array<const char *, N> &names, const Values &values)
{
    Node members{Node::Object, {}, {}, {}};
    for (std::size_t i = 0; i < N; ++i)
        if (values[i])
            members.members.push_back({names[i], number(values[i])});
    if (!members.members.empty())
        item.members.push_back({key, std::move(members)});
}

Node itemNode(const FlatScene &scene, std::size_t i)
{
    Node j{Node::Object, {}, {}, {}};
    auto put = [&](const char *key, Node value) { j.members.push_back({key, std::move(value)}); };
    const ItemState &state = scene.state.items[i];
    const ItemChannels &channels = scene.state.channelsOf(i);
    std::string_view name = scene.name(i);
    put("name", string(name));
    std::uint32_t kind = scene.kind(i);
    put("kind", string(kind >= 1 && kind <= 3 ? kKindNames[kind - 1] : "object"));
    if (scene.id(i) != defaultItemId(kind, i))
        put("id", string(hexId(scene.id(i))));
    if (state.infoFlags & ~1u)
        put("infoFlags", number(state.infoFlags));
    else if (state.active())
        put("active", scalar("true"));
    if (state.itemFlags & ~8u)
        put("itemFlags", number(state.itemFlags));
    else if (state.locked())
        put("locked", scalar("true"));
    if (state.visibility)
        put("visibility", number(state.visibility));
    putNonZero(j, "axisLocks", kGroupNames, channels.axisLocks);
    putNonZero(j, "controllers", kChannelNames, channels.controllers);
    if (scene.lightType(i))
        put("lightType", number(scene.lightType(i)));
    FlatScene::FileName file = scene.fileNameKind(i);
    if (kind == kKindObject) {
        if (file == FlatScene::FileName::None)
            put("fileName", scalar("null"));
        else if (file == FlatScene::FileName::Text && scene.fileNameText(i) != defaultFileName(name))
            put("fileName", string(scene.fileNameText(i)));
    } else if (file != FlatScene::FileName::None) {
        put("fileName", string(*scene.fileName(i)));
    }
    if (scene.points(i))
        put("points", number(scene.points(i)));
    if (state.displayLevel)
        put("displayLevel", number(state.displayLevel));
    if (state.renderLevel)
        put("renderLevel", number(state.renderLevel));
    return j;
}

// Text for the stream, handed on in pieces of some size.
class Out {
public:
    explicit Out(std::ostream &stream) : stream_(stream) {}
    ~Out() { flush(); }
    std::string &text() { return text_; }
    void maybeFlush()
    {
        if (text_.size() >= (1u << 16))
            flush();
    }
    void flush()
    {
        stream_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    std::ostream &stream_;
    std::string text_;
};

// A list of `n` elements at indent 2, the element i made by `element(i)`:
// compact if it fits, else one element a line. Only as many elements are
// made twice as it takes to see that the list does not fit.
template <class Element>
void writeList(Out &out, std::size_t n, Element element)
{
    constexpr std::size_t kIndent = 2, kWidth = 100;
    std::string line = "[";
    bool fits = true;
    for (std::size_t i = 0; i < n && fits; ++i) {
        line += i ? ", " : "";
        compact(element(i), line);
        fits = line.size() + 1 + kIndent <= kWidth;
    }
    if (fits || n == 0) {
        out.text() += line + "]";
        return;
    }
    out.text() += "[\n";
    for (std::size_t i = 0; i < n; ++i) {
        out.text() += "    ";
        format(element(i), kIndent + 2, out.text());
        out.text() += i + 1 < n ? ",\n" : "\n";
        out.maybeFlush();
    }
    out.text() += "  ]";
}

}  // namespace

void writeSceneFile(std::ostream &stream, const FlatSceneFile &file)
{
    const FlatScene &s = file.scene;
    const HostProfile &h = file.profile;
    const HostProfile defaults;
    Out out(stream);
    std::string &text = out.text();
    // Each member of the top object on a line of its own.
    bool first = true;
    auto member = [&](const char *key) {
        text += first ? "{\n  " : ",\n  ";
        first = false;
        text += jsonString(key) + ": ";
    };
    if (!file.description.empty()) {
        member("description");
        text += jsonString(file.description);
    }
    Node host{Node::Object, {}, {}, {}};
    auto put = [&](const char *key, Node value) { host.members.push_back({key, std::move(value)}); };
    put("major", number(h.major));
    put("build", number(h.build));
    if (h.liveSelection)
        put("liveSelection", scalar("true"));
    if (!h.withheld.empty()) {
        Node names{Node::Array, {}, {}, {}};
        for (const std::string &w : h.withheld)
            names.elements.push_back(string(w));
        put("withheld", std::move(names));
    }
    if (h.panelCreateFails)
        put("panelCreateFails", scalar("true"));
    if (h.failAddControlAt != defaults.failAddControlAt)
        put("failAddControlAt", number(h.failAddControlAt));
    member("host");
    format(host, 2, text);
    member("items");
    writeList(out, s.size(), [&](std::size_t i) { return itemNode(s, i); });
    member("selection");
    const SelectionList &selection = s.state.selection;
    writeList(out, selection.size(), [&](std::size_t i) { return string(s.nameOrUnknown(selection[i])); });
    if (s.state.editMode != "items") {
        member("editMode");
        text += jsonString(s.state.editMode);
    }
    if (s.state.activeTool != 0) {
        member("activeTool");
        text += jsonString(kToolNames[static_cast<std::size_t>(s.state.activeTool % 3)]);
    }
    if (s.state.viewportLevel != 0) {
        member("viewportLevel");
        text += std::to_string(s.state.viewportLevel);
    }
    text += "\n}\n";
}

std::string writeSceneFile(const SceneFile &file)
{
    FlatSceneFile flat{FlatScene::from(file.scene), file.profile, file.description};
    std::ostringstream out;
    writeSceneFile(out, flat);
    return out.str();
}

}  // namespace sim
