// The text component's named commands: the set-up that finds the text node
// and gives its glyph groups the fonts' render objects, then set text,
// align, show or hide, position, colour and the substitution of codes that
// no glyph draws.
#include "game/fw/text.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fwtext;

namespace {

// CallComponent access by guest address.
constexpr uint32_t kGetInt = 0x001C50D0, kGetVec3 = 0x001C5210, kGetObject = 0x001C4430;
constexpr uint32_t kGetString = 0x001C44B0, kCountInts = 0x001C4360, kCountObjects = 0x001C43D0;
constexpr uint32_t kCountStrings = 0x001C4450, kFindMethod = 0x001C52B0, kPushString = 0x001C4460;
constexpr uint32_t kInvoke = 0x001C4AD0, kFindName = 0x001C4050;
constexpr uint32_t kEnumCommands = 0x0019E0D0, kEnumAlign = 0x0019E070, kEnumVisibility = 0x0019E0A0;
constexpr uint32_t kStringAssign = 0x00074290, kRefArrayAssign = 0x00079560;
constexpr uint32_t kColorUnpack = 0x000B0550, kSetTranslation = 0x000AE8E0;
constexpr uint32_t kState = 24;

// The value of `name` in the enumeration its getter returns, -1 when absent.
int32_t enum_value(uint32_t getter, uint32_t name) {
    return static_cast<int32_t>(istdcall(kFindName, iccall(getter), name));
}

bool exactly(uint32_t object, uint32_t slot) {
    return object != 0 && (ithiscall(kClassEquals, object, ld32(slot)) & 0xFF) != 0;
}

// Visits the entries that s0 and s1 select.
template <class Body>
void each_entry(uint32_t self, uint32_t el, uint32_t calls, Body body) {
    const uint32_t s0 = ithiscall(kGetString, calls, 0u), s1 = ithiscall(kGetString, calls, 1u);
    const uint32_t entries = ld32(ld32(el + 12) + 20);
    for (int32_t i = static_cast<int32_t>(thiscall(&fw_text_start_query, self, el, s0, s1)); i >= 0;
         i = static_cast<int32_t>(thiscall(&fw_text_query_next, self, el))) {
        const uint32_t entry = element(entries, static_cast<uint32_t>(i));
        if (entry != 0) body(static_cast<uint32_t>(i), entry);
    }
}

void clear_words(uint32_t el) {
    st32(el + 28, 0);
    st32(el + 32, 0);
    st32(el + 36, 0);
}

void set_up(uint32_t self, uint32_t el) {
    const uint32_t calls = ld32(self + kCalls);
    bool ok = false;
    if (count_of(ld32(self + kFonts)) != 0) {
        ithiscall(kFindMethod, calls, kSetupMethod, 0u, 0xFFFFFFFFu);
        ithiscall(kPushString, calls, kSetupArgument);
        ithiscall(kInvoke, calls, kSetupKey);
        const uint32_t store = ld32(calls + 16);
        if (store != 0 && count_of(ld32(store + 16)) != 0) {
            const uint32_t objects = ld32(store + 40);
            const uint32_t group = count_of(objects) != 0 ? element(objects, 0) : 0;
            const uint32_t node = exactly(group, kSlotGroupNode) ? first_child(group) : 0;
            if (exactly(node, kSlotTextNode)) {
                g_cpu.esp -= 4;
                st32(g_cpu.esp, node);
                ithiscall(kSceneRefAssign, self + kTextNode, node);
                g_cpu.esp += 4;
                const uint32_t glyphs = first_child(node);
                for (uint32_t i = 0; glyphs != 0 && i < count_of(ld32(glyphs + 28)); ++i) {
                    const uint32_t c = child(glyphs, i);
                    const uint32_t k = first_child(c);
                    const uint32_t name = text_or_empty(k != 0 ? ld32(k + 8) : 0);
                    const uint32_t font = element(ld32(self + kFonts), thiscall(&fw_text_find_font, self, name));
                    if (c != 0 && font != 0) ithiscall(kRefArrayAssign, ld32(c + 32), ld32(font + kFontObjects));
                }
                ok = true;
            }
        }
    }
    st32(el + kState, ok ? ld32(el + kState) + 1 : 10000u);
    clear_words(el);
}

void set_text(uint32_t self, uint32_t el, uint32_t calls) {
    const uint32_t run_state = ld32(self + kRunState);
    const uint32_t bytes = run_state != 0 ? ld32(run_state + 72) : 0;
    obj::add_ref(bytes);
    uint32_t text = 0;
    if (ithiscall(kCountStrings, calls) >= 3) {
        const uint32_t s2 = ithiscall(kGetString, calls, 2u);
        if (bytes != 0) ithiscall(kStringAssign, bytes, s2 != 0 ? s2 : kDefaultText);
        text = bytes;
    } else if (ithiscall(kCountInts, calls) >= 1) {
        const uint32_t presets = ld32(ld32(el + 12) + 28);
        const int32_t i = static_cast<int32_t>(ithiscall(kGetInt, calls, 0u));
        if (presets != 0 && i >= 0 && static_cast<uint32_t>(i) < count_of(presets))
            text = element(presets, static_cast<uint32_t>(i));
    } else if (ithiscall(kCountObjects, calls) >= 1) {
        const uint32_t o0 = ithiscall(kGetObject, calls, 0u);
        if (exactly(o0, 0x003BC5C4)) {
            text = o0;
        } else {
            if (bytes != 0) ithiscall(kStringAssign, bytes, kDefaultText);
            text = bytes;
        }
    }
    obj::add_ref(text);
    if (text != 0) {
        each_entry(self, el, calls,
                   [&](uint32_t index, uint32_t) { thiscall(&fw_text_apply, self, el, text, index); });
    }
    obj::drop_ref(text);
    obj::drop_ref(bytes);
}

void align(uint32_t self, uint32_t el, uint32_t calls) {
    const int32_t a = enum_value(kEnumAlign, ithiscall(kGetString, calls, 2u));
    each_entry(self, el, calls,
               [&](uint32_t, uint32_t entry) { st32(entry + kEntryAlign, static_cast<uint32_t>(a)); });
}

void show(uint32_t self, uint32_t el, uint32_t calls) {
    uint32_t f = 1;
    if (ithiscall(kCountStrings, calls) >= 3)
        f = enum_value(kEnumVisibility, ithiscall(kGetString, calls, 2u)) == 0 ? 0 : 1;
    else if (ithiscall(kCountInts, calls) >= 1)
        f = ithiscall(kGetInt, calls, 0u);
    const uint32_t g = first_child(ld32(self + kTextNode));
    if (g == 0) return;
    each_entry(self, el, calls, [&](uint32_t, uint32_t entry) {
        const uint32_t b1 = ld32(entry + kEntryGroup), b2 = ld32(entry + kEntryItem);
        if (f != 0) ithiscall(kSetBit, g, b1);
        const uint32_t k = first_child(child(g, b1));
        if (k != 0) ithiscall(f != 0 ? kSetBit : kClearBit, k, b2);
    });
    for (uint32_t i = 0; i < count_of(ld32(g + 28)); ++i) {
        const uint32_t k = first_child(child(g, i));
        const uint32_t bits = k != 0 ? ld32(k + 32) : 0;
        bool any = false;
        for (uint32_t w = 0; bits != 0 && w < (ld32(bits + 20) + 31) / 32; ++w) any |= ld32(ld32(bits + 16) + 4 * w) != 0;
        const uint32_t group_bits = ld32(g + 32);
        const bool inside = group_bits != 0 && i < ld32(group_bits + 20);
        const bool now = inside && (ithiscall(kTestBit, group_bits, i) & 0xFF) != 0;
        if (any != now) ithiscall(any ? kSetBit : kClearBit, g, i);
    }
}

void position(uint32_t self, uint32_t el, uint32_t calls) {
    g_cpu.esp -= 12;
    const uint32_t vec = g_cpu.esp;
    ithiscall(kGetVec3, calls, vec, 0u);
    each_entry(self, el, calls, [&](uint32_t, uint32_t entry) {
        const uint32_t k = first_child(ld32(entry + kEntryNode));
        if (k != 0) ithiscall(kSetTranslation, k + 32, vec);
    });
    g_cpu.esp += 12;
}

void colour(uint32_t self, uint32_t el, uint32_t calls, int32_t n) {
    g_cpu.esp -= 28;
    const uint32_t vec = g_cpu.esp, rgba = g_cpu.esp + 12;
    if (n == 6 || n == 7) {
        for (uint32_t k = 0; k < 3; ++k) st32(vec + 4 * k, n == 6 ? 0x3F666666u : 0x3F000000u);
    } else {
        ithiscall(kGetVec3, calls, vec, 0u);
    }
    each_entry(self, el, calls, [&](uint32_t, uint32_t entry) {
        const uint32_t list = ld32(ld32(entry + kEntryNode) + 32);
        for (uint32_t i = 0; i < count_of(list); ++i) {
            const uint32_t state = element(list, i);
            if (!exactly(state, kSlotRenderState)) continue;
            ithiscall(kColorUnpack, rgba, 1u, ld32(state + 28));
            for (uint32_t k = 0; k < 3; ++k) st32(rgba + 4 * k, ld32(vec + 4 * k));
            vcall(state, 0x78 / 4, rgba);
        }
    });
    g_cpu.esp += 28;
}

void substitute(uint32_t self, uint32_t calls) {
    if (ithiscall(kCountObjects, calls) == 0 || ithiscall(kCountInts, calls) == 0) return;
    const uint32_t wide = ithiscall(kGetObject, calls, 0u);
    const uint16_t r = static_cast<uint16_t>(ithiscall(kGetInt, calls, 0u));
    const uint32_t codes = wide != 0 ? ld32(wide + kCodes) : 0;
    const uint32_t font = element(ld32(self + kFonts), 0);
    if (codes == 0 || font == 0) return;
    const uint32_t slots = ithiscall(0x00064E00, codes) / 2;  // heap_block_size
    for (uint32_t i = 0; i < slots; ++i) {
        const uint16_t c = ld16(codes + 2 * i);
        if (c == 0) break;
        if (static_cast<int32_t>(vcall(font, kFontWeight, uint32_t{c})) <= 0) st16(codes + 2 * i, r);
    }
}

}  // namespace

