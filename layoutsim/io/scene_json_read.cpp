// Reading scene files: the JSON text parsed, every field checked against the
// schema, and the first fault named by file, line, column and field.
#include "layoutsim/scene_json.h"

#include <algorithm>
#include <array>
#include <deque>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "layoutsim/files.h"
#include "layoutsim/report.h"
#include "layoutsim/text.h"

#include "json_position.h"
#include "scene_json_fast.h"
#include "scene_json_schema.h"

namespace sim {

namespace {

using json = nlohmann::json;
using json_position::pointerStep;
using json_position::unescape;
using json_position::Positions;
using scene_schema::hexDigit;
using scene_schema::kEditModes;
using scene_schema::kHostFields;
using scene_schema::kItemFields;
using scene_schema::kSceneFields;


template <std::size_t N>
std::string listOf(const std::string_view (&names)[N])
{
    std::string text;
    for (std::string_view n : names)
        text += (text.empty() ? "" : ", ") + std::string(n);
    return text;
}

template <std::size_t N>
std::string quotedList(const std::array<const char *, N> &names)
{
    std::string text;
    for (std::size_t i = 0; i < N; ++i)
        text += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + "\"" + names[i] + "\"";
    return text;
}


class Reader {
public:
    Reader(std::string_view text, std::string file, const json &root)
        : file_(std::move(file)), positions_(text), root_(root)
    {
    }

    bool read(SceneFile &out)
    {
        if (!positions_.duplicates().empty()) {
            const auto &[pointer, at] = positions_.duplicates().front();
            return failAt(at, pointerName(pointer), "given twice");
        }
        if (!root_.is_object())
            return fail("", "the scene", "must be a JSON object ({ ... })");
        if (!knownFields(root_, "", "the scene", kSceneFields))
            return false;
        if (root_.contains("description") && !text(root_["description"], "/description", "\"description\"", out.description))
            return false;
        if (root_.contains("host") && !host(root_["host"], out.profile))
            return false;
        if (root_.contains("items") && !items(root_["items"], out.scene))
            return false;
        if (root_.contains("selection") && !selection(root_["selection"], out.scene))
            return false;
        Scene &s = out.scene;
        if (root_.contains("editMode") && !oneOf(root_["editMode"], "/editMode", "\"editMode\"", kEditModes, s.editMode))
            return false;
        if (root_.contains("activeTool")) {
            std::string tool;
            if (!oneOf(root_["activeTool"], "/activeTool", "\"activeTool\"", kToolNames, tool))
                return false;
            for (int g = 0; g < 3; ++g)
                if (tool == kToolNames[static_cast<std::size_t>(g)])
                    s.activeTool = g;
        }
        long long level = 0;
        if (root_.contains("viewportLevel")) {
            if (!integer(root_["viewportLevel"], "/viewportLevel", "\"viewportLevel\"", kIntMin, kIntMax, level))
                return false;
            s.viewportLevel = static_cast<int>(level);
        }
        return true;
    }

    const std::string &error() const { return error_; }

private:
    static constexpr long long kIntMin = std::numeric_limits<std::int32_t>::min();
    static constexpr long long kIntMax = std::numeric_limits<std::int32_t>::max();
    static constexpr long long kWordMax = std::numeric_limits<std::uint32_t>::max();

    bool fail(const std::string &pointer, const std::string &where, const std::string &what)
    {
        return failAt(positions_.at(pointer), where, what);
    }
    bool failAt(std::pair<int, int> at, const std::string &where, const std::string &what)
    {
        error_ = file_ + ":" + std::to_string(at.first) + ":" + std::to_string(at.second) + ": " + where + ": " + what;
        return false;
    }

    // A readable name for a pointer, for the duplicate-member message.
    static std::string pointerName(const std::string &pointer)
    {
        std::size_t slash = pointer.rfind('/');
        return "\"" + pointer.substr(slash + 1) + "\"";
    }

