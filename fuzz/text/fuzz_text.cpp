// libFuzzer target: the bench's own text inputs, which come from users
// rather than from the module. Each input is read both as a scene file and
// as a dialog script, as `layoutsim run --scene FILE --input-file FILE`
// reads them, and each reader must either take it or give one error line:
//
// - a scene file that reads writes out as a file that reads back to the
//   same scene, host and description;
// - a script that parses gives the same steps again from its steps' texts;
// - an error is one line of valid UTF-8 of bounded length, as layoutsim
//   prints it, and a scene file's names its file, line and column.
//
// The readers run on a thread with the 1 MB stack of a Windows program's
// main thread, which is where layoutsim.exe runs them: what would overflow
// there overflows here too, although Linux gives the main thread 8 MB.
//
// Half the mutations are libFuzzer's own; the other half wrap one list or
// object of the input in more brackets. Byte mutations hardly ever nest
// valid JSON deeper, since that takes as many brackets closed as opened,
// each at the right place; deep nesting is where recursive readers break.
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layoutsim/scene_json.h"
#include "layoutsim/script.h"
#include "layoutsim/text.h"

namespace {

constexpr std::size_t kStack = 1 << 20;
constexpr const char *kFile = "fuzz.json";

[[noreturn]] void fault(const std::string &what, std::string_view input)
{
    std::string shown = sim::errorLine(std::string(input));
    std::fprintf(stderr, "\nvendrix_fuzz_text: %s\n  input (%zu bytes): %s\n", what.c_str(), input.size(),
                 shown.c_str());
    std::abort();
}

bool validUtf8(const std::string &s) { return sim::escapeBytes(s, sim::Keep::Utf8) == s; }

// What layoutsim prints for an error: one line, valid UTF-8, not too long.
void checkErrorLine(const std::string &error, const char *reader, std::string_view input)
{
    std::string line = sim::errorLine(error);
    if (error.empty())
        fault(std::string(reader) + ": failed without saying why", input);
    if (line.find_first_of("\r\n") != std::string::npos || !validUtf8(line) || line.size() > sim::kErrorLineMax + 8)
        fault(std::string(reader) + ": the error is not one short line of UTF-8: " + line, input);
}

bool sameProfile(const sim::HostProfile &a, const sim::HostProfile &b)
{
    return a.major == b.major && a.build == b.build && a.liveSelection == b.liveSelection && a.withheld == b.withheld &&
           a.panelCreateFails == b.panelCreateFails && a.failAddControlAt == b.failAddControlAt;
}

void sceneFile(std::string_view text)
{
    sim::SceneFile file;
    std::string error;
    if (!sim::parseSceneFile(text, kFile, file, error)) {
        checkErrorLine(error, "scene file", text);
        // "fuzz.json:LINE:COLUMN: ..."
        std::string_view rest(error);
        bool placed = rest.substr(0, std::string_view(kFile).size() + 1) == std::string(kFile) + ":";
        rest.remove_prefix(placed ? std::string_view(kFile).size() + 1 : 0);
        for (int number = 0; placed && number < 2; ++number) {
            std::size_t digits = 0;
            while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
                ++digits;
            placed = digits > 0 && rest.size() > digits && rest[digits] == ':' && rest[0] != '0';
            rest.remove_prefix(placed ? digits + 1 : 0);
        }
        if (!placed)
            fault("scene file: the error does not start with FILE:LINE:COLUMN: " + sim::errorLine(error), text);
        return;
    }
    std::string written = sim::writeSceneFile(file);
    sim::SceneFile again;
    if (!sim::parseSceneFile(written, kFile, again, error))
        fault("scene file: what it writes does not read back: " + sim::errorLine(error) + "\n  written: " + written,
              text);
    if (!(again.scene == file.scene) || !sameProfile(again.profile, file.profile) ||
        again.description != file.description)
        fault("scene file: what it writes reads back to another scene\n  written: " + written, text);
}

void script(std::string_view text)
{
    sim::Script parsed;
    std::string error;
    if (!sim::Script::parse(text, parsed, error)) {
        checkErrorLine(error, "script", text);
        if (error.rfind("step ", 0) != 0)
            fault("script: the error does not name the step: " + sim::errorLine(error), text);
        return;
    }
    std::string joined;
    for (const auto &step : parsed.steps)
        joined += (joined.empty() ? "" : ";") + step.text;
    sim::Script again;
    if (!sim::Script::parse(joined, again, error) || again.steps != parsed.steps)
        fault("script: its steps' texts do not parse to the same steps: " + sim::errorLine(joined), text);
}

struct Input {
    std::string_view text;
};

void *readAll(void *arg)
{
    const auto *in = static_cast<const Input *>(arg);
    sceneFile(in->text);
    script(in->text);
    return nullptr;
}

// Each list or object of a JSON text: where it opens and closes, and how
// deep it is. Brackets in strings do not count; an unclosed one is left out.
struct Container {
    std::size_t open, close, depth;
};
std::vector<Container> containers(std::string_view text)
{
    std::vector<Container> found;
    std::vector<std::size_t> opened;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            opened.push_back(i);
        } else if ((c == ']' || c == '}') && !opened.empty()) {
            found.push_back({opened.back(), i, opened.size()});
            opened.pop_back();
        }
    }
    return found;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand rng(seed);
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<Container> all = rng() % 2 ? containers(text) : std::vector<Container>{};
    if (all.empty() || size + 2 > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    const Container c = all[rng() % all.size()];
    // Up to as many levels again as the text has: depth grows fast.
    std::size_t deepest = 0;
    for (const auto &each : all)
        deepest = std::max(deepest, each.depth);
    std::size_t levels = std::min<std::size_t>(1 + rng() % (deepest + 8), (maxSize - size) / 2);
    std::string wrapped = std::string(text.substr(0, c.open)) + std::string(levels, '[') +
                          std::string(text.substr(c.open, c.close + 1 - c.open)) + std::string(levels, ']') +
                          std::string(text.substr(c.close + 1));
    std::memcpy(data, wrapped.data(), wrapped.size());
    return wrapped.size();
}

namespace {

// The reader's thread lives for the whole run and takes one input at a
// time: a thread started for each input cost a third of each input's time
// under the sanitizers (its stack, and their records of it).
struct Reader {
    sem_t go, done;
    Input in;
};

void waitFor(sem_t &s)
{
    while (sem_wait(&s) != 0) {
        // interrupted by a signal: wait on
    }
}

void *serve(void *arg)
{
    auto *reader = static_cast<Reader *>(arg);
    for (;;) {
        waitFor(reader->go);
        readAll(&reader->in);
        sem_post(&reader->done);
    }
}

Reader &reader()
{
    static Reader *made = [] {
        auto *r = new Reader;
        sem_init(&r->go, 0, 0);
        sem_init(&r->done, 0, 0);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kStack);
        pthread_t thread;
        if (pthread_create(&thread, &attr, serve, r) != 0) {
            std::fprintf(stderr, "vendrix_fuzz_text: cannot start the reader's thread\n");
            std::abort();
        }
        pthread_attr_destroy(&attr);
        pthread_detach(thread);
        return r;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader &r = reader();
    r.in = Input{std::string_view(reinterpret_cast<const char *>(data), size)};
    sem_post(&r.go);
    waitFor(r.done);
    return 0;
}
