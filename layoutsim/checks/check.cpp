/*
 * Holds a finished run to what the catalogue says of its server and gives back the failures as
 * lines of text, an empty list when every check passed. Two adapters, one over a RunResult with
 * its scenes, one over a flat scene with its run and changes, present both through RunFacts, so
 * that a rule is written once for either form. checkPostcondition makes the checks common to all
 * servers, finds the catalogue row and passes control to that family's check. The functions after
 * it are pieces for such checks: they append to the caller's list and carry on, so one run can
 * report several failures.
 */
#include "layoutsim/check.h"

#include <algorithm>
#include <unordered_map>

#include "check_family.h"

namespace sim {

namespace {

// A run on a Scene: what validate and the tests check.
class SceneFacts final : public RunFacts {
public:
    // Keeps a reference, not a copy: the run must outlive this object.
    explicit SceneFacts(const RunResult &run) : run_(run) {}
    int result() const override { return run_.result; }
    const std::vector<std::string> &violations() const override { return run_.violations; }
    const std::vector<DialogRecord> &dialogs() const override { return run_.dialogs; }
    std::size_t items(bool after) const override { return scene(after).items.size(); }
    ItemFacts item(bool after, std::size_t i) const override
    {
        const Item &it = scene(after).items[i];
        // The fifth value, whether the object counts as loaded from a file path, needs both a file
        // name and a backslash in it; a bare name gives false.
        return {it.name,
                it.kind(),
                it.lightType,
                it.points,
                it.fileName && it.fileName->find('\\') != std::string::npos,
                it.infoFlags,
                it.itemFlags,
                it.visibility,
                it.displayLevel,
                it.renderLevel,
                it.axisLocks,
                it.controllers};
    }
    SettingsFacts settings(bool after) const override
    {
        const Scene &s = scene(after);
        return {s.selection, s.editMode, s.activeTool, s.viewportLevel};
    }
    std::string_view nameOrUnknown(bool after, std::size_t i) const override
    {
        const Scene &s = scene(after);
        // A selection may hold an index past the last item; it reads as "?" so that a failure
        // message can still be written.
        return i < s.items.size() ? std::string_view(s.items[i].name) : std::string_view("?");
    }
    // Looks in the scene before the run, so the index is a position in that scene.
    long findId(std::uint32_t low32) const override { return run_.before.findId(low32); }
    std::size_t commands() const override { return run_.transcript.size(); }
    bool anyRejected() const override
    {
        return std::any_of(run_.transcript.begin(), run_.transcript.end(),
                           [](const Command &c) { return !c.accepted; });
    }
    void forEachCommand(const std::function<void(std::string_view, bool)> &each) const override
    {
        for (const Command &c : run_.transcript)
            each(c.text, c.accepted);
    }
    void forEachChange(const std::function<void(const ChangeText &)> &each) const override
    {
        for (const Change &c : run_.changes())
            each(ChangeText{c.item, c.property, c.before, c.after});
    }

private:
    const Scene &scene(bool after) const { return after ? run_.after : run_.before; }
    const RunResult &run_;
};

// A run on a flat scene, with its changes found already: what `layoutsim
// run` checks, on scenes of any size.
class FlatFacts final : public RunFacts {
public:
    // All three arguments are kept by reference and must outlive this object.
    FlatFacts(const FlatScene &before, const FlatRun &run, const ChangeList &changes)
        : before_(before), run_(run), changes_(changes)
    {}
    int result() const override { return run_.result; }
    const std::vector<std::string> &violations() const override { return run_.violations; }
    const std::vector<DialogRecord> &dialogs() const override { return run_.dialogs; }
    std::size_t items(bool after) const override { return state(after).items.size(); }
    ItemFacts item(bool after, std::size_t i) const override
    {
        const SceneState &s = state(after);
        const ItemState &st = s.items[i];
        const ItemChannels &channels = s.channelsOf(i);
        bool inFolder = false;
        // The kind of file name settles the answer where it can; the text is searched for a
        // backslash only when the item has its own.
        switch (before_.fileNameKind(i)) {
        case FlatScene::FileName::None: break;
        case FlatScene::FileName::Default: inFolder = true; break;  // under C:\Scenes\Objects
        case FlatScene::FileName::Text: inFolder = before_.fileNameText(i).find('\\') != std::string_view::npos; break;
        }
        // Name, kind, light type, points and file name come from the scene before the run for both
        // states; only the flags, levels, locks and controllers follow `after`.
        return {before_.name(i), before_.kind(i), before_.lightType(i), before_.points(i),
                inFolder,        st.infoFlags,    st.itemFlags,         st.visibility,
                st.displayLevel, st.renderLevel,  channels.axisLocks,   channels.controllers};
    }
    SettingsFacts settings(bool after) const override
    {
        const SceneState &s = state(after);
        return {s.selection, s.editMode, s.activeTool, s.viewportLevel};
    }
    std::string_view nameOrUnknown(bool, std::size_t i) const override { return before_.nameOrUnknown(i); }
    // Filling from the last item down lets a lower index overwrite a higher one: if items 2 and 5
    // share their low 32 bits, 5 is stored first and 2 replaces it. An ID that no item has gives
    // -1.
    long findId(std::uint32_t low32) const override
    {
        // Only the runs with a refused command ask, each item at most once a
        // command: a map, made at the first question.
        if (ids_.empty())
            for (std::size_t i = before_.size(); i-- > 0;)
                ids_[before_.low32(i)] = static_cast<long>(i);  // the first of equal IDs wins, as Scene::findId
        auto found = ids_.find(low32);
        return found == ids_.end() ? -1 : found->second;
    }
    std::size_t commands() const override { return run_.commands.size(); }
    bool anyRejected() const override { return run_.commands.rejected() != 0; }
    void forEachCommand(const std::function<void(std::string_view, bool)> &each) const override
    {
        run_.commands.forEach(each);
    }
    void forEachChange(const std::function<void(const ChangeText &)> &each) const override { changes_.forEach(each); }

private:
    const SceneState &state(bool after) const { return after ? run_.after : before_.state; }
    const FlatScene &before_;
    const FlatRun &run_;
    const ChangeList &changes_;
    // Mutable because the const findId fills it at its first call; two threads must not make that
    // call on one object at once.
    mutable std::unordered_map<std::uint32_t, long> ids_;
};

}  // namespace

std::vector<std::string> checkPostcondition(const std::string &server, const HostProfile &profile, const RunFacts &run)
{
    std::vector<std::string> failures;
    for (const auto &v : run.violations())
        failures.push_back("host violation: " + v);
    // Made before the name is looked up, so a panel left behind is reported even for a server the
    // catalogue does not have.
    for (const auto &d : run.dialogs())
        if (!d.destroyed)
            failures.push_back("panel \"" + d.title + "\" was not destroyed");
    const Server *known = findServer(server);
    if (!known) {
        failures.push_back("no postcondition is known for server '" + server + "'");
        return failures;
    }
    // There is no default case, so a compiler that warns about unhandled enum values can point
    // here when a family is added.
    switch (known->family) {
    case Family::Items: checkItems(*known, profile, run, failures); break;
    case Family::Axis: checkAxis(*known, profile, run, failures); break;
    case Family::Controller: checkController(*known, profile, run, failures); break;
    case Family::Subpatch: checkSubpatch(*known, profile, run, failures); break;
    }
    return failures;
}

std::vector<std::string> checkPostcondition(const std::string &server, const HostProfile &profile, const RunResult &run)
{
    // The temporary adapter lives until the call has returned, and the failures are strings of
    // their own, so nothing refers to it afterwards.
    return checkPostcondition(server, profile, SceneFacts(run));
}

std::vector<std::string> checkPostcondition(const std::string &server, const HostProfile &profile,
                                            const FlatScene &before, const FlatRun &run, const ChangeList &changes)
{
    return checkPostcondition(server, profile, FlatFacts(before, run, changes));
}

// The major version is bits 20 to 23 of the product word: 0x906030 gives 9. With "Product Info"
// withheld it is 0, which compares as older than any real version.
unsigned majorSeen(const HostProfile &profile)
{
    return profile.withheld.count(kProductInfo) != 0 ? 0u : (profile.productWord() >> 20) & 0xFu;
}

// The build is the twelve bits above the lowest four, so at most 4095: 0x906030 gives 0x603, which
// is 1539. A withheld "Product Info" gives 0, at or below every build threshold, so the checks
// then expect the oldest behaviour.
unsigned buildSeen(const HostProfile &profile)
{
    return profile.withheld.count(kProductInfo) != 0 ? 0u : (profile.productWord() >> 4) & 0xFFFu;
}

// An empty list of services gives false.
bool anyWithheld(const HostProfile &profile, std::span<const char *const> services)
{
    return std::any_of(services.begin(), services.end(),
                       [&](const char *service) { return profile.withheld.count(service) != 0; });
}

// Returns whether a needed service was withheld, not whether the result was right: callers use it
// to decide that no work was due, and a wrong result does not stop their other checks. Only the
// services are weighed here, not the server's fromMajor.
bool expectRuleResult(const Server &server, const HostProfile &profile, const RunFacts &run,
                      std::vector<std::string> &failures)
{
    const bool missing = anyWithheld(profile, server.services);
    const int expected = missing ? 2 : 0;
    if (run.result() != expected)
        failures.push_back(std::string(server.name) + ": result " + std::to_string(run.result()) + ", expected " +
                           std::to_string(expected));
    return missing;
}

void expectOnlyChanged(const RunFacts &run, std::span<const char *const> allowedProperties,
                       std::vector<std::string> &failures)
{
    // Views compare by their text; the catalogue's plain pointers would compare by address.
    const std::vector<std::string_view> allowed(allowedProperties.begin(), allowedProperties.end());
    run.forEachChange([&](const ChangeText &c) {
        if (std::find(allowed.begin(), allowed.end(), c.property) != allowed.end())
            return;
        // A change with no item name belongs to the scene itself, such as its selection, and is
        // reported under "scene".
        failures.push_back((c.item.empty() ? std::string("scene") : "item " + std::string(c.item)) + ": " +
                           std::string(c.property) + " changed from " + std::string(c.before) + " to " +
                           std::string(c.after));
    });
}

void expectOnlyChanged(const RunResult &run, std::span<const char *const> allowedProperties,
                       std::vector<std::string> &failures)
{
    expectOnlyChanged(SceneFacts(run), allowedProperties, failures);
}

// For a scene run the count is the whole transcript, refused commands included, so even a command
// without effect fails here. The empty list of allowed properties then makes any change a failure,
// the selection's too.
void expectNothingDone(const std::string &server, const RunFacts &run, std::vector<std::string> &failures)
{
    if (run.commands() != 0)
        failures.push_back(server + ": " + std::to_string(run.commands()) + " commands sent where none was due");
    expectOnlyChanged(run, {}, failures);
}

void expectNothingDone(const std::string &server, const RunResult &run, std::vector<std::string> &failures)
{
    expectNothingDone(server, SceneFacts(run), failures);
}

// Marks items by index from the selection before the run, so a pass over all items need not search
// the list for each. With five items and the selection 4, 1, entries 1 and 4 are true. The
// selection's order is lost, and an index past the last item is skipped.
std::vector<bool> selectedItems(const RunFacts &run)
{
    std::vector<bool> selected(run.items(false), false);
    for (std::size_t index : run.settings(false).selection)
        if (index < selected.size())
            selected[index] = true;
    return selected;
}

// The same marks from the selection the given scene holds, whether that is the state before or
// after a run.
std::vector<bool> selectedItems(const Scene &scene)
{
    std::vector<bool> selected(scene.items.size(), false);
    for (std::size_t index : scene.selection)
        if (index < selected.size())
            selected[index] = true;
    return selected;
}

// Keeps the list's order, since two selections of the same items may differ in that alone. `after`
// only chooses the state the names are read from; the caller must pass the selection that belongs
// to it.
std::string selectionText(const RunFacts &run, bool after, const SelectionList &selection)
{
    std::string text;
    for (std::size_t index : selection) {
        if (!text.empty())
            text += ' ';
        text += run.nameOrUnknown(after, index);
    }
    return text.empty() ? std::string("(none)") : text;
}

// The axis and controller checks call this only where the module can walk the user's selection; on
// a host whose list follows "SelectItem" they leave it out. The two texts are built only on a
// failure.
void expectSelectionRestored(const RunFacts &run, std::vector<std::string> &failures)
{
    if (run.selectionRestored())
        return;
    failures.push_back("selection is " + selectionText(run, true, run.settings(true).selection) + ", the user's was " +
                       selectionText(run, false, run.settings(false).selection));
}

void expectSelectionRestored(const RunResult &run, std::vector<std::string> &failures)
{
    expectSelectionRestored(SceneFacts(run), failures);
}

}  // namespace sim
