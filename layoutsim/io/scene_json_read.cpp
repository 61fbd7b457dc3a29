// Reading scene files: one pass of RapidJSON's SAX parser over the bytes,
// each value checked against the schema as it comes and put straight into a
// flat scene. The first fault is named by file, line, column and field.
//
// Which fault: the first in the text, with two exceptions kept from the
// schema's order. A text that is not JSON is reported as such wherever its
// fault lies (the rest of the text is parsed for it after a schema fault),
// and within an item a fault of its name comes first, since every other
// message of the item names it. Positions are byte offsets while reading;
// the one line:column an error needs is counted from the text at the end.
#include "layoutsim/scene_json.h"

#include <algorithm>
#include <charconv>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <rapidjson/error/en.h>
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "layoutsim/text.h"

#include "layoutsim/scene_text.h"

namespace sim {

namespace {

constexpr std::array<const char *, 2> kEditModes = {"items", "objects"};

// The fields of each object, in the order their messages list them.
constexpr std::string_view kItemFields[] = {"name",      "kind",      "id",         "active",       "infoFlags",
                                            "locked",    "itemFlags", "visibility", "axisLocks",    "controllers",
                                            "lightType", "fileName",  "points",     "displayLevel", "renderLevel"};
enum ItemField {
    kName,
    kKind,
    kId,
    kActive,
    kInfoFlags,
    kLocked,
    kItemFlags,
    kVisibility,
    kAxisLocks,
    kControllers,
    kLightType,
    kFileName,
    kPoints,
    kDisplayLevel,
    kRenderLevel
};
constexpr std::string_view kSceneFields[] = {"description", "host",       "items",        "selection",
                                             "editMode",    "activeTool", "viewportLevel"};
enum SceneField { kDescription, kHost, kItems, kSelection, kEditMode, kActiveTool, kViewportLevel };
constexpr std::string_view kHostFields[] = {"major",           "build", "liveSelection", "withheld", "panelCreateFails",
                                            "failAddControlAt"};
enum HostField { kMajor, kBuild, kLiveSelection, kWithheld, kPanelCreateFails, kFailAddControlAt };

constexpr long long kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr long long kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr long long kWordMax = std::numeric_limits<std::uint32_t>::max();

// Containers nested deeper than this are refused where they open: RapidJSON
// recurses, and the 1 MB stack of a Windows program ends a few thousand
// levels down.
constexpr int kMaxDepth = 64;

// Default IDs give the index in the 28 bits below the kind: a file within
// the size limit holds fewer items than they can number, as an item takes 27
// bytes at least ({"name":"a","kind":"light"}).
static_assert(kSceneFileMax / 27 < 0x0FFFFFFE);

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

// Equality for the short texts of scene files (names) without a call to the
// C library for each: as a loop, the compiler made one of it all the same.
// Up to 16 bytes are compared as two words that may overlap.
template <class Word>
Word wordAt(const char *p)
{
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
[[gnu::always_inline]] inline bool same(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size();
    if (n != b.size())
        return false;
    const char *p = a.data(), *q = b.data();
    if (n >= 8 && n <= 16)
        return wordAt<std::uint64_t>(p) == wordAt<std::uint64_t>(q) &&
               wordAt<std::uint64_t>(p + n - 8) == wordAt<std::uint64_t>(q + n - 8);
    if (n >= 4 && n < 8)
        return wordAt<std::uint32_t>(p) == wordAt<std::uint32_t>(q) &&
               wordAt<std::uint32_t>(p + n - 4) == wordAt<std::uint32_t>(q + n - 4);
    if (n < 4)
        return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
    return a == b;
}

// The index of `key` in a constant table of names, or -1. Each name is
// compared at its own constant length, which the compiler turns into a
// word compare or two: a loop over the table called the C library's memcmp
// for each name (4 % of a load).
template <const auto &Names, std::size_t I>
[[gnu::always_inline]] inline bool isName(std::string_view key)
{
    constexpr std::string_view name = Names[I];
    return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}
template <const auto &Names, std::size_t... I>
[[gnu::always_inline]] inline int nameIn(std::string_view key, std::index_sequence<I...>)
{
    int found = -1;
    (void)((isName<Names, I>(key) && (found = static_cast<int>(I), true)) || ...);
    return found;
}
template <const auto &Names>
int nameOf(std::string_view key)
{
    return nameIn<Names>(key, std::make_index_sequence<std::size(Names)>());
}

// What the user gave, in quotes, at most kQuoteMax bytes of it.
std::string quote(std::string_view given) { return "\"" + shortened(displayText(given).text, kQuoteMax) + "\""; }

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

// Item indexes by name: open addressing, at most half full; a slot keeps
// half of the name's hash beside the index, so that most misses need not
// read a name.
class NameTable {
public:
    struct Taken {
        bool set = false;
        std::size_t index = 0, other = 0;  // the item, and the earlier one of its name
    };

    static std::uint32_t hashOf(std::string_view name) { return static_cast<std::uint32_t>(hash64(name) >> 32); }

    void warmWith(PageWarmer &warmer) { warmer_ = &warmer; }
    // Room for `count` names without growing.
    void expect(std::size_t count)
    {
        if (2 * count > slots_.size())
            grow(count);
    }
    // Adds item `index`, whose name has hash `h`, by the next flush at the
    // latest. Names are added in batches whose slots are fetched together:
    // one at a time, each waits for memory on its own.
    void add(const FlatScene &scene, std::size_t index, std::uint32_t h, Taken &taken)
    {
        batch_[batched_++] = {h, index};
        if (batched_ == kBatch)
            flush(scene, taken);
    }
    // Adds what waits. The first name of it that is taken already (if none
    // was before) goes to `taken`, and is not added.
    void flush(const FlatScene &scene, Taken &taken)
    {
        if (2 * (count_ + batched_) > slots_.size())
            grow(count_ + batched_);
        for (std::size_t b = 0; b < batched_; ++b)
            sim::fetchAhead(&slots_[batch_[b].hash & mask_]);
        for (std::size_t b = 0; b < batched_; ++b) {
            std::size_t other = 0;
            if (!insert(scene, batch_[b].index, batch_[b].hash, other) && !taken.set)
                taken = {true, batch_[b].index, other};
        }
        batched_ = 0;
    }
    void prefetch(std::uint32_t h) const
    {
        if (!slots_.empty())
            sim::fetchAhead(&slots_[h & mask_]);
    }
    // The item of the first slot with hash `h` from where `h` points, or
    // -1: the item named so, most likely.
    long candidate(std::uint32_t h) const
    {
        if (slots_.empty())
            return -1;
        for (std::size_t s = h & mask_; slots_[s] != 0; s = (s + 1) & mask_)
            if ((slots_[s] >> 32) == h)
                return static_cast<long>(static_cast<std::uint32_t>(slots_[s]) - 1);
        return -1;
    }
    // The index of the item named so, or -1.
    long find(const FlatScene &scene, std::string_view name, std::uint32_t h) const
    {
        if (slots_.empty())
            return -1;
        for (std::size_t s = h & mask_; slots_[s] != 0; s = (s + 1) & mask_)
            if (matches(scene, slots_[s], h, name))
                return static_cast<long>(static_cast<std::uint32_t>(slots_[s]) - 1);
        return -1;
    }

private:
    static constexpr std::size_t kBatch = 32;
    PageWarmer *warmer_ = nullptr;
    struct Pending {
        std::uint32_t hash;
        std::size_t index;
    };

    bool insert(const FlatScene &scene, std::size_t index, std::uint32_t h, std::size_t &other)
    {
        std::string_view name = scene.name(index);
        std::size_t s = h & mask_;
        for (; slots_[s] != 0; s = (s + 1) & mask_)
            if (matches(scene, slots_[s], h, name)) {
                other = static_cast<std::uint32_t>(slots_[s]) - 1;
                return false;
            }
        slots_[s] = (static_cast<std::uint64_t>(h) << 32) | (index + 1);
        ++count_;
        return true;
    }
    static bool matches(const FlatScene &scene, std::uint64_t slot, std::uint32_t h, std::string_view name)
    {
        return (slot >> 32) == h && same(scene.name(static_cast<std::uint32_t>(slot) - 1), name);
    }
    void grow(std::size_t need)
    {
        std::size_t size = slots_.empty() ? 64 : slots_.size();
        while (2 * need > size)
            size *= 2;
        ZeroedWords old = std::move(slots_);
        slots_ = ZeroedWords(size);
        if (warmer_)  // every page of it is written, at random
            warmer_->warm(slots_.begin(), size * sizeof(std::uint64_t));
        mask_ = size - 1;
        for (std::uint64_t slot : old)
            if (slot != 0) {
                std::size_t s = (slot >> 32) & mask_;
                while (slots_[s] != 0)
                    s = (s + 1) & mask_;
                slots_[s] = slot;
            }
    }

    ZeroedWords slots_;  // the name's hash above, index + 1 below; 0 is empty
    std::size_t mask_ = 0, count_ = 0;
    Pending batch_[kBatch];
    std::size_t batched_ = 0;
};

// Bytes that stand for themselves inside a JSON string: 1 for ASCII, 2 for
// the bytes of longer UTF-8 characters.
constexpr std::array<unsigned char, 256> kPlainBytes = [] {
    std::array<unsigned char, 256> plain{};
    for (int c = 0x20; c < 0x100; ++c)
        plain[static_cast<std::size_t>(c)] = c >= 0x80 ? 2 : c != '"' && c != '\\' ? 1 : 0;
    return plain;
}();

constexpr std::array<bool, 256> kBlank = [] {
    std::array<bool, 256> blank{};
    blank[' '] = blank['\n'] = blank['\r'] = blank['\t'] = true;
    return blank;
}();

// Runs of blanks and of plain string bytes are skipped 16 bytes at a time
// where 16 are at hand: a scene file is mostly short names and the
// indentation between them. With SSE2 (every x86-64); a byte at a time
// elsewhere. These took the load of 1,000,000 ordered items from 243 to
// 222 ms (median of 5).
#ifdef __SSE2__
using Bytes16 = __m128i;
// The bytes that are blanks, as a bit each.
inline unsigned blankIn(Bytes16 x)
{
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t'))));
    return static_cast<unsigned>(_mm_movemask_epi8(any));
}
// The bytes that are plain in a string: no quote, no backslash, no control
// character and no byte of a longer UTF-8 character (signed, those are
// below 0x20 as the control characters).
inline unsigned stopIn(Bytes16 x)
{
    const __m128i stop =
        _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
    return 0xFFFFu & ~static_cast<unsigned>(_mm_movemask_epi8(stop));
}
// Past the bytes from `p` that `kind` marks, 16 at a time while 16 are at
// hand; the last few are left to the caller.
template <class Kind>
[[gnu::always_inline]] inline const char *skipRun(const char *p, const char *end, Kind kind)
{
    while (end - p >= 16) {
        const unsigned marked = kind(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        if (marked != 0xFFFFu)
            return p + __builtin_ctz(~marked);
        p += 16;
    }
    return p;
}
#else
template <class Kind>
const char *skipRun(const char *p, const char *, Kind)
{
    return p;
}
#endif

// RapidJSON's input: the scene text, asking it for more at its end (a pipe
// is read as the parser goes). Offsets count from the start of the text.
class TextStream {
public:
    using Ch = char;
    TextStream(SceneText &text, std::size_t start)
        : text_(text), at_(text.data() + start), end_(text.data() + text.size())
    {}

    // Inlined into the parser: as calls they were a tenth of a load.
    [[gnu::always_inline]] Ch Peek() { return __builtin_expect(at_ != end_, 1) || more() ? *at_ : '\0'; }
    [[gnu::always_inline]] Ch Take() { return __builtin_expect(at_ != end_, 1) || more() ? *at_++ : '\0'; }
    std::size_t Tell() const { return static_cast<std::size_t>(at_ - text_.data()); }
    // The bytes read but not yet taken, for the parser's quick paths.
    const char *at() const { return at_; }
    const char *end() const { return end_; }
    void skip(std::size_t n) { at_ += n; }
    [[gnu::always_inline]] void skipWhitespace()
    {
        for (;;) {
            const char *p = at_, *end = end_;
            if (p != end && !kBlank[static_cast<unsigned char>(*p)])
                return;  // most tokens follow the last without a blank
            p = skipRun(p, end, [](auto bytes) { return blankIn(bytes); });
            while (p != end && kBlank[static_cast<unsigned char>(*p)])
                ++p;
            at_ = p;
            if (p != end || !more())
                return;
        }
    }

    // The bytes from here on that stand for themselves in a string (no
    // quote, backslash or control character), taken.
    // UTF-8 is checked here, where each byte is looked at anyway: the first
    // byte that is no UTF-8 stops the run and is noted.
    std::string_view takePlain()
    {
        const char *start = at_, *p = at_, *end = end_;
        for (;;) {
            p = skipRun(p, end, [](auto bytes) { return stopIn(bytes); });
            while (p != end && kPlainBytes[static_cast<unsigned char>(*p)] == 1)
                ++p;
            if (p == end || kPlainBytes[static_cast<unsigned char>(*p)] != 2)
                break;
            rapidjson::MemoryStream in(p, static_cast<std::size_t>(end - p));
            NoOutput none;
            if (!rapidjson::UTF8<char>::Validate(in, none)) {
                if (!badUtf8_)
                    badUtf8_ = Tell() + static_cast<std::size_t>(p - at_) + 1;
                break;
            }
            p += in.Tell();
        }
        at_ = p;
        return std::string_view(start, static_cast<std::size_t>(p - start));
    }
    // Where the first byte that is no UTF-8 was met, plus one; 0 for none.
    std::size_t badUtf8() const { return badUtf8_; }

    Ch *PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch *) { return 0; }

private:
    [[gnu::noinline]] bool more()
    {
        std::size_t offset = Tell();
        bool got = text_.more();
        at_ = text_.data() + offset;
        end_ = text_.data() + text_.size();
        return got;
    }
    struct NoOutput {
        void Put(char) {}
    };
    SceneText &text_;
    const char *at_, *end_;
    std::size_t badUtf8_ = 0;
};

// RapidJSON's parser finds this by the stream's type, in place of its own
// loop of Peek and Take.
inline void SkipWhitespace(TextStream &stream) { stream.skipWhitespace(); }

// UTF-8 as RapidJSON writes the strings it decodes, noting a lone low
// surrogate ("\uDC00"): RapidJSON passes one on as the three bytes ED B0 80,
// which are no UTF-8, where the bytes of the text itself are checked.
struct SceneUtf8 : rapidjson::UTF8<char> {
    static thread_local bool loneSurrogate;
    template <class OutputStream>
    static void Encode(OutputStream &os, unsigned codepoint)
    {
        loneSurrogate = loneSurrogate || (codepoint >= 0xDC00 && codepoint <= 0xDFFF);
        rapidjson::UTF8<char>::Encode(os, codepoint);
    }
};
thread_local bool SceneUtf8::loneSurrogate = false;

}  // namespace
}  // namespace sim

// The text's own bytes are checked as they are copied, as for one encoding.
template <>
struct rapidjson::Transcoder<rapidjson::UTF8<char>, sim::SceneUtf8> {
    template <class InputStream, class OutputStream>
    static bool Validate(InputStream &is, OutputStream &os)
    {
        return rapidjson::UTF8<char>::Validate(is, os);
    }
    template <class InputStream, class OutputStream>
    static bool Transcode(InputStream &is, OutputStream &os)
    {
        os.Put(is.Take());
        return true;
    }
};

// RapidJSON copies a string to its stack a byte at a time, with a call for
// each, unless its reader has a bulk copy for the stream (as it has for its
// own): here is ours. Strings were two fifths of a load's instructions.
template <>
template <>
inline void
rapidjson::GenericReader<rapidjson::UTF8<char>, sim::SceneUtf8, rapidjson::CrtAllocator>::ScanCopyUnescapedString<
    sim::TextStream,
    rapidjson::GenericReader<rapidjson::UTF8<char>, sim::SceneUtf8, rapidjson::CrtAllocator>::StackStream<char>>(
    sim::TextStream &is, StackStream<char> &os)
{
    std::string_view run = is.takePlain();
    if (run.empty())
        return;
    auto *to = static_cast<char *>(os.Push(static_cast<rapidjson::SizeType>(run.size())));
    if (run.size() > 16)
        std::memcpy(to, run.data(), run.size());
    else
        for (char c : run)  // names and keys are short: no call for them
            *to++ = c;
}

namespace sim {
namespace {

// What a value of the text is, as far as the schema asks.
struct Value {
    enum Type { Null, Bool, Signed, Unsigned, Double, String, Object, Array } type;
    Value(Type t, std::size_t e) : type(t), end(e) {}
    std::size_t end = 0;  // just after it (objects and lists: after the bracket that opens them)
    bool flag = false;
    long long signedValue = 0;
    unsigned long long unsignedValue = 0;
    double doubleValue = 0;
    std::string_view text;  // a string's, decoded; it lasts for the call only

