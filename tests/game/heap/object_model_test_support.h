// Test world of the object model: test heaps that allocate (plain, aligned,
// reallocating) from their regions and can be told to refuse, objects whose
// virtual tables record every call, classes, member descriptors and the
// framework record.
//
// A test class is a ClassDescriptor with its own object table: slot 20 of
// that table answers the class (kept at +0x400 of the table), every other
// slot records its call. Member descriptors have one shared table whose
// slots record their calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/core/members/members.h"
#include "game/heap/class_slots.h"
#include "game/heap/front_test_support.h"

namespace om_test {

using namespace front_test;
using mirel::arg;
using mirel::ret;

// Test heap fields beyond those of front_test: +0x13 byte refuse every
// allocation; +0x20 word extra usable bytes every block gets.
inline constexpr uint32_t kRefuse = 0x13, kExtra = 0x20;

inline uint32_t bump(uint32_t heap, uint32_t size, uint32_t alignment) {
    if (ld8(heap + kRefuse) != 0) return 0;
    if (alignment < 4) alignment = 4;
    const uint32_t usable = size + ld32(heap + kExtra);
    const uint32_t block = (ld32(heap + kNext) + 4 + alignment - 1) & ~(alignment - 1);
    const uint32_t next = (block + usable + 3) & ~3u;
    if (next > ld32(heap + kRegionEnd)) return 0;
    st32(block - 4, usable);
    st32(heap + kNext, next);
    return block;
}
inline void om_alloc() {
    record(52, 1);
    g_cpu.eax = bump(g_cpu.ecx, arg(1), 4);
    ret(4);
}
inline void om_alloc_aligned() {
    record(53, 2);
    g_cpu.eax = bump(g_cpu.ecx, arg(1), arg(2));
    ret(8);
}
inline void om_realloc() {
    record(56, 2);
    const uint32_t old = arg(1), size = arg(2);
    const uint32_t block = bump(g_cpu.ecx, size, 4);
    if (block != 0 && old != 0) gmemcpy(block, old, std::min(ld32(old - 4), size));
    g_cpu.eax = block;
    ret(8);
}

// Object and member slots: record the call with N arguments, answer 0.
template <uint32_t Slot, unsigned N>
void recorded() {
    record(Slot, N);
    g_cpu.eax = 0;
    ret(4 * N);
}
// Slots that answer a word of the object: 21 (+0xF0), 23 (+0xF4), 25 (+0xF8).
inline constexpr uint32_t kAnswer21 = 0xF0, kAnswer23 = 0xF4, kAnswer25 = 0xF8;
template <uint32_t Slot, uint32_t Field>
void answer() {
    record(Slot, 0);
    g_cpu.eax = ld32(g_cpu.ecx + Field);
    ret();
}
inline constexpr uint32_t kTableClass = 0x400;  // object table: its class
inline void class_getter() {
    record(20, 0);
    g_cpu.eax = ld32(ld32(g_cpu.ecx) + kTableClass);
    ret();
}

class ObjectModelTest : public FrontTest {
public:
    static constexpr uint32_t kFramework = 0x02000000;
    static constexpr uint32_t kStubs = kFn + 0x4000;      // object and member slot stubs
    static constexpr uint32_t kMemberVt = 0x02010000;
    static constexpr uint32_t kObjectBaseCls = 0x02020000;
    static constexpr uint32_t kClasses = 0x02100000;      // class n at kClasses + 0x1000 n
    static constexpr uint32_t kMembers = 0x02200000;      // member n at kMembers + 0x100 n
    static constexpr uint32_t kObjectBaseGetClassEntry = 0x00318680;

protected:
    uint32_t main_heap = 0;
    void SetUp() override {
        FrontTest::SetUp();
        heap_slot(52, &om_alloc);
        heap_slot(53, &om_alloc_aligned);
        heap_slot(56, &om_realloc);
        main_heap = heap(0);
        list(0x02030000, false, {main_heap});
        list(0x02040000, true, {});
        words(kFramework, {1});
        st32(kFramework + 0x34, main_heap);
        st32(core::kFrameworkContextPtr, kFramework);
        // ObjectBase's class: no members of its own.
        st32(core::kObjectBaseClass, kObjectBaseCls);
        st32(kObjectBaseCls + core::kClassMembers, 0);
        stub_slots();
        st32(kObjectBaseGetClassEntry, kStubs + 16 * 20);
    }
    // Points slots 0..63 of the object tables and the member table at
    // recording stubs (object slot 20 at the class getter).
    void stub_slots() {
#define OM_STUB(k, n) place(kStubs + 16 * (k), &recorded<k, n>)
        OM_STUB(0, 0); OM_STUB(1, 1); OM_STUB(2, 0); OM_STUB(5, 1); OM_STUB(7, 1);
        OM_STUB(8, 0); OM_STUB(9, 0); OM_STUB(10, 0); OM_STUB(11, 1); OM_STUB(16, 0);
        OM_STUB(18, 1); OM_STUB(29, 1); OM_STUB(30, 1); OM_STUB(31, 1); OM_STUB(32, 1);
        OM_STUB(26, 1); OM_STUB(27, 1); OM_STUB(28, 1); OM_STUB(33, 1); OM_STUB(58, 0);
#undef OM_STUB
        place(kStubs + 16 * 20, &class_getter);
        place(kStubs + 16 * 21, &answer<21, kAnswer21>);
        place(kStubs + 16 * 23, &answer<23, kAnswer23>);
        place(kStubs + 16 * 25, &answer<25, kAnswer25>);
    }
    // A table at `vt` whose stubbed slots record, slot 20 answering `cls`.
    void object_table(uint32_t vt, uint32_t cls) {
        for (uint32_t k = 0; k < 64; ++k) st32(vt + 4 * k, kStubs + 16 * k);
        st32(vt + kTableClass, cls);
    }
    // Test class n: its object table at +0x800, prefix, a member list (an
    // object list in the main heap holding `members`), registered.
    uint32_t test_class(uint32_t n, int32_t prefix = 0, std::vector<uint32_t> members = {}) {
        const uint32_t c = kClasses + 0x1000 * n;
        gmemset(c, 0, 0x100);
        object_table(c + 0x800, c);
        st32(c + 32, static_cast<uint32_t>(prefix));
        st32(c + 36, core::kClassRegistered);
        st32(c + 40, object_list(c + 0x200, members));
        st32(c + 92, c + 0x800);
        return c;
    }
    // An object list record at `at` (count word 1, heap byte 0) whose block
    // comes from the main heap, holding `entries`.
    uint32_t object_list(uint32_t at, std::vector<uint32_t> entries, uint32_t room = 4) {
        const uint32_t block = bump(main_heap, 4 * std::max<uint32_t>(room, entries.size()), 4);
        for (size_t i = 0; i < entries.size(); ++i) st32(block + 4 * i, entries[i]);
        words(at, {core::kObjectBaseVtable, 1, block, static_cast<uint32_t>(entries.size())});
        return at;
    }
    // Member descriptor n with the shared recording table and count word `count`.
    uint32_t member(uint32_t n, uint32_t count = 1) {
        const uint32_t m = kMembers + 0x100 * n;
        gmemset(m, 0, 0x100);
        words(m, {kMemberVt, count});
        st32(m + kAnswer25, 4);
        for (uint32_t k = 0; k < 64; ++k) st32(kMemberVt + 4 * k, kStubs + 16 * k);
        return m;
    }
    // An object of class `cls` at `at`, in a block of the main heap after
    // the class's prefix when `in_heap`.
    uint32_t instance(uint32_t cls, uint32_t size = 0x40) {
        const uint32_t prefix = ld32(cls + 32);
        const uint32_t block = bump(main_heap, prefix + size, 4);
        gmemset(block, 0, prefix + size);
        const uint32_t self = block + prefix;
        words(self, {cls + 0x800, 1});
        return self;
    }
    // Slot numbers of the recorded calls made on `self`, in order.
    static std::vector<uint32_t> slots_on(uint32_t self) {
        std::vector<uint32_t> v;
        for (const Call& c : g_calls) {
            if (c.self == self) v.push_back(c.slot);
        }
        return v;
    }
    static std::vector<Call> frees() { return calls_of(64); }

