// Interned strings, arrays of them, object references and the process string
// pool: the out-of-line copies of the small operations the game otherwise
// inlines.
//
// An interned string is a pointer p to pooled characters: p-8 holds the pool
// chunk of the block, p-4 the reference count. Equal texts share one block.
#include <cstdio>

#include "game/app/app.h"
#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace app;

namespace app {

void object_release(uint32_t object) {
    if (object == 0) return;
    const uint32_t word = gatomic_sub32(object + 4, 1);
    if ((word & core::kObjectCountMask) == 0) ithiscall(kObjDestroy, object);
}

void string_release(uint32_t handle) {
    if (handle == 0) return;
    uint32_t block = handle - 8;
    const uint32_t count = gatomic_sub32(block + 4, 1) + 1;  // the count before
    if (count == 1) ithiscall(kObjStrpoolFree, ld32(block), block);
}

void report_missing(const char* what, uint32_t from) {
    static int budget = 16;
    if (budget <= 0) return;
    --budget;
    std::fprintf(stderr, "[APP] %s: none was made (0x%08X); going on without it\n", what, from);
}

}  // namespace app

namespace {

// The pool, created on first use; 0 when it cannot be made.
uint32_t string_pool() { return ccall(&app_string_pool); }

// Interns `text` in the process pool; 0 for a null text or without a pool.
uint32_t intern(uint32_t text) {
    uint32_t pool = string_pool();
    if (pool == 0) {
        if (text != 0) report_missing("string pool for an interned text", text);
        return 0;
    }
    return ithiscall(kObjInternCstr, pool, text);
}

}  // namespace

// method on the address of a heap id (default heap), pops 4 -> EAX = the
// heap of the id, or the default heap unchanged while the by-id bypass is on.
MIREL_FN(app_heap_id_resolve, 0x00011000) {
    uint32_t id_slot = g_cpu.ecx;
    uint32_t fallback = arg(1);
    if (ld8(kHeapBypass) != 0) {
        g_cpu.eax = fallback;
    } else {
        ccall(&core_heap_for_id, ld32(id_slot));
    }
    ret(4);
}

// () -> EAX = the process string pool, made on first use. A pool that
// cannot be allocated is reported and leaves the global at 0.
MIREL_FN(app_string_pool, 0x00011020) {
    if (ld32(kStringPool) == 0) {
        uint32_t block = iccall(kHeapOperatorNew, 16);
        if (block == 0) {
            report_missing("string pool (16 bytes)", kStringPool);
        } else {
            ithiscall(kArrStringPoolConstruct, block);
            st32(kStringPool, block);
        }
    }
    g_cpu.eax = ld32(kStringPool);
    ret();
}

// method on a block header (p - 8): drops one reference of the string.
MIREL_FN(app_string_release_ref, 0x00011090) {
    string_release(g_cpu.ecx + 8);
    ret();
}

// method on raw storage (text), pops 4 -> EAX = the slot, holding the
// interned text (0 for a null text). The old content is not released.
MIREL_FN(app_string_construct, 0x000110A0) {
    uint32_t slot = g_cpu.ecx;
    uint32_t text = arg(1);
    st32(slot, text != 0 ? intern(text) : 0);
    g_cpu.eax = slot;
    ret(4);
}

// method: drops one reference of the object in ECX.
MIREL_FN(app_object_release, 0x000110D0) {
    object_release(g_cpu.ecx);
    ret();
}

// (object or 0): drops one reference of the object.
MIREL_FN(app_ref_release, 0x000110F0) {
    object_release(arg(1));
    ret();
}

// (source), pops 4 -> EAX = this: copies four 32-bit words.
MIREL_FN(app_copy4_assign, 0x00011110) {
    uint32_t self = g_cpu.ecx;
    uint32_t src = arg(1);
    for (uint32_t i = 0; i < 16; i += 4) st32(self + i, ld32(src + i));
    g_cpu.eax = self;
    ret(4);
}

// method on a slot: drops the string it holds; the slot keeps its value.
MIREL_FN(app_string_release, 0x000112D0) {
    string_release(ld32(g_cpu.ecx));
    ret();
}

