// Records the module exports: the descriptor the host finds by name, the
// server table it registers and the tag list every server shares.
#pragma once

#include "host/lw_generic.h"
#include "host/lw_types.h"

// Activation function of a "LayoutGeneric" server. `local` is the
// LWLayoutGeneric record; version and serverData are never read.
using ActivateFunc = int (*)(int version, GlobalFunc global, void *local, void *serverData);

struct ServerTagInfo {
    const char *string;  // tag text; null ends the list
    std::uint32_t tag;   // tag code
    std::uint32_t pad;   // alignment, 0
};

struct ServerRecord {
    const char *className;         // always "LayoutGeneric"
    const char *name;              // the name users bind to menus and keys
    ActivateFunc activate;         // the server's activation function
    const ServerTagInfo *tagInfo;  // the one shared tag list
};

struct ModuleDescriptor {
    std::uint32_t sysSync;           // 0x04121994
    std::uint32_t sysVersion;        // 3
    std::uint32_t sysMachine;        // 0x300
    std::uint32_t pad;               // alignment, 0
    void *(*startup)(void);          // load hook: returns 4
    void (*shutdown)(void *);        // unload hook: does nothing
    const ServerRecord *serverDefs;  // table ended by four nulls
};

inline constexpr std::uint32_t MOD_SYSSYNC = 0x04121994u;
inline constexpr std::uint32_t MOD_SYSVER = 3u;
inline constexpr std::uint32_t MOD_MACHINE = 0x300u;

static_assert(sizeof(ServerTagInfo) == 16);
static_assert(offsetof(ServerTagInfo, tag) == 8);
static_assert(sizeof(ServerRecord) == 32);
static_assert(offsetof(ServerRecord, className) == 0);
static_assert(offsetof(ServerRecord, name) == 8);
static_assert(offsetof(ServerRecord, activate) == 16);
static_assert(offsetof(ServerRecord, tagInfo) == 24);
static_assert(sizeof(ModuleDescriptor) == 40);
static_assert(offsetof(ModuleDescriptor, sysSync) == 0);
static_assert(offsetof(ModuleDescriptor, sysVersion) == 4);
static_assert(offsetof(ModuleDescriptor, sysMachine) == 8);
static_assert(offsetof(ModuleDescriptor, pad) == 12);
static_assert(offsetof(ModuleDescriptor, startup) == 16);
static_assert(offsetof(ModuleDescriptor, shutdown) == 24);
static_assert(offsetof(ModuleDescriptor, serverDefs) == 32);
