// The text classes' small methods, the component's fonts and entry queries,
// and the glyph geometry: vertex buffers sized for a text, the glyph row
// broken into lines and the lines aligned in their box.
#include <bit>

#include "game/fw/fw.h"
#include "game/fw/text.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fwtext;

namespace fwtext {

uint32_t count_of(uint32_t list) { return list != 0 ? ld32(list + 8) : 0; }
uint32_t element(uint32_t list, uint32_t i) { return ld32(ld32(list + 16) + 4 * i); }
uint32_t child(uint32_t node, uint32_t i) {
    const uint32_t list = node != 0 ? ld32(node + 28) : 0;
    return i < count_of(list) ? element(list, i) : 0;
}
uint32_t first_child(uint32_t node) { return child(node, 0); }
uint32_t text_or_empty(uint32_t text) { return text != 0 ? text : 0x0030AC04; }

bool same_text(uint32_t a, uint32_t b) {
    for (;; ++a, ++b) {
        const uint8_t x = ld8(a);
        if (x != ld8(b)) return false;
        if (x == 0) return true;
    }
}

void list_append(uint32_t list, uint32_t word) {
    if (list == 0) return;
    const uint32_t n = ld32(list + 8);
    if (n >= ld32(list + 12)) ithiscall(0x000707F0, list, n + 1, 4u);  // arr_reserve
    if (n >= ld32(list + 12) || ld32(list + 16) == 0) return;          // could not grow
    st32(ld32(list + 16) + 4 * n, word);
    st32(list + 8, n + 1);
}

uint32_t codes_of(uint32_t wide) {
    static const uint32_t kNoCodes = 0x0030AC04;  // the empty byte string: a 0 word
    const uint32_t codes = wide != 0 ? ld32(wide + kCodes) : 0;
    return codes != 0 ? codes : kNoCodes;
}

}  // namespace fwtext

namespace {

uint32_t font_at(uint32_t self, uint32_t i) {
    const uint32_t fonts = ld32(self + kFonts);
    return i < count_of(fonts) ? element(fonts, i) : 0;
}

void release_name(uint32_t text) { obj::string_drop_ref(text); }

}  // namespace

MIREL_FN(fw_textdef_get_class, 0x001C89E0) {
    g_cpu.eax = ld32(kSlotTextDefinition);
    ret();
}

// Frees the buffer to the string's owner heap; the pointer stays.
MIREL_FN(fw_wstring_release_buffer, 0x001C8A40) {
    const uint32_t self = g_cpu.ecx, buffer = ld32(self + kCodes);
    if (buffer != 0) iccall(0x00058810, buffer, ithiscall(0x0005A770, self));
    ret(4);
}

// (n): an empty text with room for n codes and the terminator, the block
// kept when it is large enough, else replaced; the whole block zeroed. A
// block that cannot be had (or a size past 32 bits) leaves the buffer 0,
// the empty text.
MIREL_FN(fw_wstring_reserve, 0x001C8A70) {
    const uint32_t self = g_cpu.ecx, n = arg(1);
    const uint64_t need = uint64_t{n} * 2 + 2;
    uint32_t buffer = ld32(self + kCodes);
    if (buffer == 0 || ithiscall(0x00064E00, buffer) < need) {
        if (buffer != 0) iccall(0x00058810, buffer, ithiscall(0x0005A770, self));
        buffer = need <= 0xFFFFFFF0u
                     ? iccall(0x000587F0, static_cast<uint32_t>(need), 16u, ithiscall(0x0005A770, self))
                     : 0;
        st32(self + kCodes, buffer);
    }
    if (buffer != 0) gmemset(buffer, 0, ithiscall(0x00064E00, buffer));
    g_cpu.eax = self;
    ret(4);
}

MIREL_FN(fw_wstring_holder_create, 0x001C8AE0) {
    const uint32_t holder = g_cpu.ecx;
    st32(holder, iccall(0x001A7830, ld32(holder)));  // fwreg_new_named16
    g_cpu.eax = holder;
    ret();
}

