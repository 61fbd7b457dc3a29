// The simulated host: answers the module's services from a scene, runs the
// command text it sends, drives its dialogs with a script, and records
// everything that happened during one activation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module_loader.h"
#include "profile.h"
#include "scene.h"
#include "script.h"

namespace sim {

struct Command {
    std::string text;  // the bytes the module sent
    bool accepted;     // what evaluate returned: false for a rejected command

    bool operator==(const Command &) const = default;
};

// One control of a dialog as the module built it.
struct ControlRecord {
    int index = -1;                      // addControl order
    std::string type;                    // "ButtonControl", "ChoiceControl", ...
    std::int32_t typeCode = 0;           // first word of the descriptor
    std::int32_t width = 0, height = 0;  // button descriptors
    std::int32_t vertical = 0;           // choice descriptors
    std::optional<std::string> label;    // null label: absent
    std::vector<std::string> items;      // choice entries (bytes) as given at addControl
    std::optional<int> x, y;             // set by the module, if it did
    int value = 0;                       // current value
    bool hasEvent = false;               // an event callback is installed
    bool hasUserData = false;
    void *userData = nullptr;

    bool operator==(const ControlRecord &) const = default;
};

struct DialogRecord {
    std::string title;
    std::optional<int> x, y, width, height;  // panel attributes the module set
    bool hasKeyCallback = false;
    bool hasDrawCallback = false;                   // attribute 9
    bool userDataIsRecord = false;                  // panel user data (12) is the toolkit record
    std::vector<ControlRecord> controls;            // as they stand when the dialog ends
    std::vector<ControlRecord> atOpen;              // as they stood when open began
    std::vector<std::string> calls;                 // every toolkit call on this panel, in order
    std::vector<std::pair<std::string, int>> keys;  // each key step and the callback's result
    bool opened = false;
    int openFlags = 0;
    int openResult = 0;
    bool closedByCallback = false;
    bool destroyed = false;
    std::size_t stepsTaken = 0;  // script steps open played, the one that ended it included
};

struct RunResult {
    bool loaded = false;              // the module loaded
    bool found = false;               // the server exists
    int result = -1;                  // what the activation returned
    std::string error;                // why nothing ran (load failure, unknown server)
    std::vector<Command> transcript;  // every command, in order
    std::vector<std::string> calls;   // host call log: lookups, queries, commands, toolkit calls
    Scene before, after;
    std::vector<DialogRecord> dialogs;
    std::vector<std::string> violations;  // misuse of the host by the module, first one first
    std::string scriptError;              // the script named a control that is not there

    std::vector<Change> changes() const { return diffScenes(before, after); }
    bool selectionRestored() const { return before.selection == after.selection; }
    std::vector<std::string> sent() const;  // the transcript's texts alone
};

// The commands of a run in few large blocks, each text with whether it was
// accepted: millions of commands in less than their bytes, as the first
// word of each ("SelectItem ", up to and with its blank) can be kept once
// and named by a number, and an item ID after it in four bytes (which took
// the peak of a million-item lock run from 162 to 152 MB).
class CommandLog {
public:
    // Adds a command. A `word` of 0 to 63 numbers the text's first
    // `wordLength` bytes (its first word, and the blank after it unless the
    // word is the whole text), which are then kept once; a number must name
    // the same word each time.
    void add(std::string_view text, bool accepted, int word = -1, std::size_t wordLength = 0);
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::size_t rejected() const { return rejected_; }

    // Calls each(text, accepted) for every command, in order, or for the
    // first `limit`.
    template <class Each>
    void forEach(Each each, std::size_t limit = static_cast<std::size_t>(-1)) const
    {
        std::string text;
        for (const Block &block : blocks_)
            for (const char *at = block.bytes.get(), *end = at + block.used; at < end; --limit) {
                if (limit == 0)
                    return;
                std::size_t header = 0;
                for (int shift = 0;; shift += 7) {
                    auto byte = static_cast<unsigned char>(*at++);
                    header |= static_cast<std::size_t>(byte & 0x7F) << shift;
                    if (byte < 0x80)
                        break;
                }
                std::string_view rest(at, header >> 2);
                bool accepted = (header & 2) == 0;
                at += rest.size();
                if (!(header & 1)) {
                    each(rest, accepted);
                    continue;
                }
                const auto code = static_cast<unsigned char>(rest.front());
                text.assign(words_[code]);
                if (code >= kIdWords)
                    appendId(text, rest.data() + 1);
                else
                    text.append(rest.substr(1));
                each(std::string_view(text), accepted);
            }
    }

private:
    // A word's code: its number for a word followed by text kept as it is;
    // the number plus kIdWords when an ID in eight capital hex digits
    // follows, kept in four bytes; kWholeWords plus it for a word alone.
    static constexpr int kWords = 64, kWholeWords = 64, kIdWords = 128;
    static void appendId(std::string &text, const char *bytes);
    struct Block {
        // Per command: (length << 2) | (rejected << 1) | (first word by code), 7 bits a byte;
        // then the word's code, if so, and the rest of the text.
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0, capacity = 0;
    };
    std::vector<Block> blocks_;
    std::vector<std::string> words_;  // by code
    std::size_t count_ = 0, rejected_ = 0;
};

// One activation on a flat scene, as `layoutsim run` makes it: the commands
// in a CommandLog, the scene's state after the run (the scene itself stays
// with the caller) and the call log only when the profile asks for it.
struct FlatRun {
    bool loaded = false;
    bool found = false;
    int result = -1;
    std::string error;
    CommandLog commands;
    std::vector<std::string> calls;
    SceneState after;
    std::vector<DialogRecord> dialogs;
    std::vector<std::string> violations;
    std::string scriptError;

    bool selectionRestored(const FlatScene &before) const { return before.state.selection == after.selection; }
};

// Runs activations of servers of one loaded module against scenes. What the
// module keeps for its lifetime lives as long as the LoadedModule.
class Session {
public:
    explicit Session(const LoadedModule &module) : module_(module) {}
    RunResult run(const std::string &server, const Scene &scene, const HostProfile &profile,
                  const Script &script = {}) const;
    FlatRun run(const std::string &server, const FlatScene &scene, const HostProfile &profile,
                const Script &script = {}) const;

private:
    const LoadedModule &module_;
};

// Runs command texts through the host's evaluator as a module would send
// them, without a module: for tests of the host itself and its speed.
RunResult evaluateCommands(const Scene &scene, const HostProfile &profile, const std::vector<std::string> &commands);
FlatRun evaluateCommands(const FlatScene &scene, const HostProfile &profile, const std::vector<std::string> &commands);

// Where the controller dialogs must put themselves: the top left of a 320 by
// 250 box centred on the desktop this platform answers (1920 by 1080 where
// there is none to ask, as natively). The tests compare the panel's own x
// and y with it.
struct DesktopCentre {
    int x, y;
};
DesktopCentre desktopCentre();

// Loads the module afresh, runs one activation, unloads.
RunResult runOnce(const std::string &modulePath, const std::string &server, const Scene &scene,
                  const HostProfile &profile, const Script &script = {});

}  // namespace sim
