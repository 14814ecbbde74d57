// Member default storage, element storage and bare instances.
#include "game/refl/member_defaults.h"

#include "game/core/core.h"
#include "game/heap/front.h"
#include "game/heap/member_blocks.h"
#include "game/heap/object_base.h"
#include "game/heap/refusal.h"

using namespace mirel;
using namespace refl;

namespace {

uint32_t storage_size(uint32_t descriptor) {
    return vcall(descriptor, core::kMemberSizeSlot) & 0xFFFF;
}

// The heap a text names, or 0 for no text, an empty one or an unknown name.
uint32_t heap_named(uint32_t name) {
    return name != 0 && ld8(name) != 0 ? ccall(&core_heap_for_name, name) : 0;
}

}  // namespace

namespace refl {

// The old block is given back only once the new one is had, so a failed
// allocation leaves the member as it was.
bool prepare_default(uint32_t member) {
    const uint32_t size = storage_size(member);
    const uint32_t old = ld32(member + kMemberDefaultBlock);
    if (old != 0 && heap::usable_size(old) >= size) {
        st16(member + kMemberStorageSize, static_cast<uint16_t>(size));
        return true;
    }
    const uint32_t owner = heap::owner_heap(member);
    const uint32_t block = owner == 0 ? 0 : vcall(owner, kHeapAllocArray, size, 1u);
    if (block == 0) {
        heap::refuse("member 0x%08X: no %u-byte default storage, the old storage stays", member,
                     size);
        return false;
    }
    if (old != 0) {
        if (const uint32_t holder = ccall(&core_heap_find_owner, old)) {
            vcall(holder, core::kHeapFree, old);
        }
    }
    st16(member + kMemberStorageSize, static_cast<uint16_t>(size));
    st32(member + kMemberDefaultBlock, block);
    return true;
}

}  // namespace refl

MIREL_FN(refl_member_prepare_default, 0x00073C80) {
    prepare_default(g_cpu.ecx);
    ret();
}

MIREL_FN(refl_member_prepare_default_thunk, 0x00073D50) { return jump(&refl_member_prepare_default); }

// (source or 0): fresh default storage filled from the source.
MIREL_FN(refl_member_set_default, 0x00073D20) {
    const uint32_t member = g_cpu.ecx, source = arg(1);
    if (prepare_default(member) && source != 0) {
        gmemcpy(ld32(member + kMemberDefaultBlock), source, ld16(member + kMemberStorageSize));
    }
    ret(4);
}

// (array object): an array member gives the new instance's array its whole
// elements for the bytes to provide, on the named heap or the array's own.
MIREL_FN(refl_member_alloc_elements, 0x00073BF0) {
    const uint32_t member = g_cpu.ecx, array = arg(1);
    if (ld8(member + kMemberHasElements) != 0) {
        const uint32_t element_size = storage_size(ld32(member + kMemberElementType));
        if (element_size == 0) {
            heap::refuse("member 0x%08X: element size 0, no element storage", member);
        } else {
            const uint32_t bytes = ld32(member + kMemberElementBytes);
            const uint32_t count = bytes / element_size + (bytes % element_size != 0 ? 1 : 0);
            uint32_t heap = heap_named(ld32(member + kMemberHeapName));
            if (heap == 0) heap = heap::owner_heap(array);
            Frame f(4);
            const uint32_t status = f.local(4);
            thiscall(&heap_alloc_element_block, member, status, array, count, heap);
            const bool failed = ld32(status) != ld32(core::kStatusOkWord);
            f.leave();
            if (failed) {
                heap::refuse("member 0x%08X: no storage for %u elements, the old storage stays",
                             member, count);
            }
        }
    }
    ret(4);
}

// (heap or 0) -> EAX = a bare instance of the class, or of the class its
// substitutes lead to; 0 for an unregistered or abstract class or a failed
// allocation.
MIREL_FN(refl_alloc_instance, 0x00073D60) {
    const uint32_t asked = g_cpu.ecx;
    uint32_t cls = asked, heap = arg(1), object = 0;
    for (int step = 0; cls != 0; ++step) {
        const uint32_t substitute = ld32(cls + kClassSubstitute);
        if ((ld32(cls + core::kClassFlags) & core::kClassRegistered) == 0 || substitute == 0) break;
        if (step == kSubstituteLimit) {
            heap::refuse("class 0x%08X: substitute chain does not end", asked);
            cls = 0;
            break;
        }
        cls = iccall(substitute);
    }
    if (cls != 0 && (ld32(cls + core::kClassFlags) & core::kClassRegistered) != 0 &&
        ld8(cls + kClassAbstract) != 1) {
        if (heap == 0) heap = heap_named(ld32(cls + kClassHeapName));
        if (heap == 0) heap = ccall(&heap_default_subheap);
        const uint32_t prefix = ld32(cls + kClassPrefix);
        const uint32_t block = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, ld32(cls + kClassSize) + prefix);
        if (block != 0) {
            object = block + prefix;
            thiscall(&heap_object_construct_for_class, object, cls);
        }
    }
    g_cpu.eax = object;
    ret(4);
}
