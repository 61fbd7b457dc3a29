// V-LOAD, V-DESC, V-TABLE and V-LOOKUP: the module file as the host opens
// it, its descriptor and its server table, before any server runs.
#include <cstring>
#include <set>

#include "layoutsim/module_loader.h"
#include "layoutsim/text.h"
#include "validate_internal.h"

namespace sim::validate {

namespace {

// The module file opened as the host opens it, for the checks of the file:
// nothing of it is called.
struct RawModule {
    void *handle = nullptr;
    // Points into the loaded module, so it is usable only while this object holds the handle. Null
    // whenever the descriptor is absent or its records were rejected.
    const ModuleDescriptor *descriptor = nullptr;
    std::string error;

    // Failures are left in `error` rather than thrown. The constructor therefore always completes
    // once the file is open, and the destructor closes the handle even when the descriptor was
    // refused.
    explicit RawModule(const std::string &path)
    {
        handle = openModuleFile(path, error);
        if (!handle)
            return;
        descriptor = static_cast<const ModuleDescriptor *>(moduleSymbol(handle, "_mod_descrip"));
        if (!descriptor) {
            error = path + ": loads, but exports no _mod_descrip";
            return;
        }
        // Records that point outside the image are not followed.
        ModuleImage image;
        // moduleImage has to fill `image` before checkModuleRecords can test the descriptor
        // against it; the || keeps that order and stops at the first failure. Clearing the
        // descriptor makes the later checks skip instead of reading through it.
        if (!moduleImage(handle, image, error) || !checkModuleRecords(descriptor, image, error)) {
            error = path + ": " + error;
            descriptor = nullptr;
        }
    }
    ~RawModule()
    {
        if (handle)
            closeModuleFile(handle);
    }
    // A copy would hold the same handle, and both destructors would close it.
    RawModule(const RawModule &) = delete;
    RawModule &operator=(const RawModule &) = delete;
};

}  // namespace

// The checks build on each other: a module that does not load fails V-LOAD and skips the rest, and
// a wrong descriptor fails V-DESC and skips V-TABLE and V-LOOKUP. One cause thus fails one code.
// Each case opens the file anew and counts as one run, even when skipped.
void checkFile(const Case &c, const Options &options, Verdict &v)
{
    RawModule raw(options.module);
    ++v.runs;
    if (c.code == "V-LOAD") {
        if (!raw.error.empty())
            v.fail("the file loads with every symbol resolved and exports _mod_descrip", raw.error);
        return;
    }
    if (!raw.descriptor) {
        v.skipped("the module does not load (see V-LOAD): " + raw.error);
        return;
    }
    if (c.code == "V-DESC") {
        auto failures = checkDescriptor(raw.descriptor);
        if (!failures.empty())
            v.fail(findCheck("V-DESC")->description, joinLines(failures, 8));
        return;
    }
    // This repeats the whole descriptor check, including its calls to startup and shutdown. Past
    // this point serverDefs is known not to be null.
    if (!checkDescriptor(raw.descriptor).empty()) {
        v.skipped("the descriptor is wrong (see V-DESC)");
        return;
    }
    if (c.code == "V-TABLE") {
        auto failures = checkTable(raw.descriptor->serverDefs);
        if (!failures.empty())
            v.fail(findCheck("V-TABLE")->description, joinLines(failures, 8));
        return;
    }
    // V-LOOKUP: through the bench's loader, as the host registers the table.
    std::string error;
    auto module = LoadedModule::load(options.module, error);
    if (!module) {
        v.fail("the module loads", error);
        return;
    }
    // Adapts the loader's lookup to the plain function checkLookup takes. The returned text
    // belongs to the ServerInfo, so it is compared at once and not kept.
    auto failures = checkLookup([&](const std::string &name) -> const char * {
        const ServerInfo *info = module->find(name);
        return info ? info->name.c_str() : nullptr;
    });
    if (!failures.empty())
        v.fail(findCheck("V-LOOKUP")->description, joinLines(failures, 8));
}

// Gathers every mismatch instead of stopping at the first, and returns an empty list for a right
// descriptor. It calls through the descriptor's function pointers, so pass only one whose records
// have been checked against the image.
std::vector<std::string> checkDescriptor(const ModuleDescriptor *d)
{
    std::vector<std::string> f;
    if (!d)
        return {"no descriptor"};
    if (d->sysSync != MOD_SYSSYNC)
        f.push_back("sync word " + hexNumber(d->sysSync) + ", not 0x4121994");
    if (d->sysVersion != MOD_SYSVER)
        f.push_back("version " + std::to_string(d->sysVersion) + ", not 3");
    if (d->sysMachine != MOD_MACHINE)
        f.push_back("machine " + hexNumber(d->sysMachine) + ", not 0x300");
    if (d->pad != 0)
        f.push_back("padding at byte 12 is " + hexNumber(d->pad) + ", not 0");
    if (!d->serverDefs)
        f.push_back("null server table");
    if (!d->shutdown)
        f.push_back("null shutdown");
    if (!d->startup) {
        f.push_back("null startup");
    } else {
        // Startup runs even if fields above were wrong. Its result is compared as a bare number,
        // never followed, and goes to shutdown whether or not it is 4, so the two calls stay
        // paired.
        void *result = d->startup();
        if (result != reinterpret_cast<void *>(static_cast<std::uintptr_t>(4)))
            f.push_back("startup returned " + hexNumber(reinterpret_cast<std::uintptr_t>(result)) + ", not 4");
        if (d->shutdown)
            d->shutdown(result);
    }
    return f;
}

// Tests both directions: each server's exact name must be found under that same name, and near
// misses must not be found. `find` returns the found name, or null for none.
std::vector<std::string> checkLookup(const std::function<const char *(const std::string &)> &find)
{
    // A variant may itself be a server's name, as when lowering an already lowercase name changes
    // nothing. Such names are left out of the near misses.
    std::set<std::string> known;
    for (const auto &s : servers())
        known.insert(s.name);
    std::vector<std::string> failures;
    for (const auto &s : servers()) {
        const char *found = find(s.name);
        if (!found || std::strcmp(found, s.name) != 0)
            failures.push_back(std::string("\"") + s.name + "\" is not found");
        std::string name = s.name;
        std::string lower = name, upper = name;
        // The cast to unsigned char matters: tolower and toupper are undefined for negative values
        // other than EOF, which a plain char can hold.
        for (char &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (char &ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // For a name "Ab" these are "Ab_", "Ab ", " Ab", "AbX", "A", "ab" and "AB". They catch a
        // lookup that ignores case, trims blanks or compares only a prefix.
        for (const std::string &other :
             {name + "_", name + " ", " " + name, name + "X", name.substr(0, name.size() - 1), lower, upper})
            if (!known.count(other) && find(other))
                failures.push_back("\"" + other + "\" is found (it is no server's name)");
    }
    return failures;
}

std::vector<std::string> checkTable(const ServerRecord *table)
{
    std::vector<std::string> f;
    if (!table)
        return {"null server table"};
    std::vector<const ServerRecord *> records;
    // The walk ends only at a record with all four fields null. A record lacking just its name is
    // still collected, and reported below, rather than cutting the table short.
    for (const ServerRecord *r = table; r->className || r->name || r->activate || r->tagInfo; ++r) {
        records.push_back(r);
        // Bounds the walk for a table without an end: 4096 records followed by the end are
        // accepted, a 4097th is not.
        if (records.size() > 4096)
            return {"the table has no record of four nulls within 4096 records"};
    }
    const auto &want = servers();
    if (records.size() != want.size())
        f.push_back(std::to_string(records.size()) + " servers, not " + std::to_string(want.size()));
    std::set<std::string> seen;
    // The first record's list is the reference for the others. They are compared by address, so an
    // equal list stored elsewhere still counts as a separate one.
    const ServerTagInfo *tags = records.empty() ? nullptr : records[0]->tagInfo;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ServerRecord &r = *records[i];
        std::string where = "record " + std::to_string(i) + " (" + quotedOrNull(r.name) + ")";
        if (!r.name) {
            f.push_back(where + ": null name");
        } else {
            if (!seen.insert(r.name).second)
                f.push_back(where + ": the name is used twice");
            // Order matters, not just presence. The bound keeps surplus records from indexing past
            // the expected servers.
            if (i < want.size() && std::strcmp(r.name, want[i].name) != 0)
                f.push_back(where + ": expected \"" + want[i].name + "\" here");
        }
        if (!r.className || std::strcmp(r.className, "LayoutGeneric") != 0)
            f.push_back(where + ": class " + quotedOrNull(r.className) + ", not \"LayoutGeneric\"");
        if (!r.activate)
            f.push_back(where + ": null activation function");
        if (r.tagInfo != tags)
            f.push_back(where + ": a tag list of its own, not the shared one");
    }
    // Missing goes by position, not by search. If A, B, C are wanted and the table holds A, C,
    // record 1 is reported as expected "B" and then "C" as missing.
    for (std::size_t i = records.size(); i < want.size(); ++i)
        f.push_back(std::string("\"") + want[i].name + "\" is missing");
    // An empty table has no first record to take a list from, so it ends up here as well.
    if (!tags) {
        f.push_back("null tag list");
    } else {
        // Entry 1 is read only once entry 0 is right, so a wrong list is not read beyond its first
        // entry.
        if (!tags[0].string || std::strcmp(tags[0].string, "Corvane") != 0 || tags[0].tag != 0x20000u)
            f.push_back("tag list entry 0 is " + quotedOrNull(tags[0].string) + ", " + hexNumber(tags[0].tag) +
                        ", not \"Corvane\", 0x20000");
        else if (tags[1].string || tags[1].tag != 0)
            f.push_back("tag list entry 1 is " + quotedOrNull(tags[1].string) + ", " + hexNumber(tags[1].tag) +
                        ", not the null end");
    }
    return f;
}

}  // namespace sim::validate
