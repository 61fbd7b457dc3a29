// A module that breaks each rule the file checks enforce: two exports, the
// descriptor as code instead of data, a global constructor and the C++ run
// time as a dependency. The checks must reject it.
#include <string>

#ifdef _WIN32
#define BAD_EXPORT __declspec(dllexport)
#else
#define BAD_EXPORT __attribute__((visibility("default")))
#endif

// Long enough to need the heap, so the C++ run time's allocator is called.
static std::string bad_greeting(64, 'x');

extern "C" BAD_EXPORT int _mod_descrip() { return static_cast<int>(bad_greeting.size()); }
extern "C" {
BAD_EXPORT int bad_extra = 1;
}
