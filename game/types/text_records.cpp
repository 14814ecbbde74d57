// Tokens and records of definition texts, the property-block parser and the
// typed comparison of value texts.
#include "game/types/text_records.h"

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/core/members/members.h"
#include "game/core/stream/stream.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/heap/string_buffer.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/string_ops.h"
#include "game/refl/registration.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace types;

namespace {

// The graphics library's string slot creator and the view library's slot
// release, reached at their guest entries.
constexpr uint32_t kStringSlotCreate = 0x00027BB0;
constexpr uint32_t kRefSlotRelease = 0x000BE730;

// Reads one token at the cursor with `format` into a new StringBuffer on the
// cursor's heap; 0 when no token was read.
uint32_t read_token(uint32_t cursor, uint32_t format, bool trim) {
    thiscall(&core_text_skip, cursor);
    // Room for the longest word the scan can deliver and its terminator.
    Frame f(kTokenBuffer + 12);
    const uint32_t buffer = f.local(kTokenBuffer + 12);
    const uint32_t pointers = f.local(8);
    st32(pointers, buffer);
    const uint32_t at = ld32(cursor + kCursorAt);
    uint32_t made = 0;
    if (crt_sscanf_bounded(at, kTokenBuffer, format, pointers) == 1) {
        const uint32_t n = static_cast<uint32_t>(gstrlen(buffer));
        if (n >= kTokenBuffer) {
            heap::refuse("definition text line %d: a word of %u characters or more is refused",
                         lds32(cursor + kCursorLine), kTokenBuffer);
        } else {
            st32(cursor + kCursorAt, at + n);
            if (trim) stdcall(&core_str_trim_right, buffer);
            made = new_string_buffer(heap::owner_heap(cursor));
            if (made == 0) {
                heap::refuse("definition text: no string for a token");
            } else {
                thiscall(&obj_string_assign_cstr, made, buffer);
            }
        }
    }
    f.leave();
    return made;
}

void read_token_fn(uint32_t format, bool trim) {
    const uint32_t cursor = g_cpu.ecx, slot = arg(1);
    const uint32_t made = read_token(cursor, format, trim);
    if (made != 0) st32(slot, made);
    g_cpu.set_al(made != 0 ? 1 : 0);
    ret(4);
}

// A StringBuffer and a record array for a record's fields, on the heaps of
// the current heap context.
uint32_t record_string() { return new_string_buffer(heap::subheap_for_id(ld32(kStringHeapId))); }
uint32_t record_array() {
    const uint32_t id = ld32(ld8(kSingleHeapByte) != 0 ? kArrayHeapIdSingle : kArrayHeapId);
    return refl::create_registered(kRecordArrayInit, kRecordArraySlot, heap::subheap_for_id(id));
}

// Assigns the text of `token` to the StringBuffer held at `field`.
void assign_token(uint32_t field, uint32_t token) {
    const uint32_t target = ld32(field);
    if (target == 0) return;
    thiscall(&heap_string_assign, target, ld32(token + heap::kStringData), ld32(token + heap::kStringLength));
}

// The cursor's current character.
uint8_t current(uint32_t cursor) { return ld8(ld32(cursor + kCursorAt)); }
void step(uint32_t cursor) { st32(cursor + kCursorAt, ld32(cursor + kCursorAt) + 1); }

// The property block's body after the optional name; true at its '}'.
bool parse_block(uint32_t cursor, uint32_t block) {
    thiscall(&core_text_skip, cursor);
    if (current(cursor) == '(') {
        step(cursor);
        if (const uint32_t name = read_token(cursor, kNameFormat, false)) {
            thiscall(&core_text_skip, cursor);
            // The closing parenthesis, whatever stands there; never the end.
            if (current(cursor) != 0) step(cursor);
            assign_token(block + kPbName, name);
            obj::drop_ref(name);
        }
    }
    thiscall(&core_text_skip, cursor);
    if (current(cursor) != '{') return false;
    step(cursor);
    thiscall(&core_text_skip, cursor);
    const uint32_t heap = heap::owner_heap(cursor);
    for (;;) {
        const uint8_t c = current(cursor);
        if (c == '}') {
            step(cursor);
            return true;
        }
        if (c == 0) return false;
        const uint32_t name = read_token(cursor, kNameFormat, false);
        if (name == 0) return false;
        Frame f(4);
        const bool separator = (thiscall(&core_text_read_keyword, cursor, f.local(4)) & 0xFF) != 0;
        f.leave();
        const uint32_t value = separator ? read_token(cursor, kValueFormat, true) : 0;
        if (value == 0) {
            obj::drop_ref(name);
            return false;
        }
        thiscall(&core_text_skip, cursor);
        const uint32_t record = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, kNamedValueSize);
        bool kept = false;
        if (record == 0) {
            heap::refuse("property block: no room for an entry (line %d)", lds32(cursor + kCursorLine));
        } else {
            thiscall(&types_named_value_construct, record);
            assign_token(record + kNvName, name);
            assign_token(record + kNvValue, value);
            const uint32_t entries = ld32(block + kPbEntries);
            kept = entries != 0 && obj::append_word(entries, record);
            if (!kept) heap::refuse("property block: the entry list cannot grow");
        }
        obj::drop_ref(name);
        obj::drop_ref(value);
        if (!kept) return false;
    }
}

}  // namespace

