#include "host/lw_panel.h"

#ifdef _WIN32
#include <windows.h>
#endif

void Panel_CentrePos(int *x, int *y)
{
    int right = 1920;  // without a desktop to ask, assume a 1920 by 1080 one
    int bottom = 1080;
#ifdef _WIN32
    RECT rect;
    if (GetClientRect(GetDesktopWindow(), &rect)) {
        right = rect.right;
        bottom = rect.bottom;
    }
#endif
    *x = (right - 320) >> 1;
    *y = (bottom - 250) >> 1;
}
