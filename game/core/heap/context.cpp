// The heap context: the record that maps heap ids 0..45 and heap names to
// heaps. Lookups that a pushed context cannot serve go down to the context
// pushed just below it; registration, reverse lookups, switching on and off,
// group creation and release, teardown and the usage report.
//
// All routines are methods with the context in ECX; they remove their own
// arguments.
#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

uint32_t slot_at(uint32_t context, uint32_t id) {
    return context + kContextSlots + kContextSlotSize * id;
}
uint32_t heap_at(uint32_t context, uint32_t id) { return ld32(slot_at(context, id)); }
uint32_t name_at(uint32_t context, uint32_t id) { return slot_at(context, id) + kSlotName; }

bool text_empty(uint32_t text) { return text == 0 || ld8(text) == 0; }

// Count bits of an object's count word.
uint32_t ref_count(uint32_t object) { return ld32(object + 4) & kObjectCountMask; }

// The context pushed just below `context`, or 0 when it has none: the base
// context and the lowest pushed context have nobody below them, and neither
// has a context that is not on the stack. Only the three entries of the
// table are searched, whatever the index says.
uint32_t context_below(uint32_t context) {
    int32_t n = lds32(kContextStackIndex);
    if (n < 2) return 0;
    if (n > kMaxPushedContexts) n = kMaxPushedContexts;
    for (int32_t k = n; k >= 1; --k) {
        if (ld32(kContextStack + 4 * static_cast<uint32_t>(k)) != context) continue;
        if (k < 2) return 0;
        uint32_t below = ld32(kContextStack + 4 * static_cast<uint32_t>(k - 1));
        return below != context ? below : 0;
    }
    return 0;
}

