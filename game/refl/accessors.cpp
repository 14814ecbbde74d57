// The member registrar of SyncObjectBase: creating a SyncObjectBase creates
// a SyncObject, through the substitute getter it installs.
#include "game/obj/instances.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kSyncObjectBaseSlot = 0x003B6EF0;
// refl_ensure_class_SyncObject, a row of accessors.mirel.
constexpr uint32_t kEnsureSyncObject = 0x00096740;

}  // namespace

MIREL_FN(refl_members_SyncObjectBase, 0x00096770) {
    const uint32_t cls = ld32(kSyncObjectBaseSlot);
    if (cls != 0) st32(cls + obj::kClassSubstitute, kEnsureSyncObject);
    g_cpu.eax = cls;
    ret();
}
