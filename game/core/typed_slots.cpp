// Typed slot table: sixteen 32-bit values, each with a 2-bit type code,
// embedded in some game objects. The type bitmap is the word at +80 (entry i
// in bits 2i and 2i + 1), the values follow at +84 + 4i. Codes: 0 empty, 1
// signed integer, 2 unsigned integer, 3 reference.
//
// Methods take the owning object in ECX and remove their own arguments.
// Indexes outside 0..15 change nothing.
#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

uint32_t value_at(uint32_t owner, uint32_t index) { return owner + kTypedSlotValues + 4 * index; }

// Entry `index` gets `code` and `value`.
void set_entry(uint32_t owner, uint32_t index, uint32_t code, uint32_t value) {
    uint32_t shift = 2 * index;
    uint32_t bitmap = ld32(owner + kTypedSlotBitmap);
    st32(owner + kTypedSlotBitmap, (bitmap & ~(3u << shift)) | (code << shift));
    st32(value_at(owner, index), value);
}

// (index, value), pops 8.
void set_one(uint32_t code) {
    uint32_t index = arg(1), value = arg(2);
    if (index < kTypedSlotCount) set_entry(g_cpu.ecx, index, code, value);
    ret(8);
}

// The free-entry scan: from index `i` with `bitmap` shifted to entry i, the
// first entry whose code is 0; 0 once the sixteen entries are passed.
uint32_t scan_free(uint32_t bitmap, uint32_t i) {
    do {
        if ((bitmap & 3) == 0) return i;
        ++i;
        bitmap >>= 2;
    } while (static_cast<int32_t>(i) < static_cast<int32_t>(kTypedSlotCount));
    return 0;
}

}  // namespace

// () -> EAX = index of the first empty entry; 0 when all sixteen are used
// (callers tell that from a free entry 0 by entry 0's code).
MIREL_FN(core_slots_find_free, 0x00057F80) {
    g_cpu.eax = scan_free(ld32(g_cpu.ecx + kTypedSlotBitmap), 0);
    ret();
}

// The same scan entered past its loads: the bitmap in EDX, the index in EAX.
MIREL_FN(core_slots_find_free_loop, 0x00057F85) {
    g_cpu.eax = scan_free(g_cpu.edx, g_cpu.eax);
    ret();
}

MIREL_FN(core_slots_set_signed, 0x00057FB0) { set_one(kTypedSlotSigned); }
MIREL_FN(core_slots_set_unsigned, 0x00057FF0) { set_one(kTypedSlotUnsigned); }
MIREL_FN(core_slots_set_ref, 0x00058030) { set_one(kTypedSlotRef); }

// (index, destination of three words), pops 8: values index .. index + 2;
// a position past entry 15 reads as 0xFFFFFFFF. Type codes are not read.
MIREL_FN(core_slots_get3, 0x00058070) {
    uint32_t owner = g_cpu.ecx;
    uint32_t index = arg(1), dest = arg(2);
    if (dest != 0 && index < kTypedSlotCount) {
        for (uint32_t k = 0; k < 3; ++k) {
            uint32_t i = index + k;
            st32(dest + 4 * k, i < kTypedSlotCount ? ld32(value_at(owner, i)) : 0xFFFFFFFFu);
        }
    }
    ret(8);
}

// (index, source of three words), pops 8: entries index .. index + 2 that
// exist get code 2 and the source values.
MIREL_FN(core_slots_set3_unsigned, 0x000580C0) {
    uint32_t owner = g_cpu.ecx;
    uint32_t index = arg(1), source = arg(2);
    if (source != 0 && index < kTypedSlotCount) {
        for (uint32_t k = 0; k < 3 && index + k < kTypedSlotCount; ++k) {
            set_entry(owner, index + k, kTypedSlotUnsigned, ld32(source + 4 * k));
        }
    }
    ret(8);
}

// () : walks the owner's entries: slot 39 (i), then i = slot 32 (i), from 0
// until slot 32 answers -1.
MIREL_FN(core_slots_visit, 0x00057F50) {
    uint32_t owner = g_cpu.ecx;
    uint32_t i = 0;
    do {
        vcall(owner, kTypedSlotsVisitEntry, i);
        i = vcall(owner, kTypedSlotsNextEntry, i);
    } while (i != 0xFFFFFFFFu);
    ret();
}
