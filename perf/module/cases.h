// The measured cases: a server, the host it runs on, the scene state that
// makes its pass walk (and change) every selected item, and its floor: the
// host calls its transcript requires, made directly with command texts
// prepared beforehand.
#pragma once

#include <cstddef>
#include <vector>

#include "host/lw_generic.h"
#include "mini_host.h"

namespace perf {

// "SelectItem <id>" and "AddToSelection <id>" for each position of the
// selection, NUL-terminated, kStride bytes apart.
struct Texts {
    static constexpr std::size_t kStride = 24;
    std::size_t n = 0;
    std::vector<char> select, add;

    const char *selectText(std::size_t i) const { return &select[i * kStride]; }
    const char *addText(std::size_t i) const { return &add[i * kStride]; }
};

// Built once per scene size and kept.
const Texts &Texts_For(const Scene &scene);

struct FloorEnv {
    GlobalFunc global;
    const LWLayoutGeneric *generic;
    const Texts *texts;
};

struct Case {
    const char *name;    // benchmark name
    const char *server;  // server of the table
    const char *what;    // one line for the report
    HostSetup setup;     // product word and dialog pick
    void (*prepare)(Scene &scene);
    void (*floor)(const FloorEnv &env);
    bool scales;  // its cost grows with the selection
};

extern const Case kCases[];
extern const std::size_t kCaseCount;

const Case *Case_Find(const char *name);
// Sizes the scene to n items and sets the states the case needs.
void Case_Prepare(const Case &c, Scene &scene, std::size_t n);
// The activation function of the case's server, from the module's table.
ActivateFunc Case_Server(const Case &c);

}  // namespace perf
