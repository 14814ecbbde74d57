// Family shapes of the per-class glue: lazy class getters, class getters,
// virtual-table getters, registration thunks, member release bodies, field
// accessors and result stubs. The rows are the `.mirel` files of the areas
// (game/heap/ensure_class.mirel, game/arr/class_glue.mirel,
// game/obj/class_glue.mirel); a shape is defined here only where the
// includer has not defined it, so tests read the same rows with their own
// macros.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/class_slots.h"
#include "game/heap/front.h"
#include "game/heap/class_layout.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/lists.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/name_enums.h"
#include "game/refl/registration.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

// The member registrar of the MemberList class (slot 0x3B6FF4): () .
void refl_memberlist_override_member();

namespace refl {

// A lazy getter's call of the type initialisation returns to entry + 0x1E.
inline constexpr uint32_t kEnsureReturnOffset = 0x1E;

// The unregistered path of a lazy getter: the registration function pushed,
// the type initialisation called (returning to `return_address`), the
// reloaded slot answered as it stands.
inline void register_and_answer(uint32_t slot, uint32_t registration, uint32_t return_address) {
    mirel::push(registration);
    mirel::call(&obj_run_type_init, return_address);
    g_cpu.eax = ld32(slot);
    g_cpu.esp += 4;
    mirel::ret();
}

// Steps 2 to 4 of a lazy getter, with `cls` loaded from `slot`: a registered
// class is answered at once (ECX = flags >> 2); otherwise the class's
// registration runs through the type initialisation and the reloaded slot is
// answered as it stands.
inline void ensure_class_from(uint32_t cls, uint32_t slot, uint32_t registration,
                              uint32_t return_address) {
    if (cls != 0) {
        const uint32_t flags = ld32(cls + core::kClassFlags);
        g_cpu.ecx = flags >> 2;
        if (flags & core::kClassRegistered) {
            g_cpu.eax = cls;
            mirel::ret();
            return;
        }
    }
    register_and_answer(slot, registration, return_address);
}
template <uint32_t Entry, uint32_t Slot, uint32_t Registration>
void ensure_class_fn() {
    ensure_class_from(ld32(Slot), Slot, Registration, Entry + kEnsureReturnOffset);
}

// The virtual-table word of an instance, wherever the framework's layout
// puts it (+0x394 of the framework record; offset 0 before it exists).
inline uint32_t vtable_word(uint32_t instance) {
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t offset = framework == 0 ? 0 : ld32(framework + core::kFrameworkVtableOffset);
    return ld32(instance + offset);
}

// A virtual-table getter: a throwaway instance of `Size` bytes on the guest
// stack (word 0 the table, word 1 a count of 1, the `Zeroed` offsets
// cleared, the other words as they were), run through `Teardown` (a member
// release, or none), answers its virtual-table word.
// Frames of a page or more are reserved through the run-time library's
// stack probe, which touches them one page at a time.
inline constexpr uint32_t kProbedFrame = 4096;
inline uint32_t reserve_frame(uint32_t size) {
    if (size >= kProbedFrame) {
        g_cpu.eax = size;
        mirel::call(&rtl_stack_probe);
    } else {
        g_cpu.esp -= size;
    }
    return g_cpu.esp;
}
// A virtual-table getter whose throwaway instance is made by `build` and
// given up by `teardown` (both called with the instance): answers its
// virtual-table word in EAX.
template <class Build, class Teardown>
void built_vtable_fn(uint32_t size, Build build, Teardown teardown) {
    const uint32_t instance = reserve_frame(size);
    build(instance);
    const uint32_t word = vtable_word(instance);
    teardown(instance);
    g_cpu.esp += size;
    g_cpu.eax = word;
    mirel::ret();
}
// Whether a row names a teardown: decided by the template argument itself, so
// no address comparison is needed (instrumented builds cannot fold one).
template <mirel_fn F>
inline constexpr bool kHasTeardown = true;
template <>
inline constexpr bool kHasTeardown<nullptr> = false;

template <uint32_t Size, uint32_t Vtable, mirel_fn Teardown, uint32_t... Zeroed>
void vtable_fn() {
    const uint32_t instance = reserve_frame(Size);
    st32(instance, Vtable);
    st32(instance + obj::kCountWord, 1);
    (st32(instance + Zeroed, 0), ...);
    if constexpr (kHasTeardown<Teardown>) mirel::thiscall(Teardown, instance);
    g_cpu.eax = vtable_word(instance);
    g_cpu.esp += Size;
    mirel::ret();
}

// A registration thunk: the class's type initialisation; EAX as it leaves.
template <uint32_t Registration>
void init_type_fn() {
    mirel::ccall(&obj_run_type_init, Registration);
    g_cpu.ecx = Registration;  // the pushed word is popped into ECX
    mirel::ret();
}

// A field of a member release that holds an InternedString rather than an
// object reference: its offset with this bit added.
inline constexpr uint32_t kStringField = 0x80000000u;
inline void release_field(uint32_t self, uint32_t field) {
    if (field & kStringField) {
        obj::string_drop_ref(ld32(self + (field & ~kStringField)));
    } else {
        obj::drop_ref(ld32(self + field));
    }
}
// Drops the reference of each non-zero field, in the order given; the
// fields keep their values.
template <uint32_t... Fields>
void release_fields(uint32_t self) {
    (release_field(self, Fields), ...);
}
// A member release body.
template <uint32_t... Fields>
void release_fn() {
    release_fields<Fields...>(g_cpu.ecx);
    mirel::ret();
}

// Field accessors: AL, AX (the rest of EAX kept), EAX, or EDX:EAX with the
// 32-bit field zero-extended.
enum class ReadAs { al, ax, eax, edx_eax };
template <ReadAs As, uint32_t Offset>
void read_fn() {
    const uint32_t self = g_cpu.ecx;
    if constexpr (As == ReadAs::al) {
        g_cpu.set_al(ld8(self + Offset));
    } else if constexpr (As == ReadAs::ax) {
        g_cpu.set_ax(ld16(self + Offset));
    } else if constexpr (As == ReadAs::eax) {
        g_cpu.eax = ld32(self + Offset);
    } else {
        g_cpu.set_edx_eax(ld32(self + Offset));
    }
    mirel::ret();
}

// A result stub: the failed value into the ResultCode of argument 1, EAX =
// that pointer, `ArgBytes` of arguments removed.
template <uint32_t ArgBytes>
void result_failed_fn() {
    const uint32_t out = mirel::arg(1);
    st32(out, ld32(core::kStatusFailedWord));
    g_cpu.eax = out;
    mirel::ret(ArgBytes);
}

// A default-instance getter: the word, after the kind's registration when
// it is still 0 (the word is answered as it then stands).
template <uint32_t Word, uint32_t Registration>
void ensure_default_fn() {
    uint32_t instance = ld32(Word);
    if (instance == 0) {
        mirel::ccall(&obj_run_type_init, Registration);
        instance = ld32(Word);
    }
    g_cpu.eax = instance;
    mirel::ret();
}

// A new-instance function: cdecl (heap or 0) -> EAX a new instance or 0; the
// class's type initialisation runs on every call.
template <uint32_t Slot, uint32_t Registration>
void new_instance_fn() {
    mirel::ccall(&obj_run_type_init, Registration);
    mirel::thiscall(&obj_create_instance, ld32(Slot), mirel::arg(1));
    mirel::ret();
}

// The last steps of a singleton's creation: the singleton (held in
// `instance_slot`) records its index in the shared MemberList (16 bits at
// +18) and is initialised by core_member_init_slot, whose EAX and return
// end the routine.
inline constexpr uint32_t kSingletonIndex = 18, kMemberListCount = 12;
inline void singleton_index_and_init(uint32_t instance_slot) {
    const uint32_t list = mirel::ccall(&heap_shared_member_list);
    const uint32_t singleton = ld32(instance_slot);
    st16(singleton + kSingletonIndex, static_cast<uint16_t>(ld16(list + kMemberListCount) - 1));
    g_cpu.ecx = singleton;
    return mirel::jump(&core_member_init_slot);
}
// A singleton: created once on the class descriptors' heap, appended to the
// shared MemberList (whose entry shares the creation reference with the
// instance slot at class slot + 4), indexed and initialised. Answers the
// existing singleton at once, and 0 (nothing appended) when creation fails.
template <uint32_t ClassSlot>
void singleton_fn() {
    constexpr uint32_t kInstanceSlot = ClassSlot + 4;
    uint32_t singleton = ld32(kInstanceSlot);
    if (singleton != 0) {
        g_cpu.eax = singleton;
        mirel::ret();
        return;
    }
    const uint32_t heap = heap::subheap_for_id(ld32(heap::kClassHeapId));
    singleton = mirel::thiscall(&obj_create_instance, ld32(ClassSlot), heap);
    st32(kInstanceSlot, singleton);
    if (singleton == 0) {
        g_cpu.eax = 0;
        mirel::ret();
        return;
    }
    const uint32_t list = mirel::ccall(&heap_shared_member_list);
    obj::add_ref(singleton);
    mirel::thiscall(&obj_list_add, list, singleton);
    obj::drop_ref(singleton);
    return singleton_index_and_init(kInstanceSlot);
}

// The byte-swap operation of member descriptors: ECX = descriptor,
// (values, n), pops 8.
inline constexpr uint32_t kSlotSwap = 50;
// A fixed-count kind's byte swap: n is multiplied by the descriptor's
// element count (at `CountOffset`) in place and the request passed on, as a
// tail jump, to the element kind's default instance (registered first when
// there is none). With still none it returns removing both arguments.
template <uint32_t ElementWord, uint32_t ElementRegistration, uint32_t CountOffset>
void swap_ext_fn() {
    const uint32_t self = g_cpu.ecx;
    uint32_t element = ld32(ElementWord);
    if (element == 0) {
        mirel::ccall(&obj_run_type_init, ElementRegistration);
        element = ld32(ElementWord);
    }
    st32(g_cpu.esp + 8, mirel::arg(2) * ld32(self + CountOffset));
    if (element == 0) {
        mirel::ret(8);
        return;
    }
    g_cpu.ecx = element;
    mirel::ijump(mirel::vtarget(element, kSlotSwap));
}

// Appends `routine` to the FrameworkContext's routine list, run last first
// at shut-down (nothing without a FrameworkContext or its list).
inline void append_exit(uint32_t routine) {
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t list = framework == 0 ? 0 : ld32(framework + obj::kFrameworkRoutines);
    if (list != 0) mirel::thiscall(&obj_ptrlist_append, list, routine);
}
// A release registrar.
template <uint32_t Routine>
void add_exit_fn() {
    append_exit(Routine);
    mirel::ret();
}

// Tail of a deleting destructor: frees the record when bit 0 of the flag
// word (argument 1) is set; EAX = this; 4 bytes removed.
inline void deleting_destructor_tail(uint32_t self) {
    if (mirel::arg(1) & 1) mirel::ccall(&heap_operator_delete, self);
    g_cpu.eax = self;
    mirel::ret(4);
}

// ---- Framework class families: jumps, constructor-built virtual-table
// getters and destructor bodies with their exception record.

// A jump to a guest address: the function found there runs on the stack as
// it stands and returns to the jumper's caller. Also the form in which a row
// names a guest function where a host function is wanted.
template <uint32_t Target>
void jump_fn() {
    mirel::ijump(Target);
}

// A virtual-table getter whose throwaway instance is built by a constructor
// body (by address, ECX = the instance): then the `Zeroed` words cleared and,
// when `Vtable` is not 0, the class's table stored over the constructor's;
// the word at the framework's offset is read and the body `Teardown` (by
// address, 0 = none) runs on the instance.
template <uint32_t Size, uint32_t Ctor, uint32_t Vtable, uint32_t Teardown, uint32_t... Zeroed>
void vtable_ctor_fn() {
    const uint32_t instance = reserve_frame(Size);
    mirel::ithiscall(Ctor, instance);
    (st32(instance + Zeroed, 0), ...);
    if constexpr (Vtable != 0) st32(instance, Vtable);
    const uint32_t word = vtable_word(instance);
    if constexpr (Teardown != 0) mirel::ithiscall(Teardown, instance);
    g_cpu.esp += Size;
    g_cpu.eax = word;
    mirel::ret();
}

// The guest exception record of a constructor or destructor body, built
// below the return address E: E-4 the state word (-1), E-8 the handler,
// E-12 the link to the previous head (FS:0 then points here), E-16 `this`,
// E-20 the caller's ESI; ESI = `this` while the body runs.
inline constexpr uint32_t kRecordState = 16;  // the state word, from ESP after the record
inline uint32_t body_record_open(uint32_t handler, uint32_t self) {
    mirel::push(0xFFFFFFFFu);
    mirel::seh_enter(handler);
    mirel::push(self);
    mirel::push(g_cpu.esi);
    g_cpu.esi = self;
    return g_cpu.esp + kRecordState;
}
// ESI restored, FS:0 given back its link, the record dropped.
inline void body_record_close() {
    g_cpu.esi = ld32(g_cpu.esp);
    g_cpu.esp += 8;
    mirel::seh_leave();
    g_cpu.esp += 4;
}

// A destructor body: ECX = this; each field released in order (object
// references and, marked by kStringField, InternedStrings), the state word
// set to the number of releases still to come - 1 before each, then the base
// body `Then` (by address, 0 = none) at state -1. The fields keep their
// values; FS:0 and ESI are as at entry.
template <uint32_t Handler, uint32_t Then, uint32_t... Fields>
void dtor_fn() {
    const uint32_t self = g_cpu.ecx;
    const uint32_t state = body_record_open(Handler, self);
    int32_t left = static_cast<int32_t>(sizeof...(Fields)) + (Then != 0 ? 1 : 0);
    ((st32(state, static_cast<uint32_t>(left - 2)), --left, release_field(self, Fields)), ...);
    if constexpr (Then != 0) {
        st32(state, 0xFFFFFFFFu);
        mirel::ithiscall(Then, self);
    }
    body_record_close();
    mirel::ret();
}

}  // namespace refl