MIREL_FN(fw_text_clear_fonts, 0x001C8B00) {
    const uint32_t self = g_cpu.ecx, fonts = ld32(self + kFonts);
    if (fonts != 0) {
        const uint32_t n = ld32(fonts + 8);
        ithiscall(kReleaseRange, fonts, 0u, n);
        for (uint32_t i = 0; i < n; ++i) st32(ld32(fonts + 16) + 4 * i, 0);
        st32(fonts + 8, 0);
    }
    ithiscall(kNop, self);
    ret();
}

// (source): every element of the source's list (+20) whose class is exactly
// GlyphFont joins the font list with a reference.
MIREL_FN(fw_text_collect_fonts, 0x001C8B40) {
    const uint32_t self = g_cpu.ecx, list = ld32(arg(1) + 20);
    for (uint32_t i = 0; i < count_of(list); ++i) {
        const uint32_t item = element(list, i);
        if (item != 0 && vcall(item, 0x50 / 4) == ld32(kSlotGlyphFont))
            ithiscall(0x00076420, ld32(self + kFonts), item);  // obj_refarray_push
    }
    ret(4);
}

MIREL_FN(fw_refptr_assign, 0x001C8DC0) {
    const uint32_t word = g_cpu.ecx, object = ld32(arg(1));
    obj::add_ref(object);
    obj::drop_ref(ld32(word));
    st32(word, object);
    g_cpu.eax = word;
    ret(4);
}

MIREL_FN(fw_text_drop_node, 0x001C8E00) {
    const uint32_t self = g_cpu.ecx, node = ld32(self + kTextNode);
    st32(self + kTextNode, 0);
    obj::drop_ref(node);
    if (ld32(self + kScratch) != 0) ithiscall(0x00068130, ld32(self + kScratch));  // heap_string_clear
    ret();
}

// cdecl (mesh, A, B): A the position stream, B stream 3, both locked.
MIREL_FN(fw_text_lock_streams, 0x001C89F0) {
    const uint32_t mesh = arg(1), a = arg(2), b = arg(3);
    for (uint32_t k : {0u, 4u, 8u}) st32(a + k, 0);
    st32(b + 0, 0);
    st32(b + 8, 0);
    st32(b + kRecordKind, 3);
    st32(a + kRecordBuffer, ld32(mesh + 12));
    st32(b + kRecordBuffer, ld32(mesh + 12));
    vcall(mesh, kMeshLock, a, 1u);
    vcall(mesh, kMeshLock, b, 1u);
    ret();
}

// (name) -> the first font of that name; 0 (the default) for none.
MIREL_FN(fw_text_find_font, 0x001C8BA0) {
    const uint32_t self = g_cpu.ecx, name = arg(1);
    uint32_t found = 0;
    if (name != 0) {
        const uint32_t fonts = ld32(self + kFonts);
        for (uint32_t i = 0; i < count_of(fonts); ++i) {
            const uint32_t font = element(fonts, i);
            if (font != 0 && same_text(text_or_empty(ld32(font + kFontName)), name)) {
                found = i;
                break;
            }
        }
    }
    g_cpu.eax = found;
    ret(4);
}

// (element) -> the next entry from the cursor that the two names select,
// or -1 (the cursor then stays). A missing name matches nothing.
MIREL_FN(fw_text_query_next, 0x001C8C20) {
    const uint32_t self = g_cpu.ecx, entries = ld32(ld32(arg(1) + 12) + 20);
    const uint32_t first = ld32(self + kQueryFirst), second = ld32(self + kQuerySecond);
    int32_t found = -1;
    if (first != 0 && second != 0) {
        const bool any = same_text(first, kWildcard);
        for (uint32_t i = ld32(self + kQueryCursor); i < count_of(entries); ++i) {
            const uint32_t entry = element(entries, i);
            if (entry == 0) continue;
            const uint32_t node = ld32(entry + kEntryNode);
            if (!any && !same_text(text_or_empty(ld32(entry + kEntryName)), first)) continue;
            if (node != 0 && same_text(text_or_empty(ld32(node + 8)), second)) {
                found = static_cast<int32_t>(i);
                break;
            }
        }
    }
    if (found >= 0) st32(self + kQueryCursor, static_cast<uint32_t>(found) + 1);
    g_cpu.eax = static_cast<uint32_t>(found);
    ret(4);
}

