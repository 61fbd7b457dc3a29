// The loader's check of a module's records against its image: every
// pointer the descriptor leads to is checked before it is followed. The
// images here are buffers laid out by hand, one fault each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "layoutsim/module_loader.h"

namespace {

// Each run of the parameterized test builds a fresh Image, lets one entry of kCases change it in
// place and pick the descriptor, then hands that descriptor and the image's ranges to
// sim::checkModuleRecords. A case with an empty expected text must pass; any other must fail with
// a message that contains the text. The three functions here give the records addresses inside the
// code range.
int activate(int, GlobalFunc, void *, void *) { return 0; }
void *startup() { return reinterpret_cast<void *>(4); }
void shutdown(void *) {}

// A data range with a descriptor, a two-server table and its strings, and
// a code range holding the functions the records name.
struct Image {
    // The pointers below and the first range hold addresses within this buffer, so a copied Image
    // would still refer to the original's bytes. Cases therefore take it by reference.
    alignas(16) unsigned char data[1024] = {};
    sim::ModuleImage image;
    ModuleDescriptor *descriptor = reinterpret_cast<ModuleDescriptor *>(data);
    ServerRecord *table = reinterpret_cast<ServerRecord *>(data + 64);
    ServerTagInfo *tags = reinterpret_cast<ServerTagInfo *>(data + 192);
    char *strings = reinterpret_cast<char *>(data + 256);

    Image()
    {
        auto at = [](const void *p) { return reinterpret_cast<std::uintptr_t>(p); };
        // The last flag sets this range apart from the code range below; the "activation in data"
        // case relies on the difference.
        image.ranges.push_back({at(data), at(data) + sizeof data, true, false});
        // The functions of this test program stand in for the module's code.
        std::uintptr_t low =
            std::min({at(reinterpret_cast<const void *>(activate)), at(reinterpret_cast<const void *>(startup)),
                      at(reinterpret_cast<const void *>(shutdown))});
        // The sound case needs all three functions to start within 4096 bytes of the lowest one.
        image.ranges.push_back({low, low + 4096, true, true});
        std::strcpy(strings, "LayoutGeneric");
        std::strcpy(strings + 16, "One");
        std::strcpy(strings + 24, "Two");
        std::strcpy(strings + 32, "Tag");
        tags[0] = {strings + 32, 0x20000, 0};
        tags[1] = {nullptr, 0, 0};
        table[0] = {strings, strings + 16, activate, tags};
        table[1] = {strings, strings + 24, activate, tags};
        // The all-null record closes the table, as the null tag closes the tag list above.
        table[2] = {nullptr, nullptr, nullptr, nullptr};
        *descriptor = {MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, 0, startup, shutdown, table};
    }
    unsigned char *end() { return data + sizeof data; }
};

struct RecordCase {
    const char *name;
    std::function<const ModuleDescriptor *(Image &)> breakIt;  // returns the descriptor to check
    // Matched as a substring, so a text can stop before an address that changes from run to run,
    // as in "class name is at".
    const char *error;                                         // empty: the records hold
};

const RecordCase kCases[] = {
    {"sound", [](Image &m) { return m.descriptor; }, ""},
    {"descriptor 8 bytes before the end",
     [](Image &m) { return reinterpret_cast<const ModuleDescriptor *>(m.end() - 8); },
     "does not lie within the module's image"},
    {"descriptor outside", [](Image &) { return reinterpret_cast<const ModuleDescriptor *>(0x1000); },
     "_mod_descrip at 0x1000"},
    {"server table outside",
     [](Image &m) {
         m.descriptor->serverDefs = reinterpret_cast<const ServerRecord *>(0x1000);
         return m.descriptor;
     },
     "the server table is at 0x1000, outside"},
    {"name at 0x10",
     [](Image &m) {
         // Messages count records from 1, so table[1] is reported as server record 2.
         m.table[1].name = reinterpret_cast<const char *>(0x10);
         return m.descriptor;
     },
     "server record 2's name is at 0x10, outside"},
    {"class name without its end",
     [](Image &m) {
         // Fills from offset 656 (256 + 400) to 1024, leaving no zero byte between the name's
         // start and the end of the image.
         std::memset(m.strings + 400, 'x', m.end() - reinterpret_cast<unsigned char *>(m.strings + 400));
         m.table[0].className = m.strings + 400;
         return m.descriptor;
     },
     "server record 1's class name is at"},
    {"table running to the image's end",
     [](Image &m) {
         // Records fill the image from 384 on, none of them the closing one.
         auto *last = reinterpret_cast<ServerRecord *>(m.data + 384);
         // Tests r + 1 so that only whole records are written; with 32-byte records, the 640 bytes
         // from 384 hold exactly 20.
         for (ServerRecord *r = last; reinterpret_cast<unsigned char *>(r + 1) <= m.end(); ++r)
             *r = m.table[0];
         m.descriptor->serverDefs = last;
         return m.descriptor;
     },
     "the server table has no closing record within the module's image"},
    {"tag list without its end",
     [](Image &m) {
         // The list takes the last two slots of the buffer and both are named tags, so reading on
         // for a closing entry would leave the image.
         auto *tail = reinterpret_cast<ServerTagInfo *>(m.end() - 2 * sizeof(ServerTagInfo));
         tail[0] = tail[1] = m.tags[0];
         m.table[1].tagInfo = tail;
         return m.descriptor;
     },
     "server record 2's tag list runs to"},
    {"activation in data",
     [](Image &m) {
         // Offset 512 is inside the image but in its data range, so a check of bounds alone would
         // accept it.
         m.table[0].activate = reinterpret_cast<ActivateFunc>(m.data + 512);
         return m.descriptor;
     },
     "server record 1's activation function is at"},
    {"startup outside",
     [](Image &m) {
         m.descriptor->startup = reinterpret_cast<void *(*)()>(0x10);
         return m.descriptor;
     },
     "startup function is at 0x10"},
};

class ModuleRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ModuleRecords, CheckedBeforeFollowed)
{
    Image m;
    // The case must run before the check, since it edits m as well as returning the descriptor.
    const ModuleDescriptor *d = GetParam().breakIt(m);
    std::string error;
    bool ok = sim::checkModuleRecords(d, m.image, error);
    if (*GetParam().error == '\0') {
        EXPECT_TRUE(ok) << error;
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Loader, ModuleRecords, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RecordCase> &param) {
                             // GoogleTest takes only letters, digits and underscores here, and
                             // names must be unique: "name at 0x10" becomes "name_at_0x10". Case
                             // names must still differ after this replacement.
                             std::string name;
                             for (const char *c = param.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
