#include "game/reg/binding_elements.h"

#include "game/core/members/members.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "game/refl/descriptors.h"

using namespace mirel;

namespace {

constexpr uint32_t kSlotClass = 20;

}  // namespace

uint32_t reg::standing_class(uint32_t object) {
    const uint32_t cls = vcall(object, kSlotClass);
    const uint32_t hook = cls == 0 ? 0 : ld32(cls + core::kClassMeasureWith);
    return hook == 0 ? cls : iccall(hook);
}

// The new class is taken before the old one is dropped, so setting the held
// class keeps it alive.
MIREL_FN(reg_binding_set_class, 0x00087010) {
    const uint32_t element = g_cpu.ecx, cls = arg(1);
    obj::add_ref(cls);
    const uint32_t old = ld32(element + reg::kBindingClass);
    st32(element + reg::kBindingClass, cls);
    obj::drop_ref(old);
    obj::string_slot_replace(element + reg::kBindingClassName,
                             cls == 0 ? 0 : obj::intern(ld32(cls + refl::kCName)));
    ret(4);
}

MIREL_FN(reg_binding_class_from_hook, 0x00087080) {
    const uint32_t element = g_cpu.ecx;
    const uint32_t object = ld32(element + reg::kBindingObject);
    const uint32_t cls = object == 0 ? 0 : vcall(object, kSlotClass);
    const uint32_t hook = cls == 0 ? 0 : ld32(cls + core::kClassMeasureWith);
    if (hook != 0) thiscall(&reg_binding_set_class, element, iccall(hook));
    ret(4);
}

// Enters the bound object's class into the writer's class table (after its
// missing ancestors) and adds the object's data size and one object to the
// writer's totals. An element without an object changes nothing.
MIREL_FN(reg_binding_count_size, 0x000870B0) {
    const uint32_t element = g_cpu.ecx, writer = arg(1);
    const uint32_t object = ld32(element + reg::kBindingObject);
    if (object != 0) {
        const uint32_t cls = reg::standing_class(object);
        st32(element + reg::kBindingTableIndex,
             ccall(&reg_class_table_add_with_ancestors, ld32(writer + reg::kWriterClasses), cls));
        st32(writer + reg::kWriterBytes, ld32(writer + reg::kWriterBytes) + thiscall(&core_object_data_size, object));
        st32(writer + reg::kWriterObjects, ld32(writer + reg::kWriterObjects) + 1);
    }
    ret(4);
}
