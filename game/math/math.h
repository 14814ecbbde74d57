// The math library's matrix, vector and colour routines: the `Mat4` class,
// vector transforms and products, four-component transforms, packed colours
// and the fixed-result entries. Every routine is translated code keyed by its
// guest entry address; its formulas run under the guest's x87 precision
// control, term by term in the guest's order.
//
// Mat4: 16 floats, element k at byte 4k, row-major, row vectors (p' = p M),
// translation in elements 12..14. Vec3 / Vec4: 3 / 4 consecutive floats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/toolkit.h"

namespace math {

// Floats of the game's data, read at every use.
inline constexpr uint32_t kOne = 0x0030AD14;      // unit term; w that needs no divide
inline constexpr uint32_t kZero = 0x0030AD18;     // sign threshold
inline constexpr uint32_t kEpsilon = 0x0030AD1C;  // smallest |w| divided by; affine ratio bound
inline constexpr uint32_t kDetEpsilon = 0x00326E20;  // |det| below which a matrix is singular;
                                                     // squared length left unnormalised
inline constexpr uint32_t kMinusOne = 0x0030AD10;  // lower arcsine bound; turns a quaternion over
inline constexpr uint32_t kHalf = 0x0030B1B4;      // the factor that stands where a formula halves
inline constexpr uint32_t kDepthFactor = 0x003267B8;  // projections' depth factor
inline constexpr uint32_t kSlerpLinear = 0x0032684C;  // 1 - cos at or below which slerp is linear
inline constexpr uint32_t kSlerpB = 0x003267CC;  // 16 coefficients of the weight of q2
inline constexpr uint32_t kSlerpA = 0x0032680C;  // 16 coefficients of the weight of q1

// Words the affine builders copy: row 3 (elements 12..15) and column 3
// (elements 3, 7, 11).
inline constexpr uint32_t kAffineRow3 = 0x003975B0;
inline constexpr uint32_t kAffineColumn3 = 0x003B76C8;

// Status words copied into a caller's result slot.
inline constexpr uint32_t kStatusInverted = 0x003B72D0;
inline constexpr uint32_t kStatusSingular = 0x00394A5C;

// The routine words through which the game reaches the palette transforms,
// the morph blend and the matrix product; filled once at the math module's
// set-up by the selectors below.
inline constexpr uint32_t kPaletteBlendWord = 0x003B7658;   // n weighted matrices per vertex
inline constexpr uint32_t kPaletteSingleWord = 0x003B765C;  // one matrix per vertex
inline constexpr uint32_t kMorphBlendWord = 0x003B7660;     // always the x87 blend
inline constexpr uint32_t kMorphVariantWord = 0x003B7664;   // the blend for the processor
inline constexpr uint32_t kProductWord = 0x003B74A0;        // d = a b

// The weight a palette influence must exceed to count in the x87 blend.
inline constexpr uint32_t kInfluenceThreshold = 0x00311078;

// x87 condition bits of a comparison as FNSTSW leaves them in AX.
inline constexpr uint16_t kC0 = 0x0100, kC2 = 0x0400, kC3 = 0x4000;

// FCOM of `a` with `b` as the guest does it (a on the register stack,
// then FNSTSW AX): sets the status word and AX; returns the condition bits.
inline uint16_t compare(double a, double b) {
    mirel::fld(a);
    mirel::fcom(b);
    mirel::fnstsw_ax();
    mirel::fpop();
    return static_cast<uint16_t>(g_cpu.ax() & (kC0 | kC2 | kC3));
}
// Ordered a < b and ordered a == b (a NaN answers false to both).
inline bool less(double a, double b) { return compare(a, b) == kC0; }
inline bool equal(double a, double b) { return compare(a, b) == kC3; }

// A Vec3 read as three x87 loads.
struct V3 {
    mirel::X87 x, y, z;
};
inline V3 load3(uint32_t v) { return {mirel::xf(v), mirel::xf(v + 4), mirel::xf(v + 8)}; }
// Element k of the matrix at m, loaded.
inline mirel::X87 el(uint32_t m, unsigned k) { return mirel::xf(m + 4 * k); }

// An instruction of the 3DNow! forms that has no translation (their packed
// multiplies and adds): reported in its place, with no effect.
struct Unimpl {
    uint32_t address;
    const char* text;
};
template <size_t N>
void report(const Unimpl (&list)[N]) {
    for (const Unimpl& u : list) mirel_unimpl(u.text, u.address);
}

// The indices of the cofactor of element 4i + j of an adjugate (source row
// j, column i removed): the three columns left, the row the 3x3 minor is
// expanded along (row 1 when j is 0, else row 0) and the two rows whose 2x2
// minors it uses.
struct CofactorIndices {
    unsigned col[3];
    unsigned row;
    unsigned rows[2];
};
constexpr CofactorIndices cofactor_indices(unsigned i, unsigned j) {
    CofactorIndices c{};
    unsigned n = 0, m = 0;
    c.row = j == 0 ? 1 : 0;
    for (unsigned k = 0; k < 4; ++k) {
        if (k != i) c.col[n++] = k;
        if (k != j && k != c.row) c.rows[m++] = k;
    }
    return c;
}

}  // namespace math