// Lazy class getter: (name, entry, class slot, registration function).
#ifndef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg) \
    void name() { refl::ensure_class_fn<entry, slot, reg>(); }
#endif
// Class getter: (name, entry, class slot).
#ifndef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot) \
    void name() { heap::class_accessor_fn<slot>(); }
#endif
// Virtual-table getter: (name, entry, instance size, virtual table,
// (offsets cleared), member release run on the instance or nullptr).
#ifndef GLUE_OFFSETS
#define GLUE_OFFSETS(...) __VA_OPT__(, ) __VA_ARGS__
#endif
#ifndef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown) \
    void name() { refl::vtable_fn<size, vtable, teardown GLUE_OFFSETS zeroed>(); }
#endif
// Registration thunk: (name, entry, registration function).
#ifndef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, reg) \
    void name() { refl::init_type_fn<reg>(); }
#endif
// Member release body: (name, entry, field offsets in order...).
#ifndef GLUE_RELEASE
#define GLUE_RELEASE(name, entry, ...) \
    void name() { refl::release_fn<__VA_ARGS__>(); }
#endif
// Field accessor: (name, entry, al | ax | eax | edx_eax, field offset).
#ifndef GLUE_READ
#define GLUE_READ(name, entry, as, offset) \
    void name() { refl::read_fn<refl::ReadAs::as, offset>(); }
