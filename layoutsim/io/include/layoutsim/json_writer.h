// JSON as the bench's scripts read it: every document the bench writes
// keeps the layout of nlohmann::ordered_json's dump(2) (or of dump() where
// it is one line), which earlier versions were made with and which scripts
// may compare byte for byte: two blanks a level, `"key": value`, `[]` for
// an empty list, dump()'s escapes and its form of a fractional number.
//
// The structure (nesting, commas, the name before each value) is RapidJSON's
// Writer's; the bytes of each name and value are written here beside it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/writer.h>

namespace sim {

// A string as dump() writes it with error_handler_t::replace, quotes
// included. RapidJSON's own escaping differs in two ways: it writes control
// characters as \u001F where dump() writes \u001f, and it has no replacement
// for bytes that are not UTF-8 (it copies them, or with validation refuses
// the whole document), where dump() writes U+FFFD for each bad sequence.
void appendJsonString(std::string &out, std::string_view s);

// A finite number as dump() writes a double: the shortest digits that read
// back as the same number, "1.0" for a whole one, an exponent of at least
// two digits ("1e-05") outside 1e-5 .. 1e15. Not finite: null.
void appendJsonReal(std::string &out, double value);

// Printable ASCII but the quote and the backslash: a string as it stands.
inline bool plainJson(std::string_view text)
{
    for (char c : text)
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
            return false;
    return true;
}

// Where a document goes when it is wanted whole, as a string.
struct JsonText {
    std::string text;
    JsonText &operator<<(char c)
    {
        text += c;
        return *this;
    }
    JsonText &operator<<(std::string_view s)
    {
        text += s;
        return *this;
    }
    JsonText &operator<<(long long n)
    {
        char digits[24];
        text.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
        return *this;
    }
};

namespace json_detail {

// The writer's output, laid out as dump(2) lays it out: after an opening
// bracket and after each comma a new line and two blanks a level, ": "
// after a name, an empty list as []. One line (dump()): as it comes. All
// that the writer puts here is structure: the values go beside it.
template <class Out>
class LayoutStream {
public:
    using Ch = char;
    LayoutStream(Out &out, bool indented) : out_(out), indented_(indented) {}
    void Put(char c)
    {
        if (!indented_) {
            out_ << c;
            return;
        }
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
        case ':': out_ << std::string_view(": "); return;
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
    // The line end and its blanks in a few pieces (the run report nests
    // four deep).
    void newLine()
    {
        static constexpr std::string_view kLine = "\n                                                                "
                                                  "                                                                ";
        std::size_t rest = 2 * depth_, part = std::min(rest, kLine.size() - 1);
        out_ << kLine.substr(0, part + 1);
        for (rest -= part; rest > 0; rest -= part) {
            part = std::min(rest, kLine.size() - 1);
            out_ << kLine.substr(1, part);
        }
    }
    Out &out_;
    bool indented_;
    std::size_t depth_ = 0;
    bool opened_ = false;
};

}  // namespace json_detail

// One document into `Out` (anything that takes a char, a string_view and a
// long long through <<). Each name and value is told to RapidJSON's Writer
// as a raw value of no bytes and written beside it in one piece: its
// PrettyWriter lays out the same bytes, but it writes its blanks and every
// byte of a value one call at a time, and with it `run --json` on a million
// items took 1.3 to 1.6 times as long.
template <class Out>
class JsonWriter {
public:
    // indented: dump(2)'s layout; otherwise dump()'s, on one line.
    explicit JsonWriter(Out &out, bool indented = true) : out_(out), stream_(out, indented), writer_(stream_) {}

    // Names are the bench's own: plain ASCII.
    JsonWriter &key(std::string_view name)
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
        out_ << std::string_view(token_);
    }
    void number(long long n)
    {
        place(rapidjson::kNumberType);
        out_ << n;
    }
    void real(double value)
    {
        place(rapidjson::kNumberType);
        token_.clear();
        appendJsonReal(token_, value);
        out_ << std::string_view(token_);
    }
    void boolean(bool b)
    {
        place(b ? rapidjson::kTrueType : rapidjson::kFalseType);
        out_ << std::string_view(b ? "true" : "false");
    }
    void null()
    {
        place(rapidjson::kNullType);
        out_ << std::string_view("null");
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
    Out &out_;
    json_detail::LayoutStream<Out> stream_;
    rapidjson::Writer<json_detail::LayoutStream<Out>> writer_;
    std::string token_;
};

}  // namespace sim