    static std::string shown(const json &v)
    {
        std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
        return text.size() > 40 ? text.substr(0, 37) + "..." : text;
    }

    template <std::size_t N>
    bool knownFields(const json &object, const std::string &pointer, const std::string &where,
                     const std::string_view (&fields)[N])
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = false;
            for (std::string_view f : fields)
                known = known || it.key() == f;
            if (!known)
                return fail(pointer + pointerStep(it.key()), where,
                            "unknown field \"" + it.key() + "\" (fields: " + listOf(fields) + ")");
        }
        return true;
    }

    bool integer(const json &v, const std::string &pointer, const std::string &where, long long lo, long long hi,
                 long long &out)
    {
        auto range = [&] {
            return fail(pointer, where,
                        "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + shown(v));
        };
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(hi))
                return range();
            out = static_cast<long long>(u);
        } else if (v.is_number_integer()) {
            out = v.get<std::int64_t>();
        } else {
            return range();
        }
        if (out < lo || out > hi)
            return range();
        return true;
    }

    bool boolean(const json &v, const std::string &pointer, const std::string &where, bool &out)
    {
        if (!v.is_boolean())
            return fail(pointer, where, "must be true or false, not " + shown(v));
        out = v.get<bool>();
        return true;
    }

    bool text(const json &v, const std::string &pointer, const std::string &where, std::string &out)
    {
        if (!v.is_string())
            return fail(pointer, where, "must be a string, not " + shown(v));
        out = v.get<std::string>();
        return true;
    }

    template <std::size_t N>
    bool oneOf(const json &v, const std::string &pointer, const std::string &where,
               const std::array<const char *, N> &names, std::string &out)
    {
        if (v.is_string())
            for (const char *n : names)
                if (v.get<std::string>() == n) {
                    out = n;
                    return true;
                }
        return fail(pointer, where, "must be " + quotedList(names) + ", not " + shown(v));
    }

    bool host(const json &h, HostProfile &profile)
    {
        const std::string p = "/host";
        if (!h.is_object())
            return fail(p, "\"host\"", "must be an object, not " + shown(h));
        if (!knownFields(h, p, "\"host\"", kHostFields))
            return false;
        long long n = 0;
        if (h.contains("major")) {
            if (!integer(h["major"], p + "/major", "host.major", 0, 15, n))
                return false;
            profile.major = static_cast<unsigned>(n);
        }
        if (h.contains("build")) {
            if (!integer(h["build"], p + "/build", "host.build", 0, 4095, n))
                return false;
            profile.build = static_cast<unsigned>(n);
        }
        if (h.contains("liveSelection") && !boolean(h["liveSelection"], p + "/liveSelection", "host.liveSelection", profile.liveSelection))
            return false;
        if (h.contains("panelCreateFails") &&
            !boolean(h["panelCreateFails"], p + "/panelCreateFails", "host.panelCreateFails", profile.panelCreateFails))
            return false;
        if (h.contains("failAddControlAt")) {
            if (!integer(h["failAddControlAt"], p + "/failAddControlAt", "host.failAddControlAt", -1, kIntMax, n))
                return false;
            profile.failAddControlAt = static_cast<int>(n);
        }
        if (h.contains("withheld")) {
            const json &w = h["withheld"];
            if (!w.is_array())
                return fail(p + "/withheld", "host.withheld", "must be a list of service names, not " + shown(w));
            for (std::size_t i = 0; i < w.size(); ++i) {
                std::string where = "host.withheld[" + std::to_string(i) + "]";
                std::string name;
                std::string pointer = p + "/withheld/" + std::to_string(i);
                if (!text(w[i], pointer, where, name))
                    return false;
                if (!isServiceName(name))
                    return fail(pointer, where, "no service named \"" + name + "\" (services: " + quotedList(kServiceNames) + ")");
                profile.withheld.insert(name);
            }
        }
        return true;
    }

    bool items(const json &list, Scene &scene)
    {
        if (!list.is_array())
            return fail("/items", "\"items\"", "must be a list of items, not " + shown(list));
        std::map<std::string, std::size_t> &names = names_;
        std::map<std::uint32_t, std::size_t> ids;
        for (std::size_t i = 0; i < list.size(); ++i) {
            Item item;
            if (!oneItem(list[i], i, item))
                return false;
            std::string p = "/items/" + std::to_string(i);
            std::string where = "items[" + std::to_string(i) + "] \"" + item.name + "\"";
            if (!names.emplace(item.name, i).second)
                return fail(p + "/name", where, "the name is also that of items[" + std::to_string(names[item.name]) +
                                                    "] (selections name items, so names must differ)");
            if (!ids.emplace(item.low32(), i).second) {
                const std::string hex = idText(item.low32());
                const Item &other = scene.items[ids[item.low32()]];
                return fail(list[i].contains("id") ? p + "/id" : p, where,
                            "its ID's low 32 bits " + hex + " are those of \"" + other.name +
                                "\" (the host tells items apart by them)");
            }
            scene.items.push_back(std::move(item));
        }
        return true;
    }

    bool oneItem(const json &v, std::size_t index, Item &item)
    {
        const std::string p = "/items/" + std::to_string(index);
        std::string where = "items[" + std::to_string(index) + "]";
        if (!v.is_object())
            return fail(p, where, "must be an object with a name and a kind, not " + shown(v));
        if (!v.contains("name"))
            return fail(p, where, "\"name\" is required");
        if (!text(v["name"], p + "/name", where + ", \"name\"", item.name))
            return false;
        if (item.name.empty())
            return fail(p + "/name", where + ", \"name\"", "must not be empty");
        where += " \"" + item.name + "\"";
        if (!knownFields(v, p, where, kItemFields))
            return false;
        if (!v.contains("kind"))
            return fail(p, where, "\"kind\" is required (" + quotedList(kKindNames) + ")");
        std::string kindName;
        if (!oneOf(v["kind"], p + "/kind", where + ", \"kind\"", kKindNames, kindName))
            return false;
        std::uint32_t kind = kindName == "object" ? kKindObject : kindName == "light" ? kKindLight : kKindCamera;
        item.id = defaultItemId(kind, index);
        if (v.contains("id") && !itemId(v["id"], p + "/id", where + ", \"id\"", kind, kindName, item.id))
            return false;
        auto field = [&](const char *name) { return where + ", \"" + name + "\""; };
        auto pointer = [&](const char *name) { return p + "/" + name; };

        long long n = 0;
        bool flag = false;
        if (v.contains("infoFlags")) {
            if (!integer(v["infoFlags"], pointer("infoFlags"), field("infoFlags"), 0, kWordMax, n))
                return false;
            item.infoFlags = static_cast<std::uint32_t>(n);
        }
        if (v.contains("active")) {
            if (!boolean(v["active"], pointer("active"), field("active"), flag))
                return false;
            if (v.contains("infoFlags") && flag != item.active())
                return fail(pointer("active"), field("active"), "disagrees with bit value 1 of \"infoFlags\"");
            item.infoFlags = flag ? item.infoFlags | 1u : item.infoFlags & ~1u;
        }
        if (v.contains("itemFlags")) {
            if (!integer(v["itemFlags"], pointer("itemFlags"), field("itemFlags"), 0, kWordMax, n))
                return false;
            item.itemFlags = static_cast<std::uint32_t>(n);
        }
        if (v.contains("locked")) {
            if (!boolean(v["locked"], pointer("locked"), field("locked"), flag))
                return false;
            if (v.contains("itemFlags") && flag != item.locked())
                return fail(pointer("locked"), field("locked"), "disagrees with bit value 8 of \"itemFlags\"");
            item.itemFlags = flag ? item.itemFlags | 8u : item.itemFlags & ~8u;
        }
        auto int32 = [&](const char *name, int &into, long long lo) {
            if (!v.contains(name))
                return true;
            if (!integer(v[name], pointer(name), field(name), lo, kIntMax, n))
                return false;
            into = static_cast<int>(n);
            return true;
        };
        if (!int32("visibility", item.visibility, kIntMin) || !int32("lightType", item.lightType, kIntMin) ||
            !int32("points", item.points, 0) || !int32("displayLevel", item.displayLevel, kIntMin) ||
            !int32("renderLevel", item.renderLevel, kIntMin))
            return false;

        if (v.contains("axisLocks")) {
            const json &locks = v["axisLocks"];
            if (!locks.is_object())
                return fail(pointer("axisLocks"), field("axisLocks"),
                            "must be an object of lock words, e.g. {\"position\": 5}, not " + shown(locks));
            for (auto it = locks.begin(); it != locks.end(); ++it) {
                std::size_t g = 0;
                while (g < 3 && it.key() != kGroupNames[g])
                    ++g;
                std::string lp = pointer("axisLocks") + pointerStep(it.key());
                if (g == 3)
                    return fail(lp, field("axisLocks"), "unknown group \"" + it.key() + "\" (groups: position, rotation, scale)");
                if (!integer(it.value(), lp, where + ", \"axisLocks\"." + it.key(), 0, kWordMax, n))
                    return false;
                item.axisLocks[g] = static_cast<std::uint32_t>(n);
            }
        }
        if (v.contains("controllers")) {
            const json &ctl = v["controllers"];
            if (!ctl.is_object())
                return fail(pointer("controllers"), field("controllers"),
                            "must be an object of controller numbers by channel, e.g. {\"H\": 3}, not " + shown(ctl));
            for (auto it = ctl.begin(); it != ctl.end(); ++it) {
                std::size_t c = 0;
                while (c < 9 && it.key() != kChannelNames[c])
                    ++c;
                std::string cp = pointer("controllers") + pointerStep(it.key());
                if (c == 9)
                    return fail(cp, field("controllers"),
                                "unknown channel \"" + it.key() + "\" (channels: X, Y, Z, H, P, B, SX, SY, SZ)");
                if (!integer(it.value(), cp, where + ", \"controllers\"." + it.key(), 0, 6, n))
                    return false;
                item.controllers[c] = static_cast<int>(n);
            }
        }
        if (kind == kKindObject)
            item.fileName = defaultFileName(item.name);
        if (v.contains("fileName")) {
            const json &f = v["fileName"];
            if (f.is_null())
                item.fileName.reset();
            else if (f.is_string())
                item.fileName = f.get<std::string>();
            else
                return fail(pointer("fileName"), field("fileName"), "must be a string or null, not " + shown(f));
        }
        return true;
    }

    bool itemId(const json &v, const std::string &pointer, const std::string &where, std::uint32_t kind,
                const std::string &kindName, std::uint64_t &out)
    {
        std::string s = v.is_string() ? v.get<std::string>() : "";
        std::string digits = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? s.substr(2) : s;
        bool ok = !digits.empty() && digits.size() <= 16;
        std::uint64_t id = 0;
        for (char c : digits) {
            int d = hexDigit(c);
            ok = ok && d >= 0;
            id = (id << 4) | static_cast<std::uint64_t>(d < 0 ? 0 : d);
        }
        if (!ok)
            return fail(pointer, where, "must be a string of 1 to 16 hexadecimal digits such as \"0x10000001\", not " + shown(v));
        auto low = static_cast<std::uint32_t>(id);
        if ((low >> 28) != kind)
            return fail(pointer, where,
                        "bits 28-31 give the kind and must be " + std::to_string(kind) + " for " + kindName + " (e.g. 0x" +
                            std::to_string(kind) + "0000001), not " + std::to_string(low >> 28));
        out = id;
        return true;
    }

    bool selection(const json &list, Scene &scene)
    {
        if (!list.is_array())
            return fail("/selection", "\"selection\"", "must be a list of item names, most recently selected first, not " + shown(list));
        std::set<std::size_t> seen;
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string p = "/selection/" + std::to_string(i);
            std::string where = "selection[" + std::to_string(i) + "]";
            std::string name;
            if (!text(list[i], p, where, name))
                return false;
            auto found = names_.find(name);  // Scene::find is linear; scenes can be large
            long index = found == names_.end() ? -1 : static_cast<long>(found->second);
            if (index < 0 || static_cast<std::size_t>(index) >= scene.items.size())
                return fail(p, where, "no item named \"" + name + "\"");
            if (!seen.insert(static_cast<std::size_t>(index)).second)
                return fail(p, where, "\"" + name + "\" is selected twice");
            scene.selection.push_back(static_cast<std::size_t>(index));
        }
        return true;
    }

    std::string file_;
    std::map<std::string, std::size_t> names_;  // item name to index, filled by items()
    Positions positions_;
    const json &root_;
    std::string error_;
};

