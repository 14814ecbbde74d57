// Creation and duplication of instances, the FrameworkContext's routine
// list, and the registry lookup of a member descriptor's name.
#include "game/obj/instances.h"

#include <cstring>

#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/lists.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/refl/instance.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace obj {

uint32_t create_instance(uint32_t cls, uint32_t heap) {
    for (int step = 0; ld32(cls + kClassSubstitute) != 0; ++step) {
        const uint32_t getter = ld32(cls + kClassSubstitute);
        const uint32_t next = step < kSubstituteChainLimit ? iccall(getter) : 0;
        if (next == 0) {
            heap::refuse("class %08X: its substitute getter %08X gave no class", cls, getter);
            return 0;
        }
        cls = next;
    }
    if (ld8(cls + kClassAbstract) == 1) return 0;
    if (heap == 0) {
        const uint32_t name = ld32(cls + kClassHeapName);
        if (name != 0 && ld8(name) != 0) heap = ccall(&core_heap_for_name, name);
        if (heap == 0) heap = ccall(&heap_default_subheap);
        if (heap == 0) {
            heap::refuse("class %08X: no heap to create an instance in", cls);
            return 0;
        }
    }
    const uint32_t prefix = ld32(cls + kClassPrefix);
    const uint32_t block = vcall(heap, core::kHeapAlloc, ld32(cls + kClassInstanceSize) + prefix);
    if (block == 0) return 0;
    const uint32_t object = block + prefix;
    thiscall(&refl_construct_instance, object, cls);
    return object;
}

}  // namespace obj

MIREL_FN(obj_create_instance, 0x0007E410) {
    g_cpu.eax = obj::create_instance(g_cpu.ecx, arg(1));
    ret(4);
}

// Modes 0, 1 and 2 copy the members by their copy-mode bytes +39, +40 and
// +41; another mode copies nothing. 0 when no copy can be created.
MIREL_FN(obj_clone, 0x0007E540) {
    const uint32_t source = g_cpu.ecx, mode = arg(1);
    const uint32_t cls = vcall(source, core::kObjectGetClass);
    const uint32_t copy = obj::create_instance(cls, heap::owner_heap(source));
    if (copy != 0) {
        constexpr mirel_fn kCopiers[] = {&core_object_copy_members_m39, &core_object_copy_members,
                                         &core_object_copy_members_m41};
        if (mode < 3) thiscall(kCopiers[mode], copy, source);
    }
    g_cpu.eax = copy;
    ret(4);
}

MIREL_FN(obj_context_list_append, 0x0007E490) {
    const uint32_t value = arg(1);
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t list = framework != 0 ? ld32(framework + obj::kFrameworkRoutines) : 0;
    if (list == 0) {
        heap::refuse("no routine list to append %08X to", value);
    } else {
        obj::ptrlist_append(list, value);
    }
    ret(4);
}

// The entry array is held with a reference while it is searched; null
// entries are passed over.
MIREL_FN(obj_global_list_find, 0x0007E350) {
    using namespace obj;
    const uint32_t member = g_cpu.ecx, name = arg(1);
    if (name == 0) {
        st32(member + kMemberRegistryIndex, 0xFFFFFFFFu);
        ret(4);
        return;
    }
    const uint32_t registry = ld32(kNamedRegistryPtr);
    const uint32_t entries = registry != 0 ? ld32(registry + kRegistryEntries) : 0;
    if (entries != 0) {
        add_ref(entries);
        const int32_t n = count_of(entries);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t entry = element(entries, i);
            if (entry == 0) continue;
            uint32_t text = ld32(entry + 8);
            if (text == 0) text = ld32(kSharedEmptyString);
            if (text != 0 && std::strcmp(gstr(text), gstr(name)) == 0) {
                st32(member + kMemberRegistryIndex, static_cast<uint32_t>(i));
                break;
            }
        }
        drop_ref(entries);
    }
    ret(4);
}