// Index of the first slot name equal to `name`, or -1.
int32_t find_name(uint32_t context, uint32_t name) {
    for (uint32_t i = 0; i < kContextSlotCount; ++i) {
        if (guest_text_equal(name_at(context, i), name)) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace

// Slot 22: (id) -> EAX = the heap serving the id, or 0. An empty slot marked
// for creation on demand asks the context's slot 50 to create it; any other
// empty slot is handed down to the context below.
MIREL_FN(core_context_heap_for_id, 0x00058FC0) {
    uint32_t self = g_cpu.ecx;
    uint32_t id = arg(1);
    uint32_t heap = 0;
    if (id < kContextSlotCount) {
        heap = heap_at(self, id);
        if (heap == 0) {
            if (ld32(slot_at(self, id) + kSlotFlags) & kSlotOnDemand) {
                uint32_t local = stack_alloc(4);
                st32(local, id);
                vcall(self, kContextCreateId, local, id);
                g_cpu.esp += 4;
                heap = heap_at(self, id);
            } else if (uint32_t below = context_below(self)) {
                heap = vcall(below, kContextHeapForId, id);
            }
        }
    }
    g_cpu.eax = heap;
    ret(4);
}

// Slot 21: (name) -> EAX = the heap of the first slot with that name, asked
// through the context's own slot 22 (so creation and fall-back apply).
MIREL_FN(core_context_heap_for_name, 0x00059040) {
    uint32_t self = g_cpu.ecx;
    uint32_t name = arg(1);
    uint32_t heap = 0;
    if (!text_empty(name)) {
        int32_t i = find_name(self, name);
        if (i >= 0) heap = vcall(self, kContextHeapForId, static_cast<uint32_t>(i));
    }
    g_cpu.eax = heap;
    ret(4);
}

// Slot 25: (id) -> EAX = the id's name, or the empty text out of range.
MIREL_FN(core_context_name_of_id, 0x00059110) {
    uint32_t id = arg(1);
    g_cpu.eax = id < kContextSlotCount ? name_at(g_cpu.ecx, id) : kEmptyText;
    ret(4);
}

// Slot 24: (heap) -> EAX = the name of the first slot holding the heap; the
// context below answers for heaps this one does not hold; else the empty
// text.
MIREL_FN(core_context_name_of_heap, 0x00059140) {
    uint32_t self = g_cpu.ecx;
    uint32_t heap = arg(1);
    uint32_t name = 0;
    if (heap != 0) {
        for (uint32_t i = 0; i < kContextSlotCount && name == 0; ++i) {
            if (heap_at(self, i) == heap) name = name_at(self, i);
        }
    }
    if (name == 0) {
        uint32_t below = context_below(self);
        name = below != 0 ? vcall(below, kContextHeapName, heap) : kEmptyText;
    }
    g_cpu.eax = name;
    ret(4);
}

// (id, heap): registers the heap under the id with one reference of the
// context's; another heap already there is dropped first (slot 51). The id
// bound follows the highest id registered.
MIREL_FN(core_context_set_heap, 0x000590C0) {
    uint32_t self = g_cpu.ecx;
    uint32_t id = arg(1);
    uint32_t heap = arg(2);
    if (id < kContextSlotCount) {
        uint32_t old = heap_at(self, id);
        if (old == 0 || old != heap) {
            if (old != 0) vcall(self, kContextDropId, id);
            st32(slot_at(self, id), heap);
            if (heap != 0) {
                gatomic_add32(heap + 4, 1);  // the heap's reference count
                if (static_cast<int32_t>(id) >= lds32(self + kContextIdBound)) {
                    st32(self + kContextIdBound, id + 1);
                }
            }
        }
    }
    ret(8);
}

// (name) -> EAX = the first id of that name, else -1.
MIREL_FN(core_context_id_of_name, 0x000591B0) {
    uint32_t name = arg(1);
    g_cpu.eax = static_cast<uint32_t>(text_empty(name) ? -1 : find_name(g_cpu.ecx, name));
    ret(4);
}

// (name) -> EAX = the id of the name with its long or short prefix removed,
// found among the slot names and then among the built-in names; else -1.
MIREL_FN(core_context_id_for_name, 0x00059220) {
    uint32_t self = g_cpu.ecx;
    uint32_t name = arg(1);
    int32_t id = -1;
    if (!text_empty(name)) {
        if (iccall(kRtlStrncmp, name, kHeapNamePrefixLong, 19) == 0) {
            name += 19;
        } else if (iccall(kRtlStrncmp, name, kHeapNamePrefixShort, 13) == 0) {
            name += 13;
        }
        id = find_name(self, name);
        for (uint32_t i = 0; id < 0 && i < kContextSlotCount; ++i) {
            if (guest_text_equal(ld32(kBuiltinHeapNames + 4 * i), name)) {
                id = static_cast<int32_t>(i);
            }
        }
    }
    g_cpu.eax = static_cast<uint32_t>(id);
    ret(4);
}

// (heap) -> EAX = the first id holding the heap, else -1.
MIREL_FN(core_context_id_of_heap, 0x00059310) {
    uint32_t self = g_cpu.ecx;
    uint32_t heap = arg(1);
    int32_t id = -1;
    if (heap != 0) {
        for (uint32_t i = 0; i < kContextSlotCount && id < 0; ++i) {
            if (heap_at(self, i) == heap) id = static_cast<int32_t>(i);
        }
    }
    g_cpu.eax = static_cast<uint32_t>(id);
    ret(4);
}

// Opens every registered heap that is not open, then sets the on flag.
MIREL_FN(core_context_switch_on, 0x00059340) {
    uint32_t self = g_cpu.ecx;
    for (uint32_t i = 0; i < kContextSlotCount; ++i) {
        uint32_t heap = heap_at(self, i);
        if (heap == 0) continue;
        if ((vcall(heap, kHeapIsOpen) & 0xFF) == 0) vcall(heap, kHeapOpen);
    }
    vcall(self, kContextSetFlags, ld32(self + kContextFlags) | kContextOn);
    ret();
}

// Closes every heap that this context alone holds (after settling it when its
// quantity is not 0), then clears the on flag.
MIREL_FN(core_context_switch_off, 0x00059390) {
    uint32_t self = g_cpu.ecx;
    for (uint32_t i = 0; i < kContextSlotCount; ++i) {
        uint32_t heap = heap_at(self, i);
        if (heap == 0 || ref_count(heap) != 1) continue;
        vcall(heap, kHeapQuantity);
        if (g_cpu.edx_eax() != 0) vcall(heap, kHeapSettle, 0);
        vcall(heap, kHeapClose);
    }
    vcall(self, kContextSetFlags, ld32(self + kContextFlags) & ~kContextOn);
    ret();
}

// Resets every heap that this context alone holds.
MIREL_FN(core_context_reset_sole, 0x000593F0) {
    uint32_t self = g_cpu.ecx;
    for (uint32_t i = 0; i < kContextSlotCount; ++i) {
        uint32_t heap = heap_at(self, i);
        if (heap != 0 && ref_count(heap) == 1) vcall(heap, kHeapReset);
    }
    ret();
}

// (result, group, release8) -> EAX = result: creates (release 0) or releases
// the heaps of the group's slots. The status word at `result` says failure
// when any creation failed; the loop goes on regardless.
MIREL_FN(core_context_group_state, 0x00059660) {
    uint32_t self = g_cpu.ecx;
    uint32_t result = arg(1);
    uint32_t group = arg(2);
    bool release = (arg(3) & 0xFF) != 0;
    uint32_t status = ld32(kStatusOkWord);
    uint32_t local = stack_alloc(4);
    for (uint32_t i = 0; i < kContextSlotCount; ++i) {
        uint32_t flags = ld32(slot_at(self, i) + kSlotFlags);
        if ((flags & ~kSlotOnDemand) == 0 || (flags & kSlotGroupMask) != group) continue;
        if (release) {
            uint32_t heap = heap_at(self, i);
            if (heap == 0) continue;
            if (flags & kSlotResetOnRelease) vcall(heap, kHeapReset);
            if (flags & kSlotInGroup) vcall(self, kContextDropId, i);
        } else if (flags & kSlotInGroup) {
            st32(local, ld32(kStatusOkWord));
            vcall(self, kContextCreateGroup, local, i, 1);
            if (ld32(local) == ld32(kStatusFailedWord)) status = ld32(kStatusFailedWord);
        }
    }
    g_cpu.esp += 4;
    st32(result, status);
    g_cpu.eax = result;
    ret(12);
}

// Drops every registered heap (slots 47 and 53 first, then slot 51 for ids
// 45 down to 0), clears the 46 slots and ends in the context's slot 43.
MIREL_FN(core_context_teardown, 0x00059430) {
    uint32_t self = g_cpu.ecx;
    vcall(self, kContextTeardown1);
    vcall(self, kContextTeardown2);
    for (int32_t i = kContextSlotCount - 1; i >= 0; --i) {
        vcall(self, kContextDropId, static_cast<uint32_t>(i));
    }
    gmemset(self + kContextSlots, 0, kContextSlotCount * kContextSlotSize);
    g_cpu.ecx = self;
    ijump(vtarget(self, kContextTeardownEnd));
}

// Copies the 46 built-in names into the slots (at most 127 characters, always
// terminated).
MIREL_FN(core_name_table_init, 0x00059480) {
    uint32_t self = g_cpu.ecx;
    for (uint32_t i = 0; i < kContextSlotCount; ++i) {
        uint32_t name = name_at(self, i);
        iccall(kRtlStrncpy, name, ld32(kBuiltinHeapNames + 4 * i), kSlotNameSize - 1);
        st8(name + kSlotNameSize - 1, 0);
    }
    ret();
}

// Usage report: every distinct object attached to a registered heap that has
// something to report (its word +40) is handed a label through its slot 42.
MIREL_FN(core_context_report, 0x00059520) {
    uint32_t self = g_cpu.ecx;
    uint32_t label = stack_alloc(256);
    bool first01_done = false;
    for (uint32_t i = 0; i < kContextSlotCount; ++i) {
        uint32_t heap = heap_at(self, i);
        if (heap == 0) continue;
        uint32_t attached = vcall(heap, kHeapAttached);
        if (attached == 0) continue;
        bool seen = false;
        for (uint32_t j = 0; j < i && !seen; ++j) {
            uint32_t other = heap_at(self, j);
            if (other != 0 && vcall(other, kHeapAttached) == attached) seen = true;
        }
        if (seen) continue;

        uint32_t text = 0;
        if ((i == 0 || i == 1) && !first01_done) {
            first01_done = true;
            text = ld32(kFrameworkContextPtr) + kFrameworkLabel01;
        } else if (i == 4) {
            text = ld32(kFrameworkContextPtr) + kFrameworkLabel4;
        }
        st8(label, 0);
        if (text != 0) {
            iccall(kRtlStrncpy, label, text, 255);
            st8(label + 255, 0);
        }
        if (ld8(label) == 0) {
            uint32_t name = vcall(self, kContextIdName, i);
            iccall(kRtlSprintf, label, kReportLabelFormat, name);
            st8(label + 255, 0);
        }
        if (ld32(attached + 40) != 0) vcall(attached, 42, label);
    }
    g_cpu.esp += 256;
    ret();
}

MIREL_NOP(core_pad_0005951B, 0x0005951B)
MIREL_NOP(core_pad_0005971D, 0x0005971D)
