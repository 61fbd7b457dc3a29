/*
 * Builds scenes from short text, runs named servers on them through a loaded module, and turns
 * whatever goes wrong into GoogleTest failures. Failures are recorded with the non-fatal
 * ADD_FAILURE or EXPECT macros, so a helper still returns a value and the calling test carries on.
 * Items are addressed by name, and the expected command lines are built from the ids in the same
 * scene.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "layoutsim/text.h"

namespace vt {

// Items are separated by whitespace, each one a kind character, a colon and a name of at least one
// character: "a:B1 b:B2" gives two items named B1 and B2. Selection keeps the order of the names
// passed in, and a repeated name is pushed again.
sim::Scene scene(const std::string &items, const std::vector<std::string> &selected)
{
    sim::Scene s;
    std::istringstream in(items);
    std::string word;
    while (in >> word) {
        if (word.size() < 3 || word[1] != ':') {
            ADD_FAILURE() << "bad item '" << word << "' in scene text";
            continue;
        }
        // The third argument is the item count before the push, so it runs 0, 1, 2 in text order;
        // a rejected word uses up no number.
        s.items.push_back(sim::makeItem(word[0], word.substr(2), static_cast<std::uint32_t>(s.items.size())));
    }
    for (const auto &name : selected) {
        long index = s.find(name);
        if (index < 0)
            ADD_FAILURE() << "no item '" << name << "' to select";
        else
            s.selection.push_back(static_cast<std::size_t>(index));
    }
    return s;
}

// The reference points into scene.items, so adding items to the scene afterwards can invalidate
// it.
sim::Item &item(sim::Scene &scene, const std::string &name)
{
    long index = scene.find(name);
    if (index < 0) {
        ADD_FAILURE() << "no item '" << name << "'";
        // Static, because the returned reference must outlive the call; every failed lookup shares
        // this one object.
        static sim::Item none;
        return none;
    }
    return scene.items[static_cast<std::size_t>(index)];
}

std::string id(const sim::Scene &scene, const std::string &name)
{
    long index = scene.find(name);
    if (index < 0) {
        ADD_FAILURE() << "no item '" << name << "'";
        return "????????";
    }
    return sim::idText(scene.items[static_cast<std::size_t>(index)].low32());
}

std::string select(const sim::Scene &scene, const std::string &name) { return "SelectItem " + id(scene, name); }
std::string add(const sim::Scene &scene, const std::string &name) { return "AddToSelection " + id(scene, name); }

// Replaces "sel:NAME" and "add:NAME" with the full command for that item's id and copies other
// lines unchanged, keeping the order.
std::vector<std::string> expand(const sim::Scene &scene, const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const auto &line : lines) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (line.rfind("sel:", 0) == 0)
            out.push_back(select(scene, line.substr(4)));
        else if (line.rfind("add:", 0) == 0)
            out.push_back(add(scene, line.substr(4)));
        else
            out.push_back(line);
    }
    return out;
}

void expectPostcondition(const std::string &server, const sim::HostProfile &profile, const sim::RunResult &run)
{
    for (const auto &failure : sim::checkPostcondition(server, profile, run))
        ADD_FAILURE() << server << ": " << failure;
}

void expectFixedPanel(const sim::DialogRecord &d, const std::string &title, int width, int height)
{
    EXPECT_EQ(d.title, title);
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
    EXPECT_FALSE(d.x.has_value());
    EXPECT_FALSE(d.y.has_value());
    EXPECT_TRUE(d.hasKeyCallback);
    EXPECT_FALSE(d.hasDrawCallback);
    EXPECT_TRUE(d.userDataIsRecord);
    EXPECT_EQ(d.openFlags, 3);
    EXPECT_TRUE(d.destroyed);
}

std::vector<std::string> serverNames()
{
    std::vector<std::string> names;
    for (const sim::Server &s : sim::servers())
        names.emplace_back(s.name);
    return names;
}

std::vector<std::string> serverNames(sim::Family family, Dialogs dialogs)
{
    std::vector<std::string> names;
    for (const sim::Server &s : sim::servers()) {
        const bool dialog = s.dialog != sim::Dialog::None;
        // With keeps servers whose dialog is not None, Any ignores the dialog, and any other value
        // keeps those without one.
        if (s.family == family && (dialogs == Dialogs::Any || dialog == (dialogs == Dialogs::With)))
            names.emplace_back(s.name);
    }
    return names;
}

sim::HostProfile host(unsigned major, unsigned build)
{
    sim::HostProfile p;
    p.major = major;
    p.build = build;
    return p;
}

// For control 2 and value 5 the first step's text is "pick @2 5", matching the index and value set
// beside it.
sim::Script pickThenConfirm(int control, int value)
{
    sim::ScriptStep pick;
    pick.kind = sim::ScriptStep::Kind::Pick;
    pick.index = control;
    pick.value = value;
    pick.text = "pick @" + std::to_string(control) + " " + std::to_string(value);
    sim::ScriptStep confirm;
    confirm.kind = sim::ScriptStep::Kind::Confirm;
    confirm.text = "confirm";
    sim::Script script;
    script.steps = {pick, confirm};
    return script;
}

std::string modulePath() { return sim::defaultModulePath(); }

Load::Load()
{
    std::string error;
    module_ = sim::LoadedModule::load(modulePath(), error);
    if (!module_)
        ADD_FAILURE() << error;
}

// A parse error is recorded but does not end the call; the run goes on with whatever the parser
// left in parsed.
sim::RunResult Load::run(const std::string &server, const sim::Scene &scene, const sim::HostProfile &profile,
                         const std::string &script) const
{
    sim::Script parsed;
    std::string error;
    if (!sim::Script::parse(script, parsed, error))
        ADD_FAILURE() << "bad script '" << script << "': " << error;
    return run(server, scene, profile, parsed);
}

sim::RunResult Load::run(const std::string &server, const sim::Scene &scene, const sim::HostProfile &profile,
                         const sim::Script &script) const
{
    if (!module_) {
        sim::RunResult none;
        none.error = "the module did not load";
        // Both scenes are filled in so that a test comparing before with after still has the input
        // items to look at.
        none.before = none.after = scene;
        return none;
    }
    sim::RunResult r = sim::Session(*module_).run(server, scene, profile, script);
    if (!r.found)
        ADD_FAILURE() << server << ": " << r.error;
    if (!r.scriptError.empty())
        ADD_FAILURE() << server << ": script error: " << r.scriptError;
    for (const auto &v : r.violations)
        ADD_FAILURE() << server << ": host violation: " << v;
    return r;
}

sim::RunResult run(const std::string &server, const sim::Scene &scene, const sim::HostProfile &profile,
                   const std::string &script)
{
    // Loads the module afresh for this call; the temporary Load lives until the full expression
    // ends, after the result has been produced.
    return Load().run(server, scene, profile, script);
}

// Each run of other characters between alphanumerics becomes one underscore, and those at either
// end vanish: " Fit -- 2 x!" gives "Fit_2_x". Titles differing only in punctuation can collide,
// and one with no alphanumerics gives an empty name.
std::string testName(std::string_view title)
{
    std::string name;
    for (char c : title) {
        // The cast is needed because isalnum is undefined for negative values other than EOF,
        // which a plain char can hold.
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

}  // namespace vt