// (element, call) -> AL 1 taken, 0 not served in the element's state.
MIREL_FN(fw_text_command, 0x001CB8A0) {
    const uint32_t self = g_cpu.ecx, element_ = arg(1), call = arg(2);
    const uint32_t calls = ld32(self + kCalls);
    uint8_t taken = 1;
    if (count_of(ld32(self + kFonts)) != 0) {
        const int32_t n = enum_value(kEnumCommands, ld32(call + 20));
        const uint32_t state = ld32(element_ + kState);
        if (state == 0) {
            if (n == 0) set_up(self, element_);
            else taken = 0;
        } else if (state == 1) {
            if (n < 1 || n > 8) {
                taken = 0;
            } else {
                switch (jt32(kCommandTable, static_cast<uint32_t>(n - 1))) {
                    case 0x001CB929: set_text(self, element_, calls); break;
                    case 0x001CBA9E: align(self, element_, calls); break;
                    case 0x001CBB12: show(self, element_, calls); break;
                    case 0x001CBCDD: position(self, element_, calls); break;
                    case 0x001CBD4E: colour(self, element_, calls, n); break;
                    case 0x001CBE7D: substitute(self, calls); break;
                    default: taken = 0; break;
                }
            }
        }
    }
    g_cpu.set_al(taken);
    ret(8);
}