// (source slot), pops 4 -> EAX = the slot, now sharing the source's string.
// The source gains its reference before the old string is dropped, so a
// slot assigned to itself keeps its string.
MIREL_FN(app_string_copy_assign, 0x000112F0) {
    uint32_t slot = g_cpu.ecx;
    uint32_t handle = ld32(arg(1));
    string_addref(handle);
    string_release(ld32(slot));
    st32(slot, handle);
    g_cpu.eax = slot;
    ret(4);
}

// (address of a value), pops 4: appends the 32-bit value to a RefArray,
// growing it when full; no reference is taken. When the array could not grow
// the value is reported and not stored.
MIREL_FN(app_array_append, 0x00011330) {
    uint32_t array = g_cpu.ecx;
    uint32_t value = ld32(arg(1));
    int32_t count = lds32(array + core::kArrayCount);
    if (count < lds32(array + core::kArrayCapacity)) {
        st32(array + core::kArrayCount, static_cast<uint32_t>(count + 1));
    } else {
        ithiscall(kArrReserve, array, static_cast<uint32_t>(count + 1), 4);
    }
    uint32_t data = ld32(array + core::kArrayData);
    if (data == 0 || lds32(array + core::kArrayCapacity) <= count) {
        report_missing("room for an array element", array);
    } else {
        st32(data + 4 * static_cast<uint32_t>(count), value);
    }
    ret(4);
}

// (text), pops 4 -> EAX = the slot: interns first, then drops the old
// string and stores the new one (0 for a null text).
MIREL_FN(app_string_assign, 0x00011380) {
    uint32_t slot = g_cpu.ecx;
    uint32_t handle = intern(arg(1));
    string_release(ld32(slot));
    st32(slot, handle);
    g_cpu.eax = slot;
    ret(4);
}

// (out slot, index), pops 8 -> EAX = out: element `index` with one more
// reference into raw storage. The index is the caller's to check.
MIREL_FN(app_strarray_get, 0x000113C0) {
    uint32_t array = g_cpu.ecx;
    uint32_t out = arg(1);
    uint32_t i = arg(2);
    uint32_t handle = ld32(ld32(array + core::kArrayData) + 4 * i);
    string_addref(handle);
    st32(out, handle);
    g_cpu.eax = out;
    ret(8);
}

// (handle by value), pops 4: appends the string; the argument's own
// reference is dropped at the end, so the array holds the string once more.
MIREL_FN(app_strarray_append, 0x000113F0) {
    uint32_t array = g_cpu.ecx;
    uint32_t handle = arg(1);
    int32_t count = lds32(array + core::kArrayCount);
    ithiscall(kObjStrarraySetCount, array, static_cast<uint32_t>(count + 1));
    uint32_t data = ld32(array + core::kArrayData);
    if (data == 0 || lds32(array + core::kArrayCount) <= count) {
        report_missing("room for a string array element", array);
    } else {
        uint32_t slot = data + 4 * static_cast<uint32_t>(count);
        string_addref(handle);
        string_release(ld32(slot));
        st32(slot, handle);
    }
    string_release(handle);
    ret(4);
}

// (index), pops 4: drops element `index`, closes the gap and clears the word
// just past the new end (when that word lies inside the storage).
MIREL_FN(app_strarray_remove_at, 0x00011480) {
    uint32_t array = g_cpu.ecx;
    uint32_t i = arg(1);
    string_release(ld32(ld32(array + core::kArrayData) + 4 * i));
    ithiscall(kCoreArrayRemoveAt, array, i);
    int32_t count = lds32(array + core::kArrayCount);
    if (count >= 0 && count < lds32(array + core::kArrayCapacity)) {
        st32(ld32(array + core::kArrayData) + 4 * static_cast<uint32_t>(count), 0);
    }
    ret(4);
}

// (text), pops 4: assigns the text to the interned string at +8.
MIREL_FN(app_string_assign_at8, 0x000115A0) {
    uint32_t text = arg(1);
    thiscall(&app_string_assign, g_cpu.ecx + 8, text);
    ret(4);
}

// (text), pops 4: assigns the text to the interned string at +60.
MIREL_FN(app_string_assign_at60, 0x000115E0) {
    uint32_t text = arg(1);
    thiscall(&app_string_assign, g_cpu.ecx + 60, text);
    ret(4);
}
