// The test world of the framework's text and name services: the process
// string pool, StringBuffer and the array classes entered in their class
// slots (their type initialisations stood in by functions that register
// nothing), and the graphics library's string slot helpers at their guest
// entries.
#pragma once

#include <string>
#include <vector>

#include "game/core/globals.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/release.h"
#include "game/obj/string_ops.h"
#include "game/refl/descriptors.h"
#include "game/types/link_order.h"
#include "game/types/name_services.h"
#include "game/types/string_paths.h"
#include "game/types/text_records.h"

namespace text_world {

using namespace intern_test;
using namespace mirel;

inline void no_init() {
    g_cpu.eax = 0;
    ret();
}
// gfx_string_slot_create: method on a slot, (&heap): a new StringBuffer.
inline void string_slot_create() {
    const uint32_t slot = g_cpu.ecx, heap = ld32(arg(1));
    st32(slot, types::new_string_buffer(heap));
    g_cpu.eax = slot;
    ret(4);
}
// view_refptr_release: method on a slot; records the count word it found.
inline std::vector<uint32_t> g_released_counts;
inline void slot_release() {
    g_released_counts.push_back(ld32(ld32(g_cpu.ecx) + 4) & 0x7FFFFF);
    obj::drop_ref(ld32(g_cpu.ecx));
    ret();
}
// gfx_sorted_find: lower bound of the key among unsigned elements.
inline void sorted_position() {
    const uint32_t a = g_cpu.ecx, key = ld32(arg(1));
    int32_t i = 0;
    while (i < lds32(a + 8) && ld32(ld32(a + 16) + 4 * static_cast<uint32_t>(i)) < key) ++i;
    g_cpu.eax = static_cast<uint32_t>(i);
    ret(4);
}

class TextWorld : public InterningTest {
public:
    static constexpr uint32_t kEmpty = 0x02500000;
    static constexpr uint32_t kWork = 0x02510000;  // texts of the tests

protected:
    uint32_t string_cls = 0, entry_cls = 0, reg_entry_cls = 0;
    void SetUp() override {
        InterningTest::SetUp();
        st32(core::kEmptyNamePtr, cstr(kEmpty, ""));
        for (uint32_t init : {types::kStringBufferInit, types::kRecordArrayInit, types::kStringArrayInit,
                              types::kIdSetInit, types::kTextEntryInit, types::kRegEntryInit}) {
            place(init, &no_init);
        }
        string_cls = sized_class(30, 16);
        st32(types::kStringBufferSlot, string_cls);
        entry_cls = sized_class(31, 20);
        st32(types::kTextEntrySlot, entry_cls);
        reg_entry_cls = sized_class(32, 28);
        st32(types::kRegEntrySlot, reg_entry_cls);
        array_class(4, false);
        st32(array_cls + refl::kCSize, 20);
        for (uint32_t slot : {types::kRecordArraySlot, types::kStringArraySlot, types::kIdSetSlot}) {
            st32(slot, array_cls);
        }
        place(0x00027BB0, &string_slot_create);
        place(0x000BE730, &slot_release);
        place(types::kSortedPosition, &sorted_position);
        // Heap ids of the records' parts: strings and arrays on the main heap.
        st32(types::kStringHeapId, kPoolHeapId);
        st32(types::kArrayHeapId, kPoolHeapId);
        st32(types::kArrayHeapIdSingle, 2);
        g_released_counts.clear();
        g_calls.clear();
    }
    uint32_t sized_class(uint32_t n, uint32_t size) {
        const uint32_t c = test_class(n);
        st32(c + refl::kCSize, size);
        return c;
    }
    // A StringBuffer on the main heap holding `text`.
    uint32_t string(const std::string& text) {
        const uint32_t s = types::new_string_buffer(main_heap);
        mirel::thiscall(&obj_string_assign_cstr, s, cstr(kWork, text));
        return s;
    }
    static std::string text_of(uint32_t buffer) {
        const uint32_t data = ld32(buffer + 8);
        return data == 0 ? "<null>" : std::string(gstr(data), ld32(buffer + 12));
    }
    static bool bytes_equal(uint32_t at, uint8_t value, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (ld8(at + i) != value) return false;
        }
        return true;
    }
    // A RefArray of 4-byte elements holding `values`, capacity `room`.
    uint32_t array_of(uint32_t at, const std::vector<uint32_t>& values, int32_t room = 8) {
        ref_array(at, 0, room);
        set_elements(at, values);
        return at;
    }
};

}  // namespace text_world
