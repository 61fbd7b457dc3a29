// The family parts of checkPostcondition (check_*.cpp): each holds a server
// of its family, as the catalogue describes it, to its postcondition and
// adds one line to `failures` for each condition the run breaks.
#pragma once

#include <string>
#include <vector>

#include "layoutsim/catalogue.h"
#include "layoutsim/check.h"

namespace sim {

void checkItems(const Server &server, const HostProfile &profile, const RunResult &run,
                std::vector<std::string> &failures);
void checkAxis(const Server &server, const HostProfile &profile, const RunResult &run,
               std::vector<std::string> &failures);
void checkController(const Server &server, const HostProfile &profile, const RunResult &run,
                     std::vector<std::string> &failures);
void checkSubpatch(const Server &server, const HostProfile &profile, const RunResult &run,
                   std::vector<std::string> &failures);

} // namespace sim
