// The math classes' glue written once: the module's once block and the
// start-up registration, the second entries inside two getters, and the
// small methods of the member kinds and value arrays.
#include "game/math/class_glue.h"

#include "game/heap/class_slots.h"
#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/obj/type_init.h"
#include "game/refl/descriptors.h"
#include "game/refl/instance.h"
#include "game/refl/registration.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// The start-up registration's classes, through the type initialisation,
// and the three core array types' registration thunks between them.
constexpr uint32_t kShapeRegistrations[] = {0x000B65E0, 0x000B7340, 0x000B6DF0, 0x000B6640,
                                            0x000B6560};
constexpr uint32_t kCoreArrayThunks[] = {0x0009A1C0, 0x0007BAB0, 0x0009BF80};
constexpr uint32_t kValueArrayRegistrations[] = {0x000B6230, 0x000B61D0, 0x000B6170, 0x000B6110};

// MathShape's slot (its getter's second entry fills it).
constexpr uint32_t kShapeSlot = 0x003B7524;
// MathMemberKindB2: slot, registration, and the return address of its
// getter's type initialisation.
constexpr uint32_t kKindB2Slot = 0x003B754C, kKindB2Registration = 0x000B5440;
constexpr uint32_t kKindB2Ensure = 0x000B0F00;
// The repeat-count kind's own member, the repeat count.
constexpr uint32_t kRepeatCount = 52;

// Element kinds of the forwarders: their getters (the instance in EAX).
constexpr uint32_t kWordElementGetter = 0x00099E40;  // instance at 0x3B7020
constexpr uint32_t kByteElementGetter = 0x0008C430;  // instance at 0x3B6E78
constexpr uint32_t kSlotSwap = 50;
constexpr uint32_t kSlotSetDefault = 33;

// Value array fields and the reallocation of their storage: method (n,
// element size), pops 8.
constexpr uint32_t kArrSetCapacity = 0x000706E0;
constexpr uint32_t kArrayCount = 8, kArrayCapacity = 12;

// The once byte is set when the module classes run math_once_init inside
// the block; answers false when the block has run before.
bool once_begin() {
    if (ld8(math::kOnceFlag) != 0) return false;
    st8(math::kOnceFlag, 1);
    ccall(&obj_run_type_init, math::kModuleARegistration);
    ccall(&obj_run_type_init, math::kModuleBRegistration);
    return true;
}

// A forwarder: the value size at +20 of the member kind, scaled by
// `to_elements`, multiplies the second stack argument in place; then the
// element kind's byte swap (slot 50) runs on the caller's stack. Without an
// element kind (its registration failed) the call ends with EAX = 0.
template <class Scale>
void forward_to_element(uint32_t getter, Scale to_elements) {
    const uint32_t self = g_cpu.ecx;
    push(g_cpu.esi);
    const uint16_t size = ld16(self + refl::kMValueSize);
    const uint32_t element = iccall(getter);
    g_cpu.esi = pop();
    if (element == 0) {
        // No element kind to hand the values to: the operation's two
        // arguments are removed as it would have removed them.
        g_cpu.eax = 0;
        ret(8);
        return;
    }
    const uint32_t vtable = ld32(element);
    g_cpu.edx = vtable;
    st32(argp(2), arg(2) * to_elements(size));
    g_cpu.ecx = element;
    ijump(ld32(vtable + 4 * kSlotSwap));
}

// A value array's storage cut to its count when the capacity is larger.
void trim(uint32_t element_size) {
    const uint32_t self = g_cpu.ecx;
    const int32_t count = lds32(self + kArrayCount);
    if (count < lds32(self + kArrayCapacity)) {
        ithiscall(kArrSetCapacity, self, static_cast<uint32_t>(count), element_size);
    }
    ret();
}

}  // namespace

bool math::once_block() {
    if (!once_begin()) return false;
    iccall(kSelectProduct);
    return true;
}

void math::register_body(bool via_call, uint32_t abstract, uint32_t slot, uint32_t parent_reg,
                         uint32_t parent_get, uint32_t own_get, uint32_t name_text, uint32_t size,
                         uint32_t vtable_get, uint32_t members, uint32_t extra, uint32_t inits) {
    if (via_call) {
        ccall(&math_once_init);
    } else {
        once_block();
    }
    iccall(kClassRegister, abstract, slot, parent_reg, parent_get, own_get, name_text, size,
           vtable_get, members, extra, inits);
    ret();
}

MIREL_FN(math_once_init, 0x000B5320) {
    const uint8_t flag = ld8(math::kOnceFlag);
    if (!once_begin()) {
        g_cpu.set_al(flag);
        ret();
        return;
    }
    ijump(math::kSelectProduct);
}

MIREL_FN(math_register_all, 0x000B73B0) {
    uint32_t pushed = 0;
    auto run = [&pushed](uint32_t registration) {
        push(registration);
        call(&obj_run_type_init);
        pushed += 4;
    };
    for (uint32_t r : kShapeRegistrations) run(r);
    for (uint32_t t : kCoreArrayThunks) iccall(t);
    for (uint32_t r : kValueArrayRegistrations) run(r);
    g_cpu.esp += pushed;
    ret();
}

// Inside math_get_class_shape, after its heap look-up: EAX = the heap, the
// heap id still in the argument slot.
MIREL_FN(math_get_class_shape_tail, 0x000AB784) {
    const uint32_t cls = iccall(heap::kReflDescriptorCreate, g_cpu.eax);
    g_cpu.esp += 4;  // the heap id
    st32(kShapeSlot, cls);
    g_cpu.eax = cls;
    ret();
}

// Inside math_ensure_class_member_kind_b2, after the slot and its flags were
// loaded: EAX = the class, ECX = its flags word.
MIREL_FN(math_ensure_class_member_kind_b2_tail, 0x000B0F0C) {
    const uint32_t flags = g_cpu.ecx;
    g_cpu.ecx = flags >> 2;
    if (flags & core::kClassRegistered) {
        ret();
        return;
    }
    refl::register_and_answer(kKindB2Slot, kKindB2Registration,
                              kKindB2Ensure + refl::kEnsureReturnOffset);
}

MIREL_FN(math_array16_trim, 0x000B38F0) { trim(16); }
MIREL_FN(math_array64_trim, 0x000B3910) { trim(64); }

MIREL_FN(math_value_size_16, 0x000AD340) {
    g_cpu.set_ax(16);
    ret();
}

MIREL_FN(math_stub_return_16, 0x000AD2D0) {
    g_cpu.eax = 16;
    ret();
}

MIREL_FN(math_array16_value_size, 0x000AD310) {
    g_cpu.eax = ld32(g_cpu.ecx + kRepeatCount) << 4;
    ret();
}

MIREL_FN(math_stub_return_one, 0x000AD3A0) {
    g_cpu.eax = 1;
    ret();
}

MIREL_FN(math_mat4_value_size, 0x000AC850) {
    g_cpu.set_ax(64);
    ret();
}

MIREL_FN(math_member_forward_words, 0x000AD280) {
    forward_to_element(kWordElementGetter, [](uint16_t size) { return (size >> 2) & 0x3FFFu; });
}

MIREL_FN(math_member_forward_bytes, 0x000AD350) {
    forward_to_element(kByteElementGetter, [](uint16_t size) { return uint32_t{size}; });
}

// Slot 33 of the object in ECX, on the caller's stack as it stands.
MIREL_FN(math_call_virtual_84, 0x000AD300) {
    g_cpu.eax = ld32(g_cpu.ecx);
    ijump(ld32(g_cpu.eax + 4 * kSlotSetDefault));
}
