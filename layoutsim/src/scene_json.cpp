/*
 * Turns scene text in JSON into a SceneFile and a SceneFile back into JSON text. loadSceneFile
 * reads a file and hands its bytes to parseSceneFile, which lets nlohmann::json build a tree and
 * then runs Reader over it. The library's tree holds no positions, so Positions scans the same
 * text again and maps JSON pointers to line and column, which Reader puts into its messages.
 * Reader stops at the first problem, and items must be read before the selection that names them.
 * writeSceneFile goes the other way and leaves out IDs and object file names that equal the
 * defaults Reader would fill in.
 */
#include "layoutsim/scene_json.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "layoutsim/report.h"

namespace sim {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The order matters to writeSceneFile, which takes kind k from entry k - 1. Error messages list
// the names in this order too.
constexpr std::array<const char *, 3> kKindNames = {"object", "light", "camera"};
constexpr std::array<const char *, 2> kEditModes = {"items", "objects"};

// These tables decide which fields knownFields accepts, and their order is the order shown in its
// message. A field that Reader handles but that is absent here is refused as unknown.
constexpr const char *kItemFields[] = {"name",       "kind",      "id",          "active",  "infoFlags",
                                       "locked",     "itemFlags", "visibility",  "axisLocks", "controllers",
                                       "lightType",  "fileName",  "points",      "displayLevel", "renderLevel"};
constexpr const char *kSceneFields[] = {"description", "host",        "items",        "selection",
                                        "editMode",    "activeTool",  "viewportLevel"};
constexpr const char *kHostFields[] = {"major", "build", "liveSelection", "withheld", "panelCreateFails",
                                       "failAddControlAt"};

// Shared by oneItem, which gives objects this name when "fileName" is absent, and writeSceneFile,
// which omits a name equal to it. Changing the pattern changes what existing files without
// "fileName" mean.
std::string defaultFileName(const std::string &name) { return "C:\\Scenes\\Objects\\" + name + ".obj"; }

// The kind goes into bits 28-31 and the one-based position below it, so kind 2 at index 0 gives
// 0x20000001. The writer omits IDs that equal this value, so reading and writing must agree on the
// formula.
std::uint64_t defaultId(std::uint32_t kind, std::size_t index)
{
    return (static_cast<std::uint64_t>(kind) << 28) | (static_cast<std::uint64_t>(index) + 1);
}

template <std::size_t N>
std::string listOf(const char *const (&names)[N])
{
    std::string text;
    for (const char *n : names)
        text += (text.empty() ? "" : ", ") + std::string(n);
    return text;
}

// Joins names for "must be ..." messages: three names give "object", "light" or "camera", two give
// "items" or "objects". The last name gets " or " in place of the comma.
template <std::size_t N>
std::string quotedList(const std::array<const char *, N> &names)
{
    std::string text;
    for (std::size_t i = 0; i < N; ++i)
        text += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + "\"" + names[i] + "\"";
    return text;
}

// JSON pointer step for an object key.
std::string pointerStep(const std::string &key)
{
    // The JSON pointer escapes are "~0" for a tilde and "~1" for a slash, so the key a/b becomes
    // /a~1b. Without them that key would share a pointer with member b of object a.
    std::string out = "/";
    for (char c : key)
        out += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return out;
}

// Where each value of a JSON text starts (members: where their key starts),
// by JSON pointer, and the members given twice. The text has parsed already,
// so the scanner only has to keep its place.
class Positions {
public:
    // The whole scan runs here, so at() and duplicates() are plain lookups afterwards.
    explicit Positions(std::string_view text) : s_(text)
    {
        // A UTF-8 byte order mark is skipped by setting the index directly, not through advance(),
        // so the first visible character still counts as column 1.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF")
            i_ = 3;
        space();
        // The root value is filed under the empty pointer, which is what Reader passes when the
        // scene as a whole is wrong.
        at_[""] = {line_, column_};
        value("");
    }
    std::pair<int, int> at(const std::string &pointer) const
    {
        // A pointer that was not recorded falls back to 1:1, so a message can still be formed.
        auto it = at_.find(pointer);
        return it == at_.end() ? std::pair<int, int>{1, 1} : it->second;
    }
    // Members given twice: the pointer and where the second one starts.
    const std::vector<std::pair<std::string, std::pair<int, int>>> &duplicates() const { return duplicates_; }

private:
    // Past the end this gives a null character, which matches none of the characters the scanner
    // looks for, so loops that test peek() come to a stop there.
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void advance()
    {
        if (i_ >= s_.size())
            return;
        // Columns count characters, not bytes: UTF-8 continuation bytes (binary 10xxxxxx) move the
        // index but not the column. A two-byte letter thus takes one column. parseSceneFile counts
        // the same way for syntax errors.
        if (s_[i_] == '\n') {
            ++line_;
            column_ = 1;
        } else if ((static_cast<unsigned char>(s_[i_]) & 0xC0) != 0x80) {
            ++column_;
        }
        ++i_;
    }
    void space()
    {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')
            advance();
    }
    static void putUtf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Called with the index on the 'u' and returns with it on the fourth digit, because each round
    // moves before it reads. string() then steps off that last digit as it does after a one-letter
    // escape.
    unsigned hex4()
    {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            advance();
            char c = peek();
            // The tests run from the highest character range down, since in ASCII the lowercase
            // letters lie above the uppercase ones and those above the digits. 00E9 gives 14 * 16
            // + 9 = 233.
            v = v * 16 + static_cast<unsigned>(c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
        }
        return v;
    }
    // Returns the decoded text, which value() needs for keys. For string values it is called just
    // to move past them, since braces, commas or quotes inside a string must not be taken for
    // structure.
    std::string string()
    {
        std::string out;
        advance();  // opening quote
        while (i_ < s_.size() && peek() != '"') {
            if (peek() != '\\') {
                out += peek();
                advance();
                continue;
            }
            advance();
            char e = peek();
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_ + 1, 2) == "\\u") {
                    advance();
                    advance();
                    unsigned low = hex4();
                    // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                putUtf8(out, cp);
                break;
            }
            // Quote, backslash and slash stand for themselves after a backslash.
            default: out += e; break;
            }
            advance();
        }
        advance();  // closing quote
        return out;
    }
    // Walks one value and recurses into its members or elements, with path as the value's own JSON
    // pointer. It returns with the index just past the value. Commas and colons are stepped over
    // without checks because the library has accepted the text by then.
    void value(const std::string &path)
    {
        space();
        char c = peek();
        if (c == '{') {
            advance();
            space();
            while (i_ < s_.size() && peek() != '}') {
                // Taken before string() moves past the key, so a message about a member points at
                // its key and not at its value.
                std::pair<int, int> where{line_, column_};
                std::string member = path + pointerStep(string());
                // emplace keeps the first position and fails on a repeat, which is how duplicates
                // are found. If a repeated object also repeats inner members, the outer key is
                // recorded before them, so the first entry names the outermost repeat.
                if (!at_.emplace(member, where).second)
                    duplicates_.push_back({member, where});
                space();
                advance();  // ':'
                value(member);
                space();
                if (peek() == ',') {
                    advance();
                    space();
                }
            }
            advance();
        } else if (c == '[') {
            advance();
            space();
            for (std::size_t n = 0; i_ < s_.size() && peek() != ']'; ++n) {
                std::string element = path + "/" + std::to_string(n);
                // The result can be ignored: element numbers differ within an array, so a clash
                // arises just when the array sits under a repeated key, and that key has been
                // recorded already.
                at_.emplace(element, std::pair<int, int>{line_, column_});
                value(element);
                space();
                if (peek() == ',') {
                    advance();
                    space();
                }
            }
            advance();
        } else if (c == '"') {
            string();
        } else {
            // A number, true, false or null runs up to the next delimiter. strchr also finds the
            // terminating null of its list, so the null character that peek() gives at the end
            // would stop the loop as well.
            while (i_ < s_.size() && !std::strchr(",]} \t\r\n", peek()))
                advance();
        }
    }

    // A view of the caller's text, not a copy.
    std::string_view s_;
    std::size_t i_ = 0;
    int line_ = 1, column_ = 1;
    std::map<std::string, std::pair<int, int>> at_;
    std::vector<std::pair<std::string, std::pair<int, int>>> duplicates_;
};

