#include "game/reg/member_text.h"

#include <algorithm>

#include "game/arr/element_array.h"
#include "game/core/core.h"
#include "game/core/stream/stream.h"
#include "game/heap/front.h"
#include "game/heap/print.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "game/reg/bounded_format.h"
#include "game/refl/descriptors.h"

using namespace mirel;

namespace {

constexpr uint32_t kSlotDistance = 24, kSlotToText = 55, kElementBound = 21;
constexpr uint32_t kHeapAlloc = 52, kHeapFree = 64;
constexpr uint32_t kValueOffset = refl::kMOffset, kName = refl::kMName, kValueBlock = refl::kMValueBuffer;
constexpr uint32_t kCount = 8, kData = 16, kListSorted = 44, kElementPosition = 12;

// Formats into [w, end) and answers where the text ends (never past end - 1).
uint32_t append(uint32_t w, uint32_t end, uint32_t format, std::initializer_list<uint32_t> values) {
    if (w >= end) return w;
    reg::format_into(w, end - w, format, values);
    return w + static_cast<uint32_t>(gstrlen(w));
}

// The element of `list` that stands for `object`, or 0.
uint32_t list_element_for(uint32_t list, uint32_t object) {
    if (list == 0) return 0;
    const int32_t count = lds32(list + kCount);
    auto element = [&](int32_t j) { return ld32(ld32(list + kData) + 4 * static_cast<uint32_t>(j)); };
    const uint32_t sorted = ld32(list + kListSorted);
    if (sorted != 0) {
        const uint32_t key = stack_alloc(4);
        st32(key, object);
        const int32_t j = static_cast<int32_t>(thiscall(&arr_sorted_find, sorted, key));
        g_cpu.esp += 4;
        if (j < 0 || j >= lds32(sorted + kCount) || j >= count) return 0;
        if (ld32(ld32(sorted + kData) + 4 * static_cast<uint32_t>(j)) != object) return 0;
        const uint32_t e = element(j);
        vcall(e, kElementBound, object);
        st32(e + kElementPosition, static_cast<uint32_t>(j));
        return e;
    }
    const uint32_t field = ld32(reg::kObjectFieldMember);
    if (field == 0) return 0;
    const int32_t j = static_cast<int32_t>(thiscall(&core_array_sorted_index_by_field, list, field, object));
    if (j < 0 || j >= count) return 0;
    const uint32_t e = element(j);
    return ld32(e + ld32(field + kValueOffset)) == object ? e : 0;
}

}  // namespace

MIREL_FN(reg_member_value_text, 0x00086BB0) {
    const uint32_t self = g_cpu.ecx, slot = arg(1);
    vcall(self, kSlotToText, slot, arg(2) + ld32(self + kValueOffset), arg(3));
    g_cpu.eax = slot;
    ret(12);
}

// The texts of n values, each through the item format, null texts left out.
MIREL_FN(reg_member_array_text, 0x000868C0) {
    const uint32_t self = g_cpu.ecx, slot = arg(1), n = arg(3), context = arg(4);
    uint32_t p = arg(2);
    const uint32_t heap = heap::owner_heap(self);
    const uint32_t texts = heap == 0 ? 0 : vcall(heap, kHeapAlloc, 4 * n);
    uint32_t result = 0;
    if (heap != 0 && (texts != 0 || n == 0)) {
        uint32_t k = 0, total = 0;
        const uint32_t local = stack_alloc(4);
        for (uint32_t i = 0; i < n; ++i) {
            st32(local, 0);
            vcall(self, kSlotToText, local, p, context);
            const uint32_t t = ld32(local);
            if (t != 0) {
                obj::string_add_ref(t);
                st32(texts + 4 * k++, t);
                total += static_cast<uint32_t>(gstrlen(t)) + 1;
            }
            p += vcall(self, kSlotDistance);
            obj::string_drop_ref(t);
        }
        g_cpu.esp += 4;
        const uint32_t block = vcall(heap, kHeapAlloc, total + 1);
        if (block != 0) {
            const uint32_t end = block + total + 1;
            uint32_t w = block;
            st8(w, 0);
            for (uint32_t j = 0; j < k; ++j) w = append(w, end, reg::kItemFormat, {ld32(texts + 4 * j)});
            result = obj::intern(block);
        }
        for (uint32_t j = 0; j < k; ++j) obj::string_drop_ref(ld32(texts + 4 * j));
        if (texts != 0) vcall(heap, kHeapFree, texts);
        if (block != 0) vcall(heap, kHeapFree, block);
    }
    st32(slot, result);
    g_cpu.eax = slot;
    ret(24);
}