#endif
// Result stub answering failed: (name, entry, argument bytes removed).
#ifndef GLUE_RESULT_FAILED
#define GLUE_RESULT_FAILED(name, entry, arg_bytes) \
    void name() { refl::result_failed_fn<arg_bytes>(); }
#endif
// InternedString field of a member release row: (offset).
#ifndef GLUE_STRING
#define GLUE_STRING(offset) (refl::kStringField | (offset))
#endif
// Default-instance getter: (name, entry, default-instance word, registration).
#ifndef GLUE_ENSURE_DEFAULT
#define GLUE_ENSURE_DEFAULT(name, entry, word, reg) \
    void name() { refl::ensure_default_fn<word, reg>(); }
#endif
// New-instance function: (name, entry, class slot, registration).
#ifndef GLUE_NEW
#define GLUE_NEW(name, entry, slot, reg) \
    void name() { refl::new_instance_fn<slot, reg>(); }
#endif
// Singleton creation: (name, entry, class slot; the instance slot follows it).
#ifndef GLUE_SINGLETON
#define GLUE_SINGLETON(name, entry, class_slot) \
    void name() { refl::singleton_fn<class_slot>(); }
#endif
// Fixed-count byte swap: (name, entry, element default-instance word, element
// registration, offset of the element count).
#ifndef GLUE_SWAP_EXT
#define GLUE_SWAP_EXT(name, entry, element_word, element_reg, count_offset) \
    void name() { refl::swap_ext_fn<element_word, element_reg, count_offset>(); }
