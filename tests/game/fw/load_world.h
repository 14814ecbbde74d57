// A small world for the scene-loading and arrangement components: a bump
// heap, objects whose class getter answers from a host table, RefArray and
// string-array stand-ins with room to spare, interned strings (one address
// per text), a string buffer modelled on the host, and recording stand-ins
// for the services reached by guest address.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "game/core/globals.h"
#include "game/fw/arrange.h"
#include "game/plist/lookups.h"
#include "runtime/toolkit.h"
#include "tests/support/guest_fixture.h"

namespace load_world {

using namespace mirel;

inline constexpr uint32_t kGetClassFn = 0x01F00000, kVtable = 0x01F00100;

struct World {
    uint32_t next = 0x02000000;
    std::map<uint32_t, uint32_t> classes;            // object -> class
    std::map<std::string, uint32_t> interned;        // text -> address
    std::map<uint32_t, std::map<uint32_t, uint32_t>> children;  // owner -> class -> child
    std::vector<std::vector<uint32_t>> calls;        // {address, self, args...}
    std::map<uint32_t, std::string> buffers;         // string buffer -> text
    std::map<std::string, int32_t> call_names;       // enumerated call names and their values
};
inline World* g = nullptr;

inline uint32_t alloc(uint32_t size) {
    const uint32_t block = g->next;
    g->next += (size + 15) & ~15u;
    return block;
}
inline void note(uint32_t fn, std::initializer_list<uint32_t> args) {
    std::vector<uint32_t> c{fn, g_cpu.ecx};
    c.insert(c.end(), args);
    g->calls.push_back(std::move(c));
}
inline std::vector<std::vector<uint32_t>> calls_to(uint32_t fn) {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& c : g->calls)
        if (c[0] == fn) out.emplace_back(c.begin() + 1, c.end());
    return out;
}
using fwarr::count_of;
using fwarr::item;
inline void push_raw(uint32_t list, uint32_t o) {
    const uint32_t n = count_of(list);
    st32(ld32(list + 16) + 4 * n, o);
    st32(list + 8, n + 1);
}
inline uint32_t intern(const std::string& s) {
    const auto it = g->interned.find(s);
    if (it != g->interned.end()) return it->second;
    const uint32_t block = alloc(static_cast<uint32_t>(s.size()) + 9);
    st32(block + 4, 1000);
    std::memcpy(gptr(block + 8), s.c_str(), s.size() + 1);
    g->interned[s] = block + 8;
    return block + 8;
}
inline void sync_buffer(uint32_t b) {
    const std::string& s = g->buffers[b];
    uint32_t chars = ld32(b + 8);
    if (chars == 0) {
        chars = alloc(256);
        st32(b + 8, chars);
    }
    std::memcpy(gptr(chars), s.c_str(), s.size() + 1);
    st32(b + 12, static_cast<uint32_t>(s.size()));
}

