// Postconditions of the items family (placeholder until the family lands).
#include "layoutsim/check.h"

namespace sim {

bool checkItems(const std::string &, const HostProfile &, const RunResult &, std::vector<std::string> &)
{
    return false;
}

} // namespace sim
