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
    if (!m->adopt(&_mod_descrip, error))
        return nullptr;
    return m;
}

LoadedModule::~LoadedModule()
{
    if (descriptor_ && descriptor_->shutdown)
        descriptor_->shutdown(startupResult_);
}

std::string defaultModulePath() { return "(linked in)"; }

}  // namespace sim
