// `layoutsim validate`: its checks, the plan of cases a run goes through,
// and one case run in this process (the child's side of a run). The parts
// it runs are in validate_internal.h.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "layoutsim/files.h"
#include "validate_internal.h"

namespace sim::validate {

namespace {

// Expands a catalogue of checks against the server table into a plan of cases, each a check code
// with a server name or an empty subject, and runs one such case to an Outcome. A case without a
// subject goes to the file checks; the others load a Bench and pass it to the check that belongs
// to the code. A Verdict gathers failures on the way and is turned into the Outcome at the end.
// The codes are matched as text, so one added here also needs its place in the plan and in the
// choice of check.
const std::vector<Check> kChecks = {
    {"V-LOAD", "the file loads with every symbol resolved and exports _mod_descrip"},
    {"V-DESC", "the descriptor: sync word 0x04121994, version 3, machine 0x300, zero padding, "
               "startup returns 4, shutdown and the server table present"},
    {"V-TABLE",
     "the table: the servers of the bench's catalogue, in its order, unique names, class \"LayoutGeneric\", one shared tag list "
     "(\"Corvane\", 0x20000, then the null end), ended by a record of four nulls"},
    {"V-LOOKUP", "every server is found by its exact name; the name with a suffix, cut short or in other case is not"},
    {"V-RULE-MISSING", "each service the server needs, withheld in turn, gives 2 with nothing sent, nothing changed "
                       "and no dialog; a service it does not need, withheld, does not give 2"},
    {"V-RULE-EMPTY", "an empty selection gives 0 with nothing sent, nothing changed and no dialog"},
    {"V-RULE-VERSION", "too old a host gives 1 where the rules say so (ItemsVis_VPort on major 8 or less, with "
                       "nothing looked up but \"Product Info\" and nothing sent), and no other server ever gives 1"},
    {"V-POST-ITEMS", "the item family's postconditions over random scenes under every host profile; "
                     "no property changes but those the server targets"},
    {"V-POST-AXIS", "the axis family's postconditions over random scenes and confirmed dialogs under every host "
                    "profile; no property changes but those the server targets"},
    {"V-POST-CONTROLLER", "the controller family's postconditions over random scenes and confirmed dialogs under "
                          "every host profile; no property changes but those the server targets"},
    {"V-POST-SUBPATCH", "the subpatch family's postconditions over random scenes and confirmed dialogs under every "
                        "host profile; no property changes but those the server targets"},
    {"V-TEXT", "every command text has its exact form: the server's own commands only, IDs of scene items as "
               "8 upper-case hexadecimal digits"},
    {"V-DIALOG-CANCEL", "a cancelled dialog, after any input, sends nothing, changes nothing and leaves what the "
                        "next dialog shows as it was"},
    {"V-DIALOG-DESTROY", "every panel created is destroyed, last, on every path: confirm, close by key, cancel, "
                         "a failed addControl"},
    {"V-DIALOG-NOPANEL", "without \"LWPanelServices\", or when create fails, the server gives 0 with nothing sent "
                         "and nothing changed"},
    {"V-HEAP", "the module's heap blocks are all freed before it returns: at most one, and only Items_Active and "
               "Items_DeActive on major 7 or less have one"},
};

// The check that runs a server's case of `code`; null when the code does
// not apply to the server (a family's postconditions apply to its own).
ServerCheck checkFor(std::string_view code, const Server &subject)
{
    // The file checks have no entry here because their cases have no subject, and runCase sends
    // those to checkFile before it asks for a runner.
    static constexpr std::pair<std::string_view, ServerCheck> kRunners[] = {
        {"V-RULE-MISSING", checkMissing},   {"V-RULE-EMPTY", checkEmpty},
        {"V-RULE-VERSION", checkVersion},   {"V-TEXT", checkText},
        {"V-DIALOG-CANCEL", checkCancel},   {"V-DIALOG-DESTROY", checkDestroy},
        {"V-DIALOG-NOPANEL", checkNoPanel}, {"V-HEAP", checkHeap},
    };
    // A postcondition code of another family matches neither this test nor the table below, so it
    // ends in null: V-POST-AXIS for a server of the item family, for example.
    if (code == postCode(subject.family))
        return checkPost;
    for (const auto &[name, check] : kRunners)
        if (code == name)
            return check;
    return nullptr;
}

}  // namespace

const char *postCode(Family f)
{
    // The numeric value of the Family picks the entry, so the order here must follow the enum's,
    // and a new family needs an entry of its own.
    static constexpr const char *kCodes[] = {"V-POST-ITEMS", "V-POST-AXIS", "V-POST-CONTROLLER", "V-POST-SUBPATCH"};
    return kCodes[static_cast<int>(f)];
}

const char *statusName(Status status)
{
    switch (status) {
    case Status::Passed: return "passed";
    case Status::Failed: return "failed";
    case Status::Crashed: return "crashed";
    case Status::TimedOut: return "timed out";
    case Status::Skipped: return "skipped";
    }
    // Reached only by a value that is none of the five above.
    return "failed";
}

const std::vector<Check> &checks() { return kChecks; }

const Check *findCheck(const std::string &code)
{
    // The pointer returned points into kChecks, which is constant and lives as long as the
    // program, so callers may keep it.
    for (const auto &c : kChecks)
        if (code == c.code)
            return &c;
    return nullptr;
}

std::vector<Case> plan(const Options &options)
{
    // The order built here is the order in which cases are run and reported. After these four, a
    // server without a dialog adds six cases and one with a dialog nine, so one of each gives 4 +
    // 6 + 9 = 19.
    std::vector<Case> all = {{"V-LOAD", ""}, {"V-DESC", ""}, {"V-TABLE", ""}, {"V-LOOKUP", ""}};
    for (const auto &s : servers()) {
        for (const char *code : {"V-RULE-MISSING", "V-RULE-EMPTY", "V-RULE-VERSION"})
            all.push_back({code, s.name});
        all.push_back({postCode(s.family), s.name});
        all.push_back({"V-TEXT", s.name});
        if (s.dialog != Dialog::None)
            for (const char *code : {"V-DIALOG-CANCEL", "V-DIALOG-DESTROY", "V-DIALOG-NOPANEL"})
                all.push_back({code, s.name});
        all.push_back({"V-HEAP", s.name});
    }
    if (options.only.empty())
        return all;
    std::vector<Case> picked;
    // Going through the cases outermost keeps plan order, whatever the order of the filter. A word
    // of the filter that matches nothing adds nothing, so the result can be empty.
    for (const auto &c : all)
        for (const auto &want : options.only)
            if (want == c.id() || want == c.code || want == c.subject) {
                picked.push_back(c);
                // One match is enough: with both "V-TEXT" and "Items_Active" asked for, the case
                // that fits both is still picked once.
                break;
            }
    return picked;
}

std::string savedFolder(const Options &options, const Case &c)
{
    // The child that saves a run and the parent that looks for it both derive the folder here, so
    // the name may depend only on the options and the case.
    std::string name = c.id();
    for (char &ch : name)
        ch = std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' ? ch : '_';
    return pathText(filePath(options.saveFailures) / filePath(name));
}

bool parseCaseId(const std::string &id, Case &out)
{
    // Only the first blank splits, so later ones stay in the subject. Without a blank, substr
    // takes the whole text as the code and the subject is empty.
    std::size_t blank = id.find(' ');
    Case c{id.substr(0, blank), blank == std::string::npos ? "" : id.substr(blank + 1)};
    if (!findCheck(c.code))
        return false;
    // Fresh options carry no filter, so the id is held against the full plan. This turns down
    // pairs of a real code and a real server that do not go together, such as V-DIALOG-CANCEL for
    // a server without a dialog. `out` is written only on a match.
    Options all;
    for (const auto &known : plan(all))
        if (known.id() == c.id()) {
            out = c;
            return true;
        }
    return false;
}

Outcome runCase(const Case &c, const Options &options)
{
    auto start = std::chrono::steady_clock::now();
    Verdict v;
    const Server *subject = c.subject.empty() ? nullptr : findServer(c.subject);
    if (c.subject.empty()) {
        checkFile(c, options, v);
    } else if (!subject) {
        v.fail("a server of the module's table", "no server named \"" + c.subject + "\" is known to the validator");
    } else {
        Bench bench(options);
        // This has to be set before the check starts, since Bench::run looks at saveTo on each
        // run.
        if (!options.saveFailures.empty()) {
            bench.saveTo = savedFolder(options, c);
            bench.saveNote =
                c.id() + ", validate --seed " + std::to_string(options.seed) + ": the run that failed first";
            // Through this pointer the first failure tells the bench to stop overwriting the saved
            // run.
            v.saving = &bench;
        }
        // A skip, not a failure: the load checks report the cause once, instead of every server
        // case repeating it.
        if (!bench.load()) {
            v.skipped("the module does not load (see V-LOAD, V-DESC): " + bench.error);
        } else if (!bench.module->find(subject->name)) {
            v.fail(std::string("the module has a server named \"") + subject->name + "\"", "it has none (see V-TABLE)");
        } else {
            const Dice dice(options, c);
            ServerCheck check = checkFor(c.code, *subject);
            if (check)
                check(bench, *subject, dice, v);
            else
                v.fail("a check that applies to " + c.subject, c.code + " does not");
        }
        // The bench dies at the end of this block while the verdict lives on, so the pointer must
        // not outlast it.
        v.saving = nullptr;
        // Each run was saved before it was played, so a case that passed still has its last run on
        // disk. If the module crashes the process, this line is not reached and the run that
        // crashed stays there for the parent to find.
        if (!bench.saveTo.empty() && !bench.kept) {
            std::error_code ec;
            std::filesystem::remove_all(filePath(bench.saveTo), ec);  // nothing failed: nothing to keep
        }
    }
    Outcome o = v.outcome();
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return o;
}

}  // namespace sim::validate
