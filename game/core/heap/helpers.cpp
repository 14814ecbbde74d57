// Small routines of the core library's object and heap block: a growable
// stack of 32-bit entries, the qualified name of a named record, the ok
// status, find-or-add, hash buckets, and one-line accessors and forwarders
// that classes put in their virtual tables.
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heaps;

namespace {

// PointerStack: +0 entry block, +4 signed count, +8 capacity in entries. The
// block comes from the heap at FrameworkContext + 0x30.
constexpr uint32_t kEntries = 0, kCount = 4, kCapacity = 8;
constexpr uint32_t kSlotResize = 56;  // `Heap` (block, new size) -> EAX

uint32_t pointer_stack_heap() { return ld32(ld32(kFrameworkContext) + 0x30); }

// Length of the text at `text`; a missing text counts as empty.
uint32_t text_length(uint32_t text) { return text == 0 ? 0 : static_cast<uint32_t>(gstrlen(text)); }

}  // namespace

// method () -> EAX = this: 64 entries, all 0, none in use.
MIREL_FN(core_ptrstack_init, 0x000598B0) {
    uint32_t stack = g_cpu.ecx;
    st32(stack + kCapacity, 64);
    st32(stack + kCount, 0);
    uint32_t block = vcall(pointer_stack_heap(), kSlotAlloc, 256u);
    st32(stack + kEntries, block);
    if (block != 0) gmemset(block, 0, 256);
    g_cpu.eax = stack;
    ret();
}

// method (value), pops 4: appends the value, growing the block by four
// entries (set to 0) when it is full. When the heap cannot grow the block,
// the stack keeps its block and entries and the value is not added.
MIREL_FN(core_ptrstack_push, 0x00059900) {
    uint32_t stack = g_cpu.ecx;
    uint32_t value = arg(1);
    int32_t count = lds32(stack + kCount);
    int32_t capacity = lds32(stack + kCapacity);
    uint32_t block = ld32(stack + kEntries);
    if (count >= capacity) {
        uint32_t grown = static_cast<uint32_t>(capacity + 4);
        uint32_t moved = vcall(pointer_stack_heap(), kSlotResize, block, grown * 4);
        if (moved == 0) return ret(4);
        block = moved;
        st32(stack + kEntries, block);
        st32(stack + kCapacity, grown);
        gmemset(block + grown * 4 - 16, 0, 16);
    }
    if (block == 0) return ret(4);
    st32(block + 4 * static_cast<uint32_t>(count), value);
    st32(stack + kCount, static_cast<uint32_t>(count + 1));
    ret(4);
}

// Register arguments EAX = heap, EDX = record -> EAX = a new text in the
// heap: prefix, owner's name, separator, own name (record +12 own name,
// +24 owner, owner +28 its name); 0 when either argument is 0 or the heap
// has no room.
MIREL_FN(core_name_join, 0x00059E60) {
    uint32_t heap = g_cpu.eax;
    uint32_t record = g_cpu.edx;
    if (heap == 0 || record == 0) {
        g_cpu.eax = 0;
        return ret();
    }
    uint32_t owner = ld32(record + 24);
    uint32_t parts[4] = {ld32(kNameJoinPrefix), owner == 0 ? 0 : ld32(owner + 28),
                         ld32(kNameJoinSeparator), ld32(record + 12)};
    uint32_t lengths[4];
    uint32_t total = 1;
    for (int i = 0; i < 4; ++i) total += lengths[i] = text_length(parts[i]);
    uint32_t text = vcall(heap, kSlotAlloc, total);
    if (text != 0) {
        uint32_t at = text;
        for (int i = 0; i < 4; ++i) {
            if (lengths[i] != 0) gmemcpy(at, parts[i], lengths[i]);
            at += lengths[i];
        }
        st8(at, 0);
    }
    g_cpu.eax = text;
    ret();
}

// cdecl (result) -> EAX = result, holding the ok status word.
MIREL_FN(core_status_ok, 0x000594C0) {
    g_cpu.eax = put_status(arg(1), true);
    ret();
}

