// Placeholder routines until the axis family lands; replaced by the real ones.
#include "axis.h"

int Axiz_SetGroup(GlobalFunc, const LWLayoutGeneric *, const char *, int, unsigned int) { return AFUNC_OK; }
int Axiz_SetAll(GlobalFunc, const LWLayoutGeneric *, int) { return AFUNC_OK; }
