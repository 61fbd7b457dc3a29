// Postconditions of the servers: what must hold in the scene after a run,
// for the servers of the bench's catalogue. Shared by the tests,
// `layoutsim validate`, `layoutsim run` and the fuzzer.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "layoutsim/changes.h"
#include "layoutsim/host.h"

namespace sim {

// Every failed condition of `run` of `server` under `profile`, as one line each;
// empty when the run is right. A server the catalogue does not hold gives
// one failure.
std::vector<std::string> checkPostcondition(const std::string &server, const HostProfile &profile,
                                            const RunResult &run);
// The same of a run on a flat scene, as `layoutsim run` makes it, with the
// run's changes (ChangeList(before, run.after)); linear in the scene's size.
std::vector<std::string> checkPostcondition(const std::string &server, const HostProfile &profile,
                                            const FlatScene &before, const FlatRun &run, const ChangeList &changes);

// The host as the module sees it: a withheld "Product Info" reads as word 0,
// so as major version 0 and build 0.
unsigned majorSeen(const HostProfile &profile);
unsigned buildSeen(const HostProfile &profile);
// Whether the host withholds any of `services`.
bool anyWithheld(const HostProfile &profile, std::span<const char *const> services);

// Shared by the family parts: the properties of the scene other than those
// listed must be unchanged between before and after; adds one failure per
// property that moved. Property names are those of diffScenes.
void expectOnlyChanged(const RunResult &run, std::span<const char *const> allowedProperties,
                       std::vector<std::string> &failures);
// A run that had nothing to do: no command sent (reported as "SERVER: ...")
// and no property of the scene changed.
void expectNothingDone(const std::string &server, const RunResult &run, std::vector<std::string> &failures);
// Which items of `scene` were selected, by index.
std::vector<bool> selectedItems(const Scene &scene);
// The selection after the run equals the user's, in order.
void expectSelectionRestored(const RunResult &run, std::vector<std::string> &failures);

}  // namespace sim
