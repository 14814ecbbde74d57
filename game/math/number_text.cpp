// Math values read from text: a fixed number of numbers, bare or between a
// pair of brackets, separated by white space or by commas, converted by the
// run-time library's sscanf into floats, doubles or integers of 1, 2, 4 or 8
// bytes. The brackets and the integer stores are chosen through the
// routine's switch tables in the game's image.
#include "game/math/class_glue.h"

#include "runtime/toolkit.h"

void rtl_sscanf();
void rtl_isspace();
void rtl_isdigit();

using namespace mirel;

namespace {

// Conversion formats: one double, one 32-bit integer.
constexpr uint32_t kDoubleFormat = 0x003267A4, kIntFormat = 0x00311054;

// The opening-bracket switch: a byte table indexed by the character (from
// 0x28 to 0x7B) choosing an entry of the five-entry jump table; its case
// bodies set the expected closer or none.
constexpr uint32_t kBracketBytes = 0x000AC790, kBracketTable = 0x000AC7A4;
constexpr uint8_t kFirstBracket = 0x28, kLastBracket = 0x7B;
struct BracketCase {
    uint32_t body;
    uint8_t closer;
};
constexpr BracketCase kBracketCases[] = {
    {0x000AC503, ')'}, {0x000AC50A, '>'}, {0x000AC511, ']'}, {0x000AC518, '}'}, {0x000AC520, 0},
};

// The integer store switch: eight entries indexed by element size - 1; its
// case bodies lie inside the routine (below its tables).
constexpr uint32_t kStoreTable = 0x000AC80C;
constexpr uint32_t kRoutineStart = 0x000AC480, kRoutineTables = 0x000AC790;

// The frame: the token buffer and the two conversion results.
constexpr uint32_t kTokenMax = 511;
constexpr uint32_t kFrameSize = 0x210;
constexpr uint32_t kTokenOffset = 0x200, kIntOffset = 0x208, kDoubleOffset = 0x210;

bool is_space(uint8_t c) {
    return ccall(&rtl_isspace, static_cast<uint32_t>(static_cast<int8_t>(c))) != 0;
}
bool is_digit(uint8_t c) {
    return ccall(&rtl_isdigit, static_cast<uint32_t>(static_cast<int8_t>(c))) != 0;
}
uint32_t skip_space(uint32_t s) {
    while (ld8(s) != 0 && is_space(ld8(s))) ++s;
    return s;
}
uint32_t skip_digits(uint32_t s) {
    while (is_digit(ld8(s))) ++s;
    return s;
}

// What a switch of the routine decided.
enum class Branch { known, foreign };

// The closer the opening character at `c` selects (0 = none); a table entry
// that names none of the case bodies is `foreign`, its target in `*target`.
Branch opening(uint8_t c, uint8_t* closer, uint32_t* target) {
    *closer = 0;
    if (c < kFirstBracket || c > kLastBracket) return Branch::known;
    *target = jt8(kBracketBytes, kBracketTable, c);
    for (const BracketCase& k : kBracketCases) {
        if (k.body == *target) {
            *closer = k.closer;
            return Branch::known;
        }
    }
    return Branch::foreign;
}

// Stores the converted integer as `size` bytes; false for a size the switch
// does not admit. A table entry outside the routine is `foreign`.
Branch store_integer(uint32_t out, uint32_t size, int32_t value, bool* stored, uint32_t* target) {
    *stored = false;
    if (size - 1 >= 8) return Branch::known;
    *target = jt32(kStoreTable, size - 1);
    if (*target < kRoutineStart || *target >= kRoutineTables) return Branch::foreign;
    switch (size) {
        case 1: st8(out, static_cast<uint8_t>(value)); break;
        case 2: st16(out, static_cast<uint16_t>(value)); break;
        case 4: st32(out, static_cast<uint32_t>(value)); break;
        case 8: st64(out, static_cast<uint64_t>(static_cast<int64_t>(value))); break;
        default: return Branch::known;
    }
    *stored = true;
    return Branch::known;
}

// The parse on the routine's frame: the characters consumed, or 0. A switch
// entry that names no case body is followed as the routine's own jump:
// `*foreign` is set and `*target` receives it.
uint32_t parse(const Frame& f, bool* foreign, uint32_t* target) {
    const uint32_t text = f.arg(1);
    uint32_t out = f.arg(2), count = f.arg(3);
    const uint32_t size = f.arg(4);
    const bool is_float = (f.arg(5) & 0xFF) != 0;
    const uint32_t token = f.local(kTokenOffset), int_local = f.local(kIntOffset),
                   double_local = f.local(kDoubleOffset);
    if (text == 0 || out == 0 || count == 0 || size == 0) return 0;

    uint32_t s = skip_space(text);
    uint8_t closer = 0, separator = 0;
    if (opening(ld8(s), &closer, target) == Branch::foreign) {
        *foreign = true;
        return 0;
    }
    if (closer != 0) ++s;

    for (uint32_t n = 0;; ++n) {
        s = skip_space(s);
        const uint8_t c = ld8(s);
        if (!is_digit(c) && c != '-' && !(is_float && c == '.')) return 0;
        const uint32_t start = s;
        if (c == '-') ++s;
        if (!is_digit(ld8(s)) && !(is_float && ld8(s) == '.')) return 0;
        s = skip_digits(s);
        if (is_float) {
            if (ld8(s) == '.') ++s;
            s = skip_digits(s);
            if (ld8(s) == 'e' || ld8(s) == 'E') {
                ++s;
                if (ld8(s) == '-' || ld8(s) == '+') ++s;
                if (!is_digit(ld8(s))) return 0;
                s = skip_digits(s);
            }
        }
        const uint32_t length = s - start;
        if (length > kTokenMax) return 0;
        gmemcpy(token, start, length);
        st8(token + length, 0);

        if (is_float) {
            if (ccall(&rtl_sscanf, token, kDoubleFormat, double_local) == 0) return 0;
            const double v = ldd(double_local);
            if (size == 4) {
                stf(out, static_cast<float>(v));
            } else if (size == 8) {
                std_(out, v);
            } else {
                return 0;
            }
        } else {
            if (ccall(&rtl_sscanf, token, kIntFormat, int_local) == 0) return 0;
            bool stored = false;
            if (store_integer(out, size, lds32(int_local), &stored, target) == Branch::foreign) {
                *foreign = true;
                return 0;
            }
            if (!stored) return 0;
        }
        out += size;
        --count;

        s = skip_space(s);
        if (count != 0) {
            if (n > 0 && separator != 0) {
                if (ld8(s) != separator) return 0;
                ++s;
            } else if (n == 0 && ld8(s) == ',') {
                separator = ',';
                ++s;
            }
        } else {
            if (closer != 0) {
                if (ld8(s) != closer) return 0;
                ++s;
            }
            return s - text;
        }
    }
}

}  // namespace

MIREL_FN(math_parse_number_list, 0x000AC480) {
    Frame f(kFrameSize);
    bool foreign = false;
    uint32_t target = 0;
    const uint32_t consumed = parse(f, &foreign, &target);
    f.leave();
    if (foreign) {
        // The switch left the routine: the target runs in its place, on the
        // caller's stack.
        ijump(target);
        return;
    }
    g_cpu.eax = consumed;
    ret();
}

void math::read_text_body(uint32_t count, uint32_t element_size, uint32_t is_float) {
    ccall(&math_parse_number_list, arg(2), arg(1), count, element_size, is_float);
    ret(12);
}