// Containers nested deeper than this are refused while the text is parsed,
// before anything walks the tree: the walks recurse, and the 1 MB stack of
// a Windows program ends a few thousand levels down.
constexpr int kMaxDepth = 64;
struct TooDeep {};

// The parser's callback: `depth` counts the containers already open.
bool refuseDeepNesting(int depth, json::parse_event_t event, json &)
{
    if (depth >= kMaxDepth && (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start))
        throw TooDeep{};
    return true;
}

// The first byte outside the strings of `text` for which `found(i)` holds,
// or the end. The text up to it has parsed, so strings are the only thing
// to step over.
template <class Found>
std::size_t firstOutsideStrings(std::string_view text, Found found)
{
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (inString) {
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '"')
                inString = false;
        } else if (text[i] == '"') {
            inString = true;
        } else if (found(i)) {
            return i;
        }
    }
    return text.size();
}

// Where the first container nested deeper than kMaxDepth opens.
std::size_t tooDeepAt(std::string_view text)
{
    int depth = 0;
    return firstOutsideStrings(text, [&](std::size_t i) {
        depth += text[i] == '[' || text[i] == '{' ? 1 : text[i] == ']' || text[i] == '}' ? -1 : 0;
        return depth > kMaxDepth;
    });
}

// Where `number` first stands outside a string.
std::size_t numberAt(std::string_view text, std::string_view number)
{
    return firstOutsideStrings(text, [&](std::size_t i) { return !number.empty() && text.substr(i, number.size()) == number; });
}

