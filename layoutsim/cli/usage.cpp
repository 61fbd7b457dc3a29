// What layoutsim says about a command line it cannot take: one line that
// names what is wrong, suggests what was probably meant, and points to the
// help of the command it belongs to. CLI11's own messages name neither the
// option nor the command.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iostream>

#include "cli.h"
#include "layoutsim/text.h"

namespace cli {

namespace {

// Command-line mistakes become one-line messages here, and number options get their validators.
// usageError sorts a CLI11 error by its exit code and hands it to extras or valueCount, or words
// it itself; checkFirstWord and noCommand judge the command word on their own. Suggestions for
// options and commands both go through nearest, which ranks candidates by editDistance. The words
// stored by noteArguments are the one piece of shared state: they must be noted before usageError
// runs, or a word after "--" is reported as an unknown option.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The command line's words, for the messages that need them.
std::vector<std::string> &arguments()
{
    // Empty until noteArguments fills it, and afterDashes then answers false for every word.
    static std::vector<std::string> words;
    return words;
}

// The word stood after a "--", where nothing is read as an option.
bool afterDashes(const std::string &word)
{
    const auto &words = arguments();
    auto dashes = std::find(words.begin(), words.end(), "--");
    // The end test must come first: without a "--" in the list, dashes + 1 would step past its
    // end.
    return dashes != words.end() && std::find(dashes + 1, words.end(), word) != words.end();
}

// Empty text is refused, so callers can pass what is left after cutting off a sign or an exponent
// without checking its length.
bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number as people write it in decimal: digits, a point, an exponent.
bool decimalNumber(std::string_view s)
{
    // The exponent is checked first and cut off: "1.5e-3" leaves "-3", then "3", and goes on as
    // "1.5". In "1e" the exponent is empty, so the text is refused.
    std::size_t e = s.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view exponent = s.substr(e + 1);
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-'))
            exponent.remove_prefix(1);
        if (!allDigits(exponent))
            return false;
        s = s.substr(0, e);
    }
    std::size_t point = s.find('.');
    if (point == std::string_view::npos)
        return allDigits(s);
    std::string_view whole = s.substr(0, point), part = s.substr(point + 1);
    // One side of the point may be empty but not both: "5." and ".5" pass, "." does not. "1.2.3"
    // fails because its second part, "2.3", is not all digits. A leading sign fails too.
    return (allDigits(whole) || whole.empty()) && (allDigits(part) || part.empty()) && !(whole.empty() && part.empty());
}

// The subcommand the parse had entered, or null.
const CLI::App *commandOf(const CLI::App &app)
{
    // The filter that accepts everything makes CLI11 return all subcommands, used or not; parsed()
    // then picks the one the command line entered.
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        if (sub->parsed())
            return sub;
    return nullptr;
}

std::string helpOf(const CLI::App *command)
{
    return command ? "`layoutsim " + command->get_name() + " --help` lists its options"
                   : "`layoutsim --help` lists the commands";
}

// A user's word, as an error line quotes it.
std::string echoed(const std::string &word)
{
    return "'" + sim::shortened(sim::displayText(word).text, sim::kQuoteMax) + "'";
}

// Every name an option answers to ("--major", "-h"), with the option.
std::vector<std::pair<std::string, const CLI::Option *>> optionNames(const CLI::App &app)
{
    std::vector<std::pair<std::string, const CLI::Option *>> names;
    for (const CLI::Option *opt : app.get_options()) {
        // An empty group is how CLI11 hides an option from the help, so a hidden option is not
        // suggested to the user either.
        if (opt->get_group().empty())
            continue;  // the hidden ones of the child's side
        for (const auto &l : opt->get_lnames())
            names.emplace_back("--" + l, opt);
        for (const auto &s : opt->get_snames())
            names.emplace_back("-" + s, opt);
    }
    return names;
}

// The option meant by an unknown one: a near spelling, or for a single
// letter the long option it begins ("-V" for --version).
std::string meantOption(const CLI::App &app, const std::string &given)
{
    // "--major=3" is looked up as "--major". Without a '=', find gives npos and substr keeps the
    // whole word.
    std::string name = given.substr(0, given.find('='));
    std::vector<std::string> longNames;
    for (const auto &[n, opt] : optionNames(app))
        if (n.rfind("--", 0) == 0)
            longNames.push_back(n);
    // A single letter is matched only by the first letter of a long name, ignoring case, and the
    // first option listed wins. It does not go on to the distance search, where one letter is too
    // little to compare.
    if (name.size() == 2 && name[0] == '-' && name[1] != '-') {
        for (const auto &n : longNames)
            if (lower(n[2]) == lower(name[1]))
                return n;
        return "";
    }
    // A word made only of dashes gives npos here; taking size() instead yields an empty string,
    // where substr(npos) would throw.
    std::string bare =
        name.substr(name.find_first_not_of('-') == std::string::npos ? name.size() : name.find_first_not_of('-'));
    std::vector<std::string> bareNames;
    for (const auto &n : longNames)
        bareNames.push_back(n.substr(2));
    // Words of up to three letters get one edit instead of two, since two edits would change most
    // of such a word and suggest unrelated options.
    std::string meant = nearest(bare, bareNames, bare.size() <= 3 ? 1 : 2);
    return meant.empty() ? "" : "--" + meant;
}

std::string unknownOption(const CLI::App &app, const CLI::App *command, const std::string &given)
{
    std::string meant = meantOption(app, given);
    if (meant == given.substr(0, given.find('=')))
        meant.clear();  // the option itself, where it cannot be read as one
    return (command ? command->get_name() + ": " : "") + "unknown option " + echoed(given.substr(0, given.find('='))) +
           (meant.empty() ? "" : " (did you mean " + meant + "?)") + "; " + helpOf(command);
}

std::string extras(const CLI::App &app, const CLI::App *command)
{
    // The leftover words may be held by the command or by the app. If the first place asked has
    // none, the recursive call collects them from the whole tree.
    std::vector<std::string> left = command ? command->remaining() : app.remaining();
    if (left.empty())
        left = app.remaining(true);
    for (const auto &word : left) {
        // This test must precede the unknown-option one: a correctly spelled option after "--" is
        // also left over, and calling it unknown would mislead. A lone "-" is treated as a plain
        // argument.
        if (word.size() > 1 && word[0] == '-' && afterDashes(word))
            return (command ? command->get_name() + ": " : "") + echoed(word) +
                   " comes after '--', where nothing is read as an option; give options before the '--'; " +
                   helpOf(command);
        if (word.size() > 1 && word[0] == '-')
            return unknownOption(command ? *command : app, command, word);
    }
    std::string name = command ? command->get_name() : "layoutsim";
    // Keeps front() below from being called on an empty list.
    if (left.empty())
        return name + ": unexpected arguments; " + helpOf(command);
    return name + ": unexpected argument " + echoed(left.front()) +
           (name == "show" ? " (show draws one server's dialog; run takes several servers)" : "") + "; " +
           helpOf(command);
}

// Too many or too few values for an option. CLI11's message starts with
// the option's name.
std::string valueCount(const CLI::App &command, const std::string &message)
{
    const std::string where = command.get_name() + ": ";
    // Without a colon the whole message becomes the name, matches no option, and ends in the
    // fallback after the loop.
    std::string name = message.substr(0, message.find(':'));
    for (const CLI::Option *opt : command.get_options()) {
        if (opt->get_name() != name && opt->get_name(true) != name)
            continue;
        if (opt->get_positional() && opt->count() > 1)
            return where + "one " + name + " only: it draws one dialog (run takes several, one after the other)";
        // CLI11 appends validator descriptions to the type name after a ':', so the cut turns
        // "SECONDS:" and its range into plain "SECONDS".
        if (opt->count() > 1)
            return where + name + " is given " + std::to_string(opt->count()) + " times; it takes one " +
                   opt->get_type_name().substr(0, opt->get_type_name().find(':')) + "; " + helpOf(&command);
        return where + name + " needs a value; " + helpOf(&command);
    }
    return where + message + "; " + helpOf(&command);
}

}  // namespace