// Checks the parsed tree and copies it into a SceneFile. Its steps return true, or store a message
// through failAt and return false, and callers pass a false straight up, so error() holds the
// first problem met. It refers to the tree without copying it, so root must outlive the Reader.
class Reader {
public:
    Reader(std::string_view text, std::string file, const json &root)
        : file_(std::move(file)), positions_(text), root_(root)
    {
    }

    // Fields that are absent leave the value already in out. On failure out may be partly filled,
    // which is why parseSceneFile passes a local SceneFile.
    bool read(SceneFile &out)
    {
        // This has to come from the scanner: the parsed tree holds just one value per key, so a
        // member given twice can no longer be seen in root_.
        if (!positions_.duplicates().empty()) {
            const auto &[pointer, at] = positions_.duplicates().front();
            return failAt(at, pointerName(pointer), "given twice");
        }
        if (!root_.is_object())
            return fail("", "the scene", "must be a JSON object ({ ... })");
        if (!knownFields(root_, "", "the scene", kSceneFields))
            return false;
        // The contains() test must come first here and in the checks below, because operator[] on
        // a const json object requires the key to exist.
        if (root_.contains("description") && !text(root_["description"], "/description", "\"description\"", out.description))
            return false;
        if (root_.contains("host") && !host(root_["host"], out.profile))
            return false;
        if (root_.contains("items") && !items(root_["items"], out.scene))
            return false;
        // Must follow the items, since selection() looks names up in the map that items() fills.
        // With no items at all, a non-empty selection is refused because its first name is not
        // found.
        if (root_.contains("selection") && !selection(root_["selection"], out.scene))
            return false;
        Scene &s = out.scene;
        if (root_.contains("editMode") && !oneOf(root_["editMode"], "/editMode", "\"editMode\"", kEditModes, s.editMode))
            return false;
        if (root_.contains("activeTool")) {
            std::string tool;
            if (!oneOf(root_["activeTool"], "/activeTool", "\"activeTool\"", kToolNames, tool))
                return false;
            // The scene stores the tool as its index in kToolNames; the writer turns the index
            // back into the name.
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
    // The limits are long long so that kWordMax, 4294967295, fits beside the negative minimum.
    // Values are checked in this wide type first and narrowed afterwards, so the casts lose
    // nothing.
    static constexpr long long kIntMin = std::numeric_limits<std::int32_t>::min();
    static constexpr long long kIntMax = std::numeric_limits<std::int32_t>::max();
    static constexpr long long kWordMax = std::numeric_limits<std::uint32_t>::max();

    // Like failAt, this returns false every time, so a check can end with "return fail(...)".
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
        // Duplicates are members, so their pointers contain at least one slash and the text after
        // the last one is the key.
        std::size_t slash = pointer.rfind('/');
        return "\"" + pointer.substr(slash + 1) + "\"";
    }

    static std::string shown(const json &v)
    {
        // Offending values are printed on one line, and anything over 40 bytes is cut to 37 plus
        // three dots, so a large object given by mistake cannot flood the message.
        std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
        return text.size() > 40 ? text.substr(0, 37) + "..." : text;
    }

    template <std::size_t N>
    bool knownFields(const json &object, const std::string &pointer, const std::string &where,
                     const char *const (&fields)[N])
    {
        // The tree keeps its keys sorted, so with several unknown fields the alphabetically first
        // one is reported, not the first in the file.
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = false;
            for (const char *f : fields)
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
        // The library stores whole numbers without a minus sign as unsigned and also calls those
        // integers, so this test has to come first. The comparison is made unsigned, before the
        // cast, so a value above the long long range is refused instead of turning negative. It
        // relies on hi not being negative.
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(hi))
                return range();
            out = static_cast<long long>(u);
        } else if (v.is_number_integer()) {
            out = v.get<std::int64_t>();
        } else {
            // Fractions end up here, as does 1.0, which the library holds as floating point.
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

    // The match is exact, including case. On a match out gets the name from the table, and
    // otherwise it is left alone.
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

    // Fields that are present overwrite the profile one by one, so those left out of "host" keep
    // the profile's own defaults.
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
                // An unknown name is refused, so a misspelt service is reported and not silently
                // kept in the profile.
                if (!isServiceName(name))
                    return fail(pointer, where, "no service named \"" + name + "\" (services: " + quotedList(kServiceNames) + ")");
                profile.withheld.insert(name);
            }
        }
        return true;
    }

    // An item's index is its position in the list, because each accepted item is appended once and
    // a single refusal ends the whole read. names_ stores these indices and selection() depends on
    // them.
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
            // A failed emplace leaves the earlier entry in place, so the lookup in the message
            // gives the index of the first item with that name.
            if (!names.emplace(item.name, i).second)
                return fail(p + "/name", where, "the name is also that of items[" + std::to_string(names[item.name]) +
                                                    "] (selections name items, so names must differ)");
            // Uniqueness is judged by the low half alone: 0x0000000110000001 and 0x10000001 clash
            // although the full IDs differ.
            if (!ids.emplace(item.low32(), i).second) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08X", item.low32());
                const Item &other = scene.items[ids[item.low32()]];
                // A default ID can clash too: if the first item is given the default ID of the
                // second, the second has no "id" field to point at, so the message points at the
                // item itself.
                return fail(list[i].contains("id") ? p + "/id" : p, where,
                            "its ID's low 32 bits " + std::string(hex) + " are those of \"" + other.name +
                                "\" (the host tells items apart by them)");
            }
            scene.items.push_back(std::move(item));
        }
        return true;
    }

    // The name is read first because the later messages quote it, and the kind before the ID
    // because both the default ID and the check of a given one depend on it.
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
        item.id = defaultId(kind, index);
        if (v.contains("id") && !itemId(v["id"], p + "/id", where + ", \"id\"", kind, kindName, item.id))
            return false;
        // Both helpers take fixed field names from this code, so no pointer escaping is needed.
        // Keys that come from the file, as under "axisLocks", go through pointerStep instead.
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
            // The two spellings of the same bit may appear together if they agree: "infoFlags" 3
            // with "active" true passes, 2 with true is refused. The word must be read first for
            // this comparison to work.
            if (v.contains("infoFlags") && flag != item.active())
                return fail(pointer("active"), field("active"), "disagrees with bit value 1 of \"infoFlags\"");
            // Changes bit value 1 and keeps the other bits of the word.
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
            // Same scheme as for "active", with bit value 8 of the other word.
            item.itemFlags = flag ? item.itemFlags | 8u : item.itemFlags & ~8u;
        }
        // An absent field counts as success and leaves the item's default. The lower limit is a
        // parameter because "points" must not be negative while the other fields may be.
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
                // Stops at the matching group or at 3, which means the name was not found. The
                // channels below are searched the same way, with 9 as the end mark.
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
        // Set before "fileName" is looked at, so the field can override it. For an object, leaving
        // the field out gives the default name while null gives none; lights and cameras start
        // without this default but may be given a name.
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
        // A value that is not a string becomes empty text and fails the digit check below, so one
        // message covers both mistakes.
        std::string s = v.is_string() ? v.get<std::string>() : "";
        // The prefix is optional and the digits are hexadecimal either way: "10000001" equals
        // "0x10000001". A bare "0x" is too short to lose its prefix and then fails on the 'x'.
        std::string digits = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? s.substr(2) : s;
        // Sixteen digits of four bits fill the 64-bit ID exactly. For longer text the loop still
        // runs and shifts bits out, but ok is already false and the result is not used.
        bool ok = !digits.empty() && digits.size() <= 16;
        std::uint64_t id = 0;
        for (char c : digits) {
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            ok = ok && d >= 0;
            id = (id << 4) | static_cast<std::uint64_t>(d < 0 ? 0 : d);
        }
        if (!ok)
            return fail(pointer, where, "must be a string of 1 to 16 hexadecimal digits such as \"0x10000001\", not " + shown(v));
        auto low = static_cast<std::uint32_t>(id);
        // The top four bits of the low half must repeat the item's kind: 0x20000001 has 2 there
        // and fits kind 2 alone. The upper 32 bits are free.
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
        // Detects a repeat by index without searching the selection list for each name.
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
            // The file's order is kept as it stands, because position in the list means how
            // recently an item was selected.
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