    bool container() const { return type == Object || type == Array; }
};

// The scene file's schema as SAX events: RapidJSON calls these as it parses.
class SceneHandler {
public:
    SceneHandler(SceneText &text, const std::string &fileName, FlatSceneFile &out)
        : text_(text), file_(fileName), out_(out), scene_(out.scene)
    {}
    void attach(TextStream &stream) { stream_ = &stream; }
    void warmWith(PageWarmer &warmer)
    {
        warmer_ = &warmer;
        names_.warmWith(warmer);
    }

    // ---- the events -------------------------------------------------------
    bool Null() { return value({Value::Null, here()}); }
    bool Bool(bool b)
    {
        Value v{Value::Bool, here()};
        v.flag = b;
        return value(v);
    }
    bool Int(int i) { return Int64(i); }
    bool Uint(unsigned u) { return Uint64(u); }
    bool Int64(std::int64_t i)
    {
        Value v{Value::Signed, here()};
        v.signedValue = i;
        return value(v);
    }
    bool Uint64(std::uint64_t u)
    {
        Value v{Value::Unsigned, here()};
        v.unsignedValue = u;
        return value(v);
    }
    bool Double(double d)
    {
        Value v{Value::Double, here()};
        v.doubleValue = d;
        return value(v);
    }
    // Numbers come as their text and are read here: RapidJSON 1.1.0's own
    // reading of large exponents is undefined behaviour in places ("0E40" came
    // out as a number that is not 0). A whole number in range is an integer,
    // as before; anything else a double, out of range as a fault of the JSON.
    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        const std::string_view number(text, length);
        const char *first = number.data(), *last = first + number.size();
        if (number.find_first_of(".eE") == std::string_view::npos) {
            if (number.front() == '-') {
                std::int64_t i = 0;
                if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last)
                    return Int64(i);
            } else {
                std::uint64_t u = 0;
                if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last)
                    return Uint64(u);
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Too small to tell from 0 is 0; too large is refused.
            const std::size_t e = number.find_first_of("eE");
            const std::size_t digits = number.substr(0, std::min(e, number.find('.'))).size();
            const bool zero = number.substr(0, e).find_first_of("123456789") == std::string_view::npos;
            const bool tiny = zero || (e != std::string_view::npos ? number[e + 1] == '-' : digits < 300);
            if (!tiny)
                return failJson(here() - number.size(),
                                "the number " + shortened(number, kQuoteMax) + " is out of range");
            d = number.front() == '-' ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || r.ptr != last) {
            return failJson(here() - number.size(), "the number " + shortened(number, kQuoteMax) + " is not read");
        }
        return Double(d);
    }
    bool String(const char *s, rapidjson::SizeType length, bool)
    {
        Value v{Value::String, here()};
        v.text = std::string_view(s, length);
        return checkText(v.end) && value(v);
    }
    bool StartObject() { return open(Value::Object); }
    bool StartArray() { return open(Value::Array); }
    bool Key(const char *s, rapidjson::SizeType length, bool)
    {
        keyEnd_ = here();
        std::string_view key(s, length);
        if (!checkText(keyEnd_))
            return false;
        return capturing() ? captureKey(key) : skipping() ? true : member(key);
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    // ---- after the parse --------------------------------------------------
    // The text parsed as JSON: the checks that wait for the end.
    void finish()
    {
        if (!faulted())
            resolvePending();
    }
    bool faulted() const { return !jsonError_.empty() || fault_.set; }
    // The one line of the first fault. A fault of the JSON itself comes
    // from the parser (`code`, `offset`) unless the handler met it first.
    std::string error(rapidjson::ParseErrorCode code, std::size_t offset) const;
    bool stoppedByHandler() const { return !jsonError_.empty(); }

private:
    enum class In : unsigned char { Top, Scene, Host, Withheld, Items, Item, Locks, Controllers, Selection, Skip };

    struct Fault {
        bool set = false;
        std::size_t at = 0;
        std::string where, what;
    };

    // ---- positions ----------------------------------------------------------
    std::size_t here() const { return stream_->Tell(); }
    const char *bytes() const { return text_.data(); }

    // Where the string that ends just before `end` opens: the nearest quote
    // before its closing one that no backslash escapes.
    std::size_t stringStart(std::size_t end) const
    {
        std::size_t q = end - 1;  // the closing quote
        for (;;) {
            --q;
            while (bytes()[q] != '"')
                --q;
            std::size_t slashes = 0;
            while (q > slashes && bytes()[q - 1 - slashes] == '\\')
                ++slashes;
            if (slashes % 2 == 0)
                return q;
        }
    }
    // Where a value that ends at v.end starts.
    std::size_t startOf(const Value &v) const
    {
        switch (v.type) {
        case Value::Null: return v.end - 4;
        case Value::Bool: return v.end - (v.flag ? 4 : 5);
        case Value::String: return stringStart(v.end);
        case Value::Object:
        case Value::Array: return v.end - 1;
        default: break;
        }
        std::size_t at = v.end;
        while (at > 0 && std::strchr("0123456789+-.eE", bytes()[at - 1]) && bytes()[at - 1] != '\0')
            --at;
        return at;
    }
    std::size_t keyStart() const { return stringStart(keyEnd_); }

    // ---- faults -------------------------------------------------------------
    bool fail(std::size_t at, std::string where, std::string what)
    {
        if (!fault_.set)
            fault_ = {true, at, std::move(where), std::move(what)};
        return true;  // the rest is parsed for faults of the JSON itself
    }
    // A fault of the JSON itself, met by the handler: the parse stops.
    bool failJson(std::size_t at, std::string what)
    {
        jsonAt_ = at;
        jsonError_ = std::move(what);
        return false;
    }
    // A string as decoded is UTF-8: its bytes are the text's where it has no
    // escape (the stream checks them), and an escape gives UTF-8 but for a
    // lone low surrogate.
    bool checkText(std::size_t end)
    {
        if (stream_->badUtf8())
            return failJson(stream_->badUtf8() - 1,
                            "syntax error while parsing value - invalid string: ill-formed UTF-8 byte");
        if (!SceneUtf8::loneSurrogate)
            return true;
        SceneUtf8::loneSurrogate = false;
        return failJson(
            stringStart(end),
            "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
    }

    // "must be ..., not VALUE" into `into` unless it holds a fault already:
    // the value as JSON, cut at 40 bytes. A list or an object is skipped,
    // and the fault completed once enough of it has come.
    bool wrongType(const Value &v, Fault &into, std::size_t at, std::string where, std::string what)
    {
        if (into.set)
            return enter(v, In::Skip);
        if (!v.container()) {
            into = {true, at, std::move(where), what + shown(v)};
            return true;
        }
        into = {true, at, std::move(where), std::move(what)};
        captured_.Clear();
        capture_.Reset(captured_);
        captureStack_.clear();
        captureInto_ = &into;
        return captureValue(v);
    }
    bool wrongType(const Value &v, std::size_t at, std::string where, std::string what)
    {
        return wrongType(v, fault_, at, std::move(where), std::move(what));
    }
    std::string shown(const Value &v) const
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        scalar(writer, v);
        return cut(std::string_view(buffer.GetString(), buffer.GetSize()));
    }
    static std::string cut(std::string_view text)
    {
        if (text.size() <= 40)
            return std::string(text);
        std::string head = shortened(text, 37 + 3);  // at a character boundary, "\u2026" taking 3
        return head.substr(0, head.size() - 3) + "...";
    }
    template <class Writer>
    void scalar(Writer &writer, const Value &v) const
    {
        switch (v.type) {
        case Value::Null: writer.Null(); break;
        case Value::Bool: writer.Bool(v.flag); break;
        case Value::String: writer.String(v.text.data(), static_cast<rapidjson::SizeType>(v.text.size())); break;
        default: {
            // Numbers as the file writes them.
            std::size_t start = startOf(v);
            writer.RawValue(bytes() + start, v.end - start, rapidjson::kNumberType);
            break;
        }
        }
    }

    // ---- the list or object a fault names, written out as it comes -----------
    bool capturing() const { return captureInto_ != nullptr; }
    bool captureValue(const Value &v)
    {
        if (v.container()) {
            if (!enter(v, In::Skip))
                return false;
            captureStack_.push_back(v.type == Value::Object);
            if (v.type == Value::Object)
                capture_.StartObject();
            else
                capture_.StartArray();
        } else {
            scalar(capture_, v);
        }
        return captured();
    }
    bool captureKey(std::string_view key)
    {
        capture_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        return captured();
    }
    bool captureClose()
    {
        bool object = captureStack_.back();
        captureStack_.pop_back();
        if (object)
            capture_.EndObject();
        else
            capture_.EndArray();
        return captured();
    }
    // Ends the capture once the value is whole or longer than can be shown.
    bool captured()
    {
        if (captured_.GetSize() <= 40 && !captureStack_.empty())
            return true;
        captureInto_->what += cut(std::string_view(captured_.GetString(), captured_.GetSize()));
        captureInto_ = nullptr;
        return true;
    }

    // ---- nesting ---------------------------------------------------------------
    bool skipping() const { return fault_.set || (depth_ > 0 && stack_[depth_ - 1] == In::Skip); }
    bool enter(const Value &v, In what)
    {
        if (!v.container())
            return true;
        if (depth_ >= kMaxDepth)
            return failJson(v.end - 1,
                            "nested more than " + std::to_string(kMaxDepth) + " levels deep (a scene file needs 4)");
        seen_[depth_] = 0;
        stack_[depth_++] = what;
        return true;
    }
    bool open(Value::Type type) { return value({type, here()}); }
    bool close()
    {
        In was = stack_[--depth_];
        if (capturing())
            return captureClose();
        if (fault_.set)
            return true;
        switch (was) {
        case In::Items:
            itemsRead_ = true;
            flushNames();
            return true;
        case In::Item: return itemEnd();
        case In::Selection: return flushSelection();
        default: return true;
        }
    }

    // ---- the values, by where they stand -------------------------------------
    bool value(const Value &v)
    {
        if (capturing())
            return captureValue(v);
        if (skipping())
            return enter(v, In::Skip);
        switch (depth_ == 0 ? In::Top : stack_[depth_ - 1]) {
        case In::Top:
            if (v.type != Value::Object) {
                fail(startOf(v), "the scene", "must be a JSON object ({ ... })");
                return enter(v, In::Skip);
            }
            return enter(v, In::Scene);
        case In::Scene: return sceneValue(v);
        case In::Host: return hostValue(v);
        case In::Withheld: return withheldValue(v);
        case In::Items: return itemsValue(v);
        case In::Item: return itemValue(v);
        case In::Locks: return lockValue(v);
        case In::Controllers: return controllerValue(v);
        case In::Selection: return selectionValue(v);
        case In::Skip: break;
        }
        return enter(v, In::Skip);
    }

    // A member's key in the object open now. Unknown keys and keys given
    // twice are faults; the value that follows goes to `field_`.
    bool member(std::string_view key)
    {
        In in = stack_[depth_ - 1];
        unsigned &seen = seen_[depth_ - 1];
        int f = -1;
        switch (in) {
        case In::Scene: f = nameOf<kSceneFields>(key); break;
        case In::Host: f = nameOf<kHostFields>(key); break;
        case In::Item: f = nameOf<kItemFields>(key); break;
        case In::Locks: f = nameOf<kGroupNames>(key); break;
        case In::Controllers: f = nameOf<kChannelNames>(key); break;
        default: break;
        }
        field_ = f;
        if (f < 0) {
            std::size_t at = keyStart();
            switch (in) {
            case In::Scene:
                return fail(at, "the scene", "unknown field " + quote(key) + " (fields: " + listOf(kSceneFields) + ")");
            case In::Host:
                return fail(at, "\"host\"", "unknown field " + quote(key) + " (fields: " + listOf(kHostFields) + ")");
            case In::Item:
                return itemFail(at, "", "unknown field " + quote(key) + " (fields: " + listOf(kItemFields) + ")");
            case In::Locks:
                return itemFail(at, ", \"axisLocks\"",
                                "unknown group " + quote(key) + " (groups: position, rotation, scale)");
            case In::Controllers:
                return itemFail(at, ", \"controllers\"",
                                "unknown channel " + quote(key) + " (channels: X, Y, Z, H, P, B, SX, SY, SZ)");
            default: return true;
            }
        }
        if (seen & (1u << f)) {
            std::string where = "\"" + std::string(key) + "\"";
            return in == In::Item || in == In::Locks || in == In::Controllers
                       ? itemFail(keyStart(), where, "given twice", false)
                       : fail(keyStart(), where, "given twice");
        }
        seen |= 1u << f;
        if (in == In::Item) {
            if (f == kName)
                item_.nameKeyEnd = keyEnd_;
            else if (f == kId)
                item_.idKeyEnd = keyEnd_;
            else if (f == kActive)
                item_.activeKeyEnd = keyEnd_;
            else if (f == kLocked)
                item_.lockedKeyEnd = keyEnd_;
        }
        return true;
    }

    // A whole number in [lo, hi]; integral values written with a fraction
    // or an exponent (1600.0, 1e3) count as whole.
    static bool whole(const Value &v, long long lo, long long hi, long long &out)
    {
        switch (v.type) {
        case Value::Signed: out = v.signedValue; break;
        case Value::Unsigned:
            if (v.unsignedValue > static_cast<unsigned long long>(hi))
                return false;
            out = static_cast<long long>(v.unsignedValue);
            break;
        case Value::Double:
            if (!(v.doubleValue >= static_cast<double>(lo) && v.doubleValue <= static_cast<double>(hi)) ||
                std::floor(v.doubleValue) != v.doubleValue)
                return false;
            out = static_cast<long long>(v.doubleValue);
            break;
        default: return false;
        }
        return out >= lo && out <= hi;
    }
    static std::string range(long long lo, long long hi)
    {
        return "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not ";
    }
    // The member's value as a whole number, or a fault at its key.
    bool number(const Value &v, std::string where, long long lo, long long hi, long long &out)
    {
        if (whole(v, lo, hi, out))
            return true;
        return wrongType(v, keyStart(), std::move(where), range(lo, hi));
    }
    bool boolean(const Value &v, std::string where, bool &out)
    {
        if (v.type == Value::Bool) {
            out = v.flag;
            return true;
        }
        return wrongType(v, keyStart(), std::move(where), "must be true or false, not ");
    }
    template <const auto &Names>
    bool oneOf(const Value &v, std::string where, int &out)
    {
        out = v.type == Value::String ? nameOf<Names>(v.text) : -1;
        if (out >= 0)
            return true;
        return wrongType(v, keyStart(), std::move(where), "must be " + quotedList(Names) + ", not ");
    }

    // ---- the scene ---------------------------------------------------------------
    bool sceneValue(const Value &v)
    {
        long long n = 0;
        int choice = 0;
        switch (field_) {
        case kDescription:
            if (v.type != Value::String)
                return wrongType(v, keyStart(), "\"description\"", "must be a string, not ");
            out_.description.assign(v.text);
            return true;
        case kHost:
            if (v.type != Value::Object)
                return wrongType(v, keyStart(), "\"host\"", "must be an object, not ");
            return enter(v, In::Host);
        case kItems:
            if (v.type != Value::Array)
                return wrongType(v, keyStart(), "\"items\"", "must be a list of items, not ");
            itemsStart_ = v.end;
            return enter(v, In::Items);
        case kSelection:
            if (v.type != Value::Array)
                return wrongType(v, keyStart(), "\"selection\"",
                                 "must be a list of item names, most recently selected first, not ");
            if (itemsRead_)
                scene_.state.selection.reserve(scene_.size());  // the most it can hold
            return enter(v, In::Selection);
        case kEditMode:
            if (!oneOf<kEditModes>(v, "\"editMode\"", choice))
                return true;
            if (!fault_.set)
                scene_.state.editMode = kEditModes[static_cast<std::size_t>(choice)];
            return true;
        case kActiveTool:
            if (oneOf<kToolNames>(v, "\"activeTool\"", choice) && !fault_.set && choice >= 0)
                scene_.state.activeTool = choice;
            return true;
        case kViewportLevel:
            if (number(v, "\"viewportLevel\"", kIntMin, kIntMax, n))
                scene_.state.viewportLevel = static_cast<int>(n);
            return true;
        }
        return enter(v, In::Skip);
    }

    // ---- the host ------------------------------------------------------------------
    bool hostValue(const Value &v)
    {
        HostProfile &profile = out_.profile;
        long long n = 0;
        switch (field_) {
        case kMajor:
            if (number(v, "host.major", 0, 15, n))
                profile.major = static_cast<unsigned>(n);
            return true;
        case kBuild:
            if (number(v, "host.build", 0, 4095, n))
                profile.build = static_cast<unsigned>(n);
            return true;
        case kLiveSelection: return boolean(v, "host.liveSelection", profile.liveSelection);
        case kPanelCreateFails: return boolean(v, "host.panelCreateFails", profile.panelCreateFails);
        case kFailAddControlAt:
            if (number(v, "host.failAddControlAt", -1, kIntMax, n))
                profile.failAddControlAt = static_cast<int>(n);
            return true;
        case kWithheld:
            if (v.type != Value::Array)
                return wrongType(v, keyStart(), "host.withheld", "must be a list of service names, not ");
            withheldIndex_ = 0;
            return enter(v, In::Withheld);
        }
        return enter(v, In::Skip);
    }
    bool withheldValue(const Value &v)
    {
        std::string where = "host.withheld[" + std::to_string(withheldIndex_++) + "]";  // a short list
        if (v.type != Value::String)
            return wrongType(v, startOf(v), where, "must be a string, not ");
        if (!isServiceName(v.text))
            return fail(startOf(v), where,
                        "no service named " + quote(v.text) + " (services: " + quotedList(kServiceNames) + ")");
        if (!out_.profile.withheld.emplace(v.text).second)
            return fail(startOf(v), where, quote(v.text) + " is withheld twice");
        return true;
    }

    // ---- the items ---------------------------------------------------------------
    struct ItemRead {
        std::size_t start = 0;  // where its '{' is
        std::size_t nameKeyEnd = 0, idKeyEnd = 0, activeKeyEnd = 0, lockedKeyEnd = 0;
        bool named = false;  // a name that is a string
        int kind = -1;
        std::uint64_t id = 0;
        bool idValid = false;
        bool active = false, locked = false, fileNull = false;
        int lightType = 0, points = 0;
        ItemState state;
        ItemChannels channels;
        // The first fault of the item, and the one of its name, which comes first.
        Fault fault, nameFault;
        std::string faultSuffix;  // after "items[N] NAME"; the where of "given twice" is whole
        bool faultNamed = true;
    };

    bool itemsValue(const Value &v)
    {
        std::size_t index = scene_.size();
        if (v.type != Value::Object)
            return wrongType(v, startOf(v), "items[" + std::to_string(index) + "]",
                             "must be an object with a name and a kind, not ");
        ItemRead &item = item_;
        item.start = v.end - 1;
        item.named = false;
        item.kind = -1;
        item.idValid = false;
        item.active = item.locked = item.fileNull = false;
        item.lightType = item.points = 0;
        item.state = {};
        item.channels = {};
        item.fault.set = item.nameFault.set = false;
        itemName_.clear();
        itemFile_.clear();
        return enter(v, In::Item);
    }

    // Faults inside an item wait for its end, where its name is known.
    bool itemFail(std::size_t at, std::string suffix, std::string what, bool named = true)
    {
        Fault &f = item_.fault;
        if (!f.set) {
            f = {true, at, "", std::move(what)};
            item_.faultSuffix = std::move(suffix);
            item_.faultNamed = named;
        }
        return true;
    }
    bool itemWrongType(const Value &v, std::size_t at, std::string suffix, std::string what)
    {
        if (!item_.fault.set) {
            item_.faultSuffix = std::move(suffix);
            item_.faultNamed = true;
        }
        return wrongType(v, item_.fault, at, "", std::move(what));
    }
    std::string itemWhere() const
    {
        std::string where = "items[" + std::to_string(scene_.size()) + "]";
        return item_.named ? where + " " + quote(itemName_) : where;
    }
    static std::string fieldSuffix(ItemField f) { return ", \"" + std::string(kItemFields[f]) + "\""; }

    bool itemValue(const Value &v)
    {
        ItemRead &item = item_;
        auto int32 = [&](ItemField f, int &into, long long lo) {
            long long n = 0;
            if (whole(v, lo, kIntMax, n)) {
                into = static_cast<int>(n);
                return true;
            }
            return itemWrongType(v, keyStart(), fieldSuffix(f), range(lo, kIntMax));
        };
        auto word = [&](ItemField f, std::uint32_t &into) {
            long long n = 0;
            if (whole(v, 0, kWordMax, n)) {
                into = static_cast<std::uint32_t>(n);
                return true;
            }
            return itemWrongType(v, keyStart(), fieldSuffix(f), range(0, kWordMax));
        };
        auto flag = [&](ItemField f, bool &into) {
            if (v.type == Value::Bool) {
                into = v.flag;
                return true;
            }
            return itemWrongType(v, keyStart(), fieldSuffix(f), "must be true or false, not ");
        };
        switch (field_) {
        case kName:
            if (v.type != Value::String)
                return wrongType(v, item.nameFault, keyStart(), itemWhere() + ", \"name\"", "must be a string, not ");
            if (v.text.empty()) {
                item.nameFault = {true, keyStart(), itemWhere() + ", \"name\"", "must not be empty"};
                return true;
            }
            itemName_.assign(v.text);
            item.named = true;
            return true;
        case kKind: {
            int kind = v.type == Value::String ? nameOf<kKindNames>(v.text) : -1;
            if (kind < 0)
                return itemWrongType(v, keyStart(), ", \"kind\"", "must be " + quotedList(kKindNames) + ", not ");
            item.kind = kind + 1;
            return true;
        }
        case kId: return itemId(v);
        case kActive: return flag(kActive, item.active);
        case kLocked: return flag(kLocked, item.locked);
        case kInfoFlags: return word(kInfoFlags, item.state.infoFlags);
        case kItemFlags: return word(kItemFlags, item.state.itemFlags);
        case kVisibility: return int32(kVisibility, item.state.visibility, kIntMin);
        case kLightType: return int32(kLightType, item.lightType, kIntMin);
        case kPoints: return int32(kPoints, item.points, 0);
        case kDisplayLevel: return int32(kDisplayLevel, item.state.displayLevel, kIntMin);
        case kRenderLevel: return int32(kRenderLevel, item.state.renderLevel, kIntMin);
        case kAxisLocks:
            if (v.type != Value::Object)
                return itemWrongType(v, keyStart(), ", \"axisLocks\"",
                                     "must be an object of lock words, e.g. {\"position\": 5}, not ");
            return enter(v, In::Locks);
        case kControllers:
            if (v.type != Value::Object)
                return itemWrongType(v, keyStart(), ", \"controllers\"",
                                     "must be an object of controller numbers by channel, e.g. {\"H\": 3}, not ");
            return enter(v, In::Controllers);
        case kFileName:
            if (v.type == Value::Null) {
                item.fileNull = true;
                return true;
            }
            if (v.type != Value::String)
                return itemWrongType(v, keyStart(), ", \"fileName\"", "must be a string or null, not ");
            itemFile_.assign(v.text);
            return true;
        }
        return enter(v, In::Skip);
    }
    bool itemId(const Value &v)
    {
        std::string_view s = v.type == Value::String ? v.text : std::string_view();
        std::string_view digits = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? s.substr(2) : s;
        bool ok = !digits.empty() && digits.size() <= 16;
        std::uint64_t id = 0;
        for (char c : digits) {
            int d = hexDigit(c);
            ok = ok && d >= 0;
            id = (id << 4) | static_cast<std::uint64_t>(d < 0 ? 0 : d);
        }
        if (!ok)
            return itemWrongType(v, keyStart(), ", \"id\"",
                                 "must be a string of 1 to 16 hexadecimal digits such as \"0x10000001\", not ");
        item_.id = id;
        item_.idValid = true;
        return true;
    }
    bool lockValue(const Value &v)
    {
        if (field_ < 0)
            return enter(v, In::Skip);
        long long n = 0;
        if (whole(v, 0, kWordMax, n)) {
            item_.channels.axisLocks[static_cast<std::size_t>(field_)] = static_cast<std::uint32_t>(n);
            return true;
        }
        return itemWrongType(v, keyStart(),
                             std::string(", \"axisLocks\".") + kGroupNames[static_cast<std::size_t>(field_)],
                             range(0, kWordMax));
    }
    bool controllerValue(const Value &v)
    {
        if (field_ < 0)
            return enter(v, In::Skip);
        long long n = 0;
        if (whole(v, 0, 6, n)) {
            item_.channels.controllers[static_cast<std::size_t>(field_)] = static_cast<int>(n);
            return true;
        }
        return itemWrongType(v, keyStart(),
                             std::string(", \"controllers\".") + kChannelNames[static_cast<std::size_t>(field_)],
                             range(0, 6));
    }

    // The item ends: the checks that need all of it, then into the scene.
    // Messages are made only for a fault: most items have none.
    bool itemEnd()
    {
        ItemRead &item = item_;
        const std::size_t index = scene_.size();
        auto has = [&](ItemField f) { return (seen_[depth_] & (1u << f)) != 0; };
        auto where = [&] { return "items[" + std::to_string(index) + "] " + quote(itemName_); };
        bool faultless =
            !item.nameFault.set && has(kName) && !item.fault.set && item.kind >= 0 &&
            (!item.idValid || (static_cast<std::uint32_t>(item.id) >> 28) == static_cast<std::uint32_t>(item.kind)) &&
            !(has(kActive) && has(kInfoFlags) && item.active != item.state.active()) &&
            !(has(kLocked) && has(kItemFlags) && item.locked != item.state.locked());
        // A name taken by an earlier item is its fault, and comes first.
        if (!faultless && !flushNames())
            return true;
        if (item.nameFault.set)
            return failItem(item.nameFault);
        if (!has(kName))
            return fail(item.start, "items[" + std::to_string(index) + "]", "\"name\" is required");
        if (item.fault.set) {
            Fault f = item.fault;
            f.where = item.faultNamed ? where() + item.faultSuffix : item.faultSuffix;
            return failItem(f);
        }
        if (item.kind < 0)
            return fail(item.start, where(), "\"kind\" is required (" + quotedList(kKindNames) + ")");
        const auto kind = static_cast<std::uint32_t>(item.kind);
        std::uint64_t id = defaultItemId(kind, index);
        if (item.idValid) {
            auto low = static_cast<std::uint32_t>(item.id);
            if ((low >> 28) != kind)
                return fail(stringStart(item.idKeyEnd), where() + ", \"id\"",
                            "bits 28-31 give the kind and must be " + std::to_string(kind) + " for " +
                                kKindNames[kind - 1] + " (e.g. 0x" + std::to_string(kind) + "0000001), not " +
                                std::to_string(low >> 28));
            id = item.id;
        }
        ItemState &state = item.state;
        if (has(kActive)) {
            if (has(kInfoFlags) && item.active != state.active())
                return fail(stringStart(item.activeKeyEnd), where() + ", \"active\"",
                            "disagrees with bit value 1 of \"infoFlags\"");
            state.infoFlags = item.active ? state.infoFlags | 1u : state.infoFlags & ~1u;
        }
        if (has(kLocked)) {
            if (has(kItemFlags) && item.locked != state.locked())
                return fail(stringStart(item.lockedKeyEnd), where() + ", \"locked\"",
                            "disagrees with bit value 8 of \"itemFlags\"");
            state.itemFlags = item.locked ? state.itemFlags | 8u : state.itemFlags & ~8u;
        }
        auto fileKind = kind == kKindObject ? FlatScene::FileName::Default : FlatScene::FileName::None;
        if (has(kFileName))
            fileKind = item.fileNull ? FlatScene::FileName::None : FlatScene::FileName::Text;
        // What is added stays in a scene that a fault throws away whole.
        scene_.add(id, itemName_, item.lightType, item.points, fileKind, itemFile_, state, item.channels);
        nameKeyEnds_[index % kNameBatch] = item.nameKeyEnd;
        names_.add(scene_, index, NameTable::hashOf(itemName_), taken_);
        if (taken_.set)
            return nameTaken();
        long clash = sameIdAs(index, item.idValid);
        if (clash >= 0) {
            if (flushNames())  // a name taken before this item comes first
                fail(item.idValid ? stringStart(item.idKeyEnd) : item.start, where(),
                     "its ID's low 32 bits " + idText(scene_.low32(index)) + " are those of " +
                         quote(scene_.name(static_cast<std::size_t>(clash))) + " (the host tells items apart by them)");
            return true;
        }
        if (index + 1 == kSample) {
            // The items so far tell how many the rest of the text holds, at most.
            std::size_t sampled = here() - itemsStart_, rest = text_.size() - itemsStart_;
            names_.expect(rest / sampled * kSample);
        }
        if ((index & 0xFFF) == 0) {
            text_.passed(item.start);
            if (warmer_) {
                scene_.warmRoom(*warmer_, kWarmAhead, warmed_);
                text_.warmAhead(*warmer_, item.start);
            }
        }
        return true;
    }
    // The names that wait go into the table: false when one was taken.
    bool flushNames()
    {
        names_.flush(scene_, taken_);
        return !taken_.set || nameTaken();
    }
    bool nameTaken()
    {
        std::size_t index = taken_.index;
        fail(stringStart(nameKeyEnds_[index % kNameBatch]),
             "items[" + std::to_string(index) + "] " + quote(scene_.name(index)),
             "the name is also that of items[" + std::to_string(taken_.other) +
                 "] (selections name items, so names must differ)");
        return false;
    }
    bool failItem(const Fault &f)
    {
        fail(f.at, f.where, f.what);
        return true;
    }

    // The earlier item whose ID has the same low 32 bits, or -1: no two may
    // share them. A default ID names its index, so only the item at that
    // index can have it by default; the IDs the file gives are kept apart.
    long sameIdAs(std::size_t index, bool given)
    {
        std::uint32_t low = scene_.low32(index);
        std::size_t at = (low & 0x0FFFFFFFu) - 1;
        if (given && at < index && scene_.low32(at) == low)
            return static_cast<long>(at);
        if (!givenIds_.empty()) {
            auto found = givenIds_.find(low);
            if (found != givenIds_.end())
                return static_cast<long>(found->second);
        }
        if (given)
            givenIds_.emplace(low, index);
        return -1;
    }

    // ---- the selection -------------------------------------------------------
    // A name is looked up in stages, each a few names after the one before:
    // its table slot is fetched as it comes, then where its item's name
    // starts and ends, then the name, and then the two names are compared. One at a time,
    // each waits for memory on its own, and a selection in the user's order
    // goes all over the table, the records and the names.
    struct Wanted {
        std::size_t nameBegin, nameEnd;  // in wantedNames_
        std::size_t valueEnd;            // where the name ends in the text
        std::size_t element;
        std::uint32_t hash;
        long candidate;  // the item its hash points to
    };
    bool selectionValue(const Value &v)
    {
        std::size_t element = selectionCount_++;
        // A selection of a million names is a fifth of its file. Given back
        // up to the name's opening quote at most: its bytes are read here.
        if ((element & 0xFFF) == 0)
            text_.passed(v.type == Value::String ? v.end - v.text.size() - 2 : v.end - 1);
        if (v.type != Value::String) {
            flushSelection();
            return wrongType(v, startOf(v), "selection[" + std::to_string(element) + "]", "must be a string, not ");
        }
        // Selections are often written in scene order: the item after the
        // one selected last is tried first, and needs no table.
        SelectionList &selection = scene_.state.selection;
        std::size_t next = selection.empty() ? 0 : selection.back() + 1;
        if (itemsRead_ && wanted_.empty() && next < scene_.size() && same(scene_.name(next), v.text) && !picked(next)) {
            pick(next);
            return true;
        }
        std::size_t begin = wantedNames_.size();
        wantedNames_.append(v.text);
        wanted_.push_back({begin, wantedNames_.size(), v.end, element, NameTable::hashOf(v.text), -1});
        names_.prefetch(wanted_.back().hash);
        if (itemsRead_)
            stepSelection();
        return true;
    }
    // Each name that comes moves those before it on a stage each, kAhead
    // names apart, so that what a stage reads was fetched kAhead names
    // before: the load of 1,000,000 items selected in the user's order took
    // 650 ns an item, against 673 with each stage taken a batch of 64 names
    // at a time (vendrix_perf_layoutsim load, medians of 20, interleaved).
    void stepSelection()
    {
        const std::size_t waiting = wanted_.size();
        if (waiting - endsFetched_ > kAhead)
            fetchNameEnds(endsFetched_ + 1);
        if (endsFetched_ - namesFetched_ > kAhead)
            fetchNames(namesFetched_ + 1);
        if (namesFetched_ - resolved_ > kAhead)
            inOrder_ = resolveNames(resolved_ + 1) ? inOrder_ + 1 : 0;
        // A selection written in scene order but for a few names goes back
        // to the way that needs no table once many names in a row were so.
        if (inOrder_ >= kInOrder) {
            flushSelection();
            return;
        }
        if (resolved_ < kCompact)
            return;
        const std::size_t done = resolved_;
        const std::size_t namesDone = wanted_[done].nameBegin;
        wanted_.erase(wanted_.begin(), wanted_.begin() + static_cast<std::ptrdiff_t>(done));
        wantedNames_.erase(0, namesDone);
        for (Wanted &w : wanted_) {
            w.nameBegin -= namesDone;
            w.nameEnd -= namesDone;
        }
        resolved_ = 0;
        namesFetched_ -= done;
        endsFetched_ -= done;
    }
    // Every name that waits, through every stage.
    bool flushSelection()
    {
        if (!itemsRead_)
            return true;  // the items come later: the names wait for them
        fetchNameEnds(wanted_.size());
        fetchNames(wanted_.size());
        resolveNames(wanted_.size());
        wanted_.clear();
        wantedNames_.clear();
        resolved_ = namesFetched_ = endsFetched_ = inOrder_ = 0;
        return true;
    }
    // The items the slots of the names up to `to` point to, and where their
    // names start and end.
    void fetchNameEnds(std::size_t to)
    {
        for (std::size_t k = endsFetched_; k < to; ++k)
            if ((wanted_[k].candidate = names_.candidate(wanted_[k].hash)) >= 0)
                scene_.prefetchNameEnds(static_cast<std::size_t>(wanted_[k].candidate));
        endsFetched_ = std::max(endsFetched_, to);
    }
    void fetchNames(std::size_t to)
    {
        for (std::size_t k = namesFetched_; k < to; ++k)
            if (wanted_[k].candidate >= 0)
                scene_.prefetchName(static_cast<std::size_t>(wanted_[k].candidate));
        namesFetched_ = std::max(namesFetched_, to);
    }
    // Picks the items of the names up to `to`, in order, up to the first
    // fault; how many of them followed the item picked before them.
    std::size_t resolveNames(std::size_t to)
    {
        SelectionList &selection = scene_.state.selection;
        std::size_t inOrder = 0;
        for (; resolved_ < to && !fault_.set; ++resolved_) {
            const Wanted &w = wanted_[resolved_];
            std::string_view name(wantedNames_.data() + w.nameBegin, w.nameEnd - w.nameBegin);
            // Names differ, so whichever way finds the name finds its item:
            // the candidate first, as where its name lies and the name were fetched, then
            // the item after the one selected last (selections are often
            // written in scene order), which in the user's order is a wait
            // for memory that no batch hides.
            std::size_t next = selection.empty() ? 0 : selection.back() + 1;
            long index = w.candidate >= 0 && same(scene_.name(static_cast<std::size_t>(w.candidate)), name)
                             ? w.candidate
                         : next < scene_.size() && same(scene_.name(next), name) ? static_cast<long>(next)
                                                                                 : names_.find(scene_, name, w.hash);
            auto where = [&] { return "selection[" + std::to_string(w.element) + "]"; };
            if (index < 0) {
                fail(stringStart(w.valueEnd), where(), "no item named " + quote(name));
                break;
            }
            if (picked(static_cast<std::size_t>(index))) {
                fail(stringStart(w.valueEnd), where(), quote(name) + " is selected twice");
                break;
            }
            inOrder += static_cast<std::size_t>(index) == next;
            pick(static_cast<std::size_t>(index));
        }
        if (fault_.set)
            resolved_ = to;
        return inOrder;
    }
    // A bit by item: the whole set stays in the nearest caches, where a
    // selection in the user's order reads it at random.
    bool picked(std::size_t index)
    {
        if (picked_.size() * 64 < scene_.size())
            picked_.assign((scene_.size() + 63) / 64, 0);
        return (picked_[index / 64] >> (index % 64) & 1) != 0;
    }
    void pick(std::size_t index)
    {
        picked_[index / 64] |= std::uint64_t{1} << (index % 64);
        scene_.state.selection.push_back(index);
    }
    void resolvePending()
    {
        itemsRead_ = true;
        if (!flushNames())
            return;
        for (const Wanted &w : wanted_)
            names_.prefetch(w.hash);
        flushSelection();
    }

    static constexpr std::size_t kAhead = 16;      // names between two stages
    static constexpr std::size_t kInOrder = 256;   // names in scene order that end the stages
    static constexpr std::size_t kCompact = 4096;  // names looked up before their room is reused
    static constexpr std::size_t kSample = 4096;

    SceneText &text_;
    TextStream *stream_ = nullptr;
    const std::string &file_;
    FlatSceneFile &out_;
    FlatScene &scene_;

    In stack_[kMaxDepth + 1] = {};
    unsigned seen_[kMaxDepth + 1] = {};  // the known fields given so far, by object
    int depth_ = 0;
    int field_ = -1;          // the field whose value comes next
    std::size_t keyEnd_ = 0;  // where its key ends

    Fault fault_;            // the first fault of the schema
    std::string jsonError_;  // a fault of the JSON the handler met
    std::size_t jsonAt_ = 0;

    Fault *captureInto_ = nullptr;  // the fault a list or object being written out completes
    rapidjson::StringBuffer captured_;
    rapidjson::Writer<rapidjson::StringBuffer> capture_;
    std::vector<bool> captureStack_;  // what it has open; true: an object

    ItemRead item_;
    std::string itemName_, itemFile_;
    std::size_t itemsStart_ = 0;
    bool itemsRead_ = false;
    NameTable names_;
    NameTable::Taken taken_;
    // The room of the items to come, faulted in a little ahead of them.
    static constexpr std::size_t kWarmAhead = 32768;
    PageWarmer *warmer_ = nullptr;
    FlatScene::WarmedRoom warmed_;
    static constexpr std::size_t kNameBatch = 64;              // more than the table's batch
    std::size_t nameKeyEnds_[kNameBatch] = {};                 // where the names that wait end
    std::unordered_map<std::uint32_t, std::size_t> givenIds_;  // low 32 bits of the IDs the file gives

    std::size_t withheldIndex_ = 0;
    std::size_t selectionCount_ = 0;
    std::vector<Wanted> wanted_;  // the names that wait, in the selection's order
    std::string wantedNames_;
    // How far along wanted_ each stage has come.
    std::size_t resolved_ = 0, namesFetched_ = 0, endsFetched_ = 0;
    std::size_t inOrder_ = 0;            // names in a row found as the item after the one before
    std::vector<std::uint64_t> picked_;  // selected already
};

}  // namespace
}  // namespace sim

