// Writing scene files: the scene and profile as JSON, defaults left out,
// compact where a value fits on a line.
#include "layoutsim/scene_json.h"
#include "layoutsim/text.h"

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

using ojson = nlohmann::ordered_json;

// A member of `key` that names the values that are not zero, left out when
// all are: what a scene file leaves unsaid is zero.
template <std::size_t N, class Values>
void putNonZero(ojson &j, const char *key, const std::array<const char *, N> &names, const Values &values)
{
    ojson members = ojson::object();
    for (std::size_t i = 0; i < N; ++i)
        if (values[i])
            members[names[i]] = values[i];
    if (!members.empty())
        j[key] = std::move(members);
}

// Compact where it fits on a line, indented where it does not.
void format(const ojson &v, std::size_t indent, bool top, std::string &out)
{
    auto dumpCompact = [](const ojson &x) {
        std::string text;
        std::function<void(const ojson &)> walk = [&](const ojson &y) {
            if (y.is_object()) {
                text += "{";
                bool first = true;
                for (auto it = y.begin(); it != y.end(); ++it) {
                    text += first ? "" : ", ";
                    first = false;
                    text += ojson(it.key()).dump() + ": ";
                    walk(it.value());
                }
                text += "}";
            } else if (y.is_array()) {
                text += "[";
                for (std::size_t i = 0; i < y.size(); ++i) {
                    text += i ? ", " : "";
                    walk(y[i]);
                }
                text += "]";
            } else {
                text += y.dump(-1, ' ', false, ojson::error_handler_t::replace);
            }
        };
        walk(x);
        return text;
    };
    std::string compact = dumpCompact(v);
    if ((!top && compact.size() + indent <= 100) || (!v.is_object() && !v.is_array()) || v.empty()) {
        out += compact;
        return;
    }
    std::string pad(indent + 2, ' ');
    bool object = v.is_object();
    out += object ? "{\n" : "[\n";
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
        out += pad;
        if (object)
            out += ojson(it.key()).dump() + ": ";
        format(it.value(), indent + 2, false, out);
        out += i + 1 < v.size() ? ",\n" : "\n";
    }
    out += std::string(indent, ' ') + (object ? "}" : "]");
}

} // namespace

std::string writeSceneFile(const SceneFile &file)
{
    const Scene &s = file.scene;
    const HostProfile &h = file.profile;
    const HostProfile defaults;
    ojson root;
    if (!file.description.empty())
        root["description"] = file.description;
    ojson host;
    host["major"] = h.major;
    host["build"] = h.build;
    if (h.liveSelection)
        host["liveSelection"] = true;
    if (!h.withheld.empty())
        host["withheld"] = std::vector<std::string>(h.withheld.begin(), h.withheld.end());
    if (h.panelCreateFails)
        host["panelCreateFails"] = true;
    if (h.failAddControlAt != defaults.failAddControlAt)
        host["failAddControlAt"] = h.failAddControlAt;
    root["host"] = std::move(host);

    ojson items = ojson::array();
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        const Item &item = s.items[i];
        ojson j;
        j["name"] = item.name;
        std::uint32_t kind = item.kind();
        j["kind"] = kind >= 1 && kind <= 3 ? kKindNames[kind - 1] : "object";
        if (item.id != defaultItemId(kind, i)) {
            j["id"] = hexId(item.id);
        }
        if (item.infoFlags & ~1u)
            j["infoFlags"] = item.infoFlags;
        else if (item.active())
            j["active"] = true;
        if (item.itemFlags & ~8u)
            j["itemFlags"] = item.itemFlags;
        else if (item.locked())
            j["locked"] = true;
        if (item.visibility)
            j["visibility"] = item.visibility;
        putNonZero(j, "axisLocks", kGroupNames, item.axisLocks);
        putNonZero(j, "controllers", kChannelNames, item.controllers);
        if (item.lightType)
            j["lightType"] = item.lightType;
        if (kind == kKindObject) {
            if (!item.fileName)
                j["fileName"] = nullptr;
            else if (*item.fileName != defaultFileName(item.name))
                j["fileName"] = *item.fileName;
        } else if (item.fileName) {
            j["fileName"] = *item.fileName;
        }
        if (item.points)
            j["points"] = item.points;
        if (item.displayLevel)
            j["displayLevel"] = item.displayLevel;
        if (item.renderLevel)
            j["renderLevel"] = item.renderLevel;
        items.push_back(std::move(j));
    }
    root["items"] = std::move(items);
    root["selection"] = s.selectionNames();
    if (s.editMode != "items")
        root["editMode"] = s.editMode;
    if (s.activeTool != 0)
        root["activeTool"] = kToolNames[static_cast<std::size_t>(s.activeTool % 3)];
    if (s.viewportLevel != 0)
        root["viewportLevel"] = s.viewportLevel;
    std::string out;
    format(root, 0, true, out);
    return out + "\n";
}

} // namespace sim
