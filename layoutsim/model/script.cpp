/*
 * Turns the text of a script into a list of steps. Script::parse() cuts the text into pieces at
 * separators outside quotes and gives each one to parseStep(), which splits it into words, chooses
 * the kind of step by the first word and has the rest read as a key, a control or a number. The
 * first error ends the parse, and its message goes up through the `error` arguments, gaining the
 * step's number and text on the way. readScriptFile() loads such a text and refuses files that are
 * not plain text.
 */
#include "layoutsim/script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "layoutsim/files.h"
#include "layoutsim/text.h"

namespace sim {

namespace {

// A user's text as an error quotes it: cut short, so that a 10 MB label is
// not echoed whole.
std::string echo(std::string_view text) { return "'" + shortened(text, kQuoteMax) + "'"; }

struct KeyName {
    const char *name;
    std::uint16_t code;
};

// Names must match exactly, in lower case. "quote" is there because a bare double quote would open
// a quoted text and hide the separators after it.
constexpr KeyName kKeyNames[] = {
    {"enter", 13}, {"return", 13}, {"esc", 27}, {"escape", 27}, {"space", 32}, {"tab", 9}, {"quote", 34},
};

std::string_view trim(std::string_view s)
{
    // The cast matters: isspace is undefined for negative values, which bytes above 127 can be as
    // plain char.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Accepts a number only if it fills the whole text and fits an int: "12x", "+5" and "" all fail.
// `out` may have been written even so, as with the 12 of "12x".
bool parseInt(std::string_view s, int &out)
{
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Whether the word was quoted is kept, because "@3" in quotes is a label while a bare @3 is an
// index.
struct Word {
    std::string text;
    bool quoted = false;
};

// Splits a step into words; a double-quoted word keeps its blanks.
bool words(std::string_view step, std::vector<Word> &out, std::string &error)
{
    std::size_t i = 0;
    while (i < step.size()) {
        if (std::isspace(static_cast<unsigned char>(step[i]))) {
            ++i;
            continue;
        }
        // A quote that is the last character of the step is taken as an ordinary word, not as an
        // opening one.
        if (step[i] == '"' && step.size() - i > 1) {
            std::size_t close = step.find('"', i + 1);
            if (close == std::string_view::npos) {
                error = "unclosed quote";
                return false;
            }
            out.push_back({std::string(step.substr(i + 1, close - i - 1)), true});
            i = close + 1;
            continue;
        }
        // Inside an unquoted word a quote has no special meaning, so the word runs on to the next
        // blank.
        std::size_t end = i;
        while (end < step.size() && !std::isspace(static_cast<unsigned char>(step[end])))
            ++end;
        out.push_back({std::string(step.substr(i, end - i)), false});
        i = end;
    }
    return true;
}

bool parseKey(const std::string &word, std::uint16_t &key, std::string &error)
{
    // Tested before the codes, so "5" is the character with code 53 and "#5" is code 5, while "#"
    // alone is the character itself.
    if (word.size() == 1) {
        key = static_cast<unsigned char>(word[0]);
        return true;
    }
    if (word.size() > 1 && word[0] == '#') {
        int code = 0;
        if (!parseInt(std::string_view(word).substr(1), code) || code < 0 || code > 0xFFFF) {
            error = "key code must be #0 to #65535, not " + echo(word);
            return false;
        }
        key = static_cast<std::uint16_t>(code);
        return true;
    }
    for (const auto &named : kKeyNames)
        if (word == named.name) {
            key = named.code;
            return true;
        }
    error = "unknown key " + echo(word) + " (a single character, #code, or enter, esc, space, tab, quote)";
    return false;
}

// A control named by @index or by label.
bool parseTarget(const Word &word, ScriptStep &step, std::string &error)
{
    // A lone "@" is too short for an index and is taken as a label.
    if (!word.quoted && word.text.size() > 1 && word.text[0] == '@') {
        if (!parseInt(std::string_view(word.text).substr(1), step.index) || step.index < 0) {
            error = "control index must be @0 or more, not " + echo(word.text);
            return false;
        }
        return true;
    }
    step.label = word.text;
    step.exactLabel = word.quoted;
    return true;
}

// `text` must hold at least one word, since w[0] is read unchecked; parse() skips empty pieces
// before calling.
bool parseStep(std::string_view text, ScriptStep &step, std::string &error)
{
    std::vector<Word> w;
    if (!words(text, w, error))
        return false;
    step.text = std::string(text);
    const std::string &verb = w[0].text;
    // Has to be asked before w[1] or w[2] is touched: a step with too few words ends here with the
    // usage text.
    auto arity = [&](std::size_t n, const char *usage) {
        if (w.size() == n)
            return true;
        error = echo(verb) + " takes " + usage;
        return false;
    };
    if (verb == "key") {
        step.kind = ScriptStep::Kind::Key;
        if (!arity(2, "one key: key C, key #N or key enter"))
            return false;
        return parseKey(w[1].text, step.key, error);
    }
    if (verb == "click") {
        step.kind = ScriptStep::Kind::Click;
        if (!arity(2, "one control: click LABEL or click @N"))
            return false;
        return parseTarget(w[1], step, error);
    }
    if (verb == "pick") {
        step.kind = ScriptStep::Kind::Pick;
        if (!arity(3, "a control and an entry: pick @N V or pick LABEL V"))
            return false;
        if (!parseInt(w[2].text, step.value) || step.value < 0) {
            error = "entry must be a number 0 or more, not " + echo(w[2].text);
            return false;
        }
        return parseTarget(w[1], step, error);
    }
    if (verb == "confirm" || verb == "ok") {
        step.kind = ScriptStep::Kind::Confirm;
        return arity(1, "nothing");
    }
    if (verb == "cancel") {
        step.kind = ScriptStep::Kind::Cancel;
        return arity(1, "nothing");
    }
    error = "unknown step " + echo(verb) + " (key, click, pick, confirm, cancel)";
    return false;
}

}  // namespace

bool Script::parse(std::string_view text, Script &out, std::string &error)
{
    // Old steps are dropped first. After an error `out` still holds the steps read before the bad
    // one, so the return value decides whether to use it.
    out.steps.clear();
    std::size_t start = 0;
    int number = 0;
    bool quoted = false;
    // Runs one place past the end, so that the last piece is closed by the same code as the
    // others, with or without a separator behind it.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"')
            quoted = !quoted;
        // Separators inside quotes do not count: click "a;b"; key enter is two steps.
        bool end = i == text.size() || (!quoted && (text[i] == ';' || text[i] == ',' || text[i] == '\n'));
        if (!end)
            continue;
        std::string_view piece = trim(text.substr(start, i - start));
        start = i + 1;
        if (piece.empty() || piece[0] == '#')
            continue;
        // Counted after the skip, so the number in an error leaves out empty pieces and comments.
        ++number;
        ScriptStep step;
        std::string why;
        if (!parseStep(piece, step, why)) {
            error = "step " + std::to_string(number) + " " + echo(piece) + ": " + why;
            return false;
        }
        out.steps.push_back(std::move(step));
    }
    return true;
}

bool readScriptFile(const std::string &path, std::string &text, std::string &error)
{
    switch (readFile(path, kScriptFileMax, text)) {
    case ReadStatus::Ok: break;
    case ReadStatus::Folder: error = path + ": is a folder, not a script file"; return false;
    case ReadStatus::CannotOpen: error = path + ": cannot read the script file: " + std::strerror(errno); return false;
    case ReadStatus::TooLarge:
        error = path + ": larger than " + std::to_string(kScriptFileMax >> 20) +
                " MiB, too large for a script file (a script is a few lines of steps)";
        return false;
    case ReadStatus::Failed: error = path + ": cannot read the script file"; return false;
    }
    // Checked before the search for NUL bytes, which UTF-16 text is usually full of; otherwise the
    // user would get the less helpful message. The rfind from 0 looks at the start only.
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
        error = path + ": the script file is UTF-16; save it as UTF-8";
        return false;
    }
    // The mark would otherwise stick to the first word and make its verb unknown.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n');
        error = path + ": line " + std::to_string(line) + " holds a NUL byte; a script file is text";
        return false;
    }
    return true;
}

}  // namespace sim
