// Basic host types shared by every record the module reads or exports.
#pragma once

#include <cstddef>
#include <cstdint>

// Pointer-sized item identifier. Only the low 32 bits are meaningful to the
// module; bits 28-31 of those give the item kind.
using LWItemID = void *;

// The global-lookup function of an activation. Returns the service record,
// or null when the host lacks it. The module always passes GFUSE_TRANSIENT.
using GlobalFunc = void *(*)(const char *serviceName, int useMode);

inline constexpr int GFUSE_TRANSIENT = 0;

// The width of one slot of a host record: a pointer on the 64-bit host. The
// records' offsets are checked in slots.
inline constexpr std::size_t kHost_SlotSize = 8;

// Every lookup of the module: the service named `name` as the record it
// declares, for this activation only; null when the host lacks it.
template <class Record>
Record *Host_Lookup(GlobalFunc global, const char *name)
{
    return static_cast<Record *>(global(name, GFUSE_TRANSIENT));
}

// Activation results, the only report a server makes.
inline constexpr int AFUNC_OK = 0;
inline constexpr int AFUNC_BADVERSION = 1;
inline constexpr int AFUNC_BADGLOBAL = 2;

// Item kinds, from bits 28-31 of the low 32 bits of an item ID.
inline constexpr std::uint32_t LWI_OBJECT = 1;
inline constexpr std::uint32_t LWI_LIGHT = 2;
inline constexpr std::uint32_t LWI_CAMERA = 3;

inline std::uint32_t Item_Low32(LWItemID id)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(id));
}

inline std::uint32_t Item_Kind(LWItemID id) { return Item_Low32(id) >> 28; }

static_assert(sizeof(LWItemID) == 8, "the module is built for 64-bit hosts only");