MIREL_FN(fw_text_start_query, 0x001CB650) {
    const uint32_t self = g_cpu.ecx, element_ = arg(1), first = arg(2), second = arg(3);
    const uint32_t pool = iccall(0x00011020);  // app_string_pool
    const uint32_t a = first != 0 ? ithiscall(0x0007D8B0, pool, first) : 0;
    const uint32_t b = second != 0 ? ithiscall(0x0007D8B0, pool, second) : 0;
    release_name(ld32(self + kQueryFirst));
    release_name(ld32(self + kQuerySecond));
    st32(self + kQueryFirst, a);
    st32(self + kQuerySecond, b);
    st32(self + kQueryCursor, 0);
    g_cpu.eax = thiscall(&fw_text_query_next, self, element_);
    ret(12);
}

// (mesh, font index, vertices): a new vertex buffer for that many vertices
// in the font's format (its flags without bit 2) replaces the mesh's.
MIREL_FN(fw_text_make_vertex_buffer, 0x001CB1A0) {
    const uint32_t self = g_cpu.ecx, mesh = arg(1), index = arg(2), count = arg(3);
    const uint32_t old = ld32(mesh + 12);
    obj::add_ref(old);
    const uint32_t buffer = iccall(kNewGeometry, fw::creation_heap(self));
    if (buffer != 0) {
        g_cpu.esp -= 4;
        const uint32_t descriptor = g_cpu.esp;
        const uint32_t font = font_at(self, index);
        st32(descriptor, font != 0 ? ld32(font + kFontFlags) & ~4u : 0);
        vcall(buffer, kBufferInit, descriptor, count, 0u);
        g_cpu.esp += 4;
        obj::add_ref(buffer);
        obj::drop_ref(ld32(mesh + 12));
        st32(mesh + 12, buffer);
        obj::drop_ref(buffer);
    }
    obj::drop_ref(old);
    ret(12);
}

// (mesh, text, wide): room for 3 x the text's weight vertices (6 more for
// a 16-bit text), a new buffer only when the mesh's is too small.
MIREL_FN(fw_text_ensure_vertex_buffer, 0x001CB2B0) {
    const uint32_t self = g_cpu.ecx, mesh = arg(1), text = arg(2);
    const bool wide = (arg(3) & 0xFF) != 0;
    const uint32_t index = ld32(self + kFont), font = font_at(self, index);
    const uint32_t weight = font != 0 ? ithiscall(wide ? kTextWidthWide : kTextWidth, font, text) : 0;
    const uint32_t need = 3 * weight + (wide ? 6 : 0);
    vcall(mesh, kMeshSize, 3u, weight, 0u);
    const uint32_t buffer = ld32(mesh + 12);
    obj::add_ref(buffer);
    if (buffer == 0 || ld32(buffer + 12) < need) thiscall(&fw_text_make_vertex_buffer, self, mesh, index, need);
    obj::drop_ref(buffer);
    ret(12);
}

// (codes, entry, A): the glyph row broken at each line feed; the line ends
// (in vertices) and widths go to +48 and +52, A's +12 takes the vertices.
MIREL_FN(fw_text_layout_lines, 0x001CB370) {
    const uint32_t self = g_cpu.ecx, text = arg(1), a = arg(3);
    const uint32_t ends = ld32(self + kLineEnds), widths = ld32(self + kLineWidths);
    if (ends != 0) st32(ends + 8, 0);
    if (widths != 0) st32(widths + 8, 0);
    const uint32_t data = ld32(a + kRecordData), stride = ld32(a + kRecordStride);
    const uint32_t font = font_at(self, ld32(self + kFont));
    auto vertex = [&](uint32_t v) { return data + v * stride; };
    float pen_x = 0.0f, pen_y = 0.0f;
    uint32_t v = 0, last = a;  // the address whose float ends the width list
    for (uint32_t p = text;; p += 2) {
        const uint16_t c = ld16(p);
        if (c == 0) break;
        if (c == 0x0D) continue;
        if (c == 0x0A) {
            if (v == 0) continue;
            list_append(ends, v);
            last = vertex(v);
            const float x = ldf(last);
            const float width = fl(X87(x) - X87(pen_x < 0 ? -pen_x : pen_x));
            list_append(widths, std::bit_cast<uint32_t>(width));
            pen_x = -x;
            pen_y = fl(X87(pen_y) - X87(font != 0 ? ldf(font + kFontLineHeight) : 0.0f));
            continue;
        }
        for (uint32_t k = 0; k < 6; ++k, ++v) {
            last = vertex(v);
            stf(last, fl(X87(ldf(last)) + X87(pen_x)));
            stf(last + 4, fl(X87(ldf(last + 4)) + X87(pen_y)));
        }
    }
    st32(a + kRecordBuffer, v);
    list_append(ends, v);
    list_append(widths, ld32(last));
    ret(12);
}

