// What the module keeps for its lifetime: the controller dialogs' choice
// lists (patched in place for the host's build) and the subpatch dialog's
// remembered choice. In Layout they live as long as one load of the module,
// and one load belongs to one host. The fuzz target has the module linked
// in, so when an input brings another host it puts them back as they were
// at load, as a fresh load would; inputs for the same host share them.
#include "module_state.h"

#include <vector>

#include "controller/controller.h"
#include "subpatch/subpatch.h"

namespace {

struct List {
    const char **entries;
    std::vector<const char *> atLoad;  // up to and with the null end
};

std::vector<List> &lists()
{
    static std::vector<List> all = [] {
        std::vector<List> out;
        for (const char **list : {HPB_ListPos, HPB_ListHP, HPB_ListBank, HPB_ListAllPos, HPB_ListAllRot, HPB_ListHP3,
                                  HPB_ListBank3, HPB_ListAll3}) {
            List l{list, {}};
            for (std::size_t i = 0;; ++i) {
                l.atLoad.push_back(list[i]);
                if (!list[i])
                    break;
            }
            out.push_back(l);
        }
        return out;
    }();
    return all;
}

std::uint32_t g_lastChoiceAtLoad = 0;

}  // namespace

void moduleStateAtLoad()
{
    lists();
    g_lastChoiceAtLoad = SubP_LastChoice;
}

void moduleStateReload()
{
    for (List &l : lists())
        for (std::size_t i = 0; i < l.atLoad.size(); ++i)
            l.entries[i] = l.atLoad[i];
    SubP_LastChoice = g_lastChoiceAtLoad;
}
