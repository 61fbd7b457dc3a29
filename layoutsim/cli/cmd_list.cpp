// `layoutsim list`: the module's servers in table order, with what each does.
#include <ostream>
#include <memory>

#include "cli.h"
#include "layoutsim/catalogue.h"
#include "layoutsim/json_writer.h"
#include "layoutsim/module_loader.h"
#include "layoutsim/text.h"

namespace cli {

namespace {

// What the bench's catalogue expects of a server, for scripts such as the
// fuzz corpus generator; null for a server the catalogue does not hold.
void catalogueJson(sim::JsonWriter<sim::JsonText> &json, const sim::Server *s)
{
    // A server the catalogue lacks still gets the same eight keys, each null, so a script can read
    // every entry alike. A key added below has to be added to this list too.
    if (!s) {
        for (const char *key : {"description", "family", "services", "dialog", "changes", "fromMajor",
                                "copiesListUpToMajor", "buildThresholds"})
            json.key(key).null();
        return;
    }
    // Writes a list of names as the value of the key written just before, so each call has to
    // follow its key directly.
    auto names = [&json](const auto &list) {
        json.array([&] {
            for (const auto &name : list)
                json.string(name);
        });
    };
    json.key("description").string(s->description);
    json.key("family").string(sim::familyName(s->family));
    json.key("services");
    names(s->services);
    json.key("dialog");
    s->dialog == sim::Dialog::None ? json.null() : json.string(sim::dialogName(s->dialog));
    json.key("changes");
    names(s->changes);
    json.key("fromMajor").number(s->fromMajor);
    json.key("copiesListUpToMajor");
    // The sentinel kNever is written as null, so a reader does not take it for a real major
    // version.
    s->copiesListUpToMajor == sim::kNever ? json.null() : json.number(s->copiesListUpToMajor);
    // Thresholds are looked up by family, so servers of one family show the same list.
    json.key("buildThresholds").array([&] {
        for (const sim::BuildThreshold &t : sim::buildThresholds(s->family))
            json.number(t.lastBuild);
    });
}

// The servers in table order, with what the catalogue says each does.
void printList(std::ostream &out, const sim::LoadedModule &module, const std::string &path, bool json)
{
    const auto &servers = module.servers();
    if (json) {
        sim::JsonText text;
        sim::JsonWriter writer(text);
        writer.array([&] {
            for (std::size_t i = 0; i < servers.size(); ++i)
                writer.object([&] {
                    // Positions count from 1, as in the text table.
                    writer.key("index").number(static_cast<long long>(i + 1));
                    writer.key("name").string(sim::displayText(servers[i].name).text);
                    writer.key("class").string(sim::displayText(servers[i].className).text);
                    // The lookup takes the raw name, not the display text, which may differ from
                    // the catalogue's spelling.
                    catalogueJson(writer, sim::findServer(servers[i].name));
                });
        });
        out << text.text << "\n";
        return;
    }
    // The starting widths are the lengths of the headings "server" and "class", so a column is at
    // least as wide as its heading, even with no servers.
    std::size_t nameWidth = 6, classWidth = 5;
    for (const auto &s : servers) {
        nameWidth = std::max(nameWidth, sim::displayWidth(sim::displayText(s.name).text));
        classWidth = std::max(classWidth, sim::displayWidth(sim::displayText(s.className).text));
    }
    // Pads by display width, not bytes, and leaves two blanks between columns: a text 4 wide in a
    // column of 6 gets 2 + 2 blanks. The min keeps the unsigned subtraction from wrapping.
    auto pad = [](const std::string &text, std::size_t width) {
        return text + std::string(width - std::min(width, sim::displayWidth(text)) + 2, ' ');
    };
    out << servers.size() << " servers in " << path << "\n\n";
    out << " #  " << pad("server", nameWidth) << pad("class", classWidth) << "what it does\n";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const sim::Server *known = sim::findServer(servers[i].name);
        std::string number = std::to_string(i + 1);
        // Right-aligns the number in two places: "7" gets one blank, "12" none. From 100 on the
        // min holds the padding at zero, and the row shifts right instead of the count wrapping.
        out << std::string(2 - std::min<std::size_t>(2, number.size()), ' ') << number << "  "
            << pad(sim::displayText(servers[i].name).text, nameWidth)
            << pad(sim::displayText(servers[i].className).text, classWidth)
            << (known ? known->description : "(not described in this layoutsim)") << "\n";
    }
}

}  // namespace

void addListCommand(CLI::App &app, int &result)
{
    struct Options {
        std::string module = sim::defaultModulePath();
        bool json = false;
        double timeout = kDefaultTimeout;
        bool inProcess = false;
    };
    // Shared, because the parse fills these fields and runs the callback after this function has
    // returned; the callback's copy of the pointer keeps them alive. `result` is held by
    // reference, so the caller's variable must outlive the parse.
    auto o = std::make_shared<Options>();
    auto *list = app.add_subcommand("list", "List the module's servers in table order, with what each does");
    list->add_option("--module", o->module, "Module file to load (default: the one built next to layoutsim)")
        ->capture_default_str()
        ->type_name("FILE");
    list->add_flag("--json", o->json, "Print the list as one JSON document");
    addTimeoutOption(list, o->timeout);
    addInProcessOption(list, o->inProcess);
    list->footer("Columns: position in the module's server table, server name (bind this name to a key or menu "
                 "in Layout), server class, what it does. docs/servers.md tells more about each.");
    list->callback([o, &result] {
        result = runModuleCommand({o->inProcess, o->json, o->timeout}, [&](std::ostream &out, ModuleCalls &calls) {
            auto module = loadModule(o->module, calls);
            // loadModule has already printed the error, so only the exit code is left to give.
            if (!module)
                return kExitModule;
            // Printed before unloading, since the table is read from the loaded module.
            printList(out, *module, o->module, o->json);
            unloadModule(module, calls);
            return kExitOk;
        });
    });
}

}  // namespace cli
