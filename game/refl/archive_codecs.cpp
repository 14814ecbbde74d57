// Stored forms of reference and string members: a reference is a 32-bit
// entry index (-1 for none), a string a 32-bit length and that many bytes.
//
// Inside a record read every index is checked against the archive's entry
// array and every length against the record: a value outside them is
// refused (the field gets 0, the record is marked bad). A string whose
// temporary block cannot be allocated reads as a null string.
#include "game/app/app.h"
#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "game/refl/archive.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;

namespace {

// Element counts of the fixed-count kinds.
constexpr uint32_t kCountPointerExt = 56, kCountStringExt = 60, kCountArrayExt = 80;
// ObjectRefMember's counting byte; PointerMemberBase's owning byte.
constexpr uint32_t kObjectRefCounts = 60, kPointerOwns = 53;
// Holder of the heap id through which a string's temporary block is taken.
constexpr uint32_t kTempHeapIdHolder = 0x003949C8;

bool swap_flag(uint32_t w) { return (w & 0xFF) != 0; }

uint32_t read_pointer(uint32_t field, uint32_t source, uint32_t table, bool swap) {
    uint32_t entry = 0;
    st32(field, reference_target(table, source, swap, &entry));
    return 4;
}

void release_string(uint32_t field) {
    const uint32_t old = ld32(field);
    if (old != 0) thiscall(&app_string_release_ref, old - 8);
}
void store_string(uint32_t field, uint32_t text) {
    const uint32_t fresh = text == 0 ? 0 : thiscall(&obj_intern_cstr, ccall(&app_string_pool), text);
    release_string(field);
    st32(field, fresh);
}

// The heap that owns the descriptor, resolved through the temporary heap id.
uint32_t temp_heap(uint32_t m) {
    const uint32_t b = ld8(m + 7);
    const uint32_t list = ld32((b & 1) ? core::kHeapListOdd : core::kHeapListEven);
    const uint32_t owner = list == 0 ? 0 : ld32(ld32(list) + 4 * (b >> 1));
    return thiscall(&app_heap_id_resolve, kTempHeapIdHolder, owner);
}

uint32_t read_string(uint32_t m, uint32_t field, uint32_t source, bool swap) {
    if (!record_holds(source, 4)) {
        record_refuse("string length past the record's end at", static_cast<long long>(source));
        return 4;
    }
    Frame f(4);
    const uint32_t copy = f.local(4);
    st32(copy, ld32(source));
    if (swap) swap32(copy, 1);
    const int32_t n = lds32(copy);
    f.leave();
    if (n <= 0) {
        release_string(field);
        st32(field, 0);
        return 4;
    }
    const uint32_t text = source + 4;
    if (!record_holds(text, static_cast<uint32_t>(n))) {
        record_refuse("string length past the record:", n);
        return 4;
    }
    for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) {
        if (ld8(text + i) == 0) {
            store_string(field, text);
            return static_cast<uint32_t>(n) + 4;
        }
    }
    const uint32_t heap = temp_heap(m);
    const uint32_t block = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, static_cast<uint32_t>(n) + 1);
    if (block == 0) {
        heap::refuse("archive string of %d bytes: no temporary block, read as null", n);
        release_string(field);
        st32(field, 0);
        return static_cast<uint32_t>(n) + 4;
    }
    gmemcpy(block, text, static_cast<uint32_t>(n));
    st8(block + static_cast<uint32_t>(n), 0);
    store_string(field, block);
    vcall(temp_heap(m), core::kHeapFree, block);
    return static_cast<uint32_t>(n) + 4;
}

uint32_t write_string(uint32_t field, uint32_t d, bool swap) {
    const uint32_t p = ld32(field);
    if (p == 0) {
        st32(d, 0);
        return 4;
    }
    const uint32_t length = static_cast<uint32_t>(gstrlen(p));
    const uint32_t n = (length + 4) & ~3u;
    st32(d, n);
    if (swap) swap32(d, 1);
    gmemcpy(d + 4, p, length + 1);
    return 4 + n;
}

// Fixed-count forms: one element read or written after the other.
template <class Element>
uint32_t each(uint32_t m, uint32_t count_offset, uint32_t field, uint32_t at, Element element) {
    uint32_t q = at;
    for (int32_t i = 0; i < lds32(m + count_offset); ++i) {
        q += element(field + 4 * static_cast<uint32_t>(i), q);
    }
    return q - at;
}

template <class Body>
void codec(Body body) {
    g_cpu.eax = body(g_cpu.ecx, arg(1), arg(2), arg(3), swap_flag(arg(4)));
    ret(16);
}

}  // namespace

MIREL_FN(refl_read_PointerMember, 0x0008D730) {
    codec([](uint32_t, uint32_t field, uint32_t s, uint32_t t, bool w) { return read_pointer(field, s, t, w); });
}

MIREL_FN(refl_read_ObjectRefMember, 0x0008E5E0) {
    codec([](uint32_t m, uint32_t field, uint32_t s, uint32_t t, bool w) {
        read_pointer(field, s, t, w);
        if ((ld8(m + kObjectRefCounts) != 0 || ld8(m + kPointerOwns) != 0)) obj::add_ref(ld32(field));
        return 4u;
    });
}

MIREL_FN(refl_read_PointerMemberExt, 0x0008E620) {
    codec([](uint32_t m, uint32_t field, uint32_t s, uint32_t t, bool w) {
        return each(m, kCountPointerExt, field, s, [&](uint32_t f, uint32_t q) {
            return thiscall(&refl_read_PointerMember, m, f, q, t, w ? 1u : 0u);
        });
    });
}

MIREL_FN(refl_read_ArrayMemberExt, 0x0008E590) {
    codec([](uint32_t m, uint32_t field, uint32_t s, uint32_t t, bool w) {
        return each(m, kCountArrayExt, field, s, [&](uint32_t f, uint32_t q) {
            return thiscall(&refl_array_member_read_ref, m, f, q, t, w ? 1u : 0u);
        });
    });
}

MIREL_FN(refl_read_StringMember, 0x0008D7F0) {
    codec([](uint32_t m, uint32_t field, uint32_t s, uint32_t, bool w) { return read_string(m, field, s, w); });
}

MIREL_FN(refl_read_StringMemberExt, 0x0008E670) {
    codec([](uint32_t m, uint32_t field, uint32_t s, uint32_t t, bool w) {
        return each(m, kCountStringExt, field, s, [&](uint32_t f, uint32_t q) {
            return thiscall(&refl_read_StringMember, m, f, q, t, w ? 1u : 0u);
        });
    });
}

MIREL_FN(refl_write_StringMember, 0x0008D980) {
    codec([](uint32_t, uint32_t field, uint32_t d, uint32_t, bool w) { return write_string(field, d, w); });
}

MIREL_FN(refl_write_StringMemberExt, 0x0008E6C0) {
    codec([](uint32_t m, uint32_t field, uint32_t d, uint32_t a, bool w) {
        return each(m, kCountStringExt, field, d, [&](uint32_t f, uint32_t q) {
            return thiscall(&refl_write_StringMember, m, f, q, a, w ? 1u : 0u);
        });
    });
}
