#include "game/reg/string_members.h"

#include "game/obj/interning.h"

using namespace mirel;

namespace {

// Stores `text`'s interned string in the member's slot of `object`: the new
// string is in before the old one is dropped, so a string that the slot
// already holds never reaches a count of 0 on the way.
void set_from_text(uint32_t descriptor, uint32_t object, uint32_t text) {
    const uint32_t s = obj::intern(text);
    obj::string_slot_replace(object + ld32(descriptor + refl::kMOffset), s);
}

// The element loop of release_all on the frame of its two saved registers.
void release_slots(uint32_t descriptor, uint32_t object, uint32_t count) {
    const uint32_t base = object + ld32(descriptor + refl::kMOffset);
    // The count is read again after each element.
    int32_t n = static_cast<int32_t>(count);
    for (int32_t i = 0; i < n; ++i, n = lds32(descriptor + reg::kStrMemberCount)) {
        obj::string_pool();
        obj::string_slot_replace(base + 4 * static_cast<uint32_t>(i), 0);
    }
}

void release_all_exit() {
    g_cpu.edi = pop();
    g_cpu.esi = pop();
    ret(4);
}

}  // namespace

MIREL_FN(reg_strmember_set_raw, 0x00087D60) {
    set_from_text(g_cpu.ecx, arg(1), ld32(arg(2)));
    ret(8);
}

MIREL_FN(reg_strmember_set_default, 0x00087E00) {
    set_from_text(g_cpu.ecx, arg(1), ld32(ld32(g_cpu.ecx + refl::kMValueBuffer)));
    ret(4);
}

MIREL_FN(reg_strmember_copy, 0x00087E50) {
    const uint32_t offset = ld32(g_cpu.ecx + refl::kMOffset);
    const uint32_t s = ld32(arg(2) + offset);
    obj::string_add_ref(s);
    obj::string_slot_replace(arg(1) + offset, s);
    ret(8);
}

MIREL_FN(reg_strmember_release, 0x00087EA0) {
    if (ld8(g_cpu.ecx + reg::kStrMemberRelease) != 0) {
        obj::string_slot_replace(arg(1) + ld32(g_cpu.ecx + refl::kMOffset), 0);
    }
    ret(4);
}

MIREL_FN(reg_strmember_release_all, 0x00087C80) {
    const uint32_t object = arg(1);
    push(g_cpu.esi);
    push(g_cpu.edi);
    g_cpu.edi = g_cpu.ecx;
    if (ld8(g_cpu.edi + reg::kStrMemberRelease) == 0) return release_all_exit();
    g_cpu.ecx = object;
    g_cpu.eax = ld32(g_cpu.edi + reg::kStrMemberCount);
    reg_strmember_release_all_loop();
}

// Entered after the flag test with the routine's two saved words on the
// stack; leaves through the routine's exit.
MIREL_FN(reg_strmember_release_all_loop, 0x00087C96) {
    release_slots(g_cpu.edi, g_cpu.ecx, g_cpu.eax);
    release_all_exit();
}

MIREL_FN(reg_strmember_to_text, 0x00087DB0) {
    const uint32_t slot = arg(1), s = ld32(arg(2));
    obj::string_add_ref(s);
    st32(slot, s);
    g_cpu.eax = slot;
    ret(12);
}

// A text address of 0 stores no string and counts no characters.
MIREL_FN(reg_strmember_from_text, 0x00087D20) {
    const uint32_t value = arg(1), text = arg(2);
    obj::string_slot_replace(value, obj::intern(text));
    g_cpu.eax = text == 0 ? 0 : static_cast<uint32_t>(gstrlen(text));
    ret(12);
}