// Compact where it fits on a line, indented where it does not.
void format(const ojson &v, std::size_t indent, bool top, std::string &out)
{
    // Written by hand because the library's one-line dump puts no space after commas and colons.
    // Single values still go through dump() for quoting and escaping.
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
    // The limit of 100 counts the indent and the value, not the key in front or the comma behind:
    // at indent 4 a value of 96 characters stays on one line and 97 breaks up. Single values and
    // empty containers are not split, and a non-empty root is spread over lines however short it
    // is.
    if ((!top && compact.size() + indent <= 100) || (!v.is_object() && !v.is_array()) || v.empty()) {
        out += compact;
        return;
    }
    std::string pad(indent + 2, ' ');
    bool object = v.is_object();
    out += object ? "{\n" : "[\n";
    std::size_t i = 0;
    // Keys are asked for just when v is an object, since the iterator of an array has none.
    // Members are formatted two columns deeper and may fit on one line there even though their
    // parent did not.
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

bool isServiceName(std::string_view name)
{
    for (const char *s : kServiceNames)
        if (name == s)
            return true;
    return false;
}

// On failure error is set and out is left as it was, because the result is built in a local
// SceneFile and moved out at the end.
bool parseSceneFile(std::string_view text, const std::string &fileName, SceneFile &out, std::string &error)
{
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::parse_error &e) {
        // Line and column of the byte the parser stopped at.
        std::size_t stop = e.byte == 0 ? 0 : std::min<std::size_t>(e.byte - 1, text.size());
        // The parser counts bytes from 1, so a stop at byte 5 makes the loop below walk the four
        // bytes before it. The limit to the text size covers input that ends too early.
        int line = 1, column = 1;
        for (std::size_t i = 0; i < stop; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        std::string what = e.what();
        // The library's message begins with its own error number, line and column, which would
        // repeat the position worked out here. Everything through the colon after "column" is
        // dropped; if either is not found, the whole message is kept.
        std::size_t colon = what.find(": ", what.find("column"));
        what = colon == std::string::npos ? what : what.substr(colon + 2);
        error = fileName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": not valid JSON: " +
                displayText(what).text;
        return false;
    }
    SceneFile read;
    // The reader borrows text and root, and both live until this function returns.
    Reader reader(text, fileName, root);
    if (!reader.read(read)) {
        error = reader.error();
        return false;
    }
    out = std::move(read);
    return true;
}

bool loadSceneFile(const std::string &path, SceneFile &out, std::string &error)
{
    // Binary mode keeps line endings as they are in the file, so the scanner sees the actual
    // bytes. An empty file gets through here and is then refused as invalid JSON.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the scene file: " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = path + ": cannot read the scene file";
        return false;
    }
    // The temporary string lives until the call returns, so the view made from it stays valid
    // throughout parsing.
    return parseSceneFile(text.str(), path, out, error);
}