    // Array classes: the base class's data member (index 0) and the array
    // class whose data member at +16 describes elements of `size` bytes.
    // The element type's class derives from the zero-fill class when asked.
    static constexpr uint32_t kDataMemberGlobal = 0x003B65A4;
    static constexpr uint32_t kZeroFillSlot = 0x003B6F0C;
    uint32_t array_cls = 0, data_member = 0, element_type = 0;
    void array_class(uint32_t size, bool zero_fill, uint32_t alignment = 8) {
        data_member = member(60);
        st32(kDataMemberGlobal, data_member);
        st16(data_member + 18, 0);
        st32(data_member + 8, 16);
        const uint32_t zero_cls = test_class(61, 0);
        const uint32_t element_cls = test_class(62, 0);
        st32(element_cls + 56, zero_fill ? zero_cls : 0);
        st32(kZeroFillSlot, zero_cls);
        element_type = 0x02280000;
        object_table(element_type + 0x100, element_cls);
        words(element_type, {element_type + 0x100, 1});
        st32(element_type + kAnswer23, 0xFFFF0000u | size);
        st32(element_type + kAnswer25, alignment);
        st32(data_member + 0x3C, element_type);
        array_cls = test_class(63, 0, {data_member});
    }
    // An array object at `at` with `count` elements of 4 bytes (values
    // first, first + 1, ...) in a block of `capacity` from the main heap.
    uint32_t ref_array(uint32_t at, int32_t count, int32_t capacity, uint32_t first = 0x100) {
        uint32_t block = 0;
        if (capacity > 0) block = bump(main_heap, 4 * static_cast<uint32_t>(capacity), 4);
        for (int32_t i = 0; i < count; ++i) st32(block + 4 * i, first + static_cast<uint32_t>(i));
        words(at, {array_cls + 0x800, 1, static_cast<uint32_t>(count),
                   static_cast<uint32_t>(capacity), block});
        return at;
    }
    std::vector<uint32_t> elements(uint32_t array) {
        std::vector<uint32_t> v;
        for (int32_t i = 0; i < lds32(array + 8); ++i) v.push_back(ld32(ld32(array + 16) + 4 * i));
        return v;
    }
    // `n` objects of test class 40 (blocks of the main heap), each with the
    // count word `count`.
    std::vector<uint32_t> objects(size_t n, uint32_t count = 1) {
        const uint32_t cls = test_class(40);
        std::vector<uint32_t> v;
        for (size_t i = 0; i < n; ++i) {
            v.push_back(instance(cls));
            st32(v.back() + 4, count);
        }
        return v;
    }
    // Count words of `objects`, in order.
    static std::vector<uint32_t> counts(const std::vector<uint32_t>& objects) {
        std::vector<uint32_t> v;
        for (uint32_t o : objects) v.push_back(ld32(o + 4));
        return v;
    }
    // Whether the block of `object` (class prefix 0) went back to its heap.
    static bool freed(uint32_t object) {
        for (const Call& c : calls_of(64)) {
            if (c.args == std::vector<uint32_t>{object}) return true;
        }
        return false;
    }
    // Stores `values` as the elements of the array at `array` (count set).
    void set_elements(uint32_t array, const std::vector<uint32_t>& values) {
        for (size_t i = 0; i < values.size(); ++i) st32(ld32(array + 16) + 4 * i, values[i]);
        st32(array + 8, static_cast<uint32_t>(values.size()));
    }
    // Fills the main heap's free region with 0xEE so that new blocks hold
    // something other than zeroes.
    void dirty_heap() {
        gmemset(ld32(main_heap + kNext), 0xEE, ld32(main_heap + kRegionEnd) - ld32(main_heap + kNext));
    }
};

// The class descriptors' heap (heap 5 under id 7 of the base context) and a
// stand-in creator that records the heap it was given and answers
// kMade + 0x100 x (number of creations so far).
class ClassHeapTest : public ObjectModelTest {
protected:
    static constexpr uint32_t kMade = 0x02450000;
    static inline std::vector<uint32_t> s_created_on;
    static void made_on_heap() {
        s_created_on.push_back(arg(1));
        g_cpu.eax = kMade + 0x100 * static_cast<uint32_t>(s_created_on.size());
        ret();
    }
    uint32_t class_heap = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        s_created_on.clear();
        class_heap = heap(5);
        st32(::heap::kClassHeapId, 7);
        base_context(context(0, {{7, class_heap}}));
    }
};

}  // namespace om_test
