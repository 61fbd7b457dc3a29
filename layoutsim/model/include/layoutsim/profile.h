// The host profile: which host the bench plays, and how it misbehaves.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace sim {

struct HostProfile {
    unsigned major = 9;              // major version, bits 20-23 of the product word
    unsigned build = 1600;           // build number, bits 4-15 of the product word
    bool liveSelection = false;      // the selected-items list follows the module's own
                                     // selection commands (old hosts), instead of staying
                                     // as it was when the activation began
    std::set<std::string> withheld;  // services whose lookup gives null
    bool panelCreateFails = false;   // the toolkit's create gives null
    int failAddControlAt = -1;       // 0-based addControl call that gives null; -1 none
    bool picksPastTheEnd = false;    // a pick may set a choice at or past the end of its
                                     // entries, and the toolkit reports that value back
    bool recordCalls = true;         // keep the host call log (off for large benchmarks)

    std::uint32_t productWord() const { return (major << 20) | ((build & 0xFFFu) << 4); }
};

}  // namespace sim
