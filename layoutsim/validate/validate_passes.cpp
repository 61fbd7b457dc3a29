// V-POST-*, V-TEXT and V-HEAP: a server's runs over random scenes under
// every host profile it is meant for, held to its family's postconditions,
// to its own command texts and to the heap blocks it may own.
#include <algorithm>

#include "layoutsim/check.h"
#include "layoutsim/heap.h"
#include "validate_internal.h"

namespace sim::validate {

namespace {

// Calls `each(profile, scene, script, run)` for every random run of a
// case: all host profiles the server is meant for, a fresh load for each,
// `options.scenes` scenes with a non-empty selection each, confirmed
// dialog scripts (and, when `cancels`, cancelled ones as well).
template <class Each>
void randomRuns(Bench &bench, const Server &subject, const Dice &dice, Verdict &v, bool cancels, Each each)
{
    // The index k picks the dice streams as well as the profile: dice.at(3, k) feeds the scripts
    // and 4 + k the scenes, so inserting or reordering profiles changes what later ones are tested
    // with.
    std::vector<HostProfile> profiles = hostProfiles(subject.copiesListUpToMajor);
    for (std::size_t k = 0; k < profiles.size(); ++k) {
        const HostProfile &p = profiles[k];
        // A load that fails ends the whole pass, the remaining profiles included, with this one
        // failure.
        if (!bench.load()) {
            v.fail("the module loads", bench.error);
            return;
        }
        std::mt19937 rng(dice.at(3, k));
        for (int i = 0; i < bench.options.scenes; ++i) {
            SceneDraw draw = drawScene(dice, 4 + k, static_cast<std::uint64_t>(i), true);
            // The order of the tests matters: rng() is drawn only when cancelling is allowed and
            // the server has a dialog. Otherwise the generator serves the scripts alone. Where it
            // is drawn, about one run in three is cancelled.
            bool cancel = cancels && subject.dialog != Dialog::None && rng() % 3 == 0;
            std::string script =
                cancel ? cancelledScript(subject.dialog, p, rng) : confirmedScript(subject.dialog, p, rng);
            RunResult r = bench.run(subject.name, draw.scene, p, script);
            ++v.runs;
            // False from the callback stops all remaining runs, not just this profile's. The
            // callbacks return true even after reporting a failure, so that later scenes and hosts
            // are still tried.
            if (!each(p, draw, script, r))
                return;
        }
    }
}

// The ID must be the whole rest of the text from `at`. Checking the exact length first means the
// loop reads eight digits, neither fewer nor more.
bool hexId(const std::string &text, std::size_t at, const Scene &scene)
{
    if (text.size() != at + 8)
        return false;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        // Lower-case hex digits give -1 like any other foreign character, so "0000001a" is refused
        // where "0000001A" is read.
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        // Eight digits of four bits fill the 32-bit value exactly, so nothing is shifted out. For
        // "0000001A" the value goes 0, ..., 1, then 1 << 4 | 10 = 26.
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    // A well-formed ID is not enough: it must also name an item of the scene that was run.
    return scene.findId(value) >= 0;
}

bool unsignedText(const std::string &s)
{
    // Accepts one spelling per number: "0" passes, but "", "007" and "+7" do not. The limit of ten
    // characters also keeps std::stoull below from throwing for a number out of range.
    if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0'))
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    // Ten digits can still exceed 32 bits: 4294967295 passes and 4294967296 does not. The
    // comparison is made in 64 bits, so the larger value is not wrapped first.
    return std::stoull(s) <= 0xFFFFFFFFull;
}

// Whether `text` is one of the command texts `subject` may send, exactly.
bool commandForm(const Server &subject, const std::string &text, const Scene &scene)
{
    // Selection commands are accepted for every family, before the family is looked at. 11 and 15
    // are the lengths of the two prefixes, blank included, and so the places where the IDs start.
    if (startsWith(text, "SelectItem "))
        return hexId(text, 11, scene);
    if (startsWith(text, "AddToSelection "))
        return hexId(text, 15, scene);
    // The first changed property tells the Items servers apart, so `changes` must not be empty
    // here, and reordering its entries can change which texts are accepted.
    const std::string_view property = subject.changes.front();
    const int value = subject.target.value;
    switch (subject.family) {
    case Family::Items:
        if (property == "active")
            return text == "ItemActive " + std::to_string(value);
        if (property == "locked")  // unlocking names the item on newer hosts
            return text == "ItemLock 1" || (value == 0 && startsWith(text, "ItemUnlock ") && hexId(text, 11, scene));
        // A server over all objects takes the level from the scene of this run, not from its own
        // target value.
        if (subject.scope == Scope::FileObjects)
            return text == "EditObjects" || text == "ItemVisibility " + std::to_string(scene.viewportLevel);
        // Bounding box stands in when the first item is not an object.
        return text == "ItemVisibility " + std::to_string(value) || text == "ItemVisibility 1";
    case Family::Axis:
        if (text == "MoveTool" || text == "RotateTool" || text == "StretchTool" || text == "EnableXH" ||
            text == "EnableYP" || text == "EnableZB")
            return true;
        // The length is tested before the fixed positions are read: nine characters of prefix, an
        // axis digit from 0 to 8, a blank and a flag, as in "LockAxis 4 1".
        return text.size() == 12 && startsWith(text, "LockAxis ") && text[9] >= '0' && text[9] <= '8' &&
               text[10] == ' ' && (text[11] == '0' || text[11] == '1');
    case Family::Controller:
        for (const char *channel : kChannelNames) {
            std::string prefix = std::string(channel) + "Controller ";
            // The first channel whose prefix fits decides the answer; just one digit from 0 to 6
            // may follow it.
            if (startsWith(text, prefix.c_str()))
                return text.size() == prefix.size() + 1 && text.back() >= '0' && text.back() <= '6';
        }
        return false;
    case Family::Subpatch: {
        if (!startsWith(text, "SubPatchLevel "))
            return false;
        // The prefix is 14 characters long. "SubPatchLevel 3 12" leaves "3 12", which splits at
        // index 1 into "3" and "12". A further blank would land in the second part and fail its
        // digit test.
        std::string args = text.substr(14);
        std::size_t blank = args.find(' ');
        return blank != std::string::npos && unsignedText(args.substr(0, blank)) &&
               unsignedText(args.substr(blank + 1));
    }
    }
    return false;
}

}  // namespace

void checkPost(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    randomRuns(bench, subject, dice, v, false,
               [&](const HostProfile &p, const SceneDraw &draw, const std::string &script, const RunResult &r) {
                   // Faults of one run are gathered here and reported together, so that a failure
                   // shows the run's error, the dialog's and the broken postconditions side by
                   // side.
                   std::vector<std::string> failures;
                   if (!r.error.empty())
                       failures.push_back(r.error);
                   if (!r.scriptError.empty())
                       failures.push_back("the dialog did not take the user's input: " + r.scriptError);
                   // Panels left alive are V-DIALOG-DESTROY's to report.
                   for (auto &f : checkPostcondition(subject.name, p, r))
                       if (f.find("was not destroyed") == std::string::npos)
                           failures.push_back(f);
                   // This check can find the same fault as the one above. Its messages go to a
                   // list of their own first, and only texts not yet present are taken over.
                   std::vector<std::string> own;
                   expectOnlyChanged(r, subject.changes, own);
                   for (auto &f : own)
                       if (std::find(failures.begin(), failures.end(), f) == failures.end())
                           failures.push_back(f);
                   if (!failures.empty())
                       v.fail(std::string("the postconditions of ") + subject.name + " hold",
                              context(p, &draw, script) + ": " + joinLines(failures) + "; sent " + sentText(r));
                   return true;
               });
}

// Command texts are judged one at a time, without regard to their order or number; what they
// achieve is checkPost's concern.
void checkText(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    randomRuns(bench, subject, dice, v, false,
               [&](const HostProfile &p, const SceneDraw &draw, const std::string &script, const RunResult &r) {
                   for (const auto &c : r.transcript)
                       if (!commandForm(subject, c.text, draw.scene)) {
                           v.fail(std::string("only ") + subject.name +
                                      "'s own command texts, IDs as 8 upper-case hex digits of scene items",
                                  context(p, &draw, script) + ": sent \"" + c.text + "\"");
                           // One foreign text is enough for a run: the rest of its transcript is
                           // passed over, and the next run goes on.
                           break;
                       }
                   return true;
               });
}

void checkHeap(Bench &bench, const Server &subject, const Dice &dice, Verdict &v)
{
    bool first = true;
    // Cancelled dialogs are included here, unlike in the other two passes, because that way out
    // must free its blocks too.
    randomRuns(bench, subject, dice, v, true,
               [&](const HostProfile &p, const SceneDraw &draw, const std::string &script, const RunResult &) {
                   // The question is put once, after the first run. If allocations cannot be seen,
                   // the case is skipped and false ends the runs.
                   if (first && !heap::supported()) {
                       v.skipped(
                           "this program cannot see the module's allocations (it imports no allocation function from a "
                           "C run-time DLL)");
                       return false;
                   }
                   first = false;
                   // The counts belong to the latest run, so they are fetched before randomRuns
                   // starts another.
                   heap::Counts c = heap::lastRun();
                   // One block is granted where copiesList holds for this server and major
                   // version, none elsewhere.
                   const std::size_t allowed = copiesList(subject, p.major) ? 1 : 0;
                   std::vector<std::string> what;
                   if (c.allocated != c.freed)
                       what.push_back(std::to_string(c.allocated) + " blocks allocated, " + std::to_string(c.freed) +
                                      " freed");
                   // Balance alone does not pass: with none allowed, one block allocated and freed
                   // still fails here. With one allowed, two blocks held one after the other fail
                   // as well, since the total counts besides the peak.
                   if (c.allocated > allowed || c.peak > allowed)
                       what.push_back(std::to_string(c.allocated) + " blocks allocated (" + std::to_string(c.peak) +
                                      " at once), at most " + std::to_string(allowed) + " allowed here");
                   if (!what.empty())
                       v.fail("every heap block freed before the activation returns; at most " +
                                  std::to_string(allowed) + " block on this host",
                              context(p, &draw, script) + ": " + joinLines(what));
                   return true;
               });
}

}  // namespace sim::validate
