// The family parts of checkPostcondition (check_*.cpp): each holds a server
// of its family, as the catalogue describes it, to its postcondition and
// adds one line to `failures` for each condition the run breaks.
#pragma once

#include <string>
#include <vector>

#include "layoutsim/catalogue.h"
#include "layoutsim/check.h"

namespace sim {

// The result the activation rule gives: 2 when the host withholds a service
// the server cannot do without, else 0. Adds "SERVER: result ..." when the
// run gave another; returns whether a service was missing.
bool expectRuleResult(const Server &server, const HostProfile &profile, const RunResult &run,
                      std::vector<std::string> &failures);

void checkItems(const Server &server, const HostProfile &profile, const RunResult &run,
                std::vector<std::string> &failures);
void checkAxis(const Server &server, const HostProfile &profile, const RunResult &run,
               std::vector<std::string> &failures);
void checkController(const Server &server, const HostProfile &profile, const RunResult &run,
                     std::vector<std::string> &failures);
void checkSubpatch(const Server &server, const HostProfile &profile, const RunResult &run,
                   std::vector<std::string> &failures);

} // namespace sim
