// Per-class glue written once beside the rows of accessors.mirel: the second
// entries of two singleton creations, the region listings' second entries,
// the field set-up and member release of the 308-byte class, and an entry on
// alignment filler.
#include "game/reg/accessors.h"

#include "game/obj/heap_context.h"
#include "game/refl/descriptors.h"
#include "game/refl/glue.h"
#include "game/reg/heaps.h"
#include "game/reg/regions.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// Instance slots of the two singletons with entries of their own.
constexpr uint32_t kInt16Singleton = 0x003B6EE4, kInt32ExtSingleton = 0x003B7008;

// The 308-byte class: virtual table and counted fields (S = InternedString).
constexpr uint32_t kRecord308Vtable = 0x00321748;
constexpr uint32_t kRecord308Fields[] = {20, 24, 28, 40, 44, 60, 68, 92, 104, 188,
                                         192, 204, 208, 232, 244, 280, 284, 288, 304};

// The 72-byte parent class's member release (a row of accessors.mirel).
constexpr uint32_t kParentRelease = 0x000842A0;

// The heap context's getter reserves its instance and one word more.
constexpr uint32_t kHeapContextFrame = obj::heapctx::kSize + 4;
// The ClassDescriptor's InternedStrings: its name and its heap name.
constexpr uint32_t kClassDescriptorStrings[] = {refl::kCName, refl::kCHeapName};

}  // namespace

// A heap context built as its constructor builds it and emptied as its
// destructor empties it, without freeing.
MIREL_FN(reg_vtable_get_heap_context, 0x00083CF0) {
    refl::built_vtable_fn(
        kHeapContextFrame, [](uint32_t c) { thiscall(&obj_heap_context_construct, c); },
        [](uint32_t c) { thiscall(&reg_heap_context_destroy, c, 0u); });
}

// A ClassDescriptor built by its constructor; its strings dropped.
MIREL_FN(reg_vtable_get_class_descriptor, 0x00089920) {
    refl::built_vtable_fn(
        refl::kClassRecordSize, [](uint32_t c) { thiscall(&reg_class_descriptor_construct, c); },
        [](uint32_t c) {
            for (uint32_t field : kClassDescriptorStrings) obj::string_drop_ref(ld32(c + field));
        });
}

// AX = the shared MemberList's count (low 16 bits): the index is AX - 1.
MIREL_FN(reg_singleton_index_3b6ee0, 0x00083385) {
    const uint32_t singleton = ld32(kInt16Singleton);
    st16(singleton + refl::kSingletonIndex, static_cast<uint16_t>(g_cpu.ax() - 1));
    g_cpu.ecx = singleton;
    return jump(&core_member_init_slot);
}

// ESI = the singleton just stored; the caller's ESI saved on the stack.
MIREL_FN(reg_singleton_append_3b7004, 0x00084208) {
    const uint32_t list = ccall(&heap_shared_member_list);
    obj::add_ref(g_cpu.esi);
    thiscall(&obj_list_add, list, g_cpu.esi);
    const uint32_t singleton = ld32(kInt32ExtSingleton);
    g_cpu.esi = pop();
    obj::drop_ref(singleton);
    return refl::singleton_index_and_init(kInt32ExtSingleton);
}

// Same registers, same guest stack: the target returns to our caller.
MIREL_FN(reg_forward_info_areas, 0x00089060) { return jump(&reg_regions_add_info_areas); }
MIREL_FN(reg_forward_page_runs, 0x00089070) { return jump(&reg_regions_add_page_runs); }

MIREL_NOP(reg_empty_entry, 0x0008958D)

// ECX = the object -> EAX the object: count 1, counted fields 0, the table.
MIREL_FN(reg_record308_construct, 0x00089B80) {
    const uint32_t self = g_cpu.ecx;
    st32(self + obj::kCountWord, (ld32(self + obj::kCountWord) & 0xFF000000u) | 1);
    st8(self + obj::kCountWord + 3, 0);
    for (uint32_t field : kRecord308Fields) st32(self + field, 0);
    st32(self, kRecord308Vtable);
    g_cpu.eax = self;
    ret();
}

// ECX = the object: its own counted fields, then the parent's release.
MIREL_FN(reg_release_members_3b7014, 0x00089C10) {
    const uint32_t self = g_cpu.ecx;
    refl::release_fields<304, 288, 284, 280, 244, refl::kStringField | 232, 208, 204, 192, 188,
                         104, 92>(self);
    g_cpu.ecx = self;
    ijump(kParentRelease);
}
