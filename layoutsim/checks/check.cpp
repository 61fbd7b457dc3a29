#include "layoutsim/check.h"

#include <algorithm>

#include "check_family.h"

namespace sim {

std::vector<std::string> checkPostcondition(const std::string &server, const HostProfile &profile,
                                            const RunResult &run)
{
    std::vector<std::string> failures;
    for (const auto &v : run.violations)
        failures.push_back("host violation: " + v);
    for (const auto &d : run.dialogs)
        if (!d.destroyed)
            failures.push_back("panel \"" + d.title + "\" was not destroyed");
    const Server *known = findServer(server);
    if (!known) {
        failures.push_back("no postcondition is known for server '" + server + "'");
        return failures;
    }
    switch (known->family) {
    case Family::Items: checkItems(*known, profile, run, failures); break;
    case Family::Axis: checkAxis(*known, profile, run, failures); break;
    case Family::Controller: checkController(*known, profile, run, failures); break;
    case Family::Subpatch: checkSubpatch(*known, profile, run, failures); break;
    }
    return failures;
}

unsigned majorSeen(const HostProfile &profile)
{
    return profile.withheld.count(kProductInfo) != 0 ? 0u : (profile.productWord() >> 20) & 0xFu;
}

unsigned buildSeen(const HostProfile &profile)
{
    return profile.withheld.count(kProductInfo) != 0 ? 0u : (profile.productWord() >> 4) & 0xFFFu;
}

bool anyWithheld(const HostProfile &profile, std::span<const char *const> services)
{
    return std::any_of(services.begin(), services.end(),
                       [&](const char *service) { return profile.withheld.count(service) != 0; });
}

bool expectRuleResult(const Server &server, const HostProfile &profile, const RunResult &run,
                      std::vector<std::string> &failures)
{
    const bool missing = anyWithheld(profile, server.services);
    const int expected = missing ? 2 : 0;
    if (run.result != expected)
        failures.push_back(std::string(server.name) + ": result " + std::to_string(run.result) + ", expected " +
                           std::to_string(expected));
    return missing;
}

void expectOnlyChanged(const RunResult &run, std::span<const char *const> allowedProperties,
                       std::vector<std::string> &failures)
{
    for (const auto &c : run.changes()) {
        if (std::any_of(allowedProperties.begin(), allowedProperties.end(),
                        [&](const char *allowed) { return c.property == allowed; }))
            continue;
        failures.push_back((c.item.empty() ? std::string("scene") : "item " + c.item) + ": " + c.property +
                           " changed from " + c.before + " to " + c.after);
    }
}

void expectNothingDone(const std::string &server, const RunResult &run, std::vector<std::string> &failures)
{
    if (!run.transcript.empty())
        failures.push_back(server + ": " + std::to_string(run.transcript.size()) + " commands sent where none was due");
    expectOnlyChanged(run, {}, failures);
}

std::vector<bool> selectedItems(const Scene &scene)
{
    std::vector<bool> selected(scene.items.size(), false);
    for (std::size_t index : scene.selection)
        if (index < selected.size())
            selected[index] = true;
    return selected;
}

void expectSelectionRestored(const RunResult &run, std::vector<std::string> &failures)
{
    if (run.selectionRestored())
        return;
    auto join = [](const std::vector<std::string> &names) {
        std::string text;
        for (const auto &n : names)
            text += (text.empty() ? "" : " ") + n;
        return text.empty() ? std::string("(none)") : text;
    };
    failures.push_back("selection is " + join(run.after.selectionNames()) + ", the user's was " +
                       join(run.before.selectionNames()));
}

} // namespace sim
