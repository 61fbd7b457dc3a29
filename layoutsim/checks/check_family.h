// The family parts of checkPostcondition (check_*.cpp): each holds a server
// of its family, as the catalogue describes it, to its postcondition and
// adds one line to `failures` for each condition the run breaks.
#pragma once

#include <algorithm>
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

// Calls `each(before, after, selected)` for every item of the run's scene:
// the item as it was, as it is, and whether the user had it selected.
template <class Each>
void forEachItem(const RunResult &run, Each each)
{
    const std::vector<bool> selected = selectedItems(run.before);
    const std::size_t n = std::min(run.before.items.size(), run.after.items.size());
    for (std::size_t i = 0; i < n; ++i)
        each(run.before.items[i], run.after.items[i], static_cast<bool>(selected[i]));
}

void checkItems(const Server &server, const HostProfile &profile, const RunResult &run,
                std::vector<std::string> &failures);
void checkAxis(const Server &server, const HostProfile &profile, const RunResult &run,
               std::vector<std::string> &failures);
void checkController(const Server &server, const HostProfile &profile, const RunResult &run,
                     std::vector<std::string> &failures);
void checkSubpatch(const Server &server, const HostProfile &profile, const RunResult &run,
                   std::vector<std::string> &failures);

} // namespace sim