// The quick paths of RapidJSON's parser for our stream; what they leave goes
// its own way, so that every fault reads as before.
using SceneReader = rapidjson::GenericReader<rapidjson::UTF8<char>, sim::SceneUtf8, rapidjson::CrtAllocator>;
constexpr unsigned kSceneParseFlags = rapidjson::kParseNumbersAsStringsFlag;
// A flag RapidJSON does not know: with it, its own ParseNumber is named
// apart from ours, for the numbers ours leaves to it.
constexpr unsigned kSceneSlowNumber = 1u << 30;

// A string without escapes is handed over where it lies in the text, not
// copied to the parser's stack first.
template <>
template <>
void SceneReader::ParseString<kSceneParseFlags, sim::TextStream, sim::SceneHandler>(sim::TextStream &is,
                                                                                    sim::SceneHandler &handler,
                                                                                    bool isKey)
{
    is.Take();  // the opening quote
    std::string_view run = is.takePlain();
    bool success = false;
    if (RAPIDJSON_LIKELY(is.at() != is.end() && *is.at() == '"')) {
        is.skip(1);
        const auto length = static_cast<rapidjson::SizeType>(run.size());
        success = isKey ? handler.Key(run.data(), length, false) : handler.String(run.data(), length, false);
    } else {
        // An escape, a byte that is no UTF-8, a control character or the
        // end of the bytes read so far: RapidJSON's own way from here.
        StackStream<char> stackStream(stack_);
        if (!run.empty())
            std::memcpy(stackStream.Push(static_cast<rapidjson::SizeType>(run.size())), run.data(), run.size());
        ParseStringToStream<kSceneParseFlags, rapidjson::UTF8<char>, sim::SceneUtf8>(is, stackStream);
        RAPIDJSON_PARSE_ERROR_EARLY_RETURN_VOID;
        const auto length = static_cast<rapidjson::SizeType>(stackStream.Length()) - 1;
        const char *const str = stackStream.Pop();
        success = isKey ? handler.Key(str, length, true) : handler.String(str, length, true);
    }
    if (RAPIDJSON_UNLIKELY(!success))
        RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
}

