// What the host does with a module's descriptor once it has found it:
// check it, call startup, read the server table. Shared by the file loader
// and the fuzz build, which links the module in.
#include "layoutsim/module_loader.h"
#include "layoutsim/text.h"

namespace sim {

bool LoadedModule::adopt(const ModuleDescriptor *d, std::string &error)
{
    descriptor_ = d;
    if (d->sysSync != MOD_SYSSYNC || d->sysVersion != MOD_SYSVER || d->sysMachine != MOD_MACHINE) {
        error = path_ + ": descriptor sync " + hexNumber(d->sysSync) + ", version " + std::to_string(d->sysVersion) +
                ", machine " + hexNumber(d->sysMachine) + " (want 0x4121994, 3, 0x300)";
        return false;
    }
    if (!d->startup || !d->shutdown || !d->serverDefs) {
        error = path_ + ": descriptor has a null startup, shutdown or server table";
        return false;
    }
    startupResult_ = d->startup();
    for (const ServerRecord *r = d->serverDefs; r->className || r->name || r->activate || r->tagInfo; ++r) {
        ServerInfo info;
        info.className = r->className ? r->className : "";
        info.name = r->name ? r->name : "";
        info.activate = r->activate;
        info.tagInfo = r->tagInfo;
        servers_.push_back(std::move(info));
        if (servers_.size() > 4096) {
            error = path_ + ": server table has no null end";
            return false;
        }
    }
    return true;
}

const ServerInfo *LoadedModule::find(const std::string &name) const
{
    for (const auto &s : servers_)
        if (s.name == name)
            return &s;
    return nullptr;
}

} // namespace sim
