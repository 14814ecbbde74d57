// A fresh script state in synthetic guest memory: the game image's texts
// and tables the machine reads, a game heap that hands out guest blocks, and
// a state built as the machine's opening builds it (globals, 1,024 stack
// slots, string tables, tag methods, the registry as reference 0 and a
// message handler that records what it is shown).
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "game/vm/api.h"
#include "game/vm/calls.h"
#include "game/vm/intern.h"
#include "game/vm/ops.h"
#include "game/vm/records.h"
#include "game/vm/tags.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"
#include "support/guest_fixture.h"
#include "vm_image.h"

namespace vmtest {

using namespace mirel;
using namespace vm;

// Guest places of the fixture.
inline constexpr uint32_t kHeapObject = 0x00400000;
inline constexpr uint32_t kHeapVtable = 0x00400100;
inline constexpr uint32_t kBlocks = 0x01000000;   // the test heap's blocks
inline constexpr uint32_t kTexts = 0x00390000;    // event and type names
inline constexpr uint32_t kNatives = 0x00420000;  // test functions, 16 bytes apart

inline uint32_t g_next_block = kBlocks;
inline int g_frees = 0;
inline bool g_heap_refuses = false;  // allocations and resizes answer 0
inline int g_allocs_left = -1;       // blocks handed out before one is refused once (-1: never)
inline std::set<uint32_t> g_live;    // blocks handed out and not freed
inline std::vector<std::string> g_messages;  // what the message handler saw

// A new block of the test heap (0 when refused); the size is kept in the
// word before it.
inline uint32_t heap_block(uint32_t size) {
    if (g_heap_refuses) return 0;
    if (g_allocs_left >= 0 && g_allocs_left-- == 0) return 0;
    const uint32_t block = g_next_block + 8;
    st32(block - 4, size);
    g_next_block = (block + size + 15) & ~7u;
    g_live.insert(block);
    return block;
}
inline uint32_t heap_grow(uint32_t old, uint32_t size) {
    const uint32_t block = heap_block(size);
    if (block == 0) return 0;
    const uint32_t old_size = ld32(old - 4);
    gmemcpy(block, old, old_size < size ? old_size : size);
    g_live.erase(old);
    return block;
}
inline void heap_release(uint32_t block) {
    ++g_frees;
    g_live.erase(block);
}

// The test heap: thiscall methods.
inline void heap_alloc() {
    g_cpu.eax = heap_block(arg(1));
    ret(4);
}
inline void heap_resize() {
    g_cpu.eax = heap_grow(arg(1), arg(2));
    ret(8);
}
inline void heap_free() {
    heap_release(arg(1));
    ret(4);
}
// The game's default heap routines over the same blocks: cdecl.
inline void default_alloc() {
    g_cpu.eax = heap_block(arg(1));
    ret();
}
inline void default_realloc() {
    g_cpu.eax = heap_grow(arg(1), arg(2));
    ret();
}
inline void default_free() {
    heap_release(arg(1));
    ret();
}

// The message handler: records its first argument as text.
inline void record_message() {
    const uint32_t L = arg(1);
    const uint32_t text = ccall(&vm_tostring, L, 1);
    g_messages.push_back(text != 0 ? gstr(text) : "<none>");
    g_cpu.eax = 0;
    ret();
}

// Pushes a number as native code does.
inline void push_number_raw(uint32_t L, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    ccall(&vm_pushnumber, L, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

class VmTest : public GuestMemoryTest {
public:
    uint32_t L = 0;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        g_cpu.fp_control_word = 0x007F;  // the game's 24-bit precision
        g_next_block = kBlocks;
        g_frees = 0;
        g_heap_refuses = false;
        g_allocs_left = -1;
        g_live.clear();
        g_messages.clear();
        next_native_ = kNatives + 0x100;
        image_data();
        place(kNatives + 0x00, heap_alloc);
        place(kNatives + 0x10, heap_resize);
        place(kNatives + 0x20, heap_free);
        place(kNatives + 0x30, record_message);
        place(kDefaultAlloc, default_alloc);
        place(kDefaultRealloc, default_realloc);
        place(kDefaultFree, default_free);
        words(kHeapObject, {kHeapVtable});
        st32(kHeapVtable + 4 * 52, kNatives + 0x00);
        st32(kHeapVtable + 4 * 56, kNatives + 0x10);
        st32(kHeapVtable + 4 * 64, kNatives + 0x20);
        open_state();
    }

    // The state as the machine's opening leaves it.
    void open_state() {
        L = 0x00500000;
        gmemset(L, 0, kStateSize);
        st32(L + kStateMaxTag, 0xFFFFFFFFu);
        st32(L + kStateRefFree, 0xFFFFFFFFu);
        st32(L + kStateBytesInUse, kStateSize);
        st32(L + kStateGcThreshold, 0x7FFFFFFD);
        st32(L + kStateHooksEnabled, 1);
        st32(L + kStateHeap, kHeapObject);
        st32(L + kStateGlobals, ccall(&vm_table_new, L, 10));
        stack_init(L, 1024);
        ccall(&vm_stringtables_init, L);
        ccall(&vm_tm_init, L);
        ccall(&vm_newtable, L);
        EXPECT_EQ(ref(L, 1), 0);
        ccall(&vm_pushcclosure, L, kNatives + 0x30, 0);
        ccall(&vm_setglobal, L, kTextErrorHandler);
        st32(L + kStateGcThreshold, 2 * ld32(L + kStateBytesInUse));
    }

    // Places a native function and returns its guest address.
    uint32_t native(mirel_fn fn) {
        const uint32_t at = next_native_;
        next_native_ += 16;
        place(at, fn);
        return at;
    }
    // Pushes a native closure of fn.
    void push_native(mirel_fn fn) { ccall(&vm_pushcclosure, L, native(fn), 0); }
    void push_number(double d) { push_number_raw(L, d); }
    // Pushes the string of a host text (copied into guest memory first).
    void push_text(const std::string& s) {
        const uint32_t at = text(s);
        ccall(&vm_pushlstring, L, at, static_cast<uint32_t>(s.size()));
    }
    // A guest copy of a host text, zero-terminated.
    uint32_t text(const std::string& s) {
        const uint32_t at = next_text_;
        std::memcpy(gptr(at), s.data(), s.size());
        st8(at + static_cast<uint32_t>(s.size()), 0);
        next_text_ = (at + static_cast<uint32_t>(s.size()) + 16) & ~7u;
        return at;
    }
    uint32_t top() const { return ld32(L + kStateTop); }
    uint32_t stack() const { return ld32(L + kStateStackBase); }
    int32_t gettop() const { return static_cast<int32_t>(ccall(&vm_gettop, L)); }
    std::string str_at(int32_t index) {
        const uint32_t s = ccall(&vm_tostring, L, static_cast<uint32_t>(index));
        return s ? std::string(gstr(s), ccall(&vm_strlen, L, static_cast<uint32_t>(index))) : "<none>";
    }
    double num_at(int32_t index) {
        ccall(&vm_tonumber, L, static_cast<uint32_t>(index));
        return fpop();
    }
    uint32_t call(int32_t nargs, int32_t nresults) {
        return ccall(&vm_call, L, static_cast<uint32_t>(nargs), static_cast<uint32_t>(nresults));
    }

private:
    uint32_t next_native_ = 0;
    uint32_t next_text_ = 0x00600000;

    void image_data() { write_vm_image(); }
};

}  // namespace vmtest
