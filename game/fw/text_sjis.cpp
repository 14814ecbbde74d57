// Byte texts in Shift_JIS become WideStrings of UTF-16 codes through a fixed
// table of 424 characters; every other character is dropped.
#include <vector>

#include "game/fw/fw.h"
#include "game/fw/text.h"
#include "game/obj/release.h"

using namespace mirel;

namespace fwtext {

namespace {

struct Builder {
    std::array<SjisPair, kSjisPairs> out{};
    int n = 0;
    constexpr void one(uint16_t u, uint16_t s) { out[static_cast<size_t>(n++)] = {u, s}; }
    constexpr void run(uint16_t u, uint16_t s, int count) {
        for (int k = 0; k < count; ++k) one(static_cast<uint16_t>(u + k), static_cast<uint16_t>(s + k));
    }
};

constexpr std::array<SjisPair, kSjisPairs> build_table() {
    Builder b;
    b.one(0x0020, 0x0020);
    b.one(0x3000, 0x8140);
    b.run(0x0030, 0x0030, 10);
    b.run(0xFF10, 0x824F, 10);
    b.run(0x0041, 0x0041, 26);
    b.run(0xFF21, 0x8260, 26);
    b.run(0x0061, 0x0061, 26);
    b.run(0xFF41, 0x8281, 26);
    for (uint16_t c : {0x21, 0x22, 0x28, 0x29, 0x2B, 0x2C, 0x2D, 0x3A, 0x27, 0x2E, 0x3C, 0x3E, 0x3F, 0x5E, 0x5F, 0x7C})
        b.one(c, c);
    const uint16_t punct_u[] = {0x3001, 0x3002, 0xFF0C, 0x30FB, 0xFF1A, 0xFF1F, 0xFF01, 0xFF3E, 0xFF3F, 0x30FC,
                                0xFF5E, 0x2019, 0xFF0E, 0xFF5C, 0x2026, 0x201D, 0xFF08, 0xFF09, 0x3008, 0x3009,
                                0x300C, 0x300D, 0x300E, 0x300F, 0xFF0B, 0xFF0D, 0x00D7, 0x25CB, 0x25A1, 0x25B3};
    const uint16_t punct_s[] = {0x8141, 0x8142, 0x8143, 0x8145, 0x8146, 0x8148, 0x8149, 0x814F, 0x8151, 0x815B,
                                0x8160, 0x8166, 0x8144, 0x8162, 0x8163, 0x8168, 0x8169, 0x816A, 0x8171, 0x8172,
                                0x8175, 0x8176, 0x8177, 0x8178, 0x817B, 0x817C, 0x817E, 0x819B, 0x81A0, 0x81A2};
    for (int k = 0; k < 30; ++k) b.one(punct_u[k], punct_s[k]);
    b.run(0x3041, 0x829F, 79);
    b.run(0x3092, 0x82F0, 2);
    b.run(0x30A1, 0x8340, 63);
    b.run(0x30E0, 0x8380, 16);
    b.run(0x30F2, 0x8392, 3);
    const uint16_t sign_u[] = {0x2282, 0x2283, 0x222A, 0x2229, 0x2208, 0x220B, 0x2228, 0x2227};
    const uint16_t sign_s[] = {0x81BC, 0x81BD, 0x81BE, 0x81BF, 0x81B8, 0x81B9, 0x81C9, 0x81C8};
    for (int k = 0; k < 8; ++k) b.one(sign_u[k], sign_s[k]);
    b.run(0x03B1, 0x83BF, 5);
    const uint16_t math_u[] = {0x2286, 0x2191, 0x2193, 0x221E, 0x0026, 0xFF06, 0x2261, 0x226A, 0x226B,
                               0x2207, 0x22A5, 0x2220, 0x2312, 0x2252, 0x221A, 0x2235, 0x00B6};
    const uint16_t math_s[] = {0x81BA, 0x81AA, 0x81AB, 0x8187, 0x0026, 0x8195, 0x81DF, 0x81E1, 0x81E2,
                               0x81DE, 0x81DB, 0x81DA, 0x81DC, 0x81E0, 0x81E3, 0x81E6, 0x81F7};
    for (int k = 0; k < 17; ++k) b.one(math_u[k], math_s[k]);
    b.one(0x4E9C, 0x889F);
    b.one(0x5A03, 0x88A1);
    b.one(0x8D6B, 0x8A71);
    b.one(0x00A1, 0x88D7);
    b.one(0x00A3, 0x88D8);
    b.one(0x00A7, 0x88D9);
    // The game's own Latin-1 letters, from 0x88A2 on in this order.
    const uint16_t latin[] = {0xB5, 0xBF, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xD1, 0xD5, 0xD6, 0xD8, 0xDC, 0xDF, 0xE0,
                              0xE2, 0xE3, 0xE4, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xEE, 0xEF, 0xF1, 0xF2, 0xF4,
                              0xF5, 0xF6, 0xF9, 0xFB, 0xFC, 0xE1, 0xED, 0xF3, 0xFA, 0xC2, 0xCA, 0xD4, 0xCB, 0xCF,
                              0xC1, 0xC9, 0xCD, 0xD3, 0xDA, 0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0xB0};
    for (int k = 0; k < 53; ++k) b.one(latin[k], static_cast<uint16_t>(0x88A2 + k));
    return b.n == kSjisPairs ? b.out : std::array<SjisPair, kSjisPairs>{};
}

// Byte code -> UTF-16 code (0 = not in the table), made once.
const std::vector<uint16_t>& direct_map() {
    static const std::vector<uint16_t> map = [] {
        std::vector<uint16_t> m(0x10000, 0);
        for (const SjisPair& p : kSjisTable) m[p.sjis] = p.utf16;
        return m;
    }();
    return map;
}

}  // namespace

const std::array<SjisPair, kSjisPairs> kSjisTable = build_table();

uint16_t sjis_to_utf16(uint32_t code) { return code < 0x10000 ? direct_map()[code] : 0; }

}  // namespace fwtext