// (codes, entry, A): alignment 1 moves each line to the box's right edge,
// 2 by the image's factor of the free width; 0 moves nothing.
MIREL_FN(fw_text_align_lines, 0x001CB560) {
    const uint32_t self = g_cpu.ecx, entry = arg(2), a = arg(3);
    const uint32_t align = ld32(entry + kEntryAlign);
    if (align == 1 || align == 2) {
        const uint32_t ends = ld32(self + kLineEnds), widths = ld32(self + kLineWidths);
        const uint32_t data = ld32(a + kRecordData), stride = ld32(a + kRecordStride);
        uint32_t from = 0;
        for (uint32_t i = 0; i < count_of(ends); ++i) {
            const uint32_t to = element(ends, i);
            const float w = i < count_of(widths) ? std::bit_cast<float>(element(widths, i)) : 0.0f;
            const X87 free_width = X87(ldf(entry + kEntryWidth)) - X87(w);
            const float offset = align == 1 ? fl(free_width) : fl(free_width * xf(kAlignFactor));
            for (uint32_t v = from; v + 6 <= to; v += 6)
                for (uint32_t k = 0; k < 6; ++k) {
                    const uint32_t p = data + (v + k) * stride;
                    stf(p, fl(X87(ldf(p)) + X87(offset)));
                }
            from = to;
        }
    }
    ret(12);
}

// (element, text object, entry index): a byte string (converted) or a
// WideString laid out as glyph lines in the entry's mesh.
MIREL_FN(fw_text_apply, 0x001CB6D0) {
    const uint32_t self = g_cpu.ecx, element_ = arg(1), object = arg(2), index = arg(3);
    const uint32_t entries = ld32(ld32(element_ + 12) + 20);
    const uint32_t entry = index < count_of(entries) ? element(entries, index) : 0;
    const uint32_t holder = entry != 0 ? ld32(first_child(first_child(ld32(entry + kEntryNode))) + 32) : 0;
    const uint32_t mesh = count_of(holder) != 0 ? element(holder, 0) : 0;
    if (mesh == 0 || object == 0 || count_of(ld32(self + kFonts)) == 0) return ret(12);
    const uint32_t name = ld32(vcall(object, 0x50 / 4) + 28);
    Frame f(64);
    const uint32_t local = f.local(4), rec_a = f.local(36), rec_b = f.local(64);
    if (name != 0 && same_text(name, kByteStringClassName)) {
        const uint32_t chars = ld32(object + 8);
        thiscall(&fw_text_from_sjis, self, local, chars != 0 ? chars : ld32(kSharedEmptyString));
    } else if (name != 0 && same_text(name, kWideStringClassName)) {
        obj::add_ref(object);
        st32(local, object);
    } else {
        f.leave();
        return ret(12);
    }
    const uint32_t wide = ld32(local);
    st32(self + kFont, thiscall(&fw_text_find_font, self, entry + kEntryFont));
    const uint32_t codes = codes_of(wide);
    thiscall(&fw_text_ensure_vertex_buffer, self, mesh, codes, 1u);
    vcall(font_at(self, ld32(self + kFont)), kFontBuild, ld32(mesh + 12), codes);
    ithiscall(kClear7Words, rec_a);
    ithiscall(kClear7Words, rec_b);
    ccall(&fw_text_lock_streams, mesh, rec_a, rec_b);
    thiscall(&fw_text_layout_lines, self, codes, entry, rec_a);
    const uint32_t align = ld32(entry + kEntryAlign);
    if (align == 1 || align == 2) thiscall(&fw_text_align_lines, self, codes, entry, rec_a);
    vcall(mesh, kMeshUnlock, rec_b, 0u);
    vcall(mesh, kMeshUnlock, rec_a, 0u);
    obj::drop_ref(wide);
    f.leave();
    ret(12);
}
