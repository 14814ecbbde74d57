// Searches of the game's two container layouts by a name or a 32-bit key
// kept inside each element. A field descriptor's word +8 tells where the key
// lies inside an element; names compare byte for byte, exactly.
//
// Object list: +8 element array, +12 signed count. RefArray: +8 signed count,
// +12 capacity, +16 element array. Methods take the container in ECX and
// remove their own arguments.
#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

uint32_t array_find_by_name(uint32_t array, uint32_t descriptor, uint32_t name) {
    if (descriptor == 0 || name == 0) return 0;
    uint32_t off = ld32(descriptor + kFieldOffset);
    int32_t count = lds32(array + kArrayCount);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t e = ld32(ld32(array + kArrayData) + 4 * static_cast<uint32_t>(i));
        uint32_t s = ld32(e + off);
        if (s != 0 && guest_text_equal(s, name)) return e;
    }
    return 0;
}

}  // namespace

// (descriptor, name) -> EAX = the first element of that name, or 0. Elements
// are live in an object list and not tested for 0; an element without a name
// (a member not bound yet) matches no name.
MIREL_FN(core_list_find_by_name, 0x00058410) {
    uint32_t list = g_cpu.ecx;
    uint32_t off = ld32(arg(1) + kFieldOffset);
    uint32_t name = arg(2);
    uint32_t found = 0;
    int32_t count = lds32(list + kListCount);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t e = ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i));
        uint32_t s = ld32(e + off);
        if (s != 0 && guest_text_equal(s, name)) {
            found = e;
            break;
        }
    }
    g_cpu.eax = found;
    ret(8);
}

// The return of core_list_find_by_name on its own: removes the return
// address and the two arguments.
MIREL_FN(core_list_find_by_name_return, 0x00058482) { ret(8); }

// (value) -> EAX = the first index holding the value, else -1.
MIREL_FN(core_list_index_of, 0x000584A0) {
    uint32_t list = g_cpu.ecx;
    uint32_t value = arg(1);
    int32_t found = -1;
    int32_t count = lds32(list + kListCount);
    for (int32_t i = 0; i < count; ++i) {
        if (ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i)) == value) {
            found = i;
            break;
        }
    }
    g_cpu.eax = static_cast<uint32_t>(found);
    ret(4);
}

// (descriptor, name) -> EAX = the first element of that name, or 0; 0 at
// once without a descriptor or a name. Elements without a name are passed.
MIREL_FN(core_array_find_by_name, 0x0005A7D0) {
    g_cpu.eax = array_find_by_name(g_cpu.ecx, arg(1), arg(2));
    ret(8);
}

// Entry after the routine's first two instructions: ECX is already saved on
// the stack (above the return address) and EAX holds the descriptor.
MIREL_FN(core_array_find_by_name_entry2, 0x0005A7D5) {
    uint32_t name = ld32(g_cpu.esp + 12);
    g_cpu.eax = array_find_by_name(g_cpu.ecx, g_cpu.eax, name);
    g_cpu.ecx = pop();
    ret(8);
}

// (descriptor, value) -> EAX = the first element whose key equals value.
MIREL_FN(core_array_find_by_field, 0x0005A870) {
    uint32_t array = g_cpu.ecx;
    uint32_t descriptor = arg(1);
    uint32_t value = arg(2);
    uint32_t found = 0;
    if (descriptor != 0) {
        uint32_t off = ld32(descriptor + kFieldOffset);
        int32_t count = lds32(array + kArrayCount);
        for (int32_t i = 0; i < count; ++i) {
            uint32_t e = ld32(ld32(array + kArrayData) + 4 * static_cast<uint32_t>(i));
            if (e != 0 && ld32(e + off) == value) {
                found = e;
                break;
            }
        }
    }
    g_cpu.eax = found;
    ret(8);
}

// (descriptor, key) -> EAX = the index of an element with that key, or the
// index where it would be inserted; -1 without a descriptor. The array is
// sorted by its unsigned keys; callers check the element themselves.
MIREL_FN(core_array_sorted_index_by_field, 0x0005A8C0) {
    uint32_t array = g_cpu.ecx;
    uint32_t descriptor = arg(1);
    uint32_t key = arg(2);
    if (descriptor == 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(8);
    }
    int32_t count = lds32(array + kArrayCount);
    if (count <= 0) {
        g_cpu.eax = 0;
        return ret(8);
    }
    uint32_t off = ld32(descriptor + kFieldOffset);
    auto key_at = [&](int32_t i) {
        return ld32(ld32(ld32(array + kArrayData) + 4 * static_cast<uint32_t>(i)) + off);
    };
    int32_t lo = 0, hi = count - 1;
    while (lo < hi) {
        int32_t mid = static_cast<int32_t>((static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1);
        uint32_t v = key_at(mid);
        if (v < key) {
            lo = mid + 1;
        } else if (v == key) {
            g_cpu.eax = static_cast<uint32_t>(mid);
            return ret(8);
        } else {
            hi = mid - 1;
        }
    }
    g_cpu.eax = static_cast<uint32_t>(key_at(lo) < key ? lo + 1 : lo);
    ret(8);
}

// (&a, &b) -> EAX = -1, 0 or 1 comparing the texts *a and *b as unsigned
// bytes: the comparison the run-time sort takes for pointer elements.
MIREL_FN(core_strptr_compare, 0x000594D0) {
    uint32_t a = ld32(arg(1));
    uint32_t b = ld32(arg(2));
    int32_t r = 0;
    for (;; ++a, ++b) {
        uint8_t ca = ld8(a), cb = ld8(b);
        if (ca != cb) {
            r = ca < cb ? -1 : 1;
            break;
        }
        if (ca == 0) break;
    }
    g_cpu.eax = static_cast<uint32_t>(r);
    ret();
}
