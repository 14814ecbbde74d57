// New heap objects and heap copies, through the registry or by hand.
#include "game/stream/heap_objects.h"

#include "game/heap/front.h"
#include "game/stream/heap_config.h"

using namespace mirel;

namespace stream_heap {

namespace {
// A zero-filled block of the run-time library's malloc, 0 when none.
uint32_t zeroed_block(uint32_t size) {
    const uint32_t block = iccall(kRtlMalloc, size);
    if (block != 0) gmemset(block, 0, size);
    return block;
}
}  // namespace

void new_heap_body(uint32_t slot, uint32_t reg, uint32_t size, uint32_t ctor) {
    const uint32_t heap = arg(1);
    uint32_t object = 0;
    if (heap::reflection_up()) {
        object = create_object(reg, slot, heap);
    } else if (const uint32_t block = zeroed_block(size); block != 0) {
        object = ithiscall(ctor, block, 1u);
        if (object != 0) {
            vcall(object, 9);
            vcall(object, 7, 0u);
        }
    }
    g_cpu.eax = object;
    ret();
}

void clone_heap_body(uint32_t reg, uint32_t size, uint32_t vtable,
                     std::initializer_list<uint32_t> cleared) {
    const uint32_t source = g_cpu.ecx, mode = arg(1);
    uint32_t copy = 0;
    if (heap::reflection_up()) {
        iccall(kRunTypeInit, reg);
        copy = ithiscall(kClone, source, mode);
    } else if (const uint32_t block = zeroed_block(size); block != 0) {
        ithiscall(kConstructCopy, block, source);
        st32(block, vtable);
        for (uint32_t field : cleared) st32(block + field, 0);
        copy = block;
    }
    g_cpu.eax = copy;
    ret(4);
}

}  // namespace stream_heap