// Builds an ordered tree, so fields appear in the order they are added here and not
// alphabetically.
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
    // Compared with a freshly built profile and not with a fixed number, so this follows the
    // default if that changes.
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
        // The default depends on the position, so an item that has moved in the list gets its ID
        // written out even if that was the default at its old place.
        if (item.id != defaultId(kind, i)) {
            char hex[24];
            // Eight digits if the upper half is zero, sixteen otherwise. The longest text is 2 +
            // 16 characters and the terminator, 19 in all, within the buffer of 24.
            std::snprintf(hex, sizeof hex, item.id >> 32 ? "0x%016llX" : "0x%08llX",
                          static_cast<unsigned long long>(item.id));
            j["id"] = hex;
        }
        // A word with bits besides value 1 is written whole, which covers the active state too: 3
        // gives "infoFlags": 3, while plain 1 gives "active": true. The "locked" bit below follows
        // the same pattern, so the file does not state a bit twice.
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
        ojson locks = ojson::object();
        for (std::size_t g = 0; g < 3; ++g)
            if (item.axisLocks[g])
                locks[kGroupNames[g]] = item.axisLocks[g];
        if (!locks.empty())
            j["axisLocks"] = std::move(locks);
        ojson ctl = ojson::object();
        for (std::size_t c = 0; c < 9; ++c)
            if (item.controllers[c])
                ctl[kChannelNames[c]] = item.controllers[c];
        if (!ctl.empty())
            j["controllers"] = std::move(ctl);
        if (item.lightType)
            j["lightType"] = item.lightType;
        // Mirrors the defaults in oneItem: an object without a file name needs an explicit null,
        // because leaving the field out would bring the default back. Other kinds have no default,
        // so whatever name they hold is written.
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
    // Written even when empty, like "items" and "host", while the settings below appear just when
    // they differ from the values tested.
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