#endif
// Release registrar: (name, entry, routine appended).
#ifndef GLUE_ADD_EXIT
#define GLUE_ADD_EXIT(name, entry, routine) \
    void name() { refl::add_exit_fn<routine>(); }
#endif
// Framework class families.
// Jump: (name, entry, target run in its place).
#ifndef GLUE_JUMP
#define GLUE_JUMP(name, entry, target) \
    void name() { refl::jump_fn<target>(); }
#endif
// Virtual-table getter through a constructor body: (name, entry, instance
// size, constructor, virtual table stored after it or 0, (words cleared),
// destructor body or 0).
#ifndef GLUE_VTABLE_CTOR
#define GLUE_VTABLE_CTOR(name, entry, size, ctor, vtable, zeroed, teardown) \
    void name() { refl::vtable_ctor_fn<size, ctor, vtable, teardown GLUE_OFFSETS zeroed>(); }
#endif
// Destructor body: (name, entry, unwind handler, (fields released in order),
// base body run last or 0).
#ifndef GLUE_DTOR
#define GLUE_DTOR(name, entry, handler, fields, then) \
    void name() { refl::dtor_fn<handler, then GLUE_OFFSETS fields>(); }
#endif
// Parentheses of a list value taken off.
#ifndef GLUE_UNPAREN
#define GLUE_UNPAREN(...) __VA_ARGS__
#endif
// Registration function: (name, entry, A | B, abstract, class slot, parent
// registration, parent getter, own getter, class name, instance size,
// virtual-table getter, member registrar, extra initialiser, initialiser
// array); form B first registers the framework's base classes, form F first
// sets the framework class set's once byte.
#ifndef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)                                    \
    void name() {                                                                                 \
        refl::register_body(#form[0], abstract, slot, parent_reg, parent_get, own_get,            \
                            text, size, vtable_get, members, extra, inits);                       \
    }
