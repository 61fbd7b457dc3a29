// The controller dialogs' choice lists and labels. The lists are plain
// static arrays so that the dialogs can patch entries for the host's build;
// everything is fixed at compile time, nothing runs at load.
#include "controller/controller.h"

// " " and the three characters for "no change", in Shift-JIS (hosts up to
// build 1539) and in UTF-8 (later hosts).
constexpr char kHPB_NoChangeSjis[] = "\x20\x96\xB3\x95\xCF\x8D\x58";
constexpr char kHPB_NoChangeUtf8[] = "\x20\xE7\x84\xA1\xE5\xA4\x89\xE6\x9B\xB4";

static_assert(sizeof(kHPB_NoChangeSjis) == 7 + 1);
static_assert(sizeof(kHPB_NoChangeUtf8) == 10 + 1);

namespace {

constexpr char kDashes[] = " ------";  // no change in an "ALL" row; no controller for bank

}  // namespace

// Nine-channel dialog. Position and scale offer controllers 0, 3 and 6; the
// dialog maps their indexes back to those numbers.
constinit const char *HPB_ListPos[] = {kHPB_NoChangeSjis, "  Key", "    IK", "SameAs", nullptr};
constinit const char *HPB_ListHP[] = {kHPB_NoChangeSjis, "  Key",   "atTarg", " Veloc", "    IK",
                                      " toPath",         " toPole", "SameAs", nullptr};
// Bank has no controllers 1 and 2; their places read as dashes.
constinit const char *HPB_ListBank[] = {kHPB_NoChangeSjis, "  Key",   kDashes,  kDashes, "    IK",
                                        " toPath",         " toPole", "SameAs", nullptr};
constinit const char *HPB_ListAllPos[] = {kDashes, "  Key", "    IK", "SameAs", nullptr};
constinit const char *HPB_ListAllRot[] = {kDashes,   "  Key",   "atTarg", " Veloc", "    IK",
                                          " toPath", " toPole", "SameAs", nullptr};

// Rotation-only dialog, as on builds 998 to 1291. Older builds patch
// entries 3 and 5 (HPB_Dialog3).
constinit const char *HPB_ListHP3[] = {kHPB_NoChangeSjis, "KeyFrame", "atTarget", "Velocity",
                                       "     IK",         "A toPath", nullptr};
constinit const char *HPB_ListBank3[] = {kHPB_NoChangeSjis, "KeyFrame", kDashes, kDashes,
                                         "     IK",         "A toPath", nullptr};
constinit const char *HPB_ListAll3[] = {kDashes, "KeyFrame", "atTarget", "Velocity", "     IK", "A toPath", nullptr};

constexpr const char *const kHPB_Labels9[kHPB_Rows] = {"X", "Y", "Z", "H",   "P",   "B",
                                                       "X", "Y", "Z", "ALL", "ALL", "ALL"};
constexpr const char *const kHPB_Labels3[4] = {"H", "P", "B", "ALL"};
