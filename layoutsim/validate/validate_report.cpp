// The reports of a run: the child's outcome as JSON, the whole run as JSON
// and as JUnit XML, the verdict line and the command that reproduces a case.
// Module bytes in them are escaped, so that every report is valid UTF-8.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <rapidjson/document.h>

#include "layoutsim/files.h"
#include "layoutsim/json_writer.h"
#include "layoutsim/text.h"
#include "validate_internal.h"

namespace sim::validate {

namespace {

// Valid UTF-8 without control characters: other bytes become \xNN.
std::string clean(const std::string &in) { return escapeBytes(in, Keep::Utf8); }

// The same for XML character data and double-quoted attributes.
std::string xml(const std::string &in) { return xmlEscape(clean(in), false); }

std::string shellQuote(const std::string &s)
{
#ifdef _WIN32
    return "\"" + s + "\"";
#else
    // Text made up of these characters alone needs no quotes in a POSIX shell. An empty string
    // does, or the argument would vanish from the command line.
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:") ==
                          std::string::npos)
        return s;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

}  // namespace

// The seed, the scene count and the timeout are all repeated, since the random draws and limits of
// the case depend on them; the case's ID then narrows the run to this one.
std::string reproduceCommand(const Case &c, const Options &options, const std::string &program)
{
    return shellQuote(program) + " validate --module " + shellQuote(options.module) + " --seed " +
           std::to_string(options.seed) + " --cases " + std::to_string(options.scenes) + " --timeout " +
           shortDecimal(options.timeout) + " --only " + shellQuote(c.id());
}

std::string replayCommand(const Result &r, const Options &options, const std::string &program)
{
    namespace fs = std::filesystem;
    // With an error code, exists() reports trouble by returning false instead of throwing, so an
    // unreadable folder costs the command its script argument and not the whole report.
    std::error_code ec;
    fs::path folder = filePath(r.saved);
    bool script = fs::exists(folder / kSavedScript, ec);
    // Expects a result with a saved folder; jsonReport asks for this command only when r.saved is
    // not empty. The input file is named only if a script was saved beside the scene.
    return shellQuote(program) + " run " + shellQuote(r.c.subject) + " --module " + shellQuote(options.module) +
           " --scene " + shellQuote(pathText(folder / kSavedScene)) +
           (script ? " --input-file " + shellQuote(pathText(folder / kSavedScript)) : "");
}

// Writes what outcomeFromJson reads back, so the member names and kinds of the two must change
// together. The texts are cleaned here because the reader refuses invalid UTF-8.
std::string outcomeJson(const Outcome &o)
{
    // The names in alphabetical order, as the outcome has always had them.
    JsonText text;
    JsonWriter json(text, false);
    json.object([&] {
        json.key("actual").string(clean(o.actual));
        json.key("expected").string(clean(o.expected));
        json.key("runs").number(o.runs);
        json.key("seconds").real(o.seconds);
        json.key("status").string(statusName(o.status));
    });
    // The move has to be spelled out: a member of a local object is not moved from by a plain
    // return.
    return std::move(text.text);
}

// Leaves `o` untouched when it returns false, as every test that can fail comes before the first
// assignment that could be left half done.
bool outcomeFromJson(std::string_view text, Outcome &o)
{
    rapidjson::Document j;
    // The length is passed along, so the text need not end in a NUL. The flags make malformed
    // UTF-8 a parse error and have doubles read at full precision.
    j.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (j.HasParseError() || !j.IsObject())
        return false;
    // Absent members become null pointers, because RapidJSON's operator[] asserts on a name that
    // is not there. The pointers refer into `j` and hold no longer than it does.
    auto member = [&j](const char *name) -> const rapidjson::Value * { return j.HasMember(name) ? &j[name] : nullptr; };
    const rapidjson::Value *status = member("status"), *expected = member("expected"), *actual = member("actual"),
                           *runs = member("runs"), *seconds = member("seconds");
    // The status is the one member that must be present; the others may be absent and then get
    // defaults below.
    if (!status || !status->IsString())
        return false;
    // A member of the wrong kind, or a count out of range, makes the whole
    // file unreadable.
    if ((expected && !expected->IsString()) || (actual && !actual->IsString()) || (runs && !runs->IsInt()) ||
        (seconds && !seconds->IsNumber()))
        return false;
    const std::string_view name(status->GetString(), status->GetStringLength());
    bool known = false;
    // Names are matched through statusName, the same function that wrote them. A new Status has to
    // join this list too, or outcomes carrying it are refused as unreadable.
    for (Status s : {Status::Passed, Status::Failed, Status::Crashed, Status::TimedOut, Status::Skipped})
        if (name == statusName(s)) {
            o.status = s;
            known = true;
        }
    if (!known)
        return false;
    // Absent members overwrite what `o` held with empty text or zero, so nothing of an earlier
    // outcome survives a successful read.
    o.expected = expected ? std::string(expected->GetString(), expected->GetStringLength()) : "";
    o.actual = actual ? std::string(actual->GetString(), actual->GetStringLength()) : "";
    o.runs = runs ? runs->GetInt() : 0;
    // IsNumber also lets whole numbers through, so a time written as 2 is read as 2.0.
    o.seconds = seconds ? seconds->GetDouble() : 0.0;
    return true;
}

// Each result adds to one counter, by its status. Both reports take their sums from here, so their
// figures agree.
Totals totals(const std::vector<Result> &results)
{
    Totals t;
    for (const auto &r : results) {
        switch (r.outcome.status) {
        case Status::Passed: ++t.passed; break;
        case Status::Failed: ++t.failed; break;
        case Status::Crashed: ++t.crashed; break;
        case Status::TimedOut: ++t.timedOut; break;
        case Status::Skipped: ++t.skipped; break;
        }
    }
    return t;
}

std::string verdictLine(const Totals &t)
{
    return std::to_string(t.passed) + " passed, " + std::to_string(t.failures()) + " failed";
}

std::string jsonReport(const std::vector<Result> &results, const Options &options, const std::string &program)
{
    Totals t = totals(results);
    JsonText text;
    JsonWriter json(text);
    json.object([&] {
        json.key("module").string(clean(options.module));
        json.key("seed").number(options.seed);
        json.key("scenes").number(options.scenes);
        json.key("timeout").real(options.timeout);
        // The table of checks is written in full, whichever cases ran, so that a reader can look
        // up a case's code in the same document.
        json.key("checks").array([&] {
            for (const auto &c : checks())
                json.object([&] {
                    json.key("code").string(c.code);
                    json.key("description").string(c.description);
                });
        });
        json.key("cases").array([&] {
            for (const auto &r : results)
                json.object([&] {
                    json.key("id").string(clean(r.c.id()));
                    json.key("code").string(r.c.code);
                    json.key("subject").string(clean(r.c.subject));
                    json.key("status").string(statusName(r.outcome.status));
                    // The status decides which texts a case has: Failed gives both expected and
                    // actual, Crashed and TimedOut give actual alone, Skipped puts its text under
                    // "reason", and Passed has none.
                    if (r.outcome.status == Status::Failed) {
                        json.key("expected").string(clean(r.outcome.expected));
                        json.key("actual").string(clean(r.outcome.actual));
                    } else if (r.outcome.status != Status::Passed) {
                        json.key(r.outcome.status == Status::Skipped ? "reason" : "actual")
                            .string(clean(r.outcome.actual));
                    }
                    // Skipped cases get no command, as they have no failure to bring back.
                    if (r.outcome.status != Status::Passed && r.outcome.status != Status::Skipped)
                        json.key("reproduce").string(clean(reproduceCommand(r.c, options, program)));
                    // Replaying depends on the saved files and not on the status, hence the
                    // separate test.
                    if (!r.saved.empty()) {
                        json.key("saved").string(clean(r.saved));
                        json.key("replay").string(clean(replayCommand(r, options, program)));
                    }
                    json.key("runs").number(r.outcome.runs);
                    json.key("seconds").real(r.outcome.seconds);
                });
        });
        json.key("passed").number(t.passed);
        json.key("failed").number(t.failed);
        json.key("crashed").number(t.crashed);
        json.key("timedOut").number(t.timedOut);
        json.key("skipped").number(t.skipped);
        json.key("verdict").string(verdictLine(t));
    });
    return std::move(text.text);
}

std::string junitReport(const std::vector<Result> &results, const Options &options, const std::string &program)
{
    Totals t = totals(results);
    // The total time stands in the opening tags, so it is summed before any case is written.
    double seconds = 0;
    for (const auto &r : results)
        seconds += r.outcome.seconds;
    std::ostringstream out;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    // Failed cases count as JUnit failures, crashes and timeouts together as errors: two crashes
    // and one timeout give errors="3". The outer element repeats the figures of the single suite
    // inside it.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"layoutsim validate\" tests=\"" << results.size() << "\" failures=\"" << t.failed
        << "\" errors=\"" << t.crashed + t.timedOut << "\" skipped=\"" << t.skipped << "\" time=\"" << time << "\">\n"
        << "  <testsuite name=\"layoutsim validate\" tests=\"" << results.size() << "\" failures=\"" << t.failed
        << "\" errors=\"" << t.crashed + t.timedOut << "\" skipped=\"" << t.skipped << "\" time=\"" << time << "\">\n"
        << "    <properties>\n"
        << "      <property name=\"module\" value=\"" << xml(options.module) << "\"/>\n"
        << "      <property name=\"seed\" value=\"" << options.seed << "\"/>\n"
        << "      <property name=\"scenes\" value=\"" << options.scenes << "\"/>\n"
        << "    </properties>\n";
    for (const auto &r : results) {
        // The buffer that held the total is reused for the case's own time, which works because
        // the opening tags are already in the stream.
        std::snprintf(time, sizeof time, "%.3f", r.outcome.seconds);
        const Check *check = findCheck(r.c.code);
        // The tag is left open here, and each branch of the switch closes it in its own way. A
        // case without a subject goes by its check's code, so the name is not left blank on that
        // account.
        out << "    <testcase classname=\"" << xml(r.c.code) << "\" name=\""
            << xml(r.c.subject.empty() ? r.c.code : r.c.subject) << "\" time=\"" << time << "\"";
        const std::string repro = "reproduce: " + reproduceCommand(r.c, options, program);
        switch (r.outcome.status) {
        // This continue belongs to the for loop: the element closes itself, so the closing tag
        // after the switch must be passed over. The other branches break and reach it.
        case Status::Passed: out << "/>\n"; continue;
        case Status::Skipped: out << ">\n      <skipped message=\"" << xml(r.outcome.actual) << "\"/>\n"; break;
        case Status::Failed:
            // findCheck may have given null, in which case the code stands in for the description.
            out << ">\n      <failure type=\"failed\" message=\"" << xml(check ? check->description : r.c.code) << "\">"
                << xml("expected: " + r.outcome.expected + "\nactual: " + r.outcome.actual + "\n" + repro)
                << "</failure>\n";
            break;
        case Status::Crashed:
        case Status::TimedOut:
            // Such a case ended without a verdict on expected and actual, so the body holds just
            // what was observed and the command.
            out << ">\n      <error type=\"" << statusName(r.outcome.status) << "\" message=\""
                << xml(statusName(r.outcome.status)) << "\">" << xml(r.outcome.actual + "\n" + repro) << "</error>\n";
            break;
        }
        out << "    </testcase>\n";
    }
    out << "  </testsuite>\n</testsuites>\n";
    return out.str();
}

}  // namespace sim::validate