// method (a, b), pops 8: the installed hook's answer to (this, a, b); without
// a hook 1 when b is 4, else 0.
MIREL_FN(core_hook_or_default, 0x000589F0) {
    uint32_t self = g_cpu.ecx;
    uint32_t a = arg(1);
    uint32_t b = arg(2);
    if (ld32(kHookFunction) != 0) {
        iccall_fixed(kHookFunction, self, a, b);
    } else {
        g_cpu.eax = b == 4 ? 1 : 0;
    }
    ret(8);
}

// cdecl (result, value) -> EAX = result: the global object's slot 30 fills
// it; without the object the failure status word is stored.
MIREL_FN(core_global_object_query, 0x00058A20) {
    uint32_t result = arg(1);
    uint32_t value = arg(2);
    uint32_t object = ld32(kGlobalObject);
    if (object != 0) {
        vcall(object, 30, result, value);
    } else {
        put_status(result, false);
    }
    g_cpu.eax = result;
    ret();
}

// method (key, a, b, c, d), pops 20: own slot 25 (key); when that answers -1,
// own slot 27 (key, a, b, c, d) and its answer.
MIREL_FN(core_find_or_add, 0x000584D0) {
    uint32_t self = g_cpu.ecx;
    uint32_t key = arg(1);
    if (vcall(self, 25, key) == 0xFFFFFFFFu) {
        vcall(self, 27, key, arg(2), arg(3), arg(4), arg(5));
    }
    ret(20);
}

// method (key), pops 4 -> EAX = key modulo the count at +8 (unsigned); 0
// for a count of 0.
MIREL_FN(core_hash_index8, 0x00058860) {
    uint32_t n = ld32(g_cpu.ecx + 8);
    g_cpu.eax = n == 0 ? 0 : arg(1) % n;
    ret(4);
}

// method (key), pops 4: as core_hash_index8 with the count at +12.
MIREL_FN(core_hash_index12, 0x00058510) {
    uint32_t n = ld32(g_cpu.ecx + 12);
    g_cpu.eax = n == 0 ? 0 : arg(1) % n;
    ret(4);
}

// method (record), pops 4: one more use (+152) and this object's size at
// +28, rounded up to 4, added to +156.
MIREL_FN(core_id_usage_add, 0x00058880) {
    uint32_t record = arg(1);
    st32(record + 152, ld32(record + 152) + 1);
    st32(record + 156, ld32(record + 156) + ((ld32(g_cpu.ecx + 28) + 3) & ~3u));
    ret(4);
}

// Accessors of the words at +8 and +44.
MIREL_FN(core_word8_get, 0x00058830) {
    g_cpu.eax = ld32(g_cpu.ecx + 8);
    ret();
}
MIREL_FN(core_word8_set, 0x00058840) {
    st32(g_cpu.ecx + 8, arg(1));
    ret(4);
}
MIREL_FN(core_word8_is_set, 0x00058850) {
    g_cpu.set_al(ld32(g_cpu.ecx + 8) != 0 ? 1 : 0);
    ret();
}
MIREL_FN(core_word44_get, 0x0005A7C0) {
    g_cpu.eax = ld32(g_cpu.ecx + 44);
    ret();
}
MIREL_FN(core_word44_set, 0x0005A7B0) {
    st32(g_cpu.ecx + 44, arg(1));
    ret(4);
}

// method () -> own slot 21 with 0.
MIREL_FN(core_call_slot21_zero, 0x0005A790) {
    vcall(g_cpu.ecx, 21, 0u);
    ret();
}

// method (ignored), pops 4: slot 15 of the object at +24, without arguments.
MIREL_FN(core_forward_to_field24_slot15, 0x0005A7A0) {
    vcall(ld32(g_cpu.ecx + 24), 15);
    ret(4);
}

// Continues in the object's own slot 32 with the caller's stack.
MIREL_FN(core_forward_slot32, 0x000588B0) { ijump(vtarget(g_cpu.ecx, 32)); }
