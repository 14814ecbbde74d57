// Packed colours: byte colours packed into a 32-bit word, a word unpacked
// into four floats scaled by K, and a float colour clamped, scaled and
// packed. Six byte layouts stand behind all four routines; which layout a
// code selects is decided by each routine's jump table in the game's image,
// read at every call. A table entry that names none of the routine's case
// bodies is followed as an indirect jump, and the code there returns to the
// caller in the routine's place.
#include "game/math/math.h"
#include "platform/crt.h"

using namespace mirel;
using namespace math;

namespace {

constexpr uint32_t kLayoutCodes = 7;   // codes 0..6
constexpr uint32_t kUnpackScale = 0x003113D0;  // K
constexpr uint32_t kPackHigh = 0x00397570;     // ColorF of upper bounds
constexpr uint32_t kPackLow = 0x003B76F8;      // ColorF of lower bounds
constexpr uint32_t kPackScale = 0x00311100;
constexpr uint32_t kPackBias = 0x0030B1B4;

// Bit positions of the fields of c0, c1, c2 and alpha in the word of each
// layout; -1: the layout has no alpha field.
struct Layout {
    int shift[4];
};
constexpr Layout kLayouts[6] = {
    {{0, 8, 16, -1}},  {{16, 8, 0, -1}},  {{8, 16, 24, 0}},
    {{24, 16, 8, 0}},  {{0, 8, 16, 24}},  {{16, 8, 0, 24}},
};

// A routine's jump table and the guest addresses of its six layout bodies
// and of its no-conversion exit.
struct Cases {
    uint32_t table;
    uint32_t body[6];
    uint32_t none;
};
constexpr Cases kColor3bPack = {0x000B0530, {0xB0496, 0xB04A9, 0xB04BC, 0xB04D9, 0xB04F6, 0xB0513}, 0xB052D};
constexpr Cases kColor4bPack = {0x000B0ADC, {0xB0A46, 0xB0A59, 0xB0A6C, 0xB0A88, 0xB0AA4, 0xB0AC0}, 0xB0AD9};
constexpr Cases kColorUnpack = {0x000B0898, {0xB06F4, 0xB068C, 0xB0564, 0xB05FA, 0xB0771, 0xB0803}, 0xB0892};
constexpr Cases kColorPack = {0x000B38CC, {0xB3759, 0xB3771, 0xB378D, 0xB37BE, 0xB380C, 0xB3857}, 0xB38C1};

// Channel order in which math_color_pack converts, per layout: each step
// shifts the word left by 8 and ORs the next channel's integer in.
constexpr int kPackOrder[6][4] = {
    {2, 1, 0, -1}, {0, 1, 2, -1}, {2, 1, 0, 3}, {0, 1, 2, 3}, {3, 2, 1, 0}, {3, 0, 1, 2},
};

enum : int { kNoConversion = -1, kForeign = -2 };

// The layout that `code` selects through the routine's table: 0..5, or
// kNoConversion for a code above 6 or the exit entry. A foreign entry has
// been followed already (kForeign): the routine must return at once; when
// it resolved to nothing, the routine's own arguments are removed here.
int dispatch(const Cases& cases, uint32_t code, uint32_t arg_bytes) {
    if (code >= kLayoutCodes) return kNoConversion;
    const uint32_t target = jt32(cases.table, code);
    if (target == cases.none) return kNoConversion;
    for (int i = 0; i < 6; ++i) {
        if (target == cases.body[i]) return i;
    }
    if (!ijump(target)) g_cpu.esp += arg_bytes;
    return kForeign;
}

// The word of a layout built from the bytes c0, c1, c2 and a.
uint32_t pack_bytes(const Layout& l, const uint8_t (&c)[4]) {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
        if (l.shift[i] >= 0) w |= static_cast<uint32_t>(c[i]) << l.shift[i];
    }
    return w;
}

// Shared by the two byte packers: EAX = the word, or 0.
void pack_byte_colour(const Cases& cases, uint32_t arg_bytes, uint8_t alpha_byte) {
    const uint32_t src = g_cpu.ecx;
    const int layout = dispatch(cases, arg(1), arg_bytes);
    if (layout == kForeign) return;
    const uint8_t c[4] = {ld8(src), ld8(src + 1), ld8(src + 2), alpha_byte};
    g_cpu.eax = layout == kNoConversion ? 0 : pack_bytes(kLayouts[layout], c);
    ret(arg_bytes);
}

bool greater(double a, double b) { return compare(a, b) == 0; }

// B(c) = c SCALE + BIAS through the compiler's truncating conversion; the
// low 32 bits, unmasked.
uint32_t channel_integer(float c) {
    fld((X87(c) * xf(kPackScale) + xf(kPackBias)).v);
    call(&rtl_trunc_double_to_int64);
    return g_cpu.eax;
}

}  // namespace

// method on a byte colour (code, alpha), pops 8: EAX = c0, c1, c2 and the
// low byte of alpha packed by the layout of the code; 0 for no conversion.
MIREL_FN(math_color3b_pack, 0x000B0480) { pack_byte_colour(kColor3bPack, 8, static_cast<uint8_t>(arg(2))); }

// method on a byte colour with alpha at +3 (code), pops 4.
MIREL_FN(math_color4b_pack, 0x000B0A30) { pack_byte_colour(kColor4bPack, 4, ld8(g_cpu.ecx + 3)); }

// method on a ColorF (code, word), pops 8: each field of the layout times
// K, stored as a float (alpha as the word 0 for the layouts without it).
// The word's slot holds each byte while it is converted. No conversion
// leaves the colour untouched.
MIREL_FN(math_color_unpack, 0x000B0550) {
    const uint32_t dst = g_cpu.ecx, word = arg(2), scratch = argp(2);
    const int layout = dispatch(kColorUnpack, arg(1), 8);
    if (layout == kForeign) return;
    if (layout != kNoConversion) {
        const Layout& l = kLayouts[layout];
        for (int i = 0; i < 4; ++i) {
            if (l.shift[i] < 0) {
                st32(dst + 4 * static_cast<uint32_t>(i), 0);
                continue;
            }
            st32(scratch, (word >> l.shift[i]) & 0xFF);
            fild_m32(scratch);
            stf(dst + 4 * static_cast<uint32_t>(i), fl(X87(fpop()) * xf(kUnpackScale)));
        }
    }
    ret(8);
}

// method on a ColorF (code), pops 4: the channels clamped to [LO, HI] (upper
// bound first, strict comparisons, the record left as it is), then packed
// by the layout of the code, 8 bits per channel without masking. EAX = the
// word, or 0.
MIREL_FN(math_color_pack, 0x000B3660) {
    const uint32_t colour = g_cpu.ecx;
    float c[4];
    for (unsigned i = 0; i < 4; ++i) {
        c[i] = ldf(colour + 4 * i);
        if (greater(c[i], ldf(kPackHigh + 4 * i))) c[i] = ldf(kPackHigh + 4 * i);
    }
    for (unsigned i = 0; i < 4; ++i) {
        if (less(c[i], ldf(kPackLow + 4 * i))) c[i] = ldf(kPackLow + 4 * i);
    }
    const int layout = dispatch(kColorPack, arg(1), 4);
    if (layout == kForeign) return;
    uint32_t w = 0;
    if (layout != kNoConversion) {
        for (int ch : kPackOrder[layout]) {
            if (ch >= 0) w = (w << 8) | channel_integer(c[ch]);
        }
    }
    g_cpu.eax = w;
    ret(4);
}
