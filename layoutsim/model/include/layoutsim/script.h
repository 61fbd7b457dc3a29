// Scripted user input for dialogs: what the user does while `open` runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "layoutsim/catalogue.h"

namespace sim {

struct ScriptStep {
    enum class Kind { Key, Click, Pick, Confirm, Cancel };
    Kind kind = Kind::Cancel;
    std::uint16_t key = 0;    // Key: the key code
    std::string label;        // Click, Pick: the control's label, when not by index
    bool exactLabel = false;  // the label was quoted: it must match byte for byte, blanks too;
                              // otherwise it matches the control's label with blanks trimmed
    int index = -1;           // Click, Pick: the control's index in addControl order, or -1
    int value = 0;            // Pick: the entry index to choose
    std::string text;         // the step as written, for reports

    bool operator==(const ScriptStep &) const = default;
};

struct Script {
    std::vector<ScriptStep> steps;

    // Parses a script. Steps are separated by ';', ',' or new lines:
    //   key C | key #N | key enter | key esc ...   press a key (character, code, name)
    //   click LABEL | click @N                     press a button or flip a bool button
    //   pick @N V | pick LABEL V                   choose entry V of a choice control
    //   confirm | ok                               the user confirms: open returns 1
    //   cancel                                     the user cancels: open returns 0
    // A label may be quoted ("  Scale") to match exactly; unquoted labels match
    // labels with their blanks trimmed. ';' and ',' separate steps, so those keys
    // are written as #59 and #44. A step that starts with '#' is a comment.
    // Returns false and sets `error` (with the step number) for a bad script.
    static bool parse(std::string_view text, Script &out, std::string &error);
};

// The largest script file read. A script is a few lines of steps; the limit
// keeps a wrong file (a device, a video) from filling the memory.
inline constexpr std::size_t kScriptFileMax = std::size_t{16} << 20;

// The text of a script file: at most kScriptFileMax bytes, a UTF-8 byte
// order mark at its start left out (editors such as Notepad write one), and
// no NUL byte (a script is text; a UTF-16 file is named as such). False with
// `error`, "PATH: why", otherwise.
bool readScriptFile(const std::string &path, std::string &text, std::string &error);

// How a random dialog script ends.
enum class Ending {
    Confirm,  // "confirm", or a key that closes the panel (which confirms)
    Cancel,   // "cancel", or nothing: a script that runs out cancels too
    Either,   // one of the two, at random
};

// A random user for `dialog` on a host of `build`: up to six steps of the
// dialog's own keys, now and then any key code, clicks on its buttons and
// picks of its choices' entries (the controller dialog's choices as that
// build has them), then the ending. The steps keep to the controls the
// dialog has, so the script always plays. Empty for Dialog::None. The same
// generator state gives the same script.
std::string randomScript(Dialog dialog, unsigned build, std::mt19937 &rng, Ending ending);

}  // namespace sim
