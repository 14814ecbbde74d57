// Member lists II: the three entries that finish a member registrar from
// its middle, and the small virtual methods that stand among the
// registrars (blocks freed, arrays cleared, a reference dropped). The
// entries run the rows of members_19e400.mirel, so a row and its entry
// never disagree.
#include "game/app/app.h"
#include "game/core/core.h"
#include "game/fwreg/fwreg.h"
#include "game/heap/front.h"

using namespace mirel;

namespace {

// The object-array clear of the graphics area: ECX = an array (count +8).
constexpr uint32_t kRefArrayClear = 0x00018110;
constexpr uint32_t kArrayCount = 8;
// The virtual slot that answers an object's ClassDescriptor.
constexpr uint32_t kSlotClassOf = 20;

// How an entry picks up its registrar: the whole scheme on the class, or
// the items from own member `from_k` (that member given) on.
struct Resume {
    bool whole;
    uint32_t cls;
    int32_t first, from_k;
    uint32_t from_member;
};

// Runs the rest of the registrar at `entry` (a row of members_19e400.mirel).
void resume_registrar(uint32_t entry, const Resume& how) {
#undef GLUE_MEMBERS
#define GLUE_MEMBERS(name, at, slot, creators, count, names, slots, offsets, items)                \
    case at: {                                                                                      \
        using namespace refl::member_items;                                                         \
        if (how.whole) {                                                                            \
            refl::members_run(how.cls, creators, count, names, slots, offsets, {GLUE_UNPAREN items}); \
        } else {                                                                                    \
            refl::members_resume(how.cls, how.first, how.from_k, how.from_member, count, names,    \
                                 slots, offsets, {GLUE_UNPAREN items});                             \
        }                                                                                           \
        return;                                                                                     \
    }
    switch (entry) {
#include "game/fwreg/members_19e400.mirel"
        default: break;
    }
#undef GLUE_MEMBERS
}

// The live instances of the object's class tree (its ClassDescriptor
// through slot 20, counted with the flag 1), in EAX.
void count_class_tree(uint32_t self) {
    const uint32_t cls = vcall(self, kSlotClassOf);
    thiscall(&core_class_count_instances, cls, 1u);
}

// Clears the object array `array` when it holds elements (a null array
// holds none).
void clear_array(uint32_t array) {
    if (array != 0 && lds32(array + kArrayCount) > 0) ithiscall(kRefArrayClear, array);
}

// The base implementation ends the method: ECX = this, its return returns
// to the caller (EAX as it stands).
void end_in_base(uint32_t self) {
    g_cpu.ecx = self;
    return jump(&core_method_empty);
}

}  // namespace

// Inside the registrar of slot 0x3BC1DC, after own member 3 was fetched:
// EAX = that member, ESI = the class, EDI = the start index; EDI, ESI and
// EBX saved on the stack.
MIREL_FN(fwreg_members_entry_1a0e87, 0x001A0E87) {
    resume_registrar(0x001A0E20, {false, g_cpu.esi, static_cast<int32_t>(g_cpu.edi), 3, g_cpu.eax});
    g_cpu.edi = pop();
    g_cpu.esi = pop();
    g_cpu.ebx = pop();
    ret();
}

// Inside the registrar of slot 0x3BC490, at the count of the inherited
// members: ESI = the class; EDI, ESI and EBP saved on the stack.
MIREL_FN(fwreg_members_entry_1a57e9, 0x001A57E9) {
    resume_registrar(0x001A57E0, {true, g_cpu.esi, 0, 0, 0});
    g_cpu.edi = pop();
    g_cpu.esi = pop();
    g_cpu.ebp = pop();
    ret();
}

// Inside the registrar of slot 0x3BC560, after the push of the start index
// for own member 0: ESI = the class, EDI = the start index; below the
// pushed index the saved EDI, ESI and EBP, then a 12-byte local area.
MIREL_FN(fwreg_members_entry_1a6d84, 0x001A6D84) {
    const uint32_t cls = g_cpu.esi;
    const uint32_t member0 = thiscall(&core_class_member_at, cls, pop());
    resume_registrar(0x001A6D60, {false, cls, static_cast<int32_t>(g_cpu.edi), 0, member0});
    g_cpu.edi = pop();
    g_cpu.esi = pop();
    g_cpu.ebp = pop();
    g_cpu.esp += 12;
    ret();
}

MIREL_FN(fwreg_free_blocks_at32_36, 0x001A2A80) {
    const uint32_t self = g_cpu.ecx;
    for (uint32_t field : {32u, 36u}) {
        if (const uint32_t block = ld32(self + field)) ccall(&heap_operator_delete, block);
    }
    st32(self + 32, 0);
    st32(self + 36, 0);
    count_class_tree(self);
    end_in_base(self);
}

// The array at +604 emptied (a null one left alone).
MIREL_FN(fwreg_clear_array_at604, 0x001A2E30) {
    const uint32_t self = g_cpu.ecx;
    clear_array(ld32(self + 604));
    end_in_base(self);
}

// The array at +12 emptied (a null one left alone); EAX = the live
// instances of the object's class tree.
MIREL_FN(fwreg_clear_array_at12, 0x001A3E00) {
    const uint32_t self = g_cpu.ecx;
    clear_array(ld32(self + 12));
    count_class_tree(self);
    end_in_base(self);
}

MIREL_FN(fwreg_release_ref_at592, 0x001A9E90) {
    const uint32_t self = g_cpu.ecx;
    if (const uint32_t object = ld32(self + 592)) {
        ccall(&app_ref_release, object);
        st32(self + 592, 0);
    }
    end_in_base(self);
}