// "LINE:COLUMN" of byte `at`, counting characters, from 1.
std::string placeOf(std::string_view text, std::size_t at)
{
    int line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

} // namespace

bool isServiceName(std::string_view name)
{
    for (const char *s : kServiceNames)
        if (name == s)
            return true;
    return false;
}

// The checking reader's way: the whole text parsed into a JSON tree, every
// field checked in turn, the first fault named.
bool checkSceneFile(std::string_view text, const std::string &fileName, SceneFile &out, std::string &error)
{
    json root;
    try {
        root = json::parse(text.begin(), text.end(), refuseDeepNesting);
    } catch (const TooDeep &) {
        error = fileName + ":" + placeOf(text, tooDeepAt(text)) + ": nested more than " + std::to_string(kMaxDepth) +
                " levels deep (a scene file needs 4)";
        return false;
    } catch (const json::out_of_range &e) {
        // A number beyond a double ("1E400"): valid JSON, but no value.
        std::string what = e.what();
        std::size_t quote = what.find('\'');
        std::string number = quote == std::string::npos ? "" : what.substr(quote + 1, what.rfind('\'') - quote - 1);
        error = fileName + ":" + placeOf(text, numberAt(text, number)) + ": not valid JSON: the number " +
                shortened(displayText(number).text, kQuoteMax) + " is out of range";
        return false;
    } catch (const json::parse_error &e) {
        // Line and column of the byte the parser stopped at.
        std::size_t stop = e.byte == 0 ? 0 : std::min<std::size_t>(e.byte - 1, text.size());
        std::string what = e.what();
        std::size_t colon = what.find(": ", what.find("column"));
        what = colon == std::string::npos ? what : what.substr(colon + 2);
        error = fileName + ":" + placeOf(text, stop) + ": not valid JSON: " + displayText(what).text;
        return false;
    }
    SceneFile read;
    Reader reader(text, fileName, root);
    if (!reader.read(read)) {
        error = reader.error();
        return false;
    }
    out = std::move(read);
    return true;
}

