// Reading well-formed scene files fast.
//
// A well-formed scene file is read in one pass over its bytes, straight into
// a flat scene: no JSON tree, no strings per field, no positions. What it
// does not take (any fault, and the rare forms it leaves alone: keys with
// escapes, numbers of more than 18 digits, ...) goes to the checking reader
// (scene_json_read.cpp), which names the first fault exactly as it always has. So whatever
// the fast reader accepts it must read as the checking reader would.
#include "scene_json_fast.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "layoutsim/scene.h"

#include "json_position.h"
#include "scene_json_schema.h"

namespace sim {

namespace {

using json_position::unescape;
using scene_schema::hexDigit;
using scene_schema::kEditModes;
using scene_schema::kHostFields;
using scene_schema::kItemFields;
using scene_schema::kSceneFields;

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
    auto at = [&](std::ptrdiff_t i) { return p + i < end ? static_cast<unsigned char>(p[i]) : 0u; };
    auto in = [](unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    unsigned c = at(0);
    if (in(c, 0xC2, 0xDF))
        return in(at(1), 0x80, 0xBF) ? 2 : 0;
    if (in(c, 0xE0, 0xEF)) {
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(c, 0xF0, 0xF4)) {
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

std::uint64_t hash64(std::string_view s)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t chunk;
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
    static std::uint32_t hashOf(std::string_view name) { return static_cast<std::uint32_t>(hash64(name) >> 32); }

    // Adds the scene's item `index`, whose name has hash `h`, by the next
    // flush at the latest.
    void add(const FlatScene &scene, std::size_t index, std::uint32_t h)
    {
        batch_[batched_++] = {h, index};
        if (batched_ == kBatch)
            flush(scene);
    }
    // Adds what waits; false when a name is taken already.
    bool flush(const FlatScene &scene)
    {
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
        if (slots_.empty())
            return -1;
        for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
            std::uint64_t slot = slots_[s];
            if (slot == 0)
                return -1;
            auto index = static_cast<std::uint32_t>(slot) - 1;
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
            if ((slot >> 32) == h && same(scene.name(static_cast<std::uint32_t>(slot) - 1), name))
                return false;
        }
        slots_[s] = (static_cast<std::uint64_t>(h) << 32) | (index + 1);
        ++count_;
        return true;
    }
    void grow(std::size_t need)
    {
        std::size_t size = slots_.empty() ? 64 : slots_.size();
        while (2 * need > size)
            size *= 2;
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(size, 0);
        mask_ = size - 1;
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

class FastReader {
public:
    explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool read(FlatSceneFile &out)
    {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        space();
        FlatScene &scene = out.scene;
        // No item takes less than 27 bytes ({"name":"a","kind":"light"}): room
        // for that many costs address space only, and spares the copies of
        // growing.
        scene.reserve(static_cast<std::size_t>(end_ - p_) / 27 + 1, static_cast<std::size_t>(end_ - p_));
        SceneState &state = scene.state;
        unsigned seen = 0;
        bool ok = object([&](std::string_view key) {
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
        if (!ok || p_ != end_)
            return false;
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
            if (!string(key, escaped) || escaped)
                return false;
            space();
            if (!take(':'))
                return false;
            space();
            if (!member(key))
                return false;
            space();
            if (!take(','))
                return take('}');
            space();
        }
    }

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
                if (p - digits == 18)
                    return false;  // longer numbers are left to the checking reader
                value = value * 10 + (*p - '0');
            }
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
        itemsRead_ = true;
        itemsStart_ = p_;
        return array([&] { return item(scene); }) && names_.flush(scene);
    }

    bool item(FlatScene &scene)
    {
        enum : unsigned { kName, kKind, kId, kActive, kInfoFlags, kLocked, kItemFlags, kVisibility, kAxisLocks,
                          kControllers, kLightType, kFileName, kPoints, kDisplayLevel, kRenderLevel };
        const std::size_t index = scene.size();
        if (index + 1 >= 0x0FFFFFFF)
            return false;  // default IDs would run into the kind bits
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
        if (!ok || !has(kName) || !has(kKind) || name.empty())
            return false;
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
            givenIds_.push_back(index);
        }
        auto fileKind = kind == kKindObject ? FlatScene::FileName::Default : FlatScene::FileName::None;
        if (has(kFileName))
            fileKind = fileNull ? FlatScene::FileName::None : FlatScene::FileName::Text;
        scene.add(itemId, name, lightType, points, fileKind, file, state, channels);
        names_.add(scene, index, nameHash);
        if (index + 1 == kSample) {
            // The items so far tell how many the rest of the text holds, at most.
            auto sampled = static_cast<std::size_t>(p_ - itemsStart_), rest = static_cast<std::size_t>(end_ - itemsStart_);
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
            std::size_t at = (low & 0x0FFFFFFFu) - 1;
            if (at < scene.size() && at != i && scene.low32(at) == low)
                return false;
            given.push_back(low);
        }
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

} // namespace

bool readSceneFast(std::string_view text, FlatSceneFile &out) { return FastReader(text).read(out); }

} // namespace sim