// A whole number of up to 18 digits, as most of a scene's are, is read here
// and given as one; any other goes through RapidJSON's own reading.
template <>
template <>
void SceneReader::ParseNumber<kSceneParseFlags, sim::TextStream, sim::SceneHandler>(sim::TextStream &is,
                                                                                    sim::SceneHandler &handler)
{
    const char *p = is.at(), *end = is.end();
    const bool minus = p != end && *p == '-';
    const char *digits = p + (minus ? 1 : 0), *q = digits;
    std::uint64_t value = 0;
    while (q != end && q - digits < 19 && *q >= '0' && *q <= '9')
        value = value * 10 + static_cast<unsigned>(*q++ - '0');
    const std::size_t count = static_cast<std::size_t>(q - digits);
    // What follows must end the number here: not a digit, a fraction or an
    // exponent, and the bytes read must not stop before it.
    const bool plain = count > 0 && count <= 18 && q != end && !(*q >= '0' && *q <= '9') && *q != '.' && *q != 'e' &&
                       *q != 'E' && !(digits[0] == '0' && count > 1);
    if (!plain) {
        ParseNumber<kSceneParseFlags | kSceneSlowNumber>(is, handler);
        return;
    }
    is.skip(static_cast<std::size_t>(q - p));
    const bool success = minus ? handler.Int64(-static_cast<std::int64_t>(value)) : handler.Uint64(value);
    if (RAPIDJSON_UNLIKELY(!success))
        RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
}

