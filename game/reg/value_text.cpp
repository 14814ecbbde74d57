#include "game/reg/value_text.h"

#include <cstring>

#include "game/heap/front.h"
#include "game/obj/interning.h"
#include "game/reg/bounded_format.h"
#include "game/refl/descriptors.h"

using namespace mirel;

namespace reg {

void value_text_finish(uint32_t slot, uint32_t format, std::initializer_list<uint32_t> values) {
    const uint32_t buffer = stack_alloc(kTextBufferSize);
    format_into(buffer, kTextBufferSize, format, values);
    const uint32_t text = obj::intern(buffer);
    g_cpu.esp += kTextBufferSize;
    st32(slot, text);
    g_cpu.eax = slot;
    ret(12);
}

}  // namespace reg

namespace {

// Slots of a member descriptor and of a heap used here.
constexpr uint32_t kSlotValueType = 21, kSlotToText = 55;
constexpr uint32_t kHeapAlloc = 52, kHeapFree = 64;
// The value-type descriptor's array of sub-member descriptors (RefArray
// layout: +8 count, +16 data); a descriptor's value offset.
constexpr uint32_t kTypeMembers = 52, kArrayCount = 8, kArrayData = 16, kMemberOffset = refl::kMOffset;

// Length of a sub-text (a null text spells nothing).
uint32_t text_length(uint32_t text) { return text == 0 ? 0 : static_cast<uint32_t>(gstrlen(text)); }

// Appends `text` and a space at `at`; returns the position after the space.
uint32_t put_word(uint32_t at, uint32_t text) {
    const uint32_t n = text_length(text);
    if (n != 0) gmemcpy(at, text, n);
    st8(at + n, ' ');
    return at + n + 1;
}

}  // namespace

MIREL_FN(reg_format_bool_text, 0x00085480) {
    const uint32_t word = ld8(arg(2)) != 0 ? reg::kBoolTrueWord : reg::kBoolFalseWord;
    reg::value_text_finish(arg(1), reg::kBoolFormat, {word});
}

MIREL_FN(reg_format_real_text, 0x00085830) {
    const uint32_t v = arg(2);
    reg::value_text_finish(arg(1), reg::kRealFormat, {ld32(v), ld32(v + 4)});
}

MIREL_FN(reg_format_float_text, 0x00085B90) {
    const double d = static_cast<double>(ldf(arg(2)));
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    reg::value_text_finish(arg(1), reg::kFloatFormat,
                           {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)});
}

MIREL_FN(reg_format_qword_text, 0x00085D70) {
    const uint32_t v = arg(2);
    reg::value_text_finish(arg(1), reg::kQwordFormat, {ld32(v), ld32(v + 4)});
}

// The text of a structured value: opening, space, each sub-member's text and
// a space, closing. The sub-texts are held in a pointer block of the
// descriptor's heap, cleared when it is had and given back when done.
MIREL_FN(reg_format_compound_text, 0x00085530) {
    const uint32_t self = g_cpu.ecx, slot = arg(1), value = arg(2), context = arg(3);
    const uint32_t type = vcall(self, kSlotValueType);
    const uint32_t members = ld32(type + kTypeMembers);
    const uint32_t n = ld32(members + kArrayCount);
    const uint32_t heap = heap::owner_heap(self);
    uint32_t result = 0;
    const uint32_t texts = n == 0 || heap == 0 ? 0 : vcall(heap, heap::kSlotAllocArray, n, 4u);
    if (heap != 0 && (n == 0 || texts != 0)) {
        if (texts != 0) gmemset(texts, 0, 4 * n);
        uint32_t length = 9;
        const uint32_t local = stack_alloc(4);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = ld32(ld32(members + kArrayData) + 4 * i);
            st32(local, 0);
            const uint32_t s = ld32(vcall(e, kSlotToText, local, value + ld32(e + kMemberOffset), context));
            obj::string_add_ref(s);
            obj::string_slot_replace(texts + 4 * i, s);
            obj::string_drop_ref(ld32(local));
            length += text_length(s) + 1;
        }
        g_cpu.esp += 4;
        const uint32_t block = vcall(heap, kHeapAlloc, length);
        if (block != 0) {
            gmemcpy(block, reg::kCompoundOpening, 3);
            st8(block + 3, ' ');
            uint32_t w = block + 4;
            for (uint32_t i = 0; i < n; ++i) w = put_word(w, ld32(texts + 4 * i));
            // The closing has room for three characters and the terminator.
            uint32_t c = 0;
            for (; c < 3 && ld8(reg::kCompoundClosing + c) != 0; ++c) st8(w + c, ld8(reg::kCompoundClosing + c));
            st8(w + c, 0);
            result = obj::intern(block);
            vcall(heap, kHeapFree, block);
        }
        for (uint32_t i = 0; i < n; ++i) obj::string_slot_replace(texts + 4 * i, 0);
        if (texts != 0) vcall(heap, kHeapFree, texts);
    }
    st32(slot, result);
    g_cpu.eax = slot;
    ret(12);
}