#endif
// Virtual-table getter of a member kind: (name, entry, temporary size,
// virtual table, (kind values: plain | pointer | string | object_ref | array |
// word52)).
#ifndef GLUE_VTABLE_KIND
#define GLUE_VTABLE_KIND(name, entry, size, vtable, kind) \
    void name() { refl::vtable_kind_body(size, vtable, refl::Kind::GLUE_UNPAREN kind); }
#endif
// Creator with a bootstrap path: (name, entry, class slot, registration,
// bootstrap size, (bootstrap constructor or 0, virtual table of an inline
// construction or 0)).
#ifndef GLUE_CREATOR
#define GLUE_CREATOR(name, entry, slot, reg, size, bootstrap) \
    void name() { refl::creator_body(slot, reg, size, GLUE_UNPAREN bootstrap); }
#endif
// Clone with a bootstrap path: (name, entry, registration, bootstrap size,
// (copy constructor, virtual table stored after it or 0, two words cleared
// or 0)).
#ifndef GLUE_CLONE
#define GLUE_CLONE(name, entry, reg, size, bootstrap) \
    void name() { refl::clone_body(reg, size, GLUE_UNPAREN bootstrap); }
#endif
// Member registrar of a typed array class: (name, entry, array class slot,
// element kind's default-instance word, its registration, publishing global).
#ifndef GLUE_ARRAY_MEMBERS
#define GLUE_ARRAY_MEMBERS(name, entry, array_slot, element_word, element_reg, publish) \
    void name() { refl::array_members_body(array_slot, element_word, element_reg, publish); }
