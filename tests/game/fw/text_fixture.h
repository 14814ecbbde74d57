// The text component's world: two fonts whose glyph builder lays quads on
// one row, a mesh whose streams lock onto one vertex block, entries with
// their node chains, and the string classes.
#pragma once

#include "tests/game/fw/text_world.h"

namespace text_world {

inline constexpr uint32_t kFontVtable = 0x01300000, kMeshVtable = 0x01300100, kBufVtable = 0x01300200;
inline constexpr uint32_t kMesh = 0x01310000, kData = 0x01400000, kStride = 16;
inline constexpr uint32_t kFontBuild = 0x00510000, kFontWeight = 0x00510010, kMeshLock = 0x00510020,
                   kMeshUnlock = 0x00510030, kMeshSize = 0x00510040, kBufInit = 0x00510050;
inline constexpr uint32_t kWideClass = 0x01320000, kByteClass = 0x01320100, kOtherClass = 0x01320200;

// The glyph builder's model: quad i of the drawn codes spans x = 10 i ..
// 10 i + 10 (vertices left, right, left, right, left, right), y 0; the
// vertex after the last quad holds the x where the next text would begin.
inline void build_glyphs() {
    uint32_t v = 0;
    for (uint32_t p = arg(2); ld16(p) != 0; p += 2) {
        const uint16_t c = ld16(p);
        if (c == 0x0A || c == 0x0D) continue;
        const float x0 = 10.0f * static_cast<float>(v / 6);
        for (uint32_t k = 0; k < 6; ++k, ++v) {
            stf(kData + v * kStride, x0 + ((k & 1) != 0 ? 10.0f : 0.0f));
            stf(kData + v * kStride + 4, 0.0f);
            stf(kData + v * kStride + 8, 0.5f);
        }
    }
    stf(kData + v * kStride, 10.0f * static_cast<float>(v / 6));
    ret(8);
}

class TextLayout : public TextWorld {
protected:
    uint32_t font = 0, font2 = 0, entries = 0, element = 0x01330000, def = 0x01330100;
    void SetUp() override {
        TextWorld::SetUp();
        words(kFontVtable + 0x50, {0x00510060, kFontBuild, 0, kFontWeight});
        words(kMeshVtable + 0x64, {kMeshLock, kMeshUnlock});
        st32(kMeshVtable + 0x94, kMeshSize);
        st32(kBufVtable + 0x54, kBufInit);
        place(kFontBuild, [] { note({kFontBuild, arg(1)}); build_glyphs(); });
        place(kFontWeight, [] { g_cpu.eax = arg(1) == 'W' ? 0 : 2; ret(4); });
        place(0x0017C2C0, [] {  // wide text width: 2 per code
            uint32_t n = 0;
            for (uint32_t p = arg(1); ld16(p) != 0; p += 2) n += 2;
            g_cpu.eax = n;
            ret(4);
        });
        place(kMeshLock, [] {
            note({kMeshLock, ld32(arg(1) + 4), arg(2)});
            st32(arg(1) + 16, kData);
            st32(arg(1) + 20, kStride);
            ret(8);
        });
        place(kMeshUnlock, [] { note({kMeshUnlock, ld32(arg(1) + 4), ld32(arg(1) + 12)}); ret(8); });
        place(kMeshSize, [] { note({kMeshSize, arg(1), arg(2), arg(3)}); ret(12); });
        place(kBufInit, [] {
            note({kBufInit, ld32(arg(1)), arg(2), arg(3)});
            st32(g_cpu.ecx + 12, arg(2));
            ret(12);
        });
        place(0x0004E9B0, [] {  // gfx_new_geometry
            const uint32_t b = alloc(24);
            gmemset(b, 0, 24);
            st32(b, kBufVtable);
            st32(b + 4, 1);
            g_cpu.eax = b;
            ret();
        });
        place(0x000707F0, [] {  // arr_reserve (count, element size)
            const uint32_t l = g_cpu.ecx, n = arg(1), w = arg(2);
            if (n > ld32(l + 12)) {
                const uint32_t data = alloc(w * n);
                gmemcpy(data, ld32(l + 16), w * ld32(l + 8));
                st32(l + 16, data);
                st32(l + 12, n);
            }
            ret(8);
        });
        place(0x00011020, [] { g_cpu.eax = 0x7000; ret(); });
        place(0x0007D8B0, [] {  // obj_intern_cstr: a pooled copy, count 2
            if (arg(1) == 0) {
                g_cpu.eax = 0;
                return ret(4);
            }
            const std::string s = gstr(arg(1));
            const uint32_t b = alloc(static_cast<uint32_t>(s.size()) + 9);
            st32(b, 0);
            st32(b + 4, 2);
            g_cpu.eax = cstr_at(b + 8, s);
            ret(4);
        });
        for (uint32_t cls : {kWideClass, kByteClass, kOtherClass}) st32(cls + 28, cls + 64);
        cstr(kWideClass + 64, "WideString1");
        cstr(fwtext::kWideStringClassName, "WideString1");
        cstr(kByteClass + 64, "ByteString");
        cstr(fwtext::kByteStringClassName, "ByteString");
        cstr(kOtherClass + 64, "Other");
        place(0x00510060, [] { g_cpu.eax = ld32(fwtext::kSlotGlyphFont); ret(); });  // GetClass
        font = new_font("main", 0x17);
        font2 = new_font("small", 0x04);
        st32(kComponent + fwtext::kFonts, list({font, font2}));
        st32(kComponent + fwtext::kLineEnds, list({}, 1));
        st32(kComponent + fwtext::kLineWidths, list({}, 1));
        stf(0x0030B1B4, 0.5f);
        cstr(fwtext::kWildcard, "***");
        object(kMesh, kMeshVtable, {});
        entries = list({});
        st32(def + 20, entries);
        st32(element + 12, def);
    }
    static uint32_t cstr_at(uint32_t at, const std::string& s) {
        std::memcpy(gptr(at), s.c_str(), s.size() + 1);
        return at;
    }
    uint32_t new_font(const std::string& name, uint32_t flags) {
        const uint32_t f = alloc(36);
        gmemset(f, 0, 36);
        words(f, {kFontVtable, 1, text(name)});
        stf(f + 12, 16.0f);
        st32(f + 24, flags);
        return f;
    }
    uint32_t wide(const std::u16string& s) {
        const uint32_t w = alloc(16);
        const uint32_t c = alloc(static_cast<uint32_t>(2 * s.size() + 2));
        for (size_t i = 0; i <= s.size(); ++i) st16(c + 2 * static_cast<uint32_t>(i), i < s.size() ? s[i] : 0);
        words(w, {0x01340000, 1, 0, c});
        return w;
    }
    // Builds the glyph row of `s` and lays it out; returns record A.
    uint32_t layout(const std::u16string& s, uint32_t entry = 0) {
        const uint32_t codes = ld32(wide(s) + 12);
        push(codes);
        push(kData);
        g_cpu.ecx = font;
        call(&build_glyphs);
        const uint32_t a = alloc(28);
        gmemset(a, 0, 28);
        words(a + 16, {kData, kStride});
        thiscall(&fw_text_layout_lines, kComponent, codes, entry, a);
        return a;
    }
    std::vector<uint32_t> ends() {
        const uint32_t l = ld32(kComponent + fwtext::kLineEnds);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < ld32(l + 8); ++i) out.push_back(ld32(ld32(l + 16) + 4 * i));
        return out;
    }
    std::vector<float> widths() {
        const uint32_t l = ld32(kComponent + fwtext::kLineWidths);
        std::vector<float> out;
        for (uint32_t i = 0; i < ld32(l + 8); ++i) out.push_back(ldf(ld32(l + 16) + 4 * i));
        return out;
    }
    static float x(uint32_t v) { return ldf(kData + v * kStride); }
    static float y(uint32_t v) { return ldf(kData + v * kStride + 4); }
    uint32_t entry(const std::string& name, const std::string& node_name, uint32_t align = 0) {
        const uint32_t e = alloc(44), node = alloc(32), k1 = alloc(36), k2 = alloc(36);
        gmemset(e, 0, 44);
        gmemset(node, 0, 32);
        words(e + 8, {name.empty() ? 0 : text(name)});
        words(e + 16, {node, 0, 0});
        stf(e + 28, 100.0f);
        st32(e + 36, align);
        cstr(e + 40, "small");
        st32(node + 8, text(node_name));
        st32(node + 28, list({k1}));
        st32(k1 + 28, list({k2}));
        st32(k2 + 32, list({kMesh}));
        const uint32_t n = ld32(entries + 8);
        const uint32_t data = alloc(4 * (n + 1));
        gmemcpy(data, ld32(entries + 16), 4 * n);
        st32(data + 4 * n, e);
        words(entries + 8, {n + 1, n + 1, data});
        return e;
    }
    int32_t start(const char* first, const char* second) {
        return static_cast<int32_t>(thiscall(&fw_text_start_query, kComponent, element,
                                             first ? text(first) : 0u, second ? text(second) : 0u));
    }
    int32_t next() { return static_cast<int32_t>(thiscall(&fw_text_query_next, kComponent, element)); }
};

}  // namespace text_world
