// The inputs of a validation run: the host profiles, and the random scenes
// and dialog scripts of each case, the same for the same seed.
#include <array>
#include <set>

#include "validate_internal.h"

namespace sim::validate {

// Both sides of every build threshold the module compares, on each major
// version with its own rules.
constexpr std::array<unsigned, 2 * kBuildThresholds.size()> kBuilds = [] {
    std::array<unsigned, 2 * kBuildThresholds.size()> out{};
    for (std::size_t i = 0; i < kBuildThresholds.size(); ++i) {
        out[2 * i] = kBuildThresholds[i].lastBuild;
        out[2 * i + 1] = kBuildThresholds[i].lastBuild + 1;
    }
    return out;
}();
constexpr std::array<unsigned, 3> kMajors = {7, 8, 9};

// The hosts with a live list are the old ones that list models. Only a
// server that walks a copy of the list there is built for them; every other
// pass relies on a list that stays as it was while its own "SelectItem"
// commands run, so those hosts are not theirs to meet.
std::vector<HostProfile> hostProfiles(int liveListMajor)
{
    std::vector<HostProfile> out;
    for (unsigned major : kMajors)
        for (unsigned build : kBuilds) {
            HostProfile p;
            p.major = major;
            p.build = build;
            out.push_back(p);
        }
    if (liveListMajor != kNever)
        for (unsigned build : kBuilds) {
            HostProfile p;
            p.major = static_cast<unsigned>(liveListMajor);
            p.build = build;
            p.liveSelection = true;
            out.push_back(p);
        }
    return out;
}

std::string describe(const HostProfile &p)
{
    std::string text = "major " + std::to_string(p.major) + ", build " + std::to_string(p.build);
    if (p.liveSelection)
        text += ", live selection list";
    for (const auto &s : p.withheld)
        text += ", without \"" + s + "\"";
    if (p.panelCreateFails)
        text += ", panel create fails";
    if (p.failAddControlAt >= 0)
        text += ", addControl #" + std::to_string(p.failAddControlAt) + " fails";
    return text;
}

namespace {

std::uint32_t mix(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t z = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint32_t>(z);
}

std::uint64_t hashText(const std::string &text)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text)
        h = (h ^ c) * 0x100000001B3ull;
    return h;
}

}  // namespace

Dice::Dice(const Options &o, const Case &c) : base_(mix(o.seed, hashText(c.id()))) {}

std::uint32_t Dice::at(std::uint64_t a, std::uint64_t b) const { return mix(base_ ^ (a << 20), b); }

SceneDraw drawScene(const Dice &dice, std::uint64_t a, std::uint64_t b, bool selected)
{
    for (std::uint64_t attempt = 0;; ++attempt) {
        std::uint32_t seed = dice.at(a, b * 64 + attempt);
        Scene s = randomScene(seed);
        if (!selected || !s.selection.empty() || attempt == 32) {
            if (selected && s.selection.empty())
                s.selection = {0};
            std::mt19937 rng(seed);
            std::set<std::uint32_t> used;
            for (Item &item : s.items) {
                std::uint32_t low;
                do
                    low = (item.kind() << 28) | (rng() & 0x0FFFFFFFu);
                while (!used.insert(low).second);
                item.id = (item.id & 0xFFFFFFFF00000000ull) | low;
            }
            return {std::move(s), seed};
        }
    }
}

std::string confirmedScript(Dialog d, const HostProfile &p, std::mt19937 &rng)
{
    return randomScript(d, p.build, rng, Ending::Confirm);
}

std::string cancelledScript(Dialog d, const HostProfile &p, std::mt19937 &rng)
{
    return randomScript(d, p.build, rng, Ending::Cancel);
}

}  // namespace sim::validate
