// The framework's process-wide singletons and the second phase of its
// teardown: the StartupSingleton instance (made once, never after its final
// release), the deletion of a string pool, and the release of the middle
// tier of classes, the shared member list, the string pool, the search path
// and the default heap context.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "runtime/toolkit.h"

void refl_init_StartupSingleton();  // cdecl ()
void refl_string_pool_delete();     // method (flags), pops 4 -> EAX pool
void refl_release_private_pool();   // method () on an object whose +8 is its pool
void refl_framework_teardown();     // method () on the FrameworkContext

namespace refl {

inline constexpr uint32_t kStartupSingleton = 0x003B7218;
inline constexpr uint32_t kStartupSingletonGone = 0x003B721C;  // byte
inline constexpr uint32_t kStartupSingletonClass = 0x003B7068;
inline constexpr uint32_t kStartupSingletonRegistration = 0x000966B0;
inline constexpr uint32_t kStartupSingletonHeapId = 0x003949B4;
inline constexpr uint32_t kSharedMemberListPtr = 0x003B7244;
inline constexpr uint32_t kBlockHeapObject = 0x003B66B4;
inline constexpr uint32_t kStringPoolHeapId = 0x003949BC;

// StringPool: +0 current chunk record (+16 its characters), +4 the chain.
inline constexpr uint32_t kPoolChunk = 0, kChunkCharacters = 16;
inline constexpr uint32_t kPoolSize = 16;
// Object holding a private pool.
inline constexpr uint32_t kPrivatePool = 8;

// FrameworkContext fields of this phase.
inline constexpr uint32_t kFwReflectionUp = 0x00, kFwFirstReleased = 0x04, kFwKeptMembers = 0x08,
                          kFwClassesAtStart = 0x0C, kFwMembersAtStart = 0x10, kFwByte14 = 0x14,
                          kFwShutdownStarted = 0x15, kFwCallbacksRunning = 0x16,
                          kFwClassTable = 0x18, kFwEnumerations = 0x24, kFwExitCallbacks = 0x28,
                          kFwRegisteredCallbacks = 0x2C, kFwObject38 = 0x38, kFwObject3C = 0x3C,
                          kFwRoot = 0x40, kFwObject44 = 0x44, kFwObject4C = 0x4C,
                          kFwObject50 = 0x50, kFwRecorder = 0x54, kFwObject68 = 0x68,
                          kFwFrameworkRecorder = 0x6C, kFwObject70 = 0x70, kFwHeapSlot54 = 0x75,
                          kFwString398 = 0x398, kFwString39C = 0x39C;
// Default heap context slots of the second phase, and the block heap's.
inline constexpr uint32_t kContextPrepare = 45, kContextClose = 42, kContextDelete = 65;
inline constexpr uint32_t kBlockHeapFinish = 1;

// Frees a block through the heap that holds it; a null block, or one that
// no heap holds, stays.
inline void free_in_holder(uint32_t block) {
    if (block == 0) return;
    if (const uint32_t holder = mirel::ccall(&core_heap_find_owner, block)) {
        mirel::vcall(holder, core::kHeapFree, block);
    }
}

// Drops the reference held by a field and clears it.
void release_field(uint32_t field);
// Releases the class-table entries from `top` - 1 down to `bottom` and
// stores 0 in each (growing the entry block to reach the index); the
// table's count stays.
void release_class_entries(uint32_t table, int32_t top, int32_t bottom);

}  // namespace refl
