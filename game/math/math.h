// The math library's matrix, vector and colour routines: the `Mat4` class,
// vector transforms and products, four-component transforms, packed colours
// and the fixed-result entries. Every routine is translated code keyed by its
// guest entry address; its formulas run under the guest's x87 precision
// control, term by term in the guest's order.
//
// Mat4: 16 floats, element k at byte 4k, row-major, row vectors (p' = p M),
// translation in elements 12..14. Vec3 / Vec4: 3 / 4 consecutive floats.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

namespace math {

// Floats of the game's data, read at every use.
inline constexpr uint32_t kOne = 0x0030AD14;      // unit term; w that needs no divide
inline constexpr uint32_t kZero = 0x0030AD18;     // sign threshold
inline constexpr uint32_t kEpsilon = 0x0030AD1C;  // smallest |w| divided by; affine ratio bound
inline constexpr uint32_t kDetEpsilon = 0x00326E20;  // |det| below which a matrix is singular

// Status words copied into a caller's result slot.
inline constexpr uint32_t kStatusInverted = 0x003B72D0;
inline constexpr uint32_t kStatusSingular = 0x00394A5C;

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

// ---------------------------------------------------------------- fixed results
void math_stub_return();     // 0xB0C05
void math_stub_return_12();  // 0xB0DC0
void math_stub_return_64();  // 0xB0DD0
