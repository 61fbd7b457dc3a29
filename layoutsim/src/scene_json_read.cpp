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

#include "layoutsim/report.h"
#include "layoutsim/text.h"

#include "json_position.h"

namespace sim {

namespace {

using json = nlohmann::json;
using json_position::pointerStep;
using json_position::unescape;
using json_position::Positions;

// The two spellings "editMode" accepts, compared exactly, so "Items" is refused by both readers.
constexpr std::array<const char *, 2> kEditModes = {"items", "objects"};

// The order matters here: FastReader::item() numbers its cases by position in this table, through
// an enum that repeats it. Adding or moving a field means changing the table, that enum, the
// switch and Reader::oneItem() together. The position is also a bit in an unsigned mask, so the
// table must stay within the bits of that type.
constexpr std::string_view kItemFields[] = {"name",       "kind",      "id",          "active",  "infoFlags",
                                            "locked",     "itemFlags", "visibility",  "axisLocks", "controllers",
                                            "lightType",  "fileName",  "points",      "displayLevel", "renderLevel"};
// FastReader::read() switches on positions in this table: 0 is the description, 2 the items, 6 the
// viewport level. A name inserted in the middle would send later fields to the wrong case.
constexpr std::string_view kSceneFields[] = {"description", "host",        "items",        "selection",
                                             "editMode",    "activeTool",  "viewportLevel"};
// The positions are the case numbers in FastReader::host(), so "withheld" must stay at 3 and
// "failAddControlAt" at 5 unless that switch changes too.
constexpr std::string_view kHostFields[] = {"major", "build", "liveSelection", "withheld", "panelCreateFails",
                                            "failAddControlAt"};

// N is deduced from the table itself, so the list in an "unknown field" message follows the table
// that the check used.
template <std::size_t N>
std::string listOf(const std::string_view (&names)[N])
{
    std::string text;
    for (std::string_view n : names)
        text += (text.empty() ? "" : ", ") + std::string(n);
    return text;
}

// The separator is chosen per element: none before the first, " or " before the last, a comma
// otherwise. Three names a, b, c give "a", "b" or "c"; a single name stands alone, because the
// test for the first comes before the test for the last.
template <std::size_t N>
std::string quotedList(const std::array<const char *, N> &names)
{
    std::string text;
    for (std::size_t i = 0; i < N; ++i)
        text += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + "\"" + names[i] + "\"";
    return text;
}

// The value of a hexadecimal digit, or -1.
int hexDigit(char c)
{
    // Both cases of letter are taken: 'b' gives 'b' - 'a' + 10 = 11, and so does 'B'. Callers test
    // for a negative result before using the value as four bits.
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Checks a parsed tree against the schema and stops at the first fault. Each check takes the JSON
// pointer of its value for the position, and a readable phrase for the message. The order of the
// checks in read() decides which of several faults is named, not their order in the text. After a
// failure the output may be partly filled, so the caller reads into a temporary.
class Reader {
public:
    // The text and the root must describe the same document, because pointers built while walking
    // the tree are looked up in positions taken from the text. The root is held by reference and
    // has to outlive the reader.
    Reader(std::string_view text, std::string file, const json &root)
        : file_(std::move(file)), positions_(text), root_(root)
    {
    }

    bool read(SceneFile &out)
    {
        // Repeated members are looked for first and in the text, since the parsed tree keeps one
        // value per key and could not show that there had been two.
        if (!positions_.duplicates().empty()) {
            const auto &[pointer, at] = positions_.duplicates().front();
            return failAt(at, pointerName(pointer), "given twice");
        }
        // The empty pointer stands for the whole document, so the message is placed where the root
        // value is. The lookups below need an object, which makes this test a precondition for
        // them.
        if (!root_.is_object())
            return fail("", "the scene", "must be a JSON object ({ ... })");
        if (!knownFields(root_, "", "the scene", kSceneFields))
            return false;
        if (root_.contains("description") && !text(root_["description"], "/description", "\"description\"", out.description))
            return false;
        if (root_.contains("host") && !host(root_["host"], out.profile))
            return false;
        // Items are read before the selection, whatever their order in the file, because
        // selection() looks names up in the map that items() fills.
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
            // The tool is stored as its index among the first three names. If "activeTool" is
            // absent the loop is never reached and the scene keeps its default.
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
    // The limits are spelled as 32-bit limits but kept as long long, so a value can be compared
    // with them before it is narrowed to int or to a 32-bit word.
    static constexpr long long kIntMin = std::numeric_limits<std::int32_t>::min();
    static constexpr long long kIntMax = std::numeric_limits<std::int32_t>::max();
    static constexpr long long kWordMax = std::numeric_limits<std::uint32_t>::max();

    // Returns false in every case, like failAt(), so a check can report and leave in one
    // statement: return fail(...). The pointer must use the escaping of pointerStep() for keys
    // taken from the file, or the position would not be found.
    bool fail(const std::string &pointer, const std::string &where, const std::string &what)
    {
        return failAt(positions_.at(pointer), where, what);
    }
    bool failAt(std::pair<int, int> at, const std::string &where, const std::string &what)
    {
        // The result has the form file:line:column: field: fault, for example scene.json:3:5:
        // items[0]: "name" is required. The pair holds the line first and the column second.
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
        // Dumped without indentation, so the value fits on one line of the message. The replace
        // handler keeps dump() from throwing on bytes that are not UTF-8, which would otherwise
        // turn a report into an exception.
        std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
        // Texts of up to 40 bytes are shown whole. One of 41 is cut to its first 37 bytes, and
        // with the three dots comes to 40 again.
        return text.size() > 40 ? text.substr(0, 37) + "..." : text;
    }

    template <std::size_t N>
    bool knownFields(const json &object, const std::string &pointer, const std::string &where,
                     const std::string_view (&fields)[N])
    {
        // The tree iterates its members in sorted key order, so of two unknown fields the one that
        // sorts first is named, even if the other stands earlier in the text.
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = false;
            for (std::string_view f : fields)
                known = known || it.key() == f;
            // The key comes from the file and may hold '/' or '~', which have a meaning in a JSON
            // pointer, hence pointerStep() rather than plain joining.
            if (!known)
                return fail(pointer + pointerStep(it.key()), where,
                            "unknown field \"" + it.key() + "\" (fields: " + listOf(fields) + ")");
        }
        return true;
    }

    // Takes whole numbers within [lo, hi], both ends included. A number parsed as floating point
    // is refused even when its value is whole, so 3.0 is a fault where 3 is not. The message gives
    // the range and the value found.
    bool integer(const json &v, const std::string &pointer, const std::string &where, long long lo, long long hi,
                 long long &out)
    {
        auto range = [&] {
            return fail(pointer, where,
                        "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + shown(v));
        };
        // Unsigned values are compared with hi before the cast: 18446744073709551615 does not fit
        // a long long and could come out as -1, which would pass a lower limit of -1. The
        // conversion of hi relies on callers passing a limit that is not negative.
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
        // A value that is no string falls through to the same message as an unknown name, so both
        // faults list what is allowed.
        if (v.is_string())
            for (const char *n : names)
                if (v.get<std::string>() == n) {
                    out = n;
                    return true;
                }
        return fail(pointer, where, "must be " + quotedList(names) + ", not " + shown(v));
    }

    // Fields that are absent leave the profile as it came in, so the defaults of HostProfile hold
    // for them. The numbers are range-checked before the casts to unsigned and int, which is what
    // makes those casts lossless.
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
            // The lower limit is -1 rather than 0, so a file can state that value explicitly.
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
                // The name is checked before it is inserted, so the profile receives known
                // services and a misspelt one is reported with its index. A name listed twice is
                // not a fault here, nor in the fast reader.
                if (!isServiceName(name))
                    return fail(pointer, where, "no service named \"" + name + "\" (services: " + quotedList(kServiceNames) + ")");
                profile.withheld.insert(name);
            }
        }
        return true;
    }

