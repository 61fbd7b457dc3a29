// The file loader: the module from its file, as the host loads it.
#include "layoutsim/module_loader.h"

#include "layoutsim/files.h"

namespace sim {

std::unique_ptr<LoadedModule> LoadedModule::load(const std::string &path, std::string &error)
{
    return load(path, error, [](LoadStep) {});
}

std::unique_ptr<LoadedModule> LoadedModule::load(const std::string &path, std::string &error,
                                                 const std::function<void(LoadStep)> &step)
{
    std::unique_ptr<LoadedModule> m(new LoadedModule);
    m->path_ = path;
    step(LoadStep::Open);
    m->handle_ = openModuleFile(path, error);
    if (!m->handle_) {
        step(LoadStep::Done);
        return nullptr;
    }
    const auto *descriptor = static_cast<const ModuleDescriptor *>(moduleSymbol(m->handle_, "_mod_descrip"));
    ModuleImage image;
    std::string why;
    if (!descriptor)
        error = path + ": no _mod_descrip export";
    else if (!moduleImage(m->handle_, image, why))
        error = path + ": " + why;
    // The records are checked against the image before anything is read
    // through them; the load hook runs only on records that hold.
    if (!descriptor || !why.empty() || !m->adopt(descriptor, error, &image, &step)) {
        step(LoadStep::Open);  // closing runs the file's own code again
        m.reset();
        step(LoadStep::Done);
        return nullptr;
    }
    step(LoadStep::Done);
    return m;
}

LoadedModule::~LoadedModule()
{
    if (descriptor_ && startupResult_ && descriptor_->shutdown)
        descriptor_->shutdown(startupResult_);
    if (handle_)
        closeModuleFile(handle_);
}

std::string defaultModulePath()
{
    std::string self = programFile();
#ifdef _WIN32
    std::size_t slash = self.find_last_of("\\/");
#else
    std::size_t slash = self.find_last_of('/');
#endif
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return platformPath(dir + "/" + VENDRIX_MODULE_FILE);
}

std::string platformPath(const std::string &path)
{
#ifdef _WIN32
    std::string native = path;
    for (char &c : native)
        c = c == '/' ? '\\' : c;
    return native;
#else
    return path;
#endif
}

}  // namespace sim
