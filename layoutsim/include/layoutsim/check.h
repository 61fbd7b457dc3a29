// Postconditions of the servers: what must hold in the scene after a run.
// Shared by the tests, `layoutsim validate` and the fuzzer.
#pragma once

#include <string>
#include <vector>

#include "host.h"

namespace sim {

// Every failed condition of `run` of `server` under `profile`, as one line each;
// empty when the run is right. Unknown servers give one failure.
std::vector<std::string> checkPostcondition(const std::string &server, const HostProfile &profile,
                                            const RunResult &run);

// Family parts (check_*.cpp). Each returns true when it knows the server.
bool checkItems(const std::string &server, const HostProfile &profile, const RunResult &run,
                std::vector<std::string> &failures);
bool checkAxis(const std::string &server, const HostProfile &profile, const RunResult &run,
               std::vector<std::string> &failures);
bool checkController(const std::string &server, const HostProfile &profile, const RunResult &run,
                     std::vector<std::string> &failures);
bool checkSubpatch(const std::string &server, const HostProfile &profile, const RunResult &run,
                   std::vector<std::string> &failures);

// The host as the module sees it: a withheld "Product Info" reads as word 0,
// so as major version 0 and build 0.
unsigned majorSeen(const HostProfile &profile);
unsigned buildSeen(const HostProfile &profile);

// Shared by the family parts: the properties of `item` other than those
// listed must be unchanged between before and after; adds one failure per
// property that moved. Property names are those of diffScenes.
void expectOnlyChanged(const RunResult &run, const std::vector<std::string> &allowedProperties,
                       std::vector<std::string> &failures);
// A run that had nothing to do: no command sent (reported as "SERVER: ...")
// and no property of the scene changed.
void expectNothingDone(const std::string &server, const RunResult &run, std::vector<std::string> &failures);
// Which items of `scene` were selected, by index.
std::vector<bool> selectedItems(const Scene &scene);
// The selection after the run equals the user's, in order.
void expectSelectionRestored(const RunResult &run, std::vector<std::string> &failures);

} // namespace sim