#endif
// Enumeration getter: (name, entry, cache global, name string, names table,
// values table, count).
#ifndef GLUE_ENUM
#define GLUE_ENUM(name, entry, cache, text, names, values, count) \
    void name() { refl::enum_getter_body(cache, text, names, values, count); }
#endif


// ------------------------------------------------------ member registrars
//
// A member registrar gives a class the members it declares itself: with D
// the descriptor in the class's slot and first the count of D's MemberList
// (the inherited members),
//   1. the class-level items written "before" (CLASS_BYTE, HEAP_NAME);
//   2. refl_add_members(D, creators, count);
//   3. the member items and replacements, in the order of the row;
//   4. refl_bind_members(D, names, slots, offsets, first);
//   5. the class-level items written "after binding" (SUBST, HOOK64, EXIT).
// With a count of 0 steps 2 and 4 are left out. EAX = D on return; with
// the class slot still 0 nothing is done (reported) and EAX = 0.
//
// The V33 items give a member its default value as core_member_set_default
// (V33, V33B, V33G) and core_member_set_default2 (V33Q) do: its virtual
// slot 33 with the address of the value, here a guest local; V33V3 passes
// a 12-byte value (a Vec3). CLASS_GET(k, getter) stores at +56 what a class
// getter named by its guest address answers; F32CALL is the same for any
// field.
//
// Member items name their member by k, its position after the inherited
// members (entry first + k of the list), or by R, the replacement that the
// last REPLACE_COPY or REPLACE_NEW began. A replacement is stored when the
// next item that is not on R comes (or the items end): its +28 = its
// publishing global, refl_member_set_at(D, index, it), its creation
// reference dropped. A member to replace that the list does not hold, or a
// member k that refl_add_members did not append, is reported and its items
// skipped; so is a value buffer (+32) that is not there yet.
namespace refl {

enum class MemberOp : uint8_t {
    f8,            // byte a of the member = b
    f16,           // 16-bit field a = b
    f32,           // 32-bit field a = b
    f32_global,    // field a = the word at guest b
    class_of,      // +56 = the descriptor that slot a's class-slot function answers
    default_of,    // +60 = the default instance of the kind in slot a (registration b first when 0)
    string,        // the string held through +32 = the interned text at a (0: none)
    ref_default,   // the object reference held through +32 = that default instance
    ref_clear,     // the object reference held through +32 released and cleared
    value,         // virtual slot 33 with the address of a 32-bit a
    value_byte,    // ... of a byte a
    value_global,  // ... of a 32-bit word holding the word at guest a
    value64,       // ... of a 64-bit value, low word a, high word b
    value96,       // ... of a 12-byte value (a Vec3), words a, b, c
    f32_call,      // field a = EAX of the guest function at b (cdecl, no arguments)
    replace_copy,  // the member named by the text at a: its copy (slot 19, mode 1), published at b
    replace_new,   // the member named a: new from creator b, bound (a, c, d, D), published at c
    class_byte,    // before: byte a of D = b
    heap_name,     // before: D's heap name = the interned text at a, the old one released
    substitute,    // after binding: D's substitute getter (+60) = a
    implements,    // after binding: D +64 = a, the own getter of the class it implements
    exit_routine,  // after binding: routine a appended to the FrameworkContext's routine list
    // Member lists II: a value through math_call_virtual_84.
    value84,       // math_call_virtual_84 with the address of a 16-byte local holding a, b, c, d
};
struct MemberItem {
    MemberOp op;
    int32_t k;
    uint32_t a, b, c, d;
};

// The vocabulary of GLUE_MEMBERS rows.
namespace member_items {
inline constexpr int32_t R = -1;
constexpr MemberItem make_item(MemberOp op, int32_t k, uint32_t a = 0, uint32_t b = 0,
                               uint32_t c = 0, uint32_t d = 0) {
    return MemberItem{op, k, a, b, c, d};
}
constexpr MemberItem F8(int32_t k, uint32_t off, uint32_t v) {
    return make_item(MemberOp::f8, k, off, v);
}
constexpr MemberItem F16(int32_t k, uint32_t off, uint32_t v) {
    return make_item(MemberOp::f16, k, off, v);
}
constexpr MemberItem F32(int32_t k, uint32_t off, uint32_t v) {
    return make_item(MemberOp::f32, k, off, v);
}
constexpr MemberItem F32G(int32_t k, uint32_t off, uint32_t global) {
    return make_item(MemberOp::f32_global, k, off, global);
}
constexpr MemberItem CLASS(int32_t k, uint32_t slot) {
    return make_item(MemberOp::class_of, k, slot);
}
constexpr MemberItem DEFAULT(int32_t k, uint32_t slot, uint32_t reg) {
    return make_item(MemberOp::default_of, k, slot, reg);
}
constexpr MemberItem STR(int32_t k, uint32_t text) { return make_item(MemberOp::string, k, text); }
constexpr MemberItem REF_DEFAULT(int32_t k, uint32_t slot, uint32_t reg) {
    return make_item(MemberOp::ref_default, k, slot, reg);
}
constexpr MemberItem REF_CLEAR(int32_t k) { return make_item(MemberOp::ref_clear, k); }
constexpr MemberItem V33(int32_t k, uint32_t v) { return make_item(MemberOp::value, k, v); }
constexpr MemberItem V33B(int32_t k, uint32_t v) { return make_item(MemberOp::value_byte, k, v); }
constexpr MemberItem V33G(int32_t k, uint32_t global) {
    return make_item(MemberOp::value_global, k, global);
}
constexpr MemberItem V33Q(int32_t k, uint32_t low, uint32_t high) {
    return make_item(MemberOp::value64, k, low, high);
}
constexpr MemberItem V33V3(int32_t k, uint32_t x, uint32_t y, uint32_t z) {
    return make_item(MemberOp::value96, k, x, y, z);
}
constexpr MemberItem F32CALL(int32_t k, uint32_t off, uint32_t fn) {
    return make_item(MemberOp::f32_call, k, off, fn);
}
// +56 = the descriptor the class getter at guest `getter` answers.
constexpr MemberItem CLASS_GET(int32_t k, uint32_t getter) { return F32CALL(k, 56, getter); }
constexpr MemberItem REPLACE_COPY(uint32_t name, uint32_t publish) {
    return make_item(MemberOp::replace_copy, R, name, publish);
}
constexpr MemberItem REPLACE_NEW(uint32_t name, uint32_t creator, uint32_t publish,
                                 uint32_t offset) {
    return make_item(MemberOp::replace_new, R, name, creator, publish, offset);
}
constexpr MemberItem CLASS_BYTE(uint32_t off, uint32_t v) {
    return make_item(MemberOp::class_byte, R, off, v);
}
constexpr MemberItem HEAP_NAME(uint32_t text) { return make_item(MemberOp::heap_name, R, text); }
constexpr MemberItem SUBST(uint32_t getter) { return make_item(MemberOp::substitute, R, getter); }
constexpr MemberItem HOOK64(uint32_t getter) { return make_item(MemberOp::implements, R, getter); }
constexpr MemberItem EXIT(uint32_t routine) {
    return make_item(MemberOp::exit_routine, R, routine);
}
// Member lists II: the default through math_call_virtual_84 (the member's
// slot 33 by way of the math library's forwarder), from a guest local filled
// afresh per call: a 32-bit value, 8 bytes, 12 bytes (a Vec3) or four words
// (the words not named are 0).
constexpr MemberItem V84(int32_t k, uint32_t v) { return make_item(MemberOp::value84, k, v); }
constexpr MemberItem V84Q(int32_t k, uint32_t low, uint32_t high) {
    return make_item(MemberOp::value84, k, low, high);
}
constexpr MemberItem V84V3(int32_t k, uint32_t x, uint32_t y, uint32_t z) {
    return make_item(MemberOp::value84, k, x, y, z);
}
constexpr MemberItem V84V4(int32_t k, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    return make_item(MemberOp::value84, k, x, y, z, w);
}
}  // namespace member_items

// When an item runs: before step 2, among the members, or after binding.
enum class MemberPhase { before, members, after };
constexpr MemberPhase phase_of(MemberOp op) {
    switch (op) {
        case MemberOp::class_byte:
        case MemberOp::heap_name: return MemberPhase::before;
        case MemberOp::substitute:
        case MemberOp::implements:
        case MemberOp::exit_routine: return MemberPhase::after;
        default: return MemberPhase::members;
    }
}

// The body of a member registrar (cdecl, no arguments).
void members_body(uint32_t slot, uint32_t creators, uint32_t count, uint32_t names, uint32_t slots,
                  uint32_t offsets, std::initializer_list<MemberItem> items);

// Member lists II: the parts of a registrar that an entry in its middle
// runs (the caller returns). members_run: the whole registrar on the class
// `cls`; members_resume: from the items of own member `from_k` on (that
// member being `from_member`, taken as found), then binding from `first`.
void members_run(uint32_t cls, uint32_t creators, uint32_t count, uint32_t names, uint32_t slots,
                 uint32_t offsets, std::initializer_list<MemberItem> items);
void members_resume(uint32_t cls, int32_t first, int32_t from_k, uint32_t from_member,
                    uint32_t count, uint32_t names, uint32_t slots, uint32_t offsets,
                    std::initializer_list<MemberItem> items);

}  // namespace refl