// ---------------------------------------------------------------- matrix class
void math_mat4_set_identity();           // 0xAE310 method ()
void math_mat4_copy();                   // 0xAE820 cdecl (dst, src)
void math_mat4_set_transpose();          // 0xAE350 method (src)
void math_mat4_set_translation_matrix(); // 0xAE890 method (v)
void math_mat4_set_translation();        // 0xAE8E0 method (v)
void math_mat4_get_translation();        // 0xAE900 method (out) -> EAX out
void math_mat4_translate_local();        // 0xAE920 method (v): T(v) M
void math_mat4_translate_world();        // 0xAE9A0 method (v): M T(v)
void math_mat4_set_scale_matrix();       // 0xAEA40 method (s)
void math_mat4_scale_rows();             // 0xAEA90 method (v): S(v) M
void math_mat4_scale_columns();          // 0xAEB00 method (v): M S(v)
void math_mat4d_copy();                  // 0xAE280 cdecl (dst, src), 128 bytes
void math_mat4d_assign();                // 0xAE2F0 method (src) -> EAX this

// ---------------------------------------------------------------- products
void math_mat4_multiply();         // 0xB2AC0 method (a, b): this = a b
void math_mat4_multiply_assign();  // 0xB2CB0 method (m): this = m this
void math_mat4_transpose();        // 0xB2A40 method (): in place

// The same product in three processor forms, cdecl (d, a, b); the word at
// kProductWord holds one of them.
void math_mat4_product_x87();    // 0xAE690
void math_mat4_product_sse();    // 0xAE590
void math_mat4_product_3dnow();  // 0xAE3C0 (never installed: arithmetic untranslated)

// ---------------------------------------------------------------- inverses
void math_mat4_set_rigid_inverse();  // 0xAEF80 method (result slot, src) -> EAX slot
void math_mat4_adjugate();           // 0xAF030 stdcall (src, dst) -> EAX dst
void math_mat4_determinant();        // 0xAF3C0 cdecl (src) -> ST(0) pushed
void math_mat4_invert();             // 0xB35A0 method (result slot, src) -> EAX slot
void math_mat4_invert_affine();      // 0xB4710 method (result slot, src) -> EAX slot

// ---------------------------------------------------------------- vectors
void math_vec3_transform_normal();        // 0xB0220 method on out (v, m)
void math_vec3_transform_coord();         // 0xB0280 method on out (v, m)
void math_mat4_transform_normal_array();  // 0xAF4F0 method on m (src, dst, count)
void math_mat4_transform_coord_array();   // 0xAF6D0 method on m (src, dst, count)
void math_vec3_cross();                   // 0xB00E0 method on out (a, b)
void math_vec3_cross_assign();            // 0xB0120 method on self (v)
void math_vec3_lerp();                    // 0xB01E0 method on out (t, a, b)
void math_vec3_octant_code();             // 0xB0160 method on v () -> EAX 0..7
void math_vec4_transform_direction();     // 0xB08C0 method on out (v, m)
void math_vec4_transform();               // 0xB0920 method on out (v, m)
void math_vec3_transform_to_vec4();       // 0xB09B0 method on out (v, m)
void math_vec3_transform_to_vec4_w();     // 0xB0A09 entry: ST0..2 = z, y, x; EAX = m
void math_vec3_bezier();                  // 0xB0350 method on out (t, p0, p1, p2, p3)

