// The bench's loader for a fuzz build: the module's sources are linked into
// the program, so "loading" takes the descriptor the program holds instead
// of opening a file. It stands in for module_loader.cpp, which the fuzz
// build leaves out; everything else of the bench is the same.
#include "layoutsim/module_loader.h"

extern "C" const ModuleDescriptor _mod_descrip;

namespace sim {

std::unique_ptr<LoadedModule> LoadedModule::load(const std::string &path, std::string &error)
{
    std::unique_ptr<LoadedModule> m(new LoadedModule);
    m->path_ = path;
    m->handle_ = nullptr;  // nothing was opened
    m->descriptor_ = &_mod_descrip;
    const ModuleDescriptor *d = m->descriptor_;
    if (d->sysSync != MOD_SYSSYNC || d->sysVersion != MOD_SYSVER || d->sysMachine != MOD_MACHINE || !d->startup ||
        !d->shutdown || !d->serverDefs) {
        error = "the linked-in module's descriptor is wrong";
        return nullptr;
    }
    m->startupResult_ = d->startup();
    for (const ServerRecord *r = d->serverDefs; r->className || r->name || r->activate || r->tagInfo; ++r) {
        ServerInfo info;
        info.className = r->className ? r->className : "";
        info.name = r->name ? r->name : "";
        info.activate = r->activate;
        info.tagInfo = r->tagInfo;
        m->servers_.push_back(std::move(info));
    }
    return m;
}

LoadedModule::~LoadedModule()
{
    if (descriptor_ && descriptor_->shutdown)
        descriptor_->shutdown(startupResult_);
}

const ServerInfo *LoadedModule::find(const std::string &name) const
{
    for (const auto &s : servers_)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::string defaultModulePath() { return "(linked in)"; }

} // namespace sim
