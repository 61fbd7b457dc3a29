// Preloaded into a run and its children: every process of the bench takes
// two seconds to start, as one may under Wine on a busy machine. A case's
// time limit must not count that.
#include <unistd.h>

namespace {

[[gnu::constructor]] void startSlowly() { sleep(2); }

}  // namespace
