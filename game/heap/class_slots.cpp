// Class accessors and class-based object operations beside the class-slot
// functions of class_slots.mirel.
#include "game/heap/class_slots.h"

#include "game/heap/member_blocks.h"
#include "game/refl/glue.h"

using namespace mirel;

namespace {

constexpr uint32_t kArrayBaseVtable = 0x0030AC08;
constexpr uint32_t kArrayBaseInstanceSize = 20;

// An object when its class is the class in `slot` or derives from it, else 0.
uint32_t cast_to(uint32_t object, uint32_t slot) {
    if (object == 0) return 0;
    const uint32_t target = ld32(slot);
    return heap::class_is_or_derives(vcall(object, core::kObjectGetClass), target) ? object : 0;
}

}  // namespace

// The table word of a throwaway array base instance on the guest stack,
// read at the framework's virtual-table offset.
MIREL_FN(heap_array_base_vtable, 0x00063030) {
    refl::vtable_fn<kArrayBaseInstanceSize, kArrayBaseVtable, nullptr>();
}

MIREL_FN(heap_const_four, 0x00063060) {
    g_cpu.eax = 4;
    ret();
}

MIREL_FN(heap_object_find_member, 0x00061470) {
    const uint32_t cls = vcall(g_cpu.ecx, core::kObjectGetClass);
    const uint32_t members = cls == 0 ? 0 : ld32(cls + core::kClassMembers);
    g_cpu.eax = members == 0 ? 0
                             : thiscall(&core_list_find_by_name, members,
                                        ld32(core::kMemberNameField), arg(1));
    ret(4);
}

MIREL_FN(heap_object_cast_3b6f50, 0x00061550) {
    g_cpu.eax = cast_to(arg(1), 0x003B6F50);
    ret();
}

MIREL_FN(heap_object_cast_3b6f40, 0x00062340) {
    g_cpu.eax = cast_to(arg(1), heap::kObjectKindClassSlot);
    ret();
}

// The first entry equal to the value is taken out; later entries move down
// and the count drops by one. The block keeps its size; the old last entry
// keeps its value.
MIREL_FN(heap_objlist_remove_value, 0x00061490) {
    const uint32_t list = g_cpu.ecx, value = arg(1);
    const int32_t count = lds32(list + core::kListCount);
    const uint32_t data = ld32(list + core::kListData);
    int32_t found = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (ld32(data + 4 * static_cast<uint32_t>(i)) == value) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        for (int32_t k = found; k < count - 1; ++k) {
            st32(data + 4 * static_cast<uint32_t>(k), ld32(data + 4 * static_cast<uint32_t>(k + 1)));
        }
        st32(list + core::kListCount, static_cast<uint32_t>(count - 1));
    }
    g_cpu.eax = static_cast<uint32_t>(found);
    ret(4);
}