// d[i][j] holds the cost of turning the first i characters of a into the first j of b. The table
// is filled row by row, so the cells each step reads are ready.
std::size_t editDistance(const std::string &a, const std::string &b)
{
    // Optimal string alignment: a swap of two neighbours is one edit; case
    // does not count.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty string, the cost is one edit per character.
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            bool same = lower(a[i - 1]) == lower(b[j - 1]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            // For "majro" and "major" the last two letters are swapped: d[3][3] + 1 gives 1, where
            // two replacements would cost 2.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Returns an empty string when nothing lies within most edits. On a tie the earlier candidate
// stays, so the order of candidates matters.
std::string nearest(const std::string &word, const std::vector<std::string> &candidates, std::size_t most)
{
    // Far longer words than any candidate are no near miss; they need not be
    // measured either.
    std::string best;
    // Starting one above the limit lets the strict comparison accept a distance of exactly most
    // and refuse anything larger.
    std::size_t bestDistance = most + 1;
    for (const auto &c : candidates) {
        // The difference in length is a lower bound on the distance. It is written as a sum
        // because subtracting unsigned sizes would wrap around for a shorter word.
        if (word.size() > c.size() + most)
            continue;
        std::size_t d = editDistance(word, c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

std::string usageError(const CLI::App &app, const CLI::Error &e)
{
    const CLI::App *command = commandOf(app);
    const int code = e.get_exit_code();
    const std::string where = command ? command->get_name() + ": " : "";
    auto is = [&](CLI::ExitCodes c) { return code == static_cast<int>(c); };
    if (is(CLI::ExitCodes::ExtrasError))
        return extras(app, command);
    if (is(CLI::ExitCodes::ArgumentMismatch) && command)
        return valueCount(*command, e.what());
    // Only a missing positional is worded here; a missing named option falls through to CLI11's
    // own text at the end.
    if (is(CLI::ExitCodes::RequiredError) && command) {
        for (const CLI::Option *opt : command->get_options())
            if (opt->get_positional() && opt->get_required() && opt->count() == 0)
                return where + "the " + opt->get_name(true) +
                       " to run is missing (`layoutsim list` shows the servers); " + helpOf(command);
    }
    // The text names this one pair whichever options clashed, so another pair of exclusive options
    // would need its own wording.
    if (is(CLI::ExitCodes::ExcludesError) && command)
        return where + "give either --input or --input-file, not both; " + helpOf(command);
    return where + e.what() + "; " + helpOf(command);
}

// True means the parse may go on; false means the error has already been reported.
bool checkFirstWord(const CLI::App &app, const std::string &word)
{
    std::vector<std::string> names;
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
        if (sub->check_name(word))
            return true;
        names.push_back(sub->get_name());
    }
    std::string list;
    for (const auto &n : names)
        list += (list.empty() ? "" : ", ") + n;
    if (word.size() > 1 && word[0] == '-') {
        const std::string option = word.substr(0, word.find('='));
        // An option of the app itself may stand first, so it is left to the parse.
        for (const auto &[n, opt] : optionNames(app))
            if (n == option)
                return true;
        // An option of the commands, given before the command.
        std::string owners;
        for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
            for (const auto &[n, opt] : optionNames(*sub))
                if (n == option && n != "-h" && n != "--help")
                    owners += (owners.empty() ? "" : ", ") + sub->get_name();
        error(sim::errorLine(owners.empty() ? unknownOption(app, nullptr, word)
                                            : echoed(option) + " is an option of " + owners +
                                                  ": the command comes first (layoutsim COMMAND " + option + " ...)"));
        return false;
    }
    // "lsit" is one swap away from "list", so list is suggested.
    std::string meant = nearest(word, names, 2);
    error(sim::errorLine("unknown command " + echoed(word) + (meant.empty() ? "" : " (did you mean " + meant + "?)") +
                         "; the commands: " + list));
    return false;
}

void noCommand(const CLI::App &app)
{
    std::string list, usage = "Usage: layoutsim COMMAND [OPTIONS]\n";
    std::size_t width = 0;
    const auto commands = app.get_subcommands([](const CLI::App *) { return true; });
    for (const CLI::App *sub : commands)
        width = std::max(width, sub->get_name().size());
    // Descriptions line up two spaces after the longest name: if that has 4 letters, "run" is
    // followed by 4 + 2 - 3 = 3 spaces.
    for (const CLI::App *sub : commands) {
        list += (list.empty() ? "" : ", ") + sub->get_name();
        usage += "  " + sub->get_name() + std::string(width + 2 - sub->get_name().size(), ' ') +
                 sub->get_description() + "\n";
    }
    error("no command given; the commands: " + list);
    std::cerr << usage << "`layoutsim --help` tells more, `layoutsim COMMAND --help` lists a command's options\n";
}

void noteArguments(const std::vector<std::string> &words) { arguments() = words; }

// An empty result accepts the value, other text is the error. The check also rewrites the value,
// which takes effect when the validator is attached with transform; CLI11's check works on a copy.
CLI::Validator wholeNumber(std::uint64_t least, std::uint64_t most)
{
    const std::string range = "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
    auto check = [least, most, range](std::string &value) -> std::string {
        const std::string given = echoed(value);
        if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
            // "-5" is told the lowest value allowed. "-0" and "-x" get the advice about the sign,
            // since neither is a negative number.
            if (value[0] == '-' && allDigits(value.substr(1)) && value.find_first_not_of("-0") != std::string::npos)
                return given + ": must be " + std::to_string(least) + " or more, up to " + std::to_string(most);
            return given + ": give the number without a sign, " + range;
        }
        // "0x1F" is answered with its decimal value, 31. The prefix is skipped because from_chars
        // does not accept it, and "0x1G" stops before the end and is reported as not a number.
        if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
            std::uint64_t hex = 0;
            const char *end = value.data() + value.size();
            auto [at, ec] = std::from_chars(value.data() + 2, end, hex, 16);
            if (ec == std::errc() && at == end)
                return given + " is hexadecimal; give it in decimal (" + std::to_string(hex) + "), " + range;
        }
        if (!allDigits(value))
            return given + (decimalNumber(value) ? " is not a whole number" : " is not a number") + "; give " + range;
        // Leading zeros are decimal as well: CLI11 would read them as octal.
        std::uint64_t n = 0;
        auto [at, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The ec test catches digits that do not fit 64 bits, where n would still be 0 and could
        // pass a range starting at 0.
        if (ec != std::errc() || n < least || n > most)
            return given + " is out of range; give " + range;
        // "010" is handed on as "10" and so stays ten.
        value = std::to_string(n);
        return "";
    };
    return CLI::Validator(check, std::to_string(least) + " to " + std::to_string(most));
}

CLI::Validator secondsNumber(double least, double most)
{
    const std::string range = "seconds from " + sim::shortDecimal(least) + " to " + sim::shortDecimal(most);
    auto check = [least, most, range](std::string &value) -> std::string {
        const std::string given = echoed(value);
        // "nan", "inf" and hexadecimal are numbers to CLI11's conversion,
        // and NaN passes every range check.
        if (!decimalNumber(value))
            return given + " is not a number; give " + range + " in decimal, such as 0.5 or 30";
        double n = 0;
        auto [at, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // "1e999" has a valid form but does not fit a double, so ec refuses it. Unlike
        // wholeNumber, this check leaves the accepted text as it was typed.
        if (ec != std::errc() || !std::isfinite(n) || n < least || n > most)
            return given + " is out of range; give " + range;
        return "";
    };
    return CLI::Validator(check, sim::shortDecimal(least) + " to " + sim::shortDecimal(most));
}

}  // namespace cli
