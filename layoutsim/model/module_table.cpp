// What the host does with a module's descriptor once it has found it:
// check it, call startup, read the server table. Shared by the file loader
// and the fuzz build, which links the module in.
#include "layoutsim/module_loader.h"
#include "layoutsim/text.h"

#include <cstring>

namespace sim {

namespace {

// The most servers a table may hold before it counts as never ending.
constexpr std::size_t kMostServers = 4096;

std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// Ranges are half-open: one from 0x1000 to 0x2000 holds 0x1fff but not 0x2000. The first range in
// the list that holds the address wins.
const ModuleImage::Range *rangeOf(const ModuleImage &image, std::uintptr_t at)
{
    for (const auto &r : image.ranges)
        if (at >= r.begin && at < r.end)
            return &r;
    return nullptr;
}

// "0x10, outside the module's image"
std::string where(const void *p) { return hexNumber(address(p)) + ", outside the module's image"; }

}  // namespace

// The bytes must all lie in the one range that holds `at`; a span running on into a neighbouring
// range is refused. Comparing with the room left, not adding `bytes` to the address, keeps a huge
// count from wrapping: at 0x1ff8 in a range ending at 0x2000, 8 bytes pass and 9 fail.
bool ModuleImage::readable(const void *at, std::size_t bytes) const
{
    const Range *r = rangeOf(*this, address(at));
    return r && r->read && bytes <= r->end - address(at);
}

bool ModuleImage::runnable(const void *at) const
{
    const Range *r = rangeOf(*this, address(at));
    return r && r->run;
}

// The search for the NUL stops at the end of the range, so a text without one gives false and
// nothing past the range is read.
bool ModuleImage::string(const char *at) const
{
    const Range *r = rangeOf(*this, address(at));
    return r && r->read && std::memchr(at, '\0', r->end - address(at)) != nullptr;
}

// Walks the descriptor, the server table and the tag lists, testing each piece against the image
// before reading it. It calls nothing in the module, and the first failure sets `error`.
bool checkModuleRecords(const ModuleDescriptor *d, const ModuleImage &image, std::string &error)
{
    if (!image.readable(d, sizeof *d)) {
        error = "_mod_descrip at " + hexNumber(address(d)) + " does not lie within the module's image (" +
                std::to_string(sizeof *d) + " bytes needed)";
        return false;
    }
    // A null function passes here, since `adopt` refuses it with a message of its own.
    for (const auto &[fn, name] :
         {std::pair<const void *, const char *>{reinterpret_cast<const void *>(d->startup), "startup"},
          {reinterpret_cast<const void *>(d->shutdown), "shutdown"}})
        if (fn && !image.runnable(fn)) {
            error = std::string("the descriptor's ") + name + " function is at " + where(fn) + "'s code";
            return false;
        }
    if (!d->serverDefs)
        return true;  // the descriptor check says so
    for (std::size_t i = 0;; ++i) {
        const ServerRecord *r = d->serverDefs + i;
        std::string which = "server record " + std::to_string(i + 1);
        // This has to come before any field of the record is read. Failing at the first record
        // means the table pointer itself is bad; failing later means the records ran off the range
        // before a closing one.
        if (!image.readable(r, sizeof *r)) {
            error = i == 0 ? "the server table is at " + where(r)
                           : "the server table has no closing record within the module's image (" + which +
                                 " would be at " + hexNumber(address(r)) + ")";
            return false;
        }
        // Only a record with all four fields null closes the table, so one that has just a tag
        // list still counts as a server.
        if (!r->className && !r->name && !r->activate && !r->tagInfo)
            return true;
        // Tested after the closing record, so 4096 servers followed by a closing record at index
        // 4096 pass, and a 4097th server fails.
        if (i == kMostServers) {
            error = "the server table has no closing record within " + std::to_string(kMostServers) + " records";
            return false;
        }
        for (const auto &[text, field] :
             {std::pair<const char *, const char *>{r->className, "class name"}, {r->name, "name"}})
            if (text && !image.string(text)) {
                error = which + "'s " + field + " is at " + where(text);
                return false;
            }
        if (r->activate && !image.runnable(reinterpret_cast<const void *>(r->activate))) {
            error = which + "'s activation function is at " + where(reinterpret_cast<const void *>(r->activate)) +
                    "'s code";
            return false;
        }
        // A null list is allowed. Otherwise the list ends at the entry whose string is null, and
        // the readable test on each entry bounds a list that lacks one.
        for (const ServerTagInfo *t = r->tagInfo; t; ++t) {
            if (!image.readable(t, sizeof *t)) {
                error = which + "'s tag list runs to " + where(t);
                return false;
            }
            if (!t->string)
                break;
            if (!image.string(t->string)) {
                error = which + "'s tag text is at " + where(t->string);
                return false;
            }
        }
    }
}

// Goes from checks to startup to the server table, and each failure puts the module's path before
// the reason. With a null `image` the range checks are skipped and the pointers are followed as
// they are.
bool LoadedModule::adopt(const ModuleDescriptor *d, std::string &error, const ModuleImage *image,
                         const std::function<void(LoadStep)> *step)
{
    if (image && !checkModuleRecords(d, *image, error)) {
        error = path_ + ": " + error;
        return false;
    }
    descriptor_ = d;
    // Startup must not run until the descriptor's three identifying words match and its pointers
    // are known to be set.
    if (d->sysSync != MOD_SYSSYNC || d->sysVersion != MOD_SYSVER || d->sysMachine != MOD_MACHINE) {
        error = path_ + ": descriptor sync " + hexNumber(d->sysSync) + ", version " + std::to_string(d->sysVersion) +
                ", machine " + hexNumber(d->sysMachine) + " (want 0x4121994, 3, 0x300)";
        return false;
    }
    if (!d->startup || !d->shutdown || !d->serverDefs) {
        error = path_ + ": descriptor has a null startup, shutdown or server table";
        return false;
    }
    if (step)
        (*step)(LoadStep::Startup);
    // The result is only stored: whatever startup returns, the table is still read.
    startupResult_ = d->startup();
    if (step)
        (*step)(LoadStep::Done);
    for (const ServerRecord *r = d->serverDefs; r->className || r->name || r->activate || r->tagInfo; ++r) {
        ServerInfo info;
        // Null texts become empty ones, so that `find` can compare every name.
        info.className = r->className ? r->className : "";
        info.name = r->name ? r->name : "";
        info.activate = r->activate;
        info.tagInfo = r->tagInfo;
        servers_.push_back(std::move(info));
        if (servers_.size() > kMostServers) {
            error = path_ + ": server table has no null end";
            return false;
        }
    }
    return true;
}

// With duplicate names the first in table order is found. The pointer leads into `servers_`, so it
// holds only as long as that element stays in place.
const ServerInfo *LoadedModule::find(const std::string &name) const
{
    for (const auto &s : servers_)
        if (s.name == name)
            return &s;
    return nullptr;
}

}  // namespace sim
