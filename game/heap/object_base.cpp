// `ObjectBase` constructors and the owning-heap byte.
//
// Each constructor sets the reference count to 1 and finds the heap that
// holds the object's block (the block starts the class's prefix bytes before
// the object), so that the object's release later frees it in that heap.
// When no heap holds the block, the heap byte is 0.
#include "game/heap/object_base.h"

#include "game/core/members/members.h"
#include "game/heap/front.h"
#include "game/heap/lists.h"

using namespace mirel;

namespace {

constexpr uint32_t kCountWord = 4, kHeapByte = 7;
constexpr uint32_t kClassPrefix = 32;   // ClassDescriptor: signed bytes before the object
constexpr uint32_t kClassVtable = 92;   // ClassDescriptor: the class's virtual table
// Slot 20 of ObjectBase's own virtual table: its class getter.
constexpr uint32_t kObjectBaseGetClassEntry = 0x00318680;

// Count word := its heap byte and count 1.
void set_count_one(uint32_t object) {
    st32(object + kCountWord, (ld32(object + kCountWord) & 0xFF000000u) | 1);
}

// The heap that holds the block of `object` of class `cls`, or 0 (also when
// the class getter answered nothing).
uint32_t holding_heap(uint32_t object, uint32_t cls) {
    if (cls == 0) return 0;
    const uint32_t block = object - static_cast<uint32_t>(lds32(cls + kClassPrefix));
    return ccall(&core_heap_find_owner, block);
}

// The heap byte the heap gives its objects (slot 89), 0 without a heap.
uint8_t heap_byte_from_heap(uint32_t heap) {
    return heap == 0 ? 0 : static_cast<uint8_t>(vcall(heap, core::kHeapOwnerByte));
}

// ObjectBase's class getter, called as slot 20 whatever the object's class.
uint32_t object_base_class(uint32_t object) {
    return ithiscall(ld32(kObjectBaseGetClassEntry), object);
}

}  // namespace

// method (source), pops 4 -> EAX = this. Count 1 with bit 23 of the source;
// heap byte of the holding heap as the lists give it (0 before reflection
// is up, or when no heap holds the block).
MIREL_FN(heap_object_construct_copy, 0x000677F0) {
    const uint32_t self = g_cpu.ecx, source = arg(1);
    st32(self + kCountWord, 1);
    st32(self, core::kObjectBaseVtable);
    const uint32_t flag = source == 0 ? 0 : ld32(source + kCountWord) & heap::kCountFlag23;
    st32(self + kCountWord, ld32(self + kCountWord) | flag);
    if (heap::reflection_up()) {
        const uint32_t holder = holding_heap(self, object_base_class(self));
        const uint8_t byte =
            holder == 0 ? 0 : static_cast<uint8_t>(ccall(&heap_byte_of, holder));
        st8(self + kHeapByte, byte);
    }
    g_cpu.eax = self;
    ret(4);
}

// method (unused word), pops 4 -> EAX = this. Count 1, heap byte 0, and once
// reflection is up the holding heap's own heap byte (slot 89).
MIREL_FN(heap_object_construct_tracked, 0x00067860) {
    const uint32_t self = g_cpu.ecx;
    set_count_one(self);
    st32(self, core::kObjectBaseVtable);
    st8(self + kHeapByte, 0);
    if (heap::reflection_up()) {
        st8(self + kHeapByte, heap_byte_from_heap(holding_heap(self, object_base_class(self))));
    }
    g_cpu.eax = self;
    ret(4);
}

// method (class), pops 4 -> EAX = what the first member pass returns. Stores
// the class's virtual table at the framework's virtual-table offset, count
// 1, the holding heap's heap byte (class asked through the object's own
// slot 20), then runs the member pass.
MIREL_FN(heap_object_construct_for_class, 0x000678C0) {
    const uint32_t self = g_cpu.ecx, cls = arg(1);
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t offset = framework == 0 ? 0 : ld32(framework + core::kFrameworkVtableOffset);
    st32(self + offset, ld32(cls + kClassVtable));
    set_count_one(self);
    const uint32_t holder = holding_heap(self, vcall(self, core::kObjectGetClass));
    st8(self + kHeapByte, heap_byte_from_heap(holder));
    thiscall(&core_object_init_members, self);
    ret(4);
}

// (object or 0), pops 4 -> EAX = the argument: adds 1 to the whole count word
// (a count of 0x7FFFFF carries into bit 23) in one indivisible step.
MIREL_FN(heap_object_add_ref, 0x00067BF0) {
    const uint32_t object = arg(1);
    if (object != 0) gatomic_add32(object + kCountWord, 1);
    g_cpu.eax = object;
    ret(4);
}
