// Member binding and the constructors of the member kinds.
#include "game/core/core.h"
#include "game/heap/object_base.h"
#include "game/obj/interning.h"
#include "game/refl/descriptors.h"
#include "game/refl/instance.h"
#include "game/refl/member_defaults.h"
#include "game/refl/glue.h"
#include "game/refl/registration.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

// The member's name becomes the interned text at `text` (0 for none).
void name_member(uint32_t m, uint32_t text) {
    obj::string_slot_replace(m + kMName, text == 0 ? 0 : obj::intern(text));
}

void bind_fields(uint32_t m, uint32_t text, uint32_t slot, uint32_t offset, uint32_t cls) {
    name_member(m, text);
    st32(m + kMOffset, offset);
    st32(m + kMSlotPointer, slot);
    st32(m + kMOwner, cls);
    thiscall(&refl_member_prepare_default, m);
}

// A kind's in-place construction: the ObjectBase part, the base values, the
// kind's values and its virtual table.
uint32_t construct_kind(uint32_t block, uint32_t flag, Kind kind, uint32_t vtable) {
    thiscall(&heap_object_construct_tracked, block, flag);
    member_construct(block);
    apply_kind(block, kind);
    st32(block, vtable);
    return block;
}

}  // namespace

namespace {

struct KindValue {
    uint8_t offset, width;
    uint32_t value;
};
constexpr KindValue kWord52[] = {{52, 4, 0}};
constexpr KindValue kPointer[] = {{52, 1, 0}, {53, 1, 0}};
constexpr KindValue kString[] = {{39, 1, 2}, {52, 1, 0}, {53, 1, 1}, {56, 1, 1}};
constexpr KindValue kObjectRef[] = {{52, 1, 0}, {53, 1, 0}, {56, 4, 0}, {60, 1, 1}, {64, 4, 0}};
constexpr KindValue kArray[] = {{36, 1, 3}, {39, 1, 2}, {52, 1, 0}, {53, 1, 0},
                                {56, 4, 0}, {60, 4, 0}, {64, 1, 1}, {65, 1, 1},
                                {66, 1, 1}, {68, 4, 0xFFFFFFFFu}, {72, 4, 0}, {76, 4, 0}};

template <size_t N>
void store(uint32_t m, const KindValue (&values)[N]) {
    for (const KindValue& v : values) {
        if (v.width == 1) {
            st8(m + v.offset, static_cast<uint8_t>(v.value));
        } else {
            st32(m + v.offset, v.value);
        }
    }
}

}  // namespace

void refl::apply_kind(uint32_t m, Kind kind) {
    switch (kind) {
        case Kind::plain: break;
        case Kind::word52: store(m, kWord52); break;
        case Kind::pointer: store(m, kPointer); break;
        case Kind::string: store(m, kString); break;
        case Kind::object_ref: store(m, kObjectRef); break;
        case Kind::array: store(m, kArray); break;
    }
}

MIREL_FN(refl_bind_members, 0x0008AC80) {
    const uint32_t cls = g_cpu.ecx;
    const uint32_t names = arg(1), slots = arg(2), offsets = arg(3);
    const int32_t first = static_cast<int32_t>(arg(4));
    const uint32_t list = ld32(cls + kCMembers);
    const int32_t count = list == 0 ? 0 : lds32(list + core::kListCount);
    for (int32_t i = first; i < count; ++i) {
        const uint32_t k = 4 * static_cast<uint32_t>(i - first);
        const uint32_t m = ld32(ld32(list + core::kListData) + 4 * static_cast<uint32_t>(i));
        bind_fields(m, ld32(names + k), ld32(slots + k), ld32(offsets + k), cls);
        member_init(m);
    }
    ret(16);
}

MIREL_FN(refl_member_bind_one, 0x0008AB80) {
    bind_fields(g_cpu.ecx, arg(1), arg(2), arg(3), arg(4));
    ret(16);
}

void refl::vtable_kind_body(uint32_t size, uint32_t vtable, Kind kind) {
    g_cpu.esp -= size;
    const uint32_t temp = g_cpu.esp;
    member_construct(temp);
    apply_kind(temp, kind);
    st32(temp, vtable);
    const uint32_t word = vtable_word(temp);
    obj::string_drop_ref(ld32(temp + kMName));
    g_cpu.esp += size;
    g_cpu.eax = word;
    ret();
}

MIREL_FN(refl_construct_StringMember, 0x0008B170) {
    g_cpu.eax = construct_kind(g_cpu.ecx, arg(1), Kind::string, 0x003205D8);
    ret(4);
}

MIREL_FN(refl_construct_ArrayMember, 0x0008C290) {
    g_cpu.eax = construct_kind(g_cpu.ecx, arg(1), Kind::array, 0x00322278);
    ret(4);
}

MIREL_FN(refl_construct_ObjectRefMember, 0x0008C310) {
    g_cpu.eax = construct_kind(g_cpu.ecx, arg(1), Kind::object_ref, 0x00322368);
    ret(4);
}

MIREL_FN(refl_construct_PointerMember, 0x0008C370) {
    g_cpu.eax = construct_kind(g_cpu.ecx, arg(1), Kind::pointer, 0x00322458);
    ret(4);
}

MIREL_FN(refl_construct_copy_ArrayMember, 0x0008AB20) {
    const uint32_t self = g_cpu.ecx, source = arg(1);
    thiscall(&refl_member_construct_copy, self, source);
    st8(self + 52, ld8(source + 52));
    st8(self + 53, ld8(source + 53));
    st32(self, 0x00322278);
    st32(self + 72, 0);
    st32(self + 76, 0);
    for (uint32_t b : {66u, 36u, 65u, 64u}) st8(self + b, ld8(source + b));
    for (uint32_t w : {60u, 56u, 68u}) st32(self + w, ld32(source + w));
    g_cpu.eax = self;
    ret(4);
}

MIREL_FN(refl_construct_copy_ObjectRefMember, 0x0008B010) {
    const uint32_t self = g_cpu.ecx, source = arg(1);
    thiscall(&refl_member_construct_copy, self, source);
    st8(self + 52, ld8(source + 52));
    st8(self + 53, ld8(source + 53));
    st32(self, 0x00322368);
    st32(self + 64, 0);
    st8(self + 60, ld8(source + 60));
    st32(self + 56, ld32(source + 56));
    g_cpu.eax = self;
    ret(4);
}
