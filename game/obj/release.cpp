// The last release of an object: off its class's books (live count and
// instance tracker), its teardown slots and member passes, then its block
// back to the heap that holds it. Before reflection is up a bootstrap form
// runs three teardown slots and frees the object's own address.
#include "game/obj/release.h"

#include "game/heap/class_slots.h"

using namespace mirel;

namespace {

// ClassDescriptor fields.
constexpr uint32_t kClassPrefix = 32;
constexpr uint32_t kClassTracker = 48;
// Teardown slots of the object.
constexpr uint32_t kSlotTeardownFirst = 16, kSlotTeardown8 = 8, kSlotTeardown10 = 10,
                   kSlotTeardownLast = 0;

}  // namespace

MIREL_FN(obj_destroy, 0x00073DF0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    if (framework == 0) return ret();
    uint32_t block = self;
    if (ld8(framework + core::kFrameworkReflectionUp) != 0) {
        const uint32_t cls = vcall(self, core::kObjectGetClass);
        if (cls != 0) {
            gatomic_add32(cls + core::kClassInstances, 0xFFFFFFFFu);
            const uint32_t tracker = ld32(cls + kClassTracker);
            if (tracker != 0) thiscall(&heap_objlist_remove_value, tracker, self);
        }
        vcall(self, kSlotTeardownFirst);
        vcall(self, kSlotTeardown8);
        vcall(self, kSlotTeardown10);
        thiscall(&core_object_release_members, self);
        thiscall(&core_object_release_members2, self);
        // The teardown may have changed the object's class: its prefix is
        // asked again.
        const uint32_t now = vcall(self, core::kObjectGetClass);
        block = self - (now == 0 ? 0 : ld32(now + kClassPrefix));
        if (block == 0) return ret();
    } else {
        vcall(self, kSlotTeardown8);
        vcall(self, kSlotTeardown10);
        vcall(self, kSlotTeardownLast);
    }
    const uint32_t heap = ccall(&core_heap_find_owner, block);
    if (heap != 0) vcall(heap, core::kHeapFree, block);
    ret();
}
