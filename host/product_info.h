// "Product Info" is looked up like a service, but the pointer it yields is
// the product word itself: major version in bits 20-23, build in bits 4-15.
#pragma once

#include "host/lw_types.h"

inline constexpr const char *PRODUCTINFO_GLOBAL = "Product Info";

inline std::uint32_t Host_ProductWord(GlobalFunc global)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Host_Lookup<void>(global, PRODUCTINFO_GLOBAL)));
}

inline std::uint32_t Host_BuildNumber(GlobalFunc global) { return (Host_ProductWord(global) & 0xFFF0u) >> 4; }

inline std::uint32_t Host_MajorVersion(GlobalFunc global) { return (Host_ProductWord(global) & 0xF00000u) >> 20; }
