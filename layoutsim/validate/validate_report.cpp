// The reports of a run: the child's outcome as JSON, the whole run as JSON
// and as JUnit XML, the verdict line and the command that reproduces a case.
// Module bytes in them are escaped, so that every report is valid UTF-8.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "layoutsim/files.h"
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
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:") ==
                          std::string::npos)
        return s;
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

}  // namespace

std::string reproduceCommand(const Case &c, const Options &options, const std::string &program)
{
    return shellQuote(program) + " validate --module " + shellQuote(options.module) + " --seed " +
           std::to_string(options.seed) + " --cases " + std::to_string(options.scenes) + " --timeout " +
           shortDecimal(options.timeout) + " --only " + shellQuote(c.id());
}

std::string replayCommand(const Result &r, const Options &options, const std::string &program)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = filePath(r.saved);
    bool script = fs::exists(folder / kSavedScript, ec);
    return shellQuote(program) + " run " + shellQuote(r.c.subject) + " --module " + shellQuote(options.module) +
           " --scene " + shellQuote(pathText(folder / kSavedScene)) +
           (script ? " --input-file " + shellQuote(pathText(folder / kSavedScript)) : "");
}

nlohmann::json outcomeJson(const Outcome &o)
{
    return {{"status", statusName(o.status)},
            {"expected", clean(o.expected)},
            {"actual", clean(o.actual)},
            {"runs", o.runs},
            {"seconds", o.seconds}};
}

bool outcomeFromJson(const nlohmann::json &j, Outcome &o)
{
    if (!j.is_object() || !j.contains("status") || !j["status"].is_string())
        return false;
    std::string status = j["status"];
    bool known = false;
    for (Status s : {Status::Passed, Status::Failed, Status::Crashed, Status::TimedOut, Status::Skipped})
        if (status == statusName(s)) {
            o.status = s;
            known = true;
        }
    if (!known)
        return false;
    o.expected = j.value("expected", "");
    o.actual = j.value("actual", "");
    o.runs = j.value("runs", 0);
    o.seconds = j.value("seconds", 0.0);
    return true;
}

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

nlohmann::ordered_json jsonReport(const std::vector<Result> &results, const Options &options,
                                  const std::string &program)
{
    Totals t = totals(results);
    nlohmann::ordered_json j;
    j["module"] = clean(options.module);
    j["seed"] = options.seed;
    j["scenes"] = options.scenes;
    j["timeout"] = options.timeout;
    j["checks"] = nlohmann::ordered_json::array();
    for (const auto &c : checks())
        j["checks"].push_back({{"code", c.code}, {"description", c.description}});
    j["cases"] = nlohmann::ordered_json::array();
    for (const auto &r : results) {
        nlohmann::ordered_json k;
        k["id"] = clean(r.c.id());
        k["code"] = r.c.code;
        k["subject"] = clean(r.c.subject);
        k["status"] = statusName(r.outcome.status);
        if (r.outcome.status == Status::Failed) {
            k["expected"] = clean(r.outcome.expected);
            k["actual"] = clean(r.outcome.actual);
        } else if (r.outcome.status != Status::Passed) {
            k[r.outcome.status == Status::Skipped ? "reason" : "actual"] = clean(r.outcome.actual);
        }
        if (r.outcome.status != Status::Passed && r.outcome.status != Status::Skipped)
            k["reproduce"] = clean(reproduceCommand(r.c, options, program));
        if (!r.saved.empty()) {
            k["saved"] = clean(r.saved);
            k["replay"] = clean(replayCommand(r, options, program));
        }
        k["runs"] = r.outcome.runs;
        k["seconds"] = r.outcome.seconds;
        j["cases"].push_back(k);
    }
    j["passed"] = t.passed;
    j["failed"] = t.failed;
    j["crashed"] = t.crashed;
    j["timedOut"] = t.timedOut;
    j["skipped"] = t.skipped;
    j["verdict"] = verdictLine(t);
    return j;
}

std::string junitReport(const std::vector<Result> &results, const Options &options, const std::string &program)
{
    Totals t = totals(results);
    double seconds = 0;
    for (const auto &r : results)
        seconds += r.outcome.seconds;
    std::ostringstream out;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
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
        std::snprintf(time, sizeof time, "%.3f", r.outcome.seconds);
        const Check *check = findCheck(r.c.code);
        out << "    <testcase classname=\"" << xml(r.c.code) << "\" name=\""
            << xml(r.c.subject.empty() ? r.c.code : r.c.subject) << "\" time=\"" << time << "\"";
        const std::string repro = "reproduce: " + reproduceCommand(r.c, options, program);
        switch (r.outcome.status) {
        case Status::Passed: out << "/>\n"; continue;
        case Status::Skipped: out << ">\n      <skipped message=\"" << xml(r.outcome.actual) << "\"/>\n"; break;
        case Status::Failed:
            out << ">\n      <failure type=\"failed\" message=\"" << xml(check ? check->description : r.c.code) << "\">"
                << xml("expected: " + r.outcome.expected + "\nactual: " + r.outcome.actual + "\n" + repro)
                << "</failure>\n";
            break;
        case Status::Crashed:
        case Status::TimedOut:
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