namespace {

// A file's bytes in one piece: mapped where the system allows (no copy and
// no cleared pages to fault in), else read.
class FileText {
public:
    FileText() = default;
    FileText(const FileText &) = delete;
    ~FileText()
    {
#ifndef _WIN32
        if (mapped_)
            munmap(mapped_, size_);
#endif
    }
    std::string_view view() const { return {mapped_ ? static_cast<const char *>(mapped_) : bytes_.get(), size_}; }

    bool read(const std::string &path, std::string &error)
    {
        if (isFolder(path)) {
            error = path + ": is a folder, not a scene file";
            return false;
        }
        return map(path) || readStream(path, error);
    }

private:
    bool map(const std::string &path)
    {
#ifndef _WIN32
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
            flags |= MAP_POPULATE;  // the whole file is read: map it in one go
#endif
            void *at = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, flags, fd, 0);
            if (at != MAP_FAILED) {
                mapped_ = at;
                size_ = static_cast<std::size_t>(info.st_size);
            }
        }
        close(fd);
        return mapped_ != nullptr;
#else
        (void)path;
        return false;
#endif
    }

    bool readStream(const std::string &path, std::string &error)
    {
        std::ifstream in(filePath(path), std::ios::binary);
        if (!in) {
            error = path + ": cannot open the scene file: " + std::strerror(errno);
            return false;
        }
#ifdef _WIN32
        // Where files are not mapped, a plain file is read in one piece of its size.
        std::streamoff size = in.seekg(0, std::ios::end).tellg();
        if (size > 0 && in.seekg(0, std::ios::beg)) {
            size_ = static_cast<std::size_t>(size);
            bytes_.reset(new char[size_]);
            if (in.read(bytes_.get(), size) && in.peek() == std::char_traits<char>::eof())
                return true;
        }
#endif
        // Not a plain file (a pipe), or one that changed its size: read it as it comes.
        in.clear();
        in.seekg(0, std::ios::beg);
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) {
            error = path + ": cannot read the scene file";
            return false;
        }
        std::string all = text.str();
        size_ = all.size();
        bytes_.reset(new char[size_]);
        std::memcpy(bytes_.get(), all.data(), size_);
        return true;
    }

    void *mapped_ = nullptr;
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

} // namespace

bool parseSceneFile(std::string_view text, const std::string &fileName, FlatSceneFile &out, std::string &error)
{
    FlatSceneFile read;
    if (readSceneFast(text, read)) {
        out = std::move(read);
        return true;
    }
    SceneFile checked;
    if (!checkSceneFile(text, fileName, checked, error))
        return false;
    out.scene = FlatScene::from(checked.scene);
    out.profile = std::move(checked.profile);
    out.description = std::move(checked.description);
    return true;
}

bool parseSceneFile(std::string_view text, const std::string &fileName, SceneFile &out, std::string &error)
{
    FlatSceneFile read;
    if (!readSceneFast(text, read))
        return checkSceneFile(text, fileName, out, error);
    out.scene = read.scene.toScene();
    out.profile = std::move(read.profile);
    out.description = std::move(read.description);
    return true;
}

bool loadSceneFile(const std::string &path, FlatSceneFile &out, std::string &error)
{
    FileText text;
    return text.read(path, error) && parseSceneFile(text.view(), path, out, error);
}

bool loadSceneFile(const std::string &path, SceneFile &out, std::string &error)
{
    FileText text;
    return text.read(path, error) && parseSceneFile(text.view(), path, out, error);
}

} // namespace sim
