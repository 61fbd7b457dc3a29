// HPB_CtlType: shows the controller dialog that fits the host's build and
// sends one controller command per channel the user picked.
#include "host/lw_interface_info.h"
#include "host/product_info.h"
#include "module/commands.h"
#include "controller/controller.h"

namespace {

// Each command is its channel's prefix and one controller digit.
constexpr const char *const kPrefixes[HPB_kChannels] = {
    "XController ", "YController ", "ZController ",  "HController ",  "PController ",
    "BController ", "SXController ", "SYController ", "SZController ",
};

// Writes the channel's command text into `text` (at least 16 bytes).
void ControllerText(int channel, char digit, char *text)
{
    int n = 0;
    for (const char *p = kPrefixes[channel]; *p != '\0'; ++p)
        text[n++] = *p;
    text[n++] = digit;
    text[n] = '\0';
}

} // namespace

void HPB_SendSelected(const LWLayoutGeneric *generic, const char *digits, std::uint32_t mask,
                      int firstChannel, int endChannel)
{
    for (int i = firstChannel; i < endChannel; ++i) {
        if ((mask & (1u << i)) == 0)
            continue;
        char text[16];
        ControllerText(i, digits[i], text);
        Command_Send(generic, text);
    }
}

// Older hosts apply a controller command to the current item only, so each
// item is selected in turn and gets the rotation commands; the last one is
// still selected at the end and the others are added back.
void HPB_SendPerItem(const LWLayoutGeneric *generic, const LWItemID *selItems, const char *digits,
                     std::uint32_t mask)
{
    if (mask == 0 || (mask & ~HPB_kRotationMask) != 0)
        return;
    char texts[3][16];
    for (int c = 0; c < 3; ++c)
        ControllerText(3 + c, digits[3 + c], texts[c]);

    int count = 0;
    for (; selItems[count] != nullptr; ++count) {
        Command_SendSelect(generic, selItems[count]);
        for (int c = 0; c < 3; ++c) {
            if ((mask & (1u << (3 + c))) != 0)
                Command_Send(generic, texts[c]);
        }
    }
    Items_Reselect(generic, selItems, count, 0);
}

int HPB_CtlType(GlobalFunc global, const LWLayoutGeneric *generic)
{
    const LWInterfaceInfo *ui = Host_Lookup<LWInterfaceInfo>(global, LWINTERFACEINFO_GLOBAL);
    if (ui == nullptr)
        return AFUNC_BADGLOBAL;
    if (ui->selItems[0] == nullptr)
        return AFUNC_OK;

    std::uint32_t build = Host_BuildNumber(global);
    char digits[HPB_kChannels] = {};  // the dialogs write only the bytes they set a bit for

    if (build > HPB_kLastRotationOnlyBuild) {
        std::uint32_t mask = HPB_Dialog9(global, digits, build);
        if (mask != 0)
            HPB_SendSelected(generic, digits, mask, 0, HPB_kChannels);
        return AFUNC_OK;
    }

    std::uint32_t mask = HPB_Dialog3(global, digits, build);
    if (mask == 0)
        return AFUNC_OK;
    if (build <= HPB_kLastPerItemBuild)
        HPB_SendPerItem(generic, ui->selItems, digits, mask);  // the list as it stands after the dialog
    else
        HPB_SendSelected(generic, digits, mask, 3, 6);
    return AFUNC_OK;
}
