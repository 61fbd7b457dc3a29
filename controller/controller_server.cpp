// HPB_CtlType: shows the controller dialog that fits the host's build and
// sends one controller command per channel the user picked.
#include "host/lw_interface_info.h"
#include "host/product_info.h"
#include "module/commands.h"
#include "controller/controller.h"

namespace {

// Each command is its channel's prefix and one controller digit.
// clang-format off
constexpr const char *const kPrefixes[kHPB_Channels] = {
    "XController ", "YController ", "ZController ",  "HController ",  "PController ",
    "BController ", "SXController ", "SYController ", "SZController ",
};
// clang-format on

// The channel's command text: its prefix and the controller digit.
CommandText ControllerText(int channel, char digit) { return CommandText(kPrefixes[channel]).Char(digit); }

void HPB_SendSelected(const LWLayoutGeneric *generic, const char *digits, std::uint32_t mask, int firstChannel,
                      int endChannel)
{
    for (int i = firstChannel; i < endChannel; ++i) {
        if ((mask & (1u << i)) == 0)
            continue;
        Command_Send(generic, ControllerText(i, digits[i]));
    }
}

// Older hosts apply a controller command to the current item only, so each
// item is selected in turn and gets the rotation commands; the last one is
// still selected at the end and the others are added back.
void HPB_SendPerItem(const LWLayoutGeneric *generic, const LWItemID *selItems, const char *digits, std::uint32_t mask)
{
    if (mask == 0 || (mask & ~kHPB_RotationMask) != 0)
        return;
    const CommandText texts[3] = {
        ControllerText(kHPB_Heading, digits[kHPB_Heading]),
        ControllerText(kHPB_Pitch, digits[kHPB_Pitch]),
        ControllerText(kHPB_Bank, digits[kHPB_Bank]),
    };

    int count = 0;
    for (; selItems[count] != nullptr; ++count) {
        Command_SendSelect(generic, selItems[count]);
        for (int c = 0; c < 3; ++c) {
            if ((mask & (1u << (kHPB_Heading + c))) != 0)
                Command_Send(generic, texts[c]);
        }
    }
    Items_Reselect(generic, selItems, count, 0);
}

}  // namespace

int HPB_CtlType(GlobalFunc global, const LWLayoutGeneric *generic)
{
    const LWInterfaceInfo *ui = Host_Lookup<LWInterfaceInfo>(global, LWINTERFACEINFO_GLOBAL);
    if (ui == nullptr)
        return AFUNC_BADGLOBAL;
    if (ui->selItems[0] == nullptr)
        return AFUNC_OK;

    std::uint32_t build = Host_BuildNumber(global);
    char digits[kHPB_Channels] = {};  // the dialogs write only the bytes they set a bit for

    if (build > kHPB_LastRotationOnlyBuild) {
        std::uint32_t mask = HPB_Dialog9(global, digits, build);
        if (mask != 0)
            HPB_SendSelected(generic, digits, mask, 0, kHPB_Channels);
        return AFUNC_OK;
    }

    std::uint32_t mask = HPB_Dialog3(global, digits, build);
    if (mask == 0)
        return AFUNC_OK;
    if (build <= kHPB_LastPerItemBuild)
        HPB_SendPerItem(generic, ui->selItems, digits, mask);  // the list as it stands after the dialog
    else
        HPB_SendSelected(generic, digits, mask, kHPB_Heading, kHPB_Bank + 1);
    return AFUNC_OK;
}
