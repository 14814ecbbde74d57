// A SyncObject with a count of 1 installed as the string-pool lock, so that
// guest threads of a test exclude each other as the game's lock makes them.
#pragma once

#include "game/core/stream/stream.h"
#include "game/heap/object_model_test_support.h"
#include "game/heap/string_pool.h"

namespace pool_lock {

using namespace mirel;

inline constexpr uint32_t kSync = 0x02340000, kSyncVt = 0x02341000, kSemSlot = 0x02342000;
inline constexpr uint32_t kSyncFn = om_test::ObjectModelTest::kFn + 0x1800;

inline void sync_exists() {
    g_cpu.set_al(ld8(g_cpu.ecx + 20));
    ret();
}

// Makes the lock object and enters it in the lock global; returns the
// status word that its creation wrote (at `status_out`).
inline uint32_t install(uint32_t status_out) {
    mirel_manual_register(kSyncFn, &sync_exists);
    mirel_manual_register(kSyncFn + 0x10, &core_sync_post);
    mirel_manual_register(kSyncFn + 0x20, &core_sync_wait);
    st32(kSyncVt + 4 * 23, kSyncFn);
    st32(kSyncVt + 4 * heap::kLockRelease, kSyncFn + 0x10);
    st32(kSyncVt + 4 * heap::kLockTake, kSyncFn + 0x20);
    const uint32_t fields[] = {kSyncVt, 1, 0, 1, 0, 0, kSemSlot, 0};
    for (uint32_t i = 0; i < 8; ++i) st32(kSync + 4 * i, fields[i]);
    thiscall(&core_sync_create, kSync, status_out);
    st32(heap::kStringPoolLock, kSync);
    return ld32(status_out);
}

}  // namespace pool_lock
