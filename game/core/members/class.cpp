// Core class getters, member default forwarding and the getter installer.
//
// Every registered class keeps its ClassDescriptor in a class slot (a guest
// global that its registration fills). The GetClass routine of a class only
// answers the slot's word: it never creates the class, so a class that is not
// registered yet gives 0. The generated reflection code passes these routines
// as parent getters, and objects reach them through ObjectBase's slot 20.
#include "game/core/members/members.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

// Plain return of the class slot's word; ECX is ignored.
void class_slot(uint32_t slot) {
    g_cpu.eax = ld32(slot);
    ret();
}

}  // namespace

// ------------------------------------------------------------ GetClass routines

MIREL_FN(core_get_class_3b6f84, 0x00056440) { class_slot(0x003B6F84); }
MIREL_FN(core_get_class_3b7118, 0x00056450) { class_slot(0x003B7118); }
MIREL_FN(core_get_class_3b7104, 0x00056460) { class_slot(0x003B7104); }
MIREL_FN(core_get_class_3b6fac, 0x00056470) { class_slot(0x003B6FAC); }
MIREL_FN(core_get_class_3b6ff0, 0x00056480) { class_slot(0x003B6FF0); }
MIREL_FN(core_get_class_3b6e44, 0x00056490) { class_slot(0x003B6E44); }
MIREL_FN(core_get_class_3b6e54, 0x000564A0) { class_slot(0x003B6E54); }
MIREL_FN(core_get_class_3b6e64, 0x000564B0) { class_slot(0x003B6E64); }
MIREL_FN(core_get_class_3b6e74, 0x000564C0) { class_slot(0x003B6E74); }
MIREL_FN(core_get_class_3b6e84, 0x000564D0) { class_slot(0x003B6E84); }
MIREL_FN(core_get_class_3b6e88, 0x000564E0) { class_slot(0x003B6E88); }
MIREL_FN(core_get_class_3b6ea0, 0x000564F0) { class_slot(0x003B6EA0); }
MIREL_FN(core_get_class_3b6f0c, 0x00056560) { class_slot(0x003B6F0C); }
MIREL_FN(core_get_class_3b6ecc, 0x00056570) { class_slot(0x003B6ECC); }
MIREL_FN(core_get_class_3b6edc, 0x00056580) { class_slot(0x003B6EDC); }
MIREL_FN(core_get_class_3b6ee0, 0x00056590) { class_slot(0x003B6EE0); }
MIREL_FN(core_get_class_3b6ef0, 0x000565A0) { class_slot(0x003B6EF0); }
MIREL_FN(core_get_class_3b705c, 0x000565B0) { class_slot(0x003B705C); }
MIREL_FN(core_get_class_3b6f14, 0x000565C0) { class_slot(0x003B6F14); }
MIREL_FN(core_get_class_3b6f24, 0x000565D0) { class_slot(0x003B6F24); }
MIREL_FN(core_get_class_3b6f40, 0x000565E0) { class_slot(0x003B6F40); }
MIREL_FN(core_get_class_3b6f8c, 0x000565F0) { class_slot(0x003B6F8C); }
MIREL_FN(core_get_class_3b7034, 0x00056600) { class_slot(0x003B7034); }
MIREL_FN(core_get_class_3b7148, 0x00056610) { class_slot(0x003B7148); }
MIREL_FN(core_get_class_3b6fd0, 0x00056620) { class_slot(0x003B6FD0); }
MIREL_FN(core_get_class_3b6fd4, 0x00056630) { class_slot(0x003B6FD4); }
MIREL_FN(core_get_class_3b6ffc, 0x00056640) { class_slot(0x003B6FFC); }
MIREL_FN(core_get_class_3b701c, 0x00056650) { class_slot(0x003B701C); }
MIREL_FN(core_get_class_3b706c, 0x00056660) { class_slot(0x003B706C); }
MIREL_FN(core_get_class_3b708c, 0x00056670) { class_slot(0x003B708C); }
MIREL_FN(core_get_class_3b7158, 0x00056680) { class_slot(0x003B7158); }
MIREL_FN(core_get_class_3b7160, 0x00056690) { class_slot(0x003B7160); }
MIREL_FN(core_get_class_3b7174, 0x000566A0) { class_slot(0x003B7174); }
MIREL_FN(core_get_class_3b71bc, 0x000566B0) { class_slot(0x003B71BC); }
MIREL_FN(core_get_class_3b71d0, 0x000566C0) { class_slot(0x003B71D0); }

// ------------------------------------------------------------ member defaults

// (value), pops 4: the descriptor's slot 33 with the address of the value
// argument, which the descriptor reads as its member type says.
MIREL_FN(core_member_set_default, 0x00056FD0) {
    uint32_t value = argp(1);
    vcall(g_cpu.ecx, kMemberSetDefault, value);
    ret(4);
}

// (low word, high word), pops 8: the same for a two-word value (64-bit or
// double); slot 33 receives the address of the first word.
MIREL_FN(core_member_set_default2, 0x00057930) {
    uint32_t value = argp(1);
    vcall(g_cpu.ecx, kMemberSetDefault, value);
    ret(8);
}

// ------------------------------------------------------------ installer

// () -> EAX = the object in guest global 0x003B71EC, whose word +64 now holds
// the lazily creating class getter of the class at 0x003B6FD0.
MIREL_FN(core_class_install_getter_3b71ec, 0x000566D0) {
    uint32_t holder = ld32(kGetterHolderPtr);
    st32(holder + 64, kLazyGetter3b6fd0);
    g_cpu.eax = holder;
    ret();
}