    // Reads the items in file order, so an item's index in the list is also its index in
    // scene.items. Two uniqueness rules hold across the list: names must differ, and so must the
    // low 32 bits of the IDs, including IDs that were made by default.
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
            // emplace() leaves an existing entry alone, so on a clash the map still gives the
            // earlier item: if items 2 and 5 are both called "a", the message is placed at item 5
            // and refers to items[2].
            if (!names.emplace(item.name, i).second)
                return fail(p + "/name", where, "the name is also that of items[" + std::to_string(names[item.name]) +
                                                    "] (selections name items, so names must differ)");
            if (!ids.emplace(item.low32(), i).second) {
                const std::string hex = idText(item.low32());
                // The map holds indexes of earlier items, and those have already been pushed, so
                // this index is within scene.items although the present item is not in it yet.
                const Item &other = scene.items[ids[item.low32()]];
                // With a default ID there is no "id" member to point at, so the position falls
                // back to that of the whole item.
                return fail(list[i].contains("id") ? p + "/id" : p, where,
                            "its ID's low 32 bits " + hex + " are those of \"" + other.name +
                                "\" (the host tells items apart by them)");
            }
            scene.items.push_back(std::move(item));
        }
        return true;
    }

    // The name is read first so that later messages can carry it, and the kind next, because the
    // default ID, the check of a given ID and the default file name depend on it. The remaining
    // fields are optional, and one that is absent keeps the default of Item.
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
        // The name has passed oneOf(), so whatever is neither "object" nor "light" is the
        // remaining kind. A further kind name would need a branch of its own here and in
        // FastReader::item().
        std::uint32_t kind = kindName == "object" ? kKindObject : kindName == "light" ? kKindLight : kKindCamera;
        // The default is set before the optional field is read, so itemId() overwrites it only
        // when the file gives a valid ID.
        item.id = defaultItemId(kind, index);
        if (v.contains("id") && !itemId(v["id"], p + "/id", where + ", \"id\"", kind, kindName, item.id))
            return false;
        auto field = [&](const char *name) { return where + ", \"" + name + "\""; };
        auto pointer = [&](const char *name) { return p + "/" + name; };

        long long n = 0;
        bool flag = false;
        // The whole word is read before the single flag, since the flag is compared with it when
        // both are given. With infoFlags alone, the active state is whatever bit value 1 says.
        if (v.contains("infoFlags")) {
            if (!integer(v["infoFlags"], pointer("infoFlags"), field("infoFlags"), 0, kWordMax, n))
                return false;
            item.infoFlags = static_cast<std::uint32_t>(n);
        }
        if (v.contains("active")) {
            if (!boolean(v["active"], pointer("active"), field("active"), flag))
                return false;
            // Both forms may be given if they agree: infoFlags 3 with active true passes,
            // infoFlags 2 with active true is refused. Without this test one of the two would
            // silently win.
            if (v.contains("infoFlags") && flag != item.active())
                return fail(pointer("active"), field("active"), "disagrees with bit value 1 of \"infoFlags\"");
            // Just the one bit changes. With "active" alone, the other bits keep their default.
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
            // The same rule as for "active", with bit value 8 of the other word: itemFlags 8 goes
            // with locked true, itemFlags 0 with locked false.
            if (v.contains("itemFlags") && flag != item.locked())
                return fail(pointer("locked"), field("locked"), "disagrees with bit value 8 of \"itemFlags\"");
            item.itemFlags = flag ? item.itemFlags | 8u : item.itemFlags & ~8u;
        }
        // An absent field counts as success and leaves the default in place, which lets the calls
        // below be chained. The lower limit is a parameter because "points" is a count and may not
        // be negative, while the others take the full range of an int.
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
                // A search through the three group names; reaching 3 means that none matched. The
                // position found is also the index into item.axisLocks, so groups that are not
                // mentioned keep their default word.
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
                // The index of the channel name is the index into item.controllers. X is 0, H is 3
                // and SZ is 8; 9 means that the name is unknown.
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
        // There are three outcomes. An absent field gives an object the default made from its name
        // and leaves the other kinds as they were, null removes the name even for an object, and a
        // string is taken for every kind, the empty string included.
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
        // A value that is no string becomes the empty text, which fails the length test below, so
        // that fault and a malformed string share one message.
        std::string s = v.is_string() ? v.get<std::string>() : "";
        // The prefix is removed only when something follows it. "0x" alone stays as it is and is
        // refused, since 'x' is no hexadecimal digit.
        std::string digits = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? s.substr(2) : s;
        bool ok = !digits.empty() && digits.size() <= 16;
        std::uint64_t id = 0;
        for (char c : digits) {
            int d = hexDigit(c);
            ok = ok && d >= 0;
            // Four bits per digit, so the limit of 16 digits fills 64 bits exactly. For longer
            // strings the loop still runs and high bits fall out of the word, but ok is already
            // false and the value is not used.
            id = (id << 4) | static_cast<std::uint64_t>(d < 0 ? 0 : d);
        }
        if (!ok)
            return fail(pointer, where, "must be a string of 1 to 16 hexadecimal digits such as \"0x10000001\", not " + shown(v));
        // The kind lives in the top four bits of the low half: "0x10000001" gives 1. The upper 32
        // bits of the ID are not looked at, so nine or more digits are accepted as long as the low
        // half carries the right kind.
        auto low = static_cast<std::uint32_t>(id);
        if ((low >> 28) != kind)
            return fail(pointer, where,
                        "bits 28-31 give the kind and must be " + std::to_string(kind) + " for " + kindName + " (e.g. 0x" +
                            std::to_string(kind) + "0000001), not " + std::to_string(low >> 28));
        out = id;
        return true;
    }

    // Turns names into item indexes and keeps the order of the list. It depends on names_, so it
    // must run after items(); in a file without items, any name is reported as unknown.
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
            // Keyed by index. As item names are unique, the same index twice means the same name
            // twice.
            if (!seen.insert(static_cast<std::size_t>(index)).second)
                return fail(p, where, "\"" + name + "\" is selected twice");
            scene.selection.push_back(static_cast<std::size_t>(index));
        }
        return true;
    }

    std::string file_;
    std::map<std::string, std::size_t> names_;  // item name to index, filled by items()
    // Built from the text in the constructor and used to turn JSON pointers into line and column
    // when a fault is reported.
    Positions positions_;
    const json &root_;
    std::string error_;
};