uint32_t types::new_string_buffer(uint32_t heap) {
    return refl::create_registered(kStringBufferInit, kStringBufferSlot, heap);
}

uint32_t types::string_text(uint32_t buffer) {
    const uint32_t text = buffer == 0 ? 0 : ld32(buffer + heap::kStringData);
    return text != 0 ? text : ld32(core::kEmptyNamePtr);
}

MIREL_FN(types_text_read_name, 0x0009B130) { read_token_fn(kNameFormat, false); }

MIREL_FN(types_text_read_value, 0x0009B1E0) { read_token_fn(kValueFormat, true); }

MIREL_FN(types_named_value_construct, 0x0009B2A0) {
    const uint32_t self = g_cpu.ecx;
    st32(self, kNamedValueVtable);
    st32(self + kNvName, record_string());
    st32(self + kNvValue, record_string());
    g_cpu.eax = self;
    ret();
}

MIREL_FN(types_property_block_construct, 0x0009B360) {
    const uint32_t self = g_cpu.ecx;
    st32(self, kPropertyBlockVtable);
    st32(self + kRecTag, 1);
    st32(self + kPbEntries, record_array());
    st32(self + kPbName, record_string());
    g_cpu.eax = self;
    ret();
}

MIREL_FN(types_definition_node_construct, 0x0009B460) {
    const uint32_t self = g_cpu.ecx, kind = arg(1);
    st32(self, kDefinitionNodeVtable);
    st32(self + kRecTag, 0);
    st32(self + kDnKind, kind);
    st32(self + kDnSeparator, 0);
    st32(self + kDnName, 0);
    st32(self + kDnValue, record_string());
    st32(self + kDnChildren, record_array());
    g_cpu.eax = self;
    ret(4);
}

MIREL_FN(types_parse_property_block, 0x0009CA00) {
    const uint32_t cursor = g_cpu.ecx, block = arg(1);
    g_cpu.set_al(parse_block(cursor, block) ? 1 : 0);
    ret(4);
}

namespace {

// Scans both texts with `format` into 4-byte locals; false unless each gives
// exactly one field.
bool scan_pair(uint32_t left, uint32_t right, uint32_t format, uint32_t& a, uint32_t& b) {
    Frame f(12);
    const uint32_t value = f.local(4), pointers = f.local(8);
    st32(pointers, value);
    bool ok = crt_sscanf(left, format, pointers) == 1;
    a = ld32(value);
    ok = ok && crt_sscanf(right, format, pointers) == 1;
    b = ld32(value);
    f.leave();
    return ok;
}

// Both texts read as booleans through a temporary StringBuffer on the heap
// that owns `self`; false when either is not a boolean text.
bool parse_bools(uint32_t self, uint32_t left, uint32_t right, uint8_t& a, uint8_t& b) {
    Frame f(16);
    const uint32_t slot = f.local(4), heap_word = f.local(8), left_byte = f.local(12),
                   right_byte = f.local(16);
    st32(heap_word, heap::owner_heap(self));
    ithiscall(kStringSlotCreate, slot, heap_word);
    const uint32_t buffer = ld32(slot);
    bool ok = false;
    if (buffer != 0) {
        thiscall(&obj_string_assign_cstr, buffer, left);
        ok = (thiscall(&core_parse_bool, buffer, left_byte) & 0xFF) != 0;
        if (ok) {
            thiscall(&obj_string_assign_cstr, buffer, right);
            ok = (thiscall(&core_parse_bool, buffer, right_byte) & 0xFF) != 0;
        }
        ithiscall(kRefSlotRelease, slot);
    }
    a = ld8(left_byte);
    b = ld8(right_byte);
    f.leave();
    return ok;
}

}  // namespace

MIREL_FN(types_compare_value_texts, 0x0009CC60) {
    const uint32_t self = g_cpu.ecx, kind = arg(1), left = arg(2), op = arg(3), right = arg(4);
    const uint32_t target = kind < 4 ? jt32(kValueKindTable, kind) : kKindText;
    uint32_t result = 0;
    switch (target) {
        case kKindInt:
        case kKindFloat: {
            uint32_t a = 0, b = 0;
            const bool is_int = target == kKindInt;
            if (scan_pair(left, right, is_int ? kIntFormat : kFloatFormat, a, b)) {
                result = stdcall(is_int ? &core_member_compare_int : &core_member_compare_float, a, op, b);
            }
            break;
        }
        case kKindBool: {
            uint8_t a = 0, b = 0;
            if (parse_bools(self, left, right, a, b)) result = stdcall(&core_member_compare_byte, a, op, b);
            break;
        }
        case kKindText: result = stdcall(&core_member_compare_text, left, op, right); break;
        default: ijump(target); return;
    }
    g_cpu.set_al((result & 0xFF) != 0 ? 1 : 0);
    ret(16);
}
