// A small world for the text, counter and gauge tests: a bump heap with
// usable block sizes, new WideStrings, a scratch string that records what is
// written to it, and a call context whose value stacks are host vectors.
#pragma once

#include <bit>
#include <map>
#include <string>
#include <vector>

#include "game/fw/counter.h"
#include "game/fw/text.h"
#include "runtime/toolkit.h"
#include "tests/support/guest_fixture.h"

namespace text_world {

using namespace mirel;

inline constexpr uint32_t kComponent = 0x01000000, kCalls = 0x01000100, kHeap = 0x01000200;
inline constexpr uint32_t kWideVtable = 0x01000300;

struct World {
    uint32_t next = 0x02000000;
    std::map<uint32_t, uint32_t> sizes;  // live blocks and their usable sizes
    std::vector<uint32_t> freed;
    std::string scratch;                 // the scratch string's bytes
    // The call context: value stacks and what was pushed back.
    std::vector<uint32_t> strings, ints, objects;
    std::vector<float> floats;
    std::vector<uint32_t> vec3;  // three words
    std::vector<uint32_t> pushed_ints, pushed_floats;
    int32_t bool_count = 1;
    std::map<std::string, int32_t> names;  // call names and their values
    std::vector<std::vector<uint32_t>> calls;  // {address, args...}
};
inline World* g = nullptr;

inline uint32_t alloc(uint32_t size) {
    const uint32_t usable = (size + 15) & ~15u;
    const uint32_t block = g->next;
    g->next += usable + 16;
    g->sizes[block] = usable;
    return block;
}
inline void note(std::vector<uint32_t> call) { g->calls.push_back(std::move(call)); }
inline std::vector<std::vector<uint32_t>> calls_to(uint32_t address) {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& c : g->calls)
        if (c[0] == address) out.emplace_back(c.begin() + 1, c.end());
    return out;
}

class TextWorld : public GuestMemoryTest {
protected:
    World world;
    void SetUp() override {
        GuestMemoryTest::SetUp();
        g = &world;
        g_cpu.fp_control_word = 0x007F;  // 24-bit precision, as the game runs
        st8(0x003B7240, 1);              // objects on their owner's heap
        place(0x0005A770, [] { g_cpu.eax = kHeap; ret(); });  // core_object_owner_heap
        place(0x000587F0, [] { g_cpu.eax = alloc(arg(1)); ret(); });
        place(0x00058810, [] {
            g->freed.push_back(arg(1));
            g->sizes.erase(arg(1));
            ret();
        });
        place(0x00064E00, [] {
            const auto it = g->sizes.find(g_cpu.ecx);
            g_cpu.eax = it != g->sizes.end() ? it->second : 0;
            ret();
        });
        place(0x001A7830, [] {  // fwreg_new_named16
            const uint32_t s = alloc(16);
            gmemset(s, 0, 16);
            st32(s, kWideVtable);
            st32(s + 4, 1);
            g_cpu.eax = s;
            ret();
        });
        place(0x00068130, [] { g->scratch.clear(); ret(); });
        place(0x00068170, [] {
            for (uint32_t k = 0; k < arg(3); ++k) g->scratch.push_back(static_cast<char>(ld8(arg(1) + k)));
            st32(g_cpu.ecx + 12, static_cast<uint32_t>(g->scratch.size()));
            ret(12);
        });
        // Call context.
        place(0x001C4450, [] { g_cpu.eax = static_cast<uint32_t>(g->strings.size()); ret(); });
        place(0x001C4360, [] { g_cpu.eax = static_cast<uint32_t>(g->ints.size()); ret(); });
        place(0x001C43D0, [] { g_cpu.eax = static_cast<uint32_t>(g->objects.size()); ret(); });
        place(0x001C44B0, [] { g_cpu.eax = arg(1) < g->strings.size() ? g->strings[arg(1)] : 0; ret(4); });
        place(0x001C50D0, [] { g_cpu.eax = arg(1) < g->ints.size() ? g->ints[arg(1)] : 0; ret(4); });
        place(0x001C4430, [] { g_cpu.eax = arg(1) < g->objects.size() ? g->objects[arg(1)] : 0; ret(4); });
        place(0x001C5140, [] { fld(arg(1) < g->floats.size() ? g->floats[arg(1)] : 0.0f); ret(4); });
        place(0x001C5210, [] {
            for (uint32_t k = 0; k < 3; ++k) st32(arg(1) + 4 * k, k < g->vec3.size() ? g->vec3[k] : 0);
            g_cpu.eax = arg(1);
            ret(8);
        });
        place(0x001C5060, [] { g->pushed_ints.push_back(arg(1)); ret(4); });
        place(0x001C50F0, [] { g->pushed_floats.push_back(arg(1)); ret(4); });
        // Enumerations: the getter answers its own address, the lookup the
        // value of the name in the world's table.
        for (uint32_t getter : {0x0019E0D0u, 0x0019E070u, 0x0019E0A0u, 0x0019B5A0u, 0x0019CBB0u})
            place(getter, [] { g_cpu.eax = 0x7777; ret(); });
        place(0x001C4050, [] {
            const auto it = arg(2) != 0 ? g->names.find(gstr(arg(2))) : g->names.end();
            g_cpu.eax = static_cast<uint32_t>(it != g->names.end() ? it->second : -1);
            ret(8);
        });
        place(0x0001D270, [] { gmemset(g_cpu.ecx, 0, 28); g_cpu.eax = g_cpu.ecx; ret(); });
    }
    void TearDown() override {
        g = nullptr;
        GuestMemoryTest::TearDown();
    }

    // A guest byte string from raw bytes.
    uint32_t bytes(const std::string& b, uint32_t at = 0x00800000) {
        std::memcpy(gptr(at), b.data(), b.size());
        st8(at + static_cast<uint32_t>(b.size()), 0);
        return at;
    }
    static std::vector<uint16_t> codes(uint32_t wide) {
        std::vector<uint16_t> out;
        const uint32_t c = ld32(wide + 12);
        for (uint32_t p = c; c != 0 && ld16(p) != 0; p += 2) out.push_back(ld16(p));
        return out;
    }
    // A list object (+8 count, +12 capacity, +16 data) holding `items`.
    uint32_t list(std::vector<uint32_t> items, uint32_t capacity = 0) {
        const uint32_t l = alloc(20);
        const uint32_t cap = capacity > items.size() ? capacity : static_cast<uint32_t>(items.size());
        const uint32_t data = alloc(4 * (cap + 1));
        words(l, {0, 1, static_cast<uint32_t>(items.size()), cap, data});
        for (uint32_t i = 0; i < items.size(); ++i) st32(data + 4 * i, items[i]);
        return l;
    }
    uint32_t text(const std::string& s) {
        const uint32_t at = alloc(static_cast<uint32_t>(s.size()) + 1);
        return cstr(at, s);
    }
};

}  // namespace text_world