// ---- the fast reader ---------------------------------------------------
//
// A well-formed scene file is read in one pass over its bytes, straight into
// a flat scene: no JSON tree, no strings per field, no positions. What it
// does not take (any fault, and the rare forms it leaves alone: keys with
// escapes, numbers of more than 18 digits, ...) goes to the checking reader
// above, which names the first fault exactly as it always has. So whatever
// the fast reader accepts it must read as the checking reader would.

// Bytes that stand for themselves inside a JSON string.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Equality for the short texts of scene files (keys, kinds, names), without
// a call to the C library for each.
bool same(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Up to 16 bytes are compared in the loop; for longer texts the library's comparison is used,
    // where the cost of the call matters less.
    if (a.size() > 16)
        return a == b;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Length of the UTF-8 sequence at `p` as a JSON parser takes it, or 0.
std::size_t utf8Sequence(const char *p, const char *end)
{
    // Bytes past the end read as 0, which lies in none of the ranges below, so a sequence cut off
    // by the end of the text yields 0 without being read beyond it.
    auto at = [&](std::ptrdiff_t i) { return p + i < end ? static_cast<unsigned char>(p[i]) : 0u; };
    auto in = [](unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    unsigned c = at(0);
    // The lead bytes 0xC0 and 0xC1 are missing on purpose: they could only spell characters that
    // fit in one byte.
    if (in(c, 0xC2, 0xDF))
        return in(at(1), 0x80, 0xBF) ? 2 : 0;
    if (in(c, 0xE0, 0xEF)) {
        // The second byte is narrowed for two lead bytes. After 0xE0 it starts at 0xA0, which
        // excludes forms that are longer than needed; after 0xED it ends at 0x9F, which excludes
        // the surrogates U+D800 to U+DFFF.
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(c, 0xF0, 0xF4)) {
        // After 0xF0 the second byte starts at 0x90, again to exclude overlong forms. After 0xF4
        // it ends at 0x8F, so nothing above U+10FFFF passes.
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Takes eight bytes at a time and then the remaining 0 to 7 padded with zeros. The length is mixed
// into the start value, so a name and the same name followed by zero bytes do not begin alike. The
// chunks follow the byte order of the machine, so the values are for use in memory and not for
// storing.
std::uint64_t hash64(std::string_view s)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t chunk;
        // Copied rather than read through a cast pointer, since the name may start at any address.
        std::memcpy(&chunk, s.data() + i, 8);
        h = (h ^ chunk) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// Item indexes by name: open addressing, at most half full. A slot keeps
// half of the name's hash beside the index, so that growing and most misses
// need not read the names again. Names are added in batches whose slots are
// fetched together: one at a time, each waits for memory on its own.
class NameTable {
public:
    // The upper half of the 64-bit hash is used. Its low bits pick the slot, and the whole 32 bits
    // are kept in the slot for comparison.
    static std::uint32_t hashOf(std::string_view name) { return static_cast<std::uint32_t>(hash64(name) >> 32); }

    // Adds the scene's item `index`, whose name has hash `h`, by the next
    // flush at the latest.
    void add(const FlatScene &scene, std::size_t index, std::uint32_t h)
    {
        // There is room for this entry because a batch that became full was flushed at the end of
        // the call that filled it. The item must be in the scene already, since the flush reads
        // its name from there.
        batch_[batched_++] = {h, index};
        if (batched_ == kBatch)
            flush(scene);
    }
    // Adds what waits; false when a name is taken already.
    bool flush(const FlatScene &scene)
    {
        // Growth comes first, counting the waiting names as if all were new. That leaves empty
        // slots for the probing loops to stop at, and the prefetch below needs the final table.
        // The first 32 names give 64 slots; with 32 more, 2 * 64 exceeds 64 and the table doubles
        // to 128.
        if (2 * (count_ + batched_) > slots_.size())
            grow(count_ + batched_);
        for (std::size_t b = 0; b < batched_; ++b)
            __builtin_prefetch(&slots_[batch_[b].hash & mask_]);
        for (std::size_t b = 0; b < batched_; ++b)
            unique_ = insert(scene, batch_[b].index, batch_[b].hash) && unique_;
        batched_ = 0;
        return unique_;
    }
    // Room for about `count` names at most three quarters full, made at once
    // rather than by doubling, which would leave the smaller tables behind.
    void expect(std::size_t count)
    {
        if (4 * count > 3 * slots_.size())
            grow(count * 2 / 3 + 1);
    }
    // The index of the item named so, or -1; flushed first.
    long find(const FlatScene &scene, std::string_view name, std::uint32_t h) const
    {
        // Without slots there is nothing to probe, and mask_ would still be 0.
        if (slots_.empty())
            return -1;
        // The walk ends at an empty slot, which exists because flush() made room before inserting.
        // Names still waiting in the batch are not seen here.
        for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
            std::uint64_t slot = slots_[s];
            if (slot == 0)
                return -1;
            auto index = static_cast<std::uint32_t>(slot) - 1;
            // The stored half of the hash is compared first, so the name in the scene is read only
            // when the hashes agree. The names decide, since different names can share a hash.
            if ((slot >> 32) == h && same(scene.name(index), name))
                return static_cast<long>(index);
        }
    }

private:
    static constexpr std::size_t kBatch = 32;
    struct Pending {
        std::uint32_t hash;
        std::size_t index;
    };

    bool insert(const FlatScene &scene, std::size_t index, std::uint32_t h)
    {
        std::string_view name = scene.name(index);
        std::size_t s = h & mask_;
        for (; slots_[s] != 0; s = (s + 1) & mask_) {
            std::uint64_t slot = slots_[s];
            // An equal name that is found leaves the table unchanged and the count as it was; the
            // earlier item keeps the slot.
            if ((slot >> 32) == h && same(scene.name(static_cast<std::uint32_t>(slot) - 1), name))
                return false;
        }
        // Adding 1 to the index keeps a slot in use different from 0 even for item 0 with a hash
        // of 0. The index must fit the lower 32 bits, which the limit on items in
        // FastReader::item() ensures.
        slots_[s] = (static_cast<std::uint64_t>(h) << 32) | (index + 1);
        ++count_;
        return true;
    }
    void grow(std::size_t need)
    {
        std::size_t size = slots_.empty() ? 64 : slots_.size();
        // The size starts at 64 and doubles, so it stays a power of two, as the use of size - 1 as
        // a mask requires. For 100 names it goes 64, 128, 256 and stops, because 200 fits.
        while (2 * need > size)
            size *= 2;
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(size, 0);
        mask_ = size - 1;
        // The slots are placed anew from the hash they carry, without reading a name. No
        // comparison is needed either, as the entries were unique in the old table.
        for (std::uint64_t slot : old)
            if (slot != 0) {
                std::size_t s = (slot >> 32) & mask_;
                while (slots_[s] != 0)
                    s = (s + 1) & mask_;
                slots_[s] = slot;
            }
    }

    std::vector<std::uint64_t> slots_;  // the name's hash above, index + 1 below; 0 is empty
    std::size_t mask_ = 0, count_ = 0;
    Pending batch_[kBatch];
    std::size_t batched_ = 0;
    bool unique_ = true;
};

// Walks a cursor over the text and answers only yes or no; a refusal says nothing about the fault.
// An instance serves one read, because the cursor and the notes on items and selection are not
// reset. The text must stay in place during the read, since keys, names and waiting selections are
// views into it. Nesting is bounded by the schema: an unknown field ends the read, so no
// unexpected container is entered.
class FastReader {
public:
    explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool read(FlatSceneFile &out)
    {
        // A UTF-8 byte order mark is stepped over, as the JSON library behind the checking reader
        // does too.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        space();
        FlatScene &scene = out.scene;
        // No item takes less than 27 bytes ({"name":"a","kind":"light"}): room
        // for that many costs address space only, and spares the copies of
        // growing.
        scene.reserve(static_cast<std::size_t>(end_ - p_) / 27 + 1, static_cast<std::size_t>(end_ - p_));
        SceneState &state = scene.state;
        // One bit per field already met, handed to field(), which refuses a second occurrence. The
        // checking reader can then report it as given twice.
        unsigned seen = 0;
        bool ok = object([&](std::string_view key) {
            // An unknown or repeated key gives -1, which matches no case and ends in the return
            // false after the switch.
            int f = field(key, kSceneFields, seen);
            long long n = 0;
            switch (f) {
            case 0: return text(out.description);
            case 1: return host(out.profile);
            case 2: return items(scene);
            case 3: return selection(scene);
            case 4: return oneOf(kEditModes, state.editMode);
            case 5: {
                std::string tool;
                if (!oneOf(kToolNames, tool))
                    return false;
                for (int g = 0; g < 3; ++g)
                    if (tool == kToolNames[static_cast<std::size_t>(g)])
                        state.activeTool = g;
                return true;
            }
            case 6:
                if (!integer(kIntMin, kIntMax, n))
                    return false;
                state.viewportLevel = static_cast<int>(n);
                return true;
            }
            return false;
        });
        space();
        // Anything but white space after the closing brace is a refusal, so two objects in one
        // file do not pass.
        if (!ok || p_ != end_)
            return false;
        // Selected names that came before the items are resolved now, in their original order. If
        // the file had no items at all, the lookup fails and the checking reader names the missing
        // item.
        for (std::string_view name : pendingSelection_)
            if (!select(scene, name))
                return false;
        return idsDiffer(scene);
    }

private:
    static constexpr long long kIntMin = std::numeric_limits<std::int32_t>::min();
    static constexpr long long kIntMax = std::numeric_limits<std::int32_t>::max();
    static constexpr long long kWordMax = std::numeric_limits<std::uint32_t>::max();

    // The hot loops work on a copy of the cursor: through a char pointer the
    // compiler must assume any byte, the cursor's own too, may change.
    void space()
    {
        // The position is written back once at the end. Working on p_ directly would force a store
        // and a load for each byte.
        const char *p = p_, *end = end_;
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
        p_ = p;
    }
    bool take(char c)
    {
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }
    bool literal(std::string_view word)
    {
        // The remaining length is tested before the comparison, so the text is not read past its
        // end. What follows the word is left to the caller: after "trueish" the next token fails.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    // A known field not seen before in this object: its index, else -1.
    template <class Names>
    static int field(std::string_view key, const Names &names, unsigned &seen)
    {
        for (std::size_t f = 0; f < std::size(names); ++f)
            if (same(key, names[f])) {
                // The bit for a field is its position in the table, for example 1 << 2 for the
                // third name. A second occurrence finds the bit set and gets the same answer as an
                // unknown key.
                if (seen & (1u << f))
                    return -1;
                seen |= 1u << f;
                return static_cast<int>(f);
            }
        return -1;
    }

    // The members of an object, each value read by member(key).
    template <class Member>
    bool object(Member member)
    {
        if (!take('{'))
            return false;
        space();
        if (take('}'))
            return true;
        for (;;) {
            std::string_view key;
            bool escaped = false;
            // Keys are compared as raw bytes, so one that contains an escape is refused here
            // instead of being decoded. The checking reader then takes the file.
            if (!string(key, escaped) || escaped)
                return false;
            space();
            if (!take(':'))
                return false;
            space();
            if (!member(key))
                return false;
            space();
            // Without a comma the object has to end here. After a comma the loop requires another
            // key, so a trailing comma as in {"a":1,} is refused.
            if (!take(','))
                return take('}');
            space();
        }
    }

    // The same loop as object() without keys. The element function reads one value and must leave
    // the cursor just behind it.
    template <class Element>
    bool array(Element element)
    {
        if (!take('['))
            return false;
        space();
        if (take(']'))
            return true;
        for (;;) {
            if (!element())
                return false;
            space();
            if (!take(','))
                return take(']');
            space();
        }
    }

    // A string's bytes between its quotes, escapes and all; `escaped` when
    // it has any.
    bool string(std::string_view &raw, bool &escaped)
    {
        if (!take('"'))
            return false;
        const char *p = p_, *end = end_;
        const char *start = p;
        for (;;) {
            while (p < end && kPlainBytes[static_cast<unsigned char>(*p)])
                ++p;
            if (p == end)
                return false;
            auto c = static_cast<unsigned char>(*p);
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                if (end - p < 2)
                    return false;
                char e = p[1];
                if (e == 'u') {
                    if (end - p < 6 || hexDigit(p[2]) < 0 || hexDigit(p[3]) < 0 || hexDigit(p[4]) < 0 || hexDigit(p[5]) < 0)
                        return false;
                    p += 6;
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                    p += 2;
                } else {
                    return false;
                }
                continue;
            }
            // A byte below 0x80 that stopped the inner loop and is neither quote nor backslash is
            // a control character, so its length counts as 0 and the string is refused. Other
            // bytes must begin a valid sequence, which is stepped over whole.
            std::size_t n = c < 0x80 ? 0 : utf8Sequence(p, end);  // below 0x20: a control character
            if (n == 0)
                return false;
            p += n;
        }
        raw = std::string_view(start, static_cast<std::size_t>(p - start));
        p_ = p + 1;
        return true;
    }
    bool text(std::string &out)
    {
        std::string_view raw;
        bool escaped = false;
        if (!string(raw, escaped))
            return false;
        out.clear();
        if (!escaped) {
            out.assign(raw);
            return true;
        }
        return unescape(raw, out);
    }
    // A string's text: in place when it has no escapes, else in `scratch`.
    bool textView(std::string_view &out, std::string &scratch)
    {
        bool escaped = false;
        if (!string(out, escaped))
            return false;
        if (!escaped)
            return true;
        // unescape() adds to its target, or at least is not relied on to clear it, so leftovers of
        // the previous string are removed first. The view returned stays valid until the scratch
        // string is used again, so two texts needed at the same time need two scratches.
        scratch.clear();
        if (!unescape(out, scratch))
            return false;
        out = scratch;
        return true;
    }
    template <std::size_t N>
    bool oneOf(const std::array<const char *, N> &names, std::string &out)
    {
        std::string_view raw;
        bool escaped = false;
        if (!string(raw, escaped) || escaped)
            return false;
        for (const char *n : names)
            if (same(raw, n)) {
                out = n;
                return true;
            }
        return false;
    }
    bool boolean(bool &out)
    {
        if (literal("true"))
            out = true;
        else if (literal("false"))
            out = false;
        else
            return false;
        return true;
    }
    // A whole number in [lo, hi] of at most 18 digits.
    bool integer(long long lo, long long hi, long long &out)
    {
        bool negative = take('-');
        const char *p = p_, *end = end_;
        const char *digits = p;
        if (p == end || !isDigit(*p))
            return false;
        long long value = 0;
        if (*p == '0')
            ++p;  // a digit after a leading zero is no JSON: the next token fails
        else
            for (; p < end && isDigit(*p); ++p) {
                // Reached on the 19th digit. With 18 digits the value is at most
                // 999999999999999999, well inside a long long, so neither the sum nor the negation
                // can overflow.
                if (p - digits == 18)
                    return false;  // longer numbers are left to the checking reader
                value = value * 10 + (*p - '0');
            }
        // A fraction or an exponent is not decoded here. The checking reader decides, and it
        // refuses numbers that were parsed as floating point.
        if (p < end && (*p == '.' || *p == 'e' || *p == 'E'))
            return false;
        p_ = p;
        out = negative ? -value : value;
        return out >= lo && out <= hi;
    }

    bool host(HostProfile &profile)
    {
        unsigned seen = 0;
        return object([&](std::string_view key) {
            long long n = 0;
            switch (field(key, kHostFields, seen)) {
            case 0:
                // The ranges must be the same as in Reader::host(). A wider one here would accept
                // a file that the checking reader reports as faulty.
                if (!integer(0, 15, n))
                    return false;
                profile.major = static_cast<unsigned>(n);
                return true;
            case 1:
                if (!integer(0, 4095, n))
                    return false;
                profile.build = static_cast<unsigned>(n);
                return true;
            case 2: return boolean(profile.liveSelection);
            case 3:
                return array([&] {
                    std::string name;
                    if (!text(name) || !isServiceName(name))
                        return false;
                    profile.withheld.insert(name);
                    return true;
                });
            case 4: return boolean(profile.panelCreateFails);
            case 5:
                if (!integer(-1, kIntMax, n))
                    return false;
                profile.failAddControlAt = static_cast<int>(n);
                return true;
            }
            return false;
        });
    }

    bool items(FlatScene &scene)
    {
        // Set before the first item is read, which is enough, because a selection cannot occur
        // inside the list. From here on selection() resolves names at once.
        itemsRead_ = true;
        itemsStart_ = p_;
        // The last flush adds the names still waiting and also gives the verdict on duplicates
        // from earlier batches, so it is needed even if the batch is empty.
        return array([&] { return item(scene); }) && names_.flush(scene);
    }

    bool item(FlatScene &scene)
    {
        // Repeats the order of kItemFields, since field() returns positions in that table. The
        // values also serve as bit numbers in `seen`.
        enum : unsigned { kName, kKind, kId, kActive, kInfoFlags, kLocked, kItemFlags, kVisibility, kAxisLocks,
                          kControllers, kLightType, kFileName, kPoints, kDisplayLevel, kRenderLevel };
        const std::size_t index = scene.size();
        if (index + 1 >= 0x0FFFFFFF)
            return false;  // default IDs would run into the kind bits
        // The members may come in any order, so they are only collected here. The rules that join
        // several of them are applied after the object has been read.
        unsigned seen = 0;
        std::string_view name, id, file;
        std::uint32_t nameHash = 0;
        std::string kindName;
        bool active = false, locked = false, fileNull = false;
        int lightType = 0, points = 0;
        ItemState state;
        ItemChannels channels;
        auto int32 = [&](int &into, long long lo) {
            long long n = 0;
            if (!integer(lo, kIntMax, n))
                return false;
            into = static_cast<int>(n);
            return true;
        };
        auto word = [&](std::uint32_t &into) {
            long long n = 0;
            if (!integer(0, kWordMax, n))
                return false;
            into = static_cast<std::uint32_t>(n);
            return true;
        };
        bool ok = object([&](std::string_view key) {
            int f = field(key, kItemFields, seen);
            switch (f) {
            case kName:
                // The name may be a view into nameScratch_, and the file name below uses a scratch
                // of its own, because both have to last until scene.add().
                if (!textView(name, nameScratch_))
                    return false;
                nameHash = NameTable::hashOf(name);
                return true;
            case kKind: return oneOf(kKindNames, kindName);
            case kId: {
                bool escaped = false;
                return string(id, escaped) && !escaped;
            }
            case kActive: return boolean(active);
            case kInfoFlags: return word(state.infoFlags);
            case kLocked: return boolean(locked);
            case kItemFlags: return word(state.itemFlags);
            case kVisibility: return int32(state.visibility, kIntMin);
            case kAxisLocks: {
                unsigned groups = 0;
                return object([&](std::string_view group) {
                    // field() gives -1 for an unknown or repeated group, and the test of g comes
                    // before the index is used. The mask is new for each axisLocks object.
                    int g = field(group, kGroupNames, groups);
                    return g >= 0 && word(channels.axisLocks[static_cast<std::size_t>(g)]);
                });
            }
            case kControllers: {
                unsigned named = 0;
                return object([&](std::string_view channel) {
                    int c = field(channel, kChannelNames, named);
                    long long n = 0;
                    if (c < 0 || !integer(0, 6, n))
                        return false;
                    channels.controllers[static_cast<std::size_t>(c)] = static_cast<int>(n);
                    return true;
                });
            }
            case kLightType: return int32(lightType, kIntMin);
            case kFileName:
                if (literal("null")) {
                    fileNull = true;
                    return true;
                }
                return textView(file, fileScratch_);
            case kPoints: return int32(points, 0);
            case kDisplayLevel: return int32(state.displayLevel, kIntMin);
            case kRenderLevel: return int32(state.renderLevel, kIntMin);
            }
            return false;
        });
        auto has = [&](unsigned f) { return (seen & (1u << f)) != 0; };
        // The name and the kind are the two members an item must have. An empty name is refused as
        // well, as in Reader::oneItem().
        if (!ok || !has(kName) || !has(kKind) || name.empty())
            return false;
        // Done after the object has ended, so that "active" before "infoFlags" reads the same as
        // after it. Applied on the spot, the bit would be lost when the whole word arrived.
        if (has(kActive)) {
            if (has(kInfoFlags) && active != state.active())
                return false;
            state.infoFlags = active ? state.infoFlags | 1u : state.infoFlags & ~1u;
        }
        if (has(kLocked)) {
            if (has(kItemFlags) && locked != state.locked())
                return false;
            state.itemFlags = locked ? state.itemFlags | 8u : state.itemFlags & ~8u;
        }
        std::uint32_t kind = kindName == "object" ? kKindObject : kindName == "light" ? kKindLight : kKindCamera;
        std::uint64_t itemId = defaultItemId(kind, index);
        if (has(kId)) {
            std::string_view digits = id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X') ? id.substr(2) : id;
            // The same rules as in Reader::itemId(): the prefix counts only if digits follow it,
            // and 16 digits fill the 64 bits.
            if (digits.empty() || digits.size() > 16)
                return false;
            itemId = 0;
            for (char c : digits) {
                int d = hexDigit(c);
                if (d < 0)
                    return false;
                itemId = (itemId << 4) | static_cast<std::uint64_t>(d);
            }
            if ((static_cast<std::uint32_t>(itemId) >> 28) != kind)
                return false;
            // Noted for idsDiffer(), which then needs to examine only the items that were given an
            // ID.
            givenIds_.push_back(index);
        }
        // An object without the field is marked Default rather than given a text. The null form is
        // marked None for every kind, so it stays distinct from an absent field.
        auto fileKind = kind == kKindObject ? FlatScene::FileName::Default : FlatScene::FileName::None;
        if (has(kFileName))
            fileKind = fileNull ? FlatScene::FileName::None : FlatScene::FileName::Text;
        scene.add(itemId, name, lightType, points, fileKind, file, state, channels);
        // Must follow scene.add(), since adding may flush the batch and a flush reads the names of
        // its items from the scene.
        names_.add(scene, index, nameHash);
        if (index + 1 == kSample) {
            // The items so far tell how many the rest of the text holds, at most.
            auto sampled = static_cast<std::size_t>(p_ - itemsStart_), rest = static_cast<std::size_t>(end_ - itemsStart_);
            // Both lengths are measured from the start of the list. If 4096 items took 409600
            // bytes of 4096000, the quotient is 10 and 40960 names are expected. The estimate
            // affects the size of the table and not the result, as flush() still grows it when
            // needed.
            names_.expect(rest / sampled * kSample);
        }
        return true;
    }

    bool selection(FlatScene &scene)
    {
        return array([&] {
            std::string_view name;
            if (!textView(name, nameScratch_))
                return false;
            if (itemsRead_)
                return select(scene, name);
            // Items come later in the file: the names wait for them.
            if (name.data() == nameScratch_.data())
                name = heldNames_.emplace_back(name);
            pendingSelection_.push_back(name);
            return true;
        });
    }
    bool select(FlatScene &scene, std::string_view name)
    {
        // Selections are often written in scene order: the item after the one
        // selected last is tried before the table.
        std::size_t next = scene.state.selection.empty() ? 0 : scene.state.selection.back() + 1;
        long index = next < scene.size() && same(scene.name(next), name) ? static_cast<long>(next)
                                                                     : names_.find(scene, name, NameTable::hashOf(name));
        if (index < 0)
            return false;
        // Sized at the first successful lookup, when the items have been read in full, so each
        // index found fits.
        if (picked_.empty())
            picked_.assign(scene.size(), 0);
        if (picked_[static_cast<std::size_t>(index)])
            return false;
        picked_[static_cast<std::size_t>(index)] = 1;
        scene.state.selection.push_back(static_cast<std::size_t>(index));
        return true;
    }

    // No two items share the low 32 bits of their IDs. Default IDs differ
    // by their index, so only an ID given in the file can meet another.
    bool idsDiffer(const FlatScene &scene)
    {
        std::vector<std::uint32_t> given;
        given.reserve(givenIds_.size());
        for (std::size_t i : givenIds_) {
            std::uint32_t low = scene.low32(i);
            // A default ID has index + 1 in its low 28 bits, so one item at most could hold this
            // value by default. For 0x10000003 that is item 2. If the 28 bits are zero, the
            // subtraction wraps to the largest size_t and the range test rejects it.
            std::size_t at = (low & 0x0FFFFFFFu) - 1;
            // The kind bits are part of the comparison, so equal numbers on items of different
            // kinds do not clash. An item whose own given ID equals its default is left out by at
            // != i.
            if (at < scene.size() && at != i && scene.low32(at) == low)
                return false;
            given.push_back(low);
        }
        // Given IDs can also meet each other, and sorting puts equal ones side by side.
        std::sort(given.begin(), given.end());
        return std::adjacent_find(given.begin(), given.end()) == given.end();
    }

    static constexpr std::size_t kSample = 4096;

    const char *p_, *end_;
    const char *itemsStart_ = nullptr;
    NameTable names_;
    bool itemsRead_ = false;
    std::vector<char> picked_;                    // selected already, by item
    std::vector<std::string_view> pendingSelection_;
    std::deque<std::string> heldNames_;           // unescaped names that wait
    std::vector<std::size_t> givenIds_;           // items whose ID the file gives
    std::string nameScratch_, fileScratch_;
};

// Containers nested deeper than this are refused while the text is parsed,
// before anything walks the tree: the walks recurse, and the 1 MB stack of
// a Windows program ends a few thousand levels down.
constexpr int kMaxDepth = 64;
// Thrown as a type of its own, so that checkSceneFile() can tell this refusal from the exceptions
// of the JSON library.
struct TooDeep {};

// The parser's callback: `depth` counts the containers already open.
bool refuseDeepNesting(int depth, json::parse_event_t event, json &)
{
    // The root opens at depth 0, so 64 nested containers pass and the 65th is refused. Throwing is
    // needed because returning false would merely drop the value and go on parsing.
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
        // True at the bracket that brings the depth to 65, the same container at which
        // refuseDeepNesting() throws. For 65 opening brackets in a row that is byte 64.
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
    // An exact comparison with regard to case. Both readers call this, so they agree on which
    // names a file may withhold.
    for (const char *s : kServiceNames)
        if (name == s)
            return true;
    return false;
}

namespace {

// The checking reader's way: the whole text parsed into a JSON tree, every
// field checked in turn, the first fault named.
bool checkSceneFile(std::string_view text, const std::string &fileName, SceneFile &out, std::string &error)
{
    // Declared outside the try block because the reader below refers to it. No tree remains to be
    // checked after a failure, as each handler returns.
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
        // The library quotes the offending number in its message. It is cut out between the first
        // and the last quote and then searched for in the text, since this exception carries no
        // position.
        std::string number = quote == std::string::npos ? "" : what.substr(quote + 1, what.rfind('\'') - quote - 1);
        error = fileName + ":" + placeOf(text, numberAt(text, number)) + ": not valid JSON: the number " +
                shortened(displayText(number).text, kQuoteMax) + " is out of range";
        return false;
    } catch (const json::parse_error &e) {
        // Line and column of the byte the parser stopped at.
        std::size_t stop = e.byte == 0 ? 0 : std::min<std::size_t>(e.byte - 1, text.size());
        std::string what = e.what();
        // The library's message begins with its own line and column. The part up to the colon
        // after "column" is dropped, because the position was already given by placeOf(); if the
        // pattern is not found, the message is kept whole.
        std::size_t colon = what.find(": ", what.find("column"));
        what = colon == std::string::npos ? what : what.substr(colon + 2);
        error = fileName + ":" + placeOf(text, stop) + ": not valid JSON: " + displayText(what).text;
        return false;
    }
    // Read into a local and moved at the end, so `out` is untouched when a fault is found.
    SceneFile read;
    Reader reader(text, fileName, root);
    if (!reader.read(read)) {
        error = reader.error();
        return false;
    }
    out = std::move(read);
    return true;
}

// A file's bytes in one piece: mapped where the system allows (no copy and
// no cleared pages to fault in), else read.
class FileText {
public:
    FileText() = default;
    // The object owns the mapping, and a copy would unmap the same pages a second time.
    FileText(const FileText &) = delete;
    ~FileText()
    {
#ifndef _WIN32
        if (mapped_)
            munmap(mapped_, size_);
#endif
    }
    // The view is valid as long as this object lives and must not be used after it.
    std::string_view view() const { return {mapped_ ? static_cast<const char *>(mapped_) : bytes_.get(), size_}; }

    bool read(const std::string &path, std::string &error)
    {
        std::error_code ec;
        // Tested first for the sake of the message: a folder can be opened on some systems and
        // would then fail later with a less helpful error.
        if (std::filesystem::is_directory(path, ec)) {
            error = path + ": is a folder, not a scene file";
            return false;
        }
        // map() fails without a message, and the stream is then tried. An error the caller sees
        // therefore comes from the stream, or from the folder test above.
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
        // Only regular files with content are mapped. A pipe reports no usable size and a mapping
        // of length 0 is an error, so both go to readStream().
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
            flags |= MAP_POPULATE;  // the whole file is read: map it in one go
#endif
            void *at = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, flags, fd, 0);
            if (at != MAP_FAILED) {
                // The address and the length are set together and only on success, because the
                // destructor unmaps with exactly this pair.
                mapped_ = at;
                size_ = static_cast<std::size_t>(info.st_size);
            }
        }
        // The mapping remains valid after the descriptor is closed.
        close(fd);
        return mapped_ != nullptr;
#else
        (void)path;
        return false;
#endif
    }

    bool readStream(const std::string &path, std::string &error)
    {
        std::ifstream in(path, std::ios::binary);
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
            // The look at the next byte confirms that the file ends where its size said. If it
            // grew or shrank meanwhile, the bytes are dropped and it is read again below.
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

// The fast reader goes first into a local, so what it read before refusing is thrown away. A
// refusal is not yet a fault: a file with an escaped key, for instance, may still be accepted by
// the checking reader, whose scene is then converted. `error` is written only when that reader
// refuses as well.
bool parseSceneFile(std::string_view text, const std::string &fileName, FlatSceneFile &out, std::string &error)
{
    FlatSceneFile read;
    if (FastReader(text).read(read)) {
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

// The same two steps for callers who want a Scene. Here the conversion happens after the fast
// read, while the checking reader fills this type directly.
bool parseSceneFile(std::string_view text, const std::string &fileName, SceneFile &out, std::string &error)
{
    FlatSceneFile read;
    if (!FastReader(text).read(read))
        return checkSceneFile(text, fileName, out, error);
    out.scene = read.scene.toScene();
    out.profile = std::move(read.profile);
    out.description = std::move(read.description);
    return true;
}

// The bytes are released when this returns. The text is parsed only if it could be read, so
// `error` describes whichever step failed, and the path serves as the file name in messages.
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
