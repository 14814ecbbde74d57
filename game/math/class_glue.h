// The math library in the class registry: the registration of its 35
// classes (two module classes whose first registration runs the
// processor-variant selectors once, the shapes, the segment, the shape
// routine tables, the member kinds of the math value types and the arrays),
// their lazy getters, class readers, virtual-table getters, thunks and
// member-kind prototypes (the rows are game/math/class_glue.mirel), and the
// methods the member kinds reach through their virtual tables: value sizes,
// text readers, forwarders to element kinds and the trimming of value
// arrays. Reading and printing math values as text is in
// game/math/value_text.cpp.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "game/refl/glue.h"
#include "runtime/toolkit.h"

// ------------------------------------------------------------ written once
void math_once_init();                          // () -> AL = the once byte when it was set
void math_register_all();                       // ()
void math_get_class_shape_tail();               // EAX = heap, [ESP] = heap id: the getter's rest
void math_ensure_class_member_kind_b2_tail();   // EAX = class, ECX = flags: the getter's rest
void math_member_type_3b754c_add_members();     // () member registrar (a row)
void math_plane_get_octant_enum();              // () -> EAX enumeration descriptor (a row)
void math_array16_trim();                       // ECX = value array ()
void math_array64_trim();                       // ECX = value array ()
void math_value_size_16();                      // () -> AX 16
void math_stub_return_16();                     // () -> EAX 16
void math_array16_value_size();                 // ECX = member kind () -> EAX count * 16
void math_stub_return_one();                    // () -> EAX 1
void math_mat4_value_size();                    // () -> AX 64
void math_member_forward_words();               // ECX = member kind, (a, n, ...): tail jump
void math_member_forward_bytes();               // ECX = member kind, (a, n, ...): tail jump
void math_call_virtual_84();                    // ECX = object: tail jump to its slot 33
void math_parse_number_list();                  // cdecl (text, out, count, size, float) -> EAX

// Printing math values into the process string pool: (out slot, value,
// unused), pops 12 -> EAX out.
void math_format_vec2();
void math_format_vec3();
void math_format_vec4();
void math_format_bytes4();
void math_format_mat4();

namespace math {

// The once byte of the module's set-up, set before the nested registrations.
inline constexpr uint32_t kOnceFlag = 0x003B77C8;
// The two module classes' registrations and the product selector the once
// block runs.
inline constexpr uint32_t kModuleARegistration = 0x000B3A30;
inline constexpr uint32_t kModuleBRegistration = 0x000B4950;
inline constexpr uint32_t kSelectProduct = 0x000B29D0;
// refl_class_register: cdecl (eleven registration words) -> EAX TypeInitList.
inline constexpr uint32_t kClassRegister = 0x000936F0;

// The once block: on its first run the byte is set, the module classes are
// registered (their extra initialisers run the morph and palette selectors)
// and the product selector runs. Answers whether it ran.
bool once_block();

// A registration function: the once block (`via_call`: the call of
// math_once_init, as the module classes do), then the class's eleven
// registration words to refl_class_register; EAX as it answers.
void register_body(bool via_call, uint32_t abstract, uint32_t slot, uint32_t parent_reg,
                   uint32_t parent_get, uint32_t own_get, uint32_t name_text, uint32_t size,
                   uint32_t vtable_get, uint32_t members, uint32_t extra, uint32_t inits);

// A text reader of a math value: (out, text, unused), pops 12 -> EAX the
// characters read, or 0.
void read_text_body(uint32_t count, uint32_t element_size, uint32_t is_float);

}  // namespace math

// Family shapes of the math rows; defined only where the includer has not
// defined them, so tests read the rows with macros of their own.
// Registration function: (name, entry, block | call, flags, class slot,
// parent registration, parent getter, own getter, class name, instance
// size, virtual-table getter, member registrar, extra initialiser,
// initialiser array).
#ifndef MATH_REGISTER
#define MATH_REGISTER(name, entry, once, flags, slot, parent_reg, parent_get, own_get, text, size, \
                      vtable_get, members, extra, inits)                                            \
    void name() {                                                                                   \
        math::register_body(#once[0] == 'c', flags, slot, parent_reg, parent_get, own_get, text,   \
                            size, vtable_get, members, extra, inits);                               \
    }
#endif
// Text reader: (name, entry, count, element size, float flag).
#ifndef MATH_READ_TEXT
#define MATH_READ_TEXT(name, entry, count, element_size, is_float) \
    void name() { math::read_text_body(count, element_size, is_float); }
#endif