// ---------------------------------------------------------------- colours
void math_color3b_pack();  // 0xB0480 method on bytes (code, alpha) -> EAX
void math_color4b_pack();  // 0xB0A30 method on bytes (code) -> EAX
void math_color_unpack();  // 0xB0550 method on ColorF (code, word)
void math_color_pack();    // 0xB3660 method on ColorF (code) -> EAX

// ---------------------------------------------------------------- small vector routines
void math_asin_clamped();     // 0xAB650 cdecl (x) -> ST(0) pushed
void math_vec3_add_assign();  // 0xAB6C0 method on self (v) -> EAX self
void math_vec3_add_scaled();  // 0xAB6F0 method on self (s, v)
void math_vec4_copy();        // 0xAB720 method on self (src) -> EAX self

// ---------------------------------------------------------------- rotations and projections
void math_mat4_set_rotation_axis();           // 0xAEB70 method (angle, axis); EDX kept
void math_mat4_set_rotation_angles();         // 0xAEC50 method (a, b, c); EDX kept
void math_mat4_set_ortho_off_center();        // 0xAED70 method (l, r, b, t, n, f)
void math_mat4_set_perspective_off_center();  // 0xAEE10 method (l, r, b, t, n, f)
void math_mat4_set_perspective();             // 0xAEEC0 method (fov_x, fov_y, aspect, n, f)
void math_mat4_get_perspective_off_center();  // 0xAF7D0 method (six float* outputs)
void math_mat4_from_axis_angle();             // 0xB2DE0 method (angle, axis)
void math_mat4_from_angles();                 // 0xB2E40 method (ax, ay, az)
void math_mat4_multiply_by_built();           // 0xB4510 method (angle, axis): this = R this
void math_mat4_post_multiply_by_built();      // 0xB4580 method (angle, axis): this = this R
void math_mat4_set_rotation_quat_normalized();  // 0xB45F0 method (q)
void math_mat4_get_rotation_angles();         // 0xB2EA0 method (ax_out, ay_out, az_out)
void math_mat4_set_look_at();                 // 0xB31B0 method (eye, target, up)
void math_mat4_set_look_direction();          // 0xB33B0 method (eye, direction, up)

// ---------------------------------------------------------------- quaternions
void math_quat_from_matrix();            // 0xAF8C0 method on out (m)
void math_mat4_set_rotation_quat();      // 0xAFA30 method on q (out matrix)
void math_mat4_set_rotation_quat_3x3();  // 0xAFB10 method on q (out matrix)
void math_quat_multiply();               // 0xAFFC0 method on out (a, b)
void math_quat_slerp();                  // 0xAFBE0 method on out (t, q1, q2)
void math_quat_nlerp();                  // 0xAFEA0 method on out (t, q1, q2)
void math_vec2_lerp();                   // 0xB00B0 method on out (t, a, b)
void math_quat_get_euler_angles();       // 0xB4E90 method on q (ax_out, ay_out, az_out)

// ---------------------------------------------------------------- skinning and morphing
// Palette transforms, cdecl (src, count, weights, indices, n, palette, dst,
// dst_stride): vertex i at src + 16 i, matrix k at palette + 64 k, result i
// (x, y, z) at dst + i dst_stride.
void math_palette_blend_x87();     // 0xAD3B0 weights not above K skipped
void math_palette_single_x87();    // 0xAD7A0 the first index of each vertex
void math_palette_blend_sse();     // 0xB0B00 every weight applied
void math_palette_single_sse();    // 0xB0B90
void math_palette_blend_3dnow();   // 0xB0C10 (never installed: arithmetic untranslated)
void math_palette_single_3dnow();  // 0xB0D10 (never installed: arithmetic untranslated)
// Morph-target blends, cdecl (base, targets, weights, count, ntargets, dst,
// dst_stride): result = base + sum of weight k times target k, in order.
void math_morph_blend_x87();    // 0xADAB0
void math_morph_blend_sse();    // 0xADCA0 groups of four, the rest as x87
void math_morph_blend_3dnow();  // 0xADF30 (never installed: arithmetic untranslated)

// The selectors that fill the routine words from the settings and the
// processor query; no arguments.
void math_select_morph_routines();              // 0xAE070
void math_select_palette_transform_routines();  // 0xB28F0
void math_select_matrix_product_routine();      // 0xB29D0

// ---------------------------------------------------------------- fixed results
void math_stub_return();     // 0xB0C05
void math_stub_return_12();  // 0xB0DC0
void math_stub_return_64();  // 0xB0DD0