// Member registrar: (name, entry, class slot, creators table, member count,
// names table, slot-pointer table, offsets table, (items)).
#ifndef GLUE_MEMBERS
#define GLUE_MEMBERS(name, entry, slot, creators, count, names, slots, offsets, items)          \
    void name() {                                                                               \
        using namespace refl::member_items;                                                     \
        refl::members_body(slot, creators, count, names, slots, offsets, {GLUE_UNPAREN items}); \
    }
#endif
// Clone of a pointer-like member kind with a bootstrap path: (name, entry,
// registration, bootstrap size, the kind's virtual table, (the kind's own
// bytes copied after the PointerMemberBase bytes)).
#ifndef GLUE_CLONE_POINTER
#define GLUE_CLONE_POINTER(name, entry, reg, size, vtable, bytes) \
    void name() { refl::clone_pointer_body(reg, size, vtable, {GLUE_UNPAREN bytes}); }
#endif

// ------------------------------------------------- module-marked classes
// The shape of the device classes' registrations
// (game/snd/dev_classes.mirel): a registration that first marks its
// module's byte.
#include "game/core/members/members.h"
#include "game/heap/class_slots.h"
#include "game/refl/instance.h"

// Registration function of a class whose module marks a byte first: (name,
// entry, module byte, then the values of GLUE_REGISTER from the abstract
// flag on; form A).
#ifndef GLUE_REGISTER_MARKED
#define GLUE_REGISTER_MARKED(name, entry, module_byte, abstract, slot, parent_reg, parent_get,   \
                             own_get, text, size, vtable_get, members, extra, inits)            \
    void name() {                                                                               \
        st8(module_byte, 1);                                                                    \
        refl::register_body('A', abstract, slot, parent_reg, parent_get, own_get, text, size, \
                            vtable_get, members, extra, inits);                                 \
    }
#endif

// ------------------------------------------------------ holder methods
namespace refl {

// A holder method: ECX = a word holding a counted reference or 0, (address
// of a word holding a heap or 0), pops 4. The held object's reference is
// dropped first (the word keeps its value meanwhile), then the class is
// registered and a new instance made on that heap is stored, 0 included;
// EAX = the holder.
template <uint32_t Slot, uint32_t Registration>
void holder_new_fn() {
    const uint32_t holder = g_cpu.ecx;
    obj::drop_ref(ld32(holder));
    const uint32_t heap = ld32(mirel::arg(1));
    mirel::ccall(&obj_run_type_init, Registration);
    st32(holder, mirel::thiscall(&obj_create_instance, ld32(Slot), heap));
    g_cpu.eax = holder;
    mirel::ret(4);
}

}  // namespace refl

// Holder method: (name, entry, class slot, registration).
#ifndef GLUE_HOLDER_NEW
#define GLUE_HOLDER_NEW(name, entry, slot, reg) \
    void name() { refl::holder_new_fn<slot, reg>(); }
#endif