// Prints label, member name and value text; flushes the log object and the
// standard stream.
MIREL_FN(reg_member_debug_print, 0x00086C10) {
    const uint32_t self = g_cpu.ecx, object = arg(1), label = arg(3);
    const uint32_t text_slot = argp(1);
    vcall(self, kSlotToText, text_slot, object + ld32(self + kValueOffset), 0u);
    const uint32_t text = ld32(text_slot);
    ccall(&heap_debug_print, reg::kDebugFormat, label == 0 ? reg::kEmptyText : label, ld32(self + kName), text);
    const uint32_t log = ld32(cio::kDebugLog);
    if (log != 0) vcall(log, cio::kLogFlush);
    iccall(cio::kRtlFflush, kCrtStdout);
    obj::string_drop_ref(text);
    ret(12);
}

// Drops the object that the value block holds; a descriptor without a value
// block is left alone.
MIREL_FN(reg_member_release_value_object, 0x00087110) {
    const uint32_t block = ld32(g_cpu.ecx + kValueBlock);
    if (block != 0) {
        const uint32_t object = ld32(block);
        st32(block, 0);
        obj::drop_ref(object);
    }
    ret();
}

// One line per reference: the indented header, then the referenced object's
// position in the list being written, or the not-found text. Line i names
// the object in word i of the value.
MIREL_FN(reg_member_object_array_text, 0x00087140) {
    const uint32_t self = g_cpu.ecx, slot = arg(1), value = arg(2), n = arg(3), list = arg(4);
    const uint32_t indent = arg(5) == 0 ? reg::kDefaultIndent : arg(5);
    uint32_t width = arg(6);
    if (width == 0xFFFFFFFFu) width = static_cast<uint32_t>(gstrlen(indent)) + 5;
    const uint32_t header_format = stack_alloc(reg::kHeaderFormatSize + reg::kHeaderSize);
    const uint32_t header = header_format + reg::kHeaderFormatSize;
    const uint32_t f = reg::format_into(header_format, reg::kHeaderFormatSize, reg::kHeaderWidthFormat, {width});
    const uint32_t heap =
        ld8(reg::kUseOwnerHeap) == 0 ? heap::subheap_for_id(ld32(reg::kTextHeapId)) : heap::owner_heap(self);
    // No line still makes an (empty) text.
    const uint32_t size = n == 0 ? 1 : n * (f + reg::kLineRoom);
    const uint32_t block = heap == 0 ? 0 : vcall(heap, kHeapAlloc, size);
    uint32_t result = 0;
    if (block != 0) {
        const uint32_t end = block + size;
        uint32_t w = block;
        st8(w, 0);
        for (uint32_t i = 0; i < n; ++i) {
            reg::format_into(header, reg::kHeaderSize, header_format, {indent});
            w = append(w, end, i == 0 && n >= 2 ? reg::kFirstLineFormat : reg::kLineFormat, {header});
            const uint32_t e = list_element_for(list, ld32(value + 4 * i));
            w = e != 0 ? append(w, end, reg::kFoundFormat, {ld32(e + kElementPosition)})
                       : append(w, end, reg::kNotFoundText, {});
        }
        result = obj::intern(block);
        vcall(heap, kHeapFree, block);
    }
    g_cpu.esp += reg::kHeaderFormatSize + reg::kHeaderSize;
    st32(slot, result);
    g_cpu.eax = slot;
    ret(24);
}