class LoadWorld : public GuestMemoryTest {
protected:
    World world;
    void SetUp() override {
        GuestMemoryTest::SetUp();
        g = &world;
        g_cpu.fp_control_word = 0x007F;
        std::vector<uint32_t> slots(64, 0);
        slots[20] = kGetClassFn;
        for (uint32_t k = 0; k < slots.size(); ++k) st32(kVtable + 4 * k, slots[k]);
        place(kGetClassFn, [] {
            const auto it = g->classes.find(g_cpu.ecx);
            g_cpu.eax = it != g->classes.end() ? it->second : 0;
            ret();
        });
        // Children by class.
        place(0x00183F10, [] {
            const auto& m = g->children[g_cpu.ecx];
            const auto it = m.find(arg(1));
            g_cpu.eax = it != m.end() ? it->second : 0;
            ret(4);
        });
        place(0x00183F70, [] { note(0x00183F70, {arg(1)}); ret(4); });  // mod_node_offer_object
        place(0x0005A740, [] {                                           // core_object_is_kind_of
            const auto it = g->classes.find(g_cpu.ecx);
            g_cpu.eax = it != g->classes.end() && it->second == arg(1) ? 1 : 0;
            ret(4);
        });
        place(0x00017DF0, [] {  // gfx_vcall80_equals
            const auto it = g->classes.find(g_cpu.ecx);
            g_cpu.eax = it != g->classes.end() && it->second == arg(1) ? 1 : 0;
            ret(4);
        });
        // RefArrays.
        place(0x00076420, [] {
            if (arg(1) != 0) st32(arg(1) + 4, ld32(arg(1) + 4) + 1);
            push_raw(g_cpu.ecx, arg(1));
            ret(4);
        });
        place(0x00017E10, [] {
            for (uint32_t i = arg(1); i < arg(1) + arg(2); ++i) {
                const uint32_t o = item(g_cpu.ecx, i);
                if (o != 0) st32(o + 4, ld32(o + 4) - 1);
            }
            ret(8);
        });
        place(0x00018110, [] {
            for (uint32_t i = 0; i < count_of(g_cpu.ecx); ++i) {
                const uint32_t o = item(g_cpu.ecx, i);
                if (o != 0) st32(o + 4, ld32(o + 4) - 1);
                st32(ld32(g_cpu.ecx + 16) + 4 * i, 0);
            }
            st32(g_cpu.ecx + 8, 0);
            ret();
        });
        place(0x000180C0, [] {
            const uint32_t l = g_cpu.ecx, at = arg(1), n = count_of(l);
            const uint32_t o = item(l, at);
            if (o != 0) st32(o + 4, ld32(o + 4) - 1);
            for (uint32_t i = at; i + 1 < n; ++i) st32(ld32(l + 16) + 4 * i, item(l, i + 1));
            st32(ld32(l + 16) + 4 * (n - 1), 0);
            st32(l + 8, n - 1);
            ret(4);
        });
        place(0x00057790, [] {  // core_array_remove_at
            const uint32_t l = g_cpu.ecx, at = arg(1), n = count_of(l);
            for (uint32_t i = at; i + 1 < n; ++i) st32(ld32(l + 16) + 4 * i, item(l, i + 1));
            st32(l + 8, n - 1);
            ret(4);
        });
        place(0x000706E0, [] { note(0x000706E0, {arg(1), arg(2)}); ret(8); });
        place(0x00070A70, [] {  // arr_insert_at (index, n, source)
            const uint32_t l = g_cpu.ecx, at = arg(1), n = count_of(l);
            for (uint32_t i = n; i > at; --i) st32(ld32(l + 16) + 4 * i, item(l, i - 1));
            st32(ld32(l + 16) + 4 * at, ld32(arg(3)));
            st32(l + 8, n + 1);
            ret(12);
        });
        // String arrays.
        place(0x000113C0, [] { st32(arg(1), item(g_cpu.ecx, arg(2))); g_cpu.eax = arg(1); ret(8); });
        place(0x000113F0, [] { push_raw(g_cpu.ecx, arg(1)); ret(4); });
        place(0x000825E0, [] { note(0x000825E0, {arg(1), arg(2)}); ret(8); });
        place(0x000826E0, [] { st32(g_cpu.ecx + 8, 0); ret(); });
        // Interning.
        place(0x00011020, [] { g_cpu.eax = 0x0000AAAA; ret(); });
        place(0x0007D8B0, [] { g_cpu.eax = arg(1) != 0 ? intern(gstr(arg(1))) : 0; ret(4); });
        // String buffers.
        place(0x00068130, [] { g->buffers[g_cpu.ecx].clear(); sync_buffer(g_cpu.ecx); ret(); });
        place(0x00068170, [] {
            std::string& s = g->buffers[g_cpu.ecx];
            const std::string t(gstr(arg(1)), arg(3));
            s.insert(std::min<size_t>(arg(2), s.size()), t);
            sync_buffer(g_cpu.ecx);
            ret(12);
        });
        place(0x0009D8A0, [] {
            std::string& s = g->buffers[g_cpu.ecx];
            if (arg(1) + arg(2) <= s.size()) s.erase(arg(1), arg(2));
            sync_buffer(g_cpu.ecx);
            ret(8);
        });
        place(0x0001A2D0, [] { g->buffers[g_cpu.ecx] += gstr(arg(1)); sync_buffer(g_cpu.ecx); ret(4); });
        place(0x000BE730, [] { note(0x000BE730, {ld32(g_cpu.ecx)}); ret(); });
        // Name enumerations: every enumeration answers from call_names.
        st32(core::kStatusOkWord, 1);
        st32(core::kStatusFailedWord, 2);
        place(plist::kEnumLookupName, [] {  // (status, name, out)
            const auto it = g->call_names.find(gstr(arg(2)));
            st32(arg(1), it != g->call_names.end() ? 1 : 2);
            if (it != g->call_names.end()) st32(arg(3), static_cast<uint32_t>(it->second));
            ret(12);
        });
        // Heaps.
        st8(0x003B7240, 0);
        place(0x0005A770, [] { g_cpu.eax = 0x0000EEEE; ret(); });
        place(0x00059780, [] { g_cpu.eax = 0x00100000 + arg(1); ret(); });
    }
    void TearDown() override {
        g = nullptr;
        GuestMemoryTest::TearDown();
    }

    // An object of `cls` with a high count.
    uint32_t object(uint32_t cls, uint32_t size = 64) {
        const uint32_t o = alloc(size);
        gmemset(o, 0, size);
        st32(o, kVtable);
        st32(o + 4, 100);
        world.classes[o] = cls;
        return o;
    }
    // A list object (+8 count, +16 data) with room for 64 items.
    uint32_t list(std::vector<uint32_t> items = {}) {
        const uint32_t l = alloc(20), data = alloc(4 * 64);
        gmemset(data, 0, 4 * 64);
        words(l, {0, 100, 0, 64, data});
        for (uint32_t o : items) push_raw(l, o);
        return l;
    }
    uint32_t text(const std::string& s) {
        const uint32_t at = alloc(static_cast<uint32_t>(s.size()) + 1);
        return cstr(at, s);
    }
    std::string string_at(uint32_t a) { return a != 0 ? std::string(gstr(a)) : std::string("<null>"); }
};

}  // namespace load_world
