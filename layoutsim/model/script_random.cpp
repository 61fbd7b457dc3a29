// Random users for the dialogs: for `layoutsim validate` and the tests'
// sweeps over random scenes.
#include "layoutsim/script.h"

#include <iterator>

#include "layoutsim/catalogue.h"

namespace sim {

namespace {

// Key codes each dialog acts on; 13 and 100 (Enter, "d") close every one.
constexpr int kAxisKeys[] = {49, 50, 51, 52, 53, 54, 55, 56, 57, 113, 119, 101, 48, 81, 87, 69, 120};
constexpr int kControllerKeys[] = {33, 34, 35, 36, 49, 50, 51, 52, 53, 54, 55, 56, 57, 113, 119, 101, 114, 48, 68, 120};
constexpr int kSubpatchKeys[] = {49, 50, 51, 52, 53, 54, 55, 56, 48, 57, 68};
constexpr int kEnter = 13, kDone = 100, kHarmless = 120;

// The nine-channel controller dialog's choices in the order it adds them,
// as rows (channels 0-8, the "ALL" rows 9-11).
constexpr int kNineRows[12] = {0, 6, 1, 7, 2, 8, 9, 11, 3, 4, 5, 10};

// The steps before the ending. `close` allows the keys that close the
// panel; a script stops there, since the rest would not be played.
std::string randomSteps(Dialog d, unsigned build, std::mt19937 &rng, bool close)
{
    auto below = [&](unsigned n) { return static_cast<int>(rng() % n); };
    std::string out;
    auto add = [&](const std::string &step) { out += step + "; "; };
    int steps = below(7);
    for (int i = 0; i < steps; ++i) {
        if (below(10) < 3) {
            int key;
            if (below(8) == 0)
                key = below(0x10000);
            else if (d == Dialog::Axis)
                key = kAxisKeys[below(std::size(kAxisKeys))];
            else if (d == Dialog::Controller)
                key = kControllerKeys[below(std::size(kControllerKeys))];
            else
                key = kSubpatchKeys[below(std::size(kSubpatchKeys))];
            if (close && below(12) == 0)
                key = below(2) ? kEnter : kDone;
            if (!close && (key == kEnter || key == kDone))
                key = kHarmless;
            add("key #" + std::to_string(key));
            if (key == kEnter || key == kDone)
                break;
            continue;
        }
        switch (d) {
        case Dialog::Axis: add("click @" + std::to_string(below(12))); break;
        case Dialog::Subpatch:
            if (below(2))
                add("click @" + std::to_string(below(8)));
            else
                add("pick @" + std::to_string(8 + below(2)) + " " + std::to_string(below(8)));
            break;
        case Dialog::Controller:
            if (build > kLastToggleBuild) {
                int k = below(12);
                int row = kNineRows[k];
                int size = (row >= 3 && row <= 5) || row == 10 ? 8 : 4;
                add("pick @" + std::to_string(k) + " " + std::to_string(below(static_cast<unsigned>(size))));
            } else {
                int size = build <= kLastShortListBuild ? 5 : 6;
                add("pick @" + std::to_string(below(4)) + " " + std::to_string(below(static_cast<unsigned>(size))));
            }
            break;
        case Dialog::None: break;
        }
    }
    return out;
}

}  // namespace

std::string randomScript(Dialog dialog, unsigned build, std::mt19937 &rng, Ending ending)
{
    if (dialog == Dialog::None)
        return "";
    if (ending == Ending::Either)
        ending = rng() % 2 ? Ending::Confirm : Ending::Cancel;
    if (ending == Ending::Confirm) {
        // The ending is drawn before the steps: validation seeds reproduce
        // the scripts they gave before this generator was shared.
        static constexpr const char *kEnds[] = {"confirm", "confirm", "key #13", "key #100"};
        const char *end = kEnds[rng() % 4];
        return randomSteps(dialog, build, rng, true) + end;
    }
    std::string steps = randomSteps(dialog, build, rng, false);
    return rng() % 3 == 0 ? steps : steps + "cancel";
}

}  // namespace sim