namespace sim {

bool isServiceName(std::string_view name)
{
    for (const char *s : kServiceNames)
        if (name == s)
            return true;
    return false;
}

namespace {

// "LINE:COLUMN" of byte `at`, from 1, counting characters (UTF-8 lead
// bytes) after the byte-order mark.
std::string placeOf(const SceneText &text, std::size_t start, std::size_t at)
{
    const char *p = text.data() + start, *end = text.data() + std::min(at, text.size());
    int line = 1, column = 1;
    for (; p < end; ++p) {
        if (*p == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// How a token reads in a syntax error: the one that starts at `at`.
std::string tokenAt(const SceneText &text, std::size_t at)
{
    if (at >= text.size())
        return "unexpected end of input";
    std::string_view rest(text.data() + at, text.size() - at);
    char c = rest[0];
    switch (c) {
    case '{':
    case '}':
    case '[':
    case ']':
    case ':':
    case ',': return std::string("unexpected '") + c + "'";
    case '"': return "unexpected string literal";
    default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9'))
        return "unexpected number literal";
    for (std::string_view literal : {"true", "false", "null"})
        if (rest.substr(0, literal.size()) == literal)
            return "unexpected " + std::string(literal) + " literal";
    return "invalid literal";
}

std::string syntaxError(const SceneText &text, rapidjson::ParseErrorCode code, std::size_t at)
{
    using namespace rapidjson;
    auto parsing = [&](const char *what, const char *expected) {
        return std::string("syntax error while parsing ") + what + " - " + tokenAt(text, at) + "; expected " + expected;
    };
    auto invalid = [](const char *what) { return std::string("syntax error while parsing value - ") + what; };
    char c = at < text.size() ? text.data()[at] : '\0';
    switch (code) {
    case kParseErrorDocumentEmpty:
    case kParseErrorValueInvalid:
        if (at > 0 && text.data()[at - 1] == '-' && code == kParseErrorValueInvalid && !(c >= '0' && c <= '9'))
            return invalid("invalid number; expected digit after '-'");
        if (at > 0 && code == kParseErrorValueInvalid && std::isalpha(static_cast<unsigned char>(text.data()[at - 1])))
            return invalid("invalid literal");  // "tru}": a word cut short
        return parsing("value", "'[', '{', or a literal");
    case kParseErrorDocumentRootNotSingular: return parsing("value", "end of input");
    case kParseErrorObjectMissName: return parsing("object key", "string literal");
    case kParseErrorObjectMissColon: return parsing("object separator", "':'");
    case kParseErrorObjectMissCommaOrCurlyBracket: return parsing("object", "'}'");
    case kParseErrorArrayMissCommaOrSquareBracket: return parsing("array", "']'");
    case kParseErrorStringUnicodeEscapeInvalidHex:
        return invalid("invalid string: '\\u' must be followed by 4 hex digits");
    case kParseErrorStringUnicodeSurrogateInvalid:
        return invalid("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
    case kParseErrorStringEscapeInvalid:
        if (c == '\\')
            return invalid("invalid string: forbidden character after backslash");
        [[fallthrough]];
    case kParseErrorStringMissQuotationMark:
        if (at < text.size()) {
            char code4[8];
            std::snprintf(code4, sizeof code4, "%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            return invalid(
                (std::string("invalid string: control character U+") + code4 + " must be escaped to \\u" + code4)
                    .c_str());
        }
        return invalid("invalid string: missing closing quote");
    case kParseErrorStringInvalidEncoding: return invalid("invalid string: ill-formed UTF-8 byte");
    case kParseErrorNumberMissFraction: return invalid("invalid number; expected digit after '.'");
    case kParseErrorNumberMissExponent: return invalid("invalid number; expected '+', '-', or digit after exponent");
    case kParseErrorNumberTooBig: {
        std::size_t end = at;
        while (end < text.size() && std::strchr("0123456789+-.eE", text.data()[end]) && text.data()[end] != '\0')
            ++end;
        return "the number " + shortened(std::string_view(text.data() + at, end - at), kQuoteMax) + " is out of range";
    }
    default: break;
    }
    return invalid(GetParseError_En(code));
}

std::size_t afterByteOrderMark(const SceneText &text)
{
    return text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

// Files from about 100,000 items on.
constexpr std::size_t kWarmFrom = std::size_t{8} << 20;

bool readScene(SceneText &text, const std::string &fileName, FlatSceneFile &out, std::string &error)
{
    const std::size_t start = afterByteOrderMark(text);
    FlatSceneFile read;
    // No item takes less than 27 bytes ({"name":"a","kind":"light"}): room
    // for that many costs address space only, and spares the copies of growing.
    read.scene.reserve(text.size() / 27 + 1, text.size());
    SceneHandler handler(text, fileName, read);
    TextStream stream(text, start);
    handler.attach(stream);
    // A large file's room is faulted in on a second thread as the parse
    // fills it: `run SubP_DispLvl4` on 1,000,000 shuffled items with the
    // machine's memory cold went from 1.75 to 1.42 s (medians of 6), and
    // warm it takes what it took.
    PageWarmer warmer;
    if (text.size() >= kWarmFrom) {
        warmer.start();
        handler.warmWith(warmer);
    }
    rapidjson::GenericReader<rapidjson::UTF8<char>, SceneUtf8> reader;
    SceneUtf8::loneSurrogate = false;
    // UTF-8 is checked by the stream as it hands strings over in runs:
    // RapidJSON's own check takes them a byte at a time.
    rapidjson::ParseResult parsed = reader.Parse<kSceneParseFlags>(stream, handler);
    if (warmer.running()) {
        warmer.stop();
        read.scene.trimRoom();
    }
    if (text.changed()) {
        error = fileName + ": changed while it was read (cut short or written to by another program)";
        return false;
    }
    std::size_t at = 0;
    auto place = [&](std::size_t offset) { return fileName + ":" + placeOf(text, start, offset) + ": "; };
    if (text.overLimit() || text.readFailed()) {
        error = fileName + (text.overLimit() ? ": larger than " + std::to_string(text.size()) +
                                                   " bytes, the most a scene file may hold"
                                             : ": cannot read the scene file");
        return false;
    }
    if (parsed.IsError() || stream.Tell() != text.size()) {
        if (handler.stoppedByHandler()) {
            error = handler.error(parsed.Code(), parsed.Offset());
            return false;
        }
        // A NUL byte ends RapidJSON's input as the end of the text would.
        at = parsed.IsError() ? parsed.Offset() : stream.Tell();
        rapidjson::ParseErrorCode code =
            parsed.IsError() ? parsed.Code() : rapidjson::kParseErrorDocumentRootNotSingular;
        if (code == rapidjson::kParseErrorDocumentEmpty && at < text.size())
            code = rapidjson::kParseErrorValueInvalid;
        error = place(at) + "not valid JSON: " + syntaxError(text, code, at);
        return false;
    }
    handler.finish();
    if (handler.faulted()) {
        error = handler.error(parsed.Code(), parsed.Offset());
        return false;
    }
    out = std::move(read);
    return true;
}

}  // namespace

std::string SceneHandler::error(rapidjson::ParseErrorCode, std::size_t) const
{
    const std::size_t start = afterByteOrderMark(text_);
    if (!jsonError_.empty()) {
        bool depth = jsonError_.rfind("nested", 0) == 0;
        return file_ + ":" + placeOf(text_, start, jsonAt_) + ": " + (depth ? "" : "not valid JSON: ") + jsonError_;
    }
    return file_ + ":" + placeOf(text_, start, fault_.at) + ": " + fault_.where + ": " + fault_.what;
}

bool parseSceneFile(std::string_view text, const std::string &fileName, FlatSceneFile &out, std::string &error)
{
    SceneText source(text);
    return readScene(source, fileName, out, error);
}

bool parseSceneFile(std::string_view text, const std::string &fileName, SceneFile &out, std::string &error)
{
    FlatSceneFile read;
    if (!parseSceneFile(text, fileName, read, error))
        return false;
    out.scene = read.scene.toScene();
    out.profile = std::move(read.profile);
    out.description = std::move(read.description);
    return true;
}

bool loadSceneFile(const std::string &path, FlatSceneFile &out, std::string &error, std::uint64_t limit)
{
    SceneText text;
    try {
        if (!text.open(path, limit, error))
            return false;
    } catch (const std::bad_alloc &) {
        error = path + ": not enough memory to read the scene file";
        return false;
    }
    return readSceneText(text, path, out, error);
}

bool readSceneText(SceneText &text, const std::string &fileName, FlatSceneFile &out, std::string &error)
{
    // The room a large file is read into can pass what the process may
    // have (a limit on its address space): that is said as the file's
    // fault, not left to end the program.
    try {
        return readScene(text, fileName, out, error);
    } catch (const std::bad_alloc &) {
        error = fileName + ": not enough memory to read the scene file";
        return false;
    }
}

bool loadSceneFile(const std::string &path, SceneFile &out, std::string &error, std::uint64_t limit)
{
    FlatSceneFile read;
    if (!loadSceneFile(path, read, error, limit))
        return false;
    try {
        out.scene = read.scene.toScene();
    } catch (const std::bad_alloc &) {
        error = path + ": not enough memory to read the scene file";
        return false;
    }
    out.profile = std::move(read.profile);
    out.description = std::move(read.description);
    return true;
}

}  // namespace sim