using namespace fwtext;

// (result word, byte text): the result word = a new WideString (one
// reference, the old content overwritten) holding the text's characters
// that the table knows, in order. A line feed is kept once two characters
// were written; carriage returns are dropped. Every byte from 0x80 up takes
// the next byte with it (a lead byte at the end takes the terminator and
// ends the walk). The scratch string is left holding the last character
// examined that was not a line break.
MIREL_FN(fw_text_from_sjis, 0x001C8E30) {
    const uint32_t self = g_cpu.ecx, result = arg(1), source = arg(2);
    const std::vector<uint16_t>& map = fwtext::direct_map();
    const uint32_t length = source != 0 ? static_cast<uint32_t>(gstrlen(source)) : 0;
    const uint8_t* text = source != 0 ? reinterpret_cast<const uint8_t*>(gptr(source)) : nullptr;
    // The byte code at i and the bytes it takes.
    auto code_at = [&](uint32_t i, uint32_t& width) -> uint32_t {
        const uint32_t c = text[i];
        if (c < 0x80) {
            width = 1;
            return c;
        }
        width = 2;
        return (c << 8) | text[i + 1];  // i + 1 <= length: at worst the terminator
    };
    // Counting pass.
    uint32_t n = 0, last = 0xFFFFFFFFu, last_width = 0;
    for (uint32_t i = 0, w = 0; i < length; i += w) {
        const uint32_t c = text[i];
        w = 1;
        if (c == 0x0D) continue;
        if (c == 0x0A) {
            if (n >= 1) ++n;
            continue;
        }
        if (map[code_at(i, w)] != 0) ++n;
        last = i;
        last_width = w;
    }
    const uint32_t scratch = ld32(self + kScratch);
    if (last != 0xFFFFFFFFu && scratch != 0) {
        ithiscall(0x00068130, scratch);  // heap_string_clear
        for (uint32_t k = 0; k < last_width; ++k)
            ithiscall(0x00068170, scratch, source + last + k, ld32(scratch + 12), 1u);  // heap_string_append
    }
    const uint32_t wide = iccall(0x001A7830, fw::creation_heap(self));  // fwreg_new_named16
    if (wide == 0) {
        st32(result, 0);
        g_cpu.eax = result;
        return ret(8);
    }
    thiscall(&fw_wstring_reserve, wide, n);
    // Writing pass, never past the n codes reserved.
    const uint32_t codes = ld32(wide + kCodes);
    if (codes != 0) {
        uint32_t k = 0;
        for (uint32_t i = 0, w = 0; i < length && k < n; i += w) {
            const uint32_t c = text[i];
            w = 1;
            if (c == 0x0D) continue;
            if (c == 0x0A) {
                if (k >= 2) st16(codes + 2 * k++, 0x000A);
                continue;
            }
            const uint16_t u = map[code_at(i, w)];
            if (u != 0) st16(codes + 2 * k++, u);
        }
        st16(codes + 2 * k, 0);
    }
    // The creation reference passes to the result word.
    st32(result, wide);
    g_cpu.eax = result;
    ret(8);
}
