// Object archive header, record framing, the record writer and the two
// record readers with the archive-entry operations around them.
//
// The readers trust no word of a record: the record must lie in the load
// buffer with a size word of at least its header, its class index must name
// an entry of the class list (and, from version 4, of the stored-member
// lists), every stored-member number must name a member of the class, and
// every value must end inside the record. A record that fails is refused:
// the header words it swapped are restored, the new object is released and
// the caller receives 0.
#include <algorithm>

#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "game/obj/lists.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/archive.h"
#include "game/heap/archive.h"
#include "game/core/members/members.h"
#include "game/refl/descriptors.h"
#include "game/refl/member_defaults.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace refl;


namespace {

thread_local uint32_t t_begin = 0, t_end = 0;
thread_local bool t_bad = false;

uint32_t class_of(uint32_t object) { return vcall(object, core::kObjectGetClass); }

int32_t root_member_count() { return class_member_count(ld32(core::kObjectBaseClass)); }

bool is_stored(uint32_t member) {
    return ld8(member + kMemberStored) == 1 && ld8(member + kMemberNeverStored) == 0;
}

uint32_t default_instance(uint32_t word, uint32_t registration) {
    if (ld32(word) == 0) ccall(&obj_run_type_init, registration);
    return ld32(word);
}

// Holds the default instance of `word` in the archive field `field`.
void hold_default(uint32_t archive, uint32_t field, uint32_t word, uint32_t registration) {
    const uint32_t instance = default_instance(word, registration);
    obj::add_ref(instance);
    obj::drop_ref(ld32(archive + field));
    st32(archive + field, instance);
}

// Completes a member that has no stored value.
void complete_member(uint32_t member, uint32_t object) {
    vcall(member, kMemberSlotComplete, object);
    if (obj::class_derives(class_of(member), ld32(kPointerMemberBaseClassSlot)) &&
        ld8(member + kMemberPointerFlag) != 0) {
        return;
    }
    switch (ld8(member + 36)) {
        case 0: vcall(member, 26, object); break;
        case 3: vcall(member, 27, object); break;
        case 2: vcall(member, 28, object); break;
        default: break;
    }
}

// Bounds of the record at `p`: the size word must cover the record's header
// (`header` bytes) and, when the record lies in the archive's load buffer,
// the record must end inside the buffer's valid bytes. Returns the end, or 0
// for a refused record.
uint32_t record_end(uint32_t p, uint32_t archive, uint32_t header, int32_t size) {
    if (size < static_cast<int32_t>(header)) {
        heap::refuse("archive record at 0x%08X: size word %d below its %u header bytes", p, size,
                     header);
        return 0;
    }
    if (archive != 0) {
        const uint32_t buffer = ld32(archive + kOaLoadBuffer);
        const int64_t valid = lds32(archive + kOaLoadBufferSize);
        if (buffer != 0 && p >= buffer && static_cast<int64_t>(p - buffer) < std::max<int64_t>(valid, 1)) {
            if (static_cast<int64_t>(p - buffer) + size > valid) {
                heap::refuse("archive record at 0x%08X: %d bytes pass the %lld valid bytes of the buffer",
                             p, size, static_cast<long long>(valid));
                return 0;
            }
        }
    }
    return p + static_cast<uint32_t>(size);
}

// The common frame of both readers: class test, header swap and restore,
// the bounds, the loaded call. `body` reads the values and answers false for
// a refused record. Returns the size word, or 0 (refused or not stored).
template <class Body>
uint32_t read_record(uint32_t object, uint32_t p, uint32_t archive, bool swap, uint32_t header_words,
                     Body body) {
    const uint32_t cls = class_of(object);
    if (cls == 0 || ld8(cls + kClassStored) == 0) return 0;
    if (swap) swap32(p, header_words);
    const int32_t size = lds32(p + 4);
    const uint32_t end = record_end(p, archive, 4 * header_words, size);
    bool ok = end != 0;
    if (ok) {
        RecordScope scope(p, end);
        ok = body(cls, end) && !scope.bad();
    }
    if (swap) swap32(p, header_words);
    if (!ok) {
        t_bad = true;
        return 0;
    }
    vcall(object, kObjectSlotLoaded);
    return static_cast<uint32_t>(size);
}

// One value read into member i at q: it must start and end inside the
// record. Answers the bytes consumed (0 for a refused value).
uint32_t read_value(uint32_t member, uint32_t object, uint32_t q, uint32_t end, uint32_t archive,
                    bool swap) {
    if (q >= end) {
        record_refuse("value past the record's end at", static_cast<long long>(q));
        return 0;
    }
    const uint32_t r = vcall(member, kMemberSlotRead, object + ld32(member + 8), q, archive, swap ? 1u : 0u);
    if (static_cast<uint64_t>(q) + round4(r) > end) {
        record_refuse("value of bytes running past the record", static_cast<long long>(r));
        return 0;
    }
    return r;
}

// Element `i` of the archive's class list, or 0 with a report when the index
// lies outside it.
uint32_t listed_class(uint32_t list, int32_t i) {
    if (list == 0 || i < 0 || i >= obj::count_of(list)) {
        heap::refuse("archive record: class index %d outside the class list of %d", i,
                     list == 0 ? 0 : obj::count_of(list));
        return 0;
    }
    return obj::element(list, i);
}

uint32_t read_v3(uint32_t object, uint32_t p, uint32_t archive, bool swap) {
    return read_record(object, p, archive, swap, 3, [&](uint32_t cls, uint32_t end) {
        const int32_t n = class_member_count(cls);
        const int32_t stored = lds32(p + 8);
        if (stored < 0 || static_cast<uint32_t>(stored) > (end - p - 12) / 4) {
            record_refuse("stored-value count", stored);
            return false;
        }
        int32_t skipped = 0, consumed = 0;
        uint32_t q = p + 12;
        for (int32_t i = root_member_count(); i < n; ++i) {
            const uint32_t m = class_member_at(cls, i);
            if (ld8(m + kMemberNeverStored) != 0) {
                ++skipped;
                complete_member(m, object);
                continue;
            }
            if (consumed >= stored) {
                complete_member(m, object);
                continue;
            }
            if (q + 4 > end) {
                record_refuse("value tag past the record's end at", static_cast<long long>(q));
                return false;
            }
            if (swap) swap16(q, 2);
            const int32_t number = lds16(q);
            if (number < 0 || number >= n) {
                if (swap) swap16(q, 2);
                record_refuse("member number outside the class", number);
                return false;
            }
            if (number + skipped <= i) {
                ++consumed;
                const uint32_t r = read_value(m, object, q + 4, end, archive, swap);
                if (t_bad) return false;
                q += (r + 7) & ~3u;
            } else {
                complete_member(m, object);
                if (swap) swap16(q, 2);
            }
        }
        return true;
    });
}

uint32_t read_v4(uint32_t object, uint32_t p, uint32_t archive, bool swap) {
    return read_record(object, p, archive, swap, 2, [&](uint32_t cls, uint32_t end) {
        const int32_t n = class_member_count(cls);
        const int32_t base = root_member_count();
        const uint32_t lists = archive == 0 ? 0 : ld32(archive + kOaStoredMembers);
        const int32_t x = lds32(p);
        if (lists == 0 || x < 0 || x >= obj::count_of(lists) || obj::element(lists, x) == 0) {
            record_refuse("class index without a stored-member list", x);
            return false;
        }
        const uint32_t list = obj::element(lists, x);
        const int32_t count = obj::count_of(list);
        const uint32_t numbers = ld32(list + core::kArrayData);
        if (count < 0 || count > n - base) {
            record_refuse("stored-member list longer than the class", count);
            return false;
        }
        for (int32_t k = 0; k < count; ++k) {
            const int32_t number = lds16(numbers + 2 * static_cast<uint32_t>(k));
            if (number < base || number >= n) {
                record_refuse("stored member number outside the class", number);
                return false;
            }
        }
        int32_t consumed = 0, position = 0;
        int32_t next = count != 0 ? lds16(numbers) : n;
        position = 1;
        uint32_t q = p + 8;
        for (int32_t i = base; i < n; ++i) {
            const uint32_t m = class_member_at(cls, i);
            if (i >= next) {
                ++consumed;
                const uint32_t r = read_value(m, object, q, end, archive, swap);
                if (t_bad) return false;
                q += round4(r);
                next = consumed != count ? lds16(numbers + 2 * static_cast<uint32_t>(position++)) : n;
            } else {
                complete_member(m, object);
            }
        }
        return true;
    });
}

// Record reader by version: v3 and earlier or v4 and later.
uint32_t read_by_version(uint32_t object, uint32_t p, uint32_t archive, bool v3) {
    const bool swap = ld8(archive + kOaSwap) != 0;
    return v3 ? read_v3(object, p, archive, swap) : read_v4(object, p, archive, swap);
}

void read_target(bool v3) {
    const uint32_t entry = g_cpu.ecx, archive = arg(1);
    const uint32_t p = vcall(archive, 25);
    const uint32_t n = thiscall(v3 ? &refl_read_object_record_v3 : &refl_read_object_record_v4,
                                ld32(entry + kEntryTarget), p, archive, ld32(archive + kOaClassList),
                                static_cast<uint32_t>(ld8(archive + kOaSwap)));
    vcall(archive, 24, vcall(archive, 25) + n);
    ret(4);
}

}  // namespace

// ------------------------------------------------------------ shared steps

void refl::swap32(uint32_t address, uint32_t count) {
    vcall(default_instance(kInt32MemberDefault, kInt32MemberRegistration), kSlotSwap, address, count);
}
void refl::swap16(uint32_t address, uint32_t count) {
    vcall(default_instance(kInt16MemberDefault, kInt16MemberRegistration), kSlotSwap, address, count);
}

refl::RecordScope::RecordScope(uint32_t begin, uint32_t end)
    : saved_begin(t_begin), saved_end(t_end), saved_bad(t_bad) {
    t_begin = begin;
    t_end = end;
    t_bad = false;
}
refl::RecordScope::~RecordScope() {
    t_begin = saved_begin;
    t_end = saved_end;
    t_bad = saved_bad;
}
bool refl::RecordScope::bad() const { return t_bad; }

bool refl::record_holds(uint32_t at, uint64_t n) {
    if (t_end == 0) return true;
    return at >= t_begin && at <= t_end && n <= t_end - at;
}

void refl::record_refuse(const char* what, long long value) {
    heap::refuse("archive record: %s %lld refused", what, value);
    t_bad = true;
}

uint32_t refl::bind_entry(uint32_t table, int32_t i) {
    const uint32_t e = obj::element(table, i);
    const uint32_t bind = ld32(table + kOaBindArray);
    if (bind != 0 && e != 0) {
        const uint32_t element = i >= 0 && i < obj::count_of(bind) ? obj::element(bind, i) : 0;
        vcall(e, 21, element);
        st32(e + kEntryIndex, static_cast<uint32_t>(i));
    }
    return e;
}

// ------------------------------------------------------------ header

// A short read is refused at once: a stale buffer must not pass the magic.
MIREL_FN(refl_archive_read_header, 0x0008CCD0) {
    const uint32_t a = g_cpu.ecx;
    bool ok = false;
    {
        Frame f(4);
        const uint32_t local = f.local(4);
        thiscall(&heap_archive_reserve_buffer, a, local, kHeaderBufferBytes);
        f.leave();
        ok = heap::is_ok(local);
    }
    const uint32_t h = ld32(a + kOaLoadBuffer);
    if (ok && (h == 0 || lds32(a + kOaLoadBufferSize) < static_cast<int32_t>(kHeaderBufferBytes))) ok = false;
    if (!ok) {
        heap::refuse("archive header: no load buffer");
    } else {
        const uint32_t items = vcall(ld32(a + kOaStream), kStreamRead, h, 4u, kHeaderWords);
        hold_default(a, kOaSwap32, kInt32MemberDefault, kInt32MemberRegistration);
        hold_default(a, kOaSwap16, kInt16MemberDefault, kInt16MemberRegistration);
        if (items != kHeaderWords) {
            heap::refuse("archive header: %u of %u words read", items, kHeaderWords);
            ok = false;
        } else if (ld32(h + 4 * kHeaderMagicWord) == ld32(a + kOaMagic)) {
            st8(a + kOaSwap, 0);
        } else {
            vcall(ld32(a + kOaSwap32), kSlotSwap, h, kHeaderWords);
            if (ld32(h + 4 * kHeaderMagicWord) == ld32(a + kOaMagic)) {
                st8(a + kOaSwap, 1);
            } else {
                heap::refuse("archive header: magic 0x%08X matches in neither byte order",
                             ld32(h + 4 * kHeaderMagicWord));
                ok = false;
            }
        }
        if (ok) {
            const uint32_t w11 = ld32(h + 4 * kHeaderFormatWord);
            st32(a + kOaVersion, w11 & 0xFFFF);
            if ((w11 & 0xFFFF) >= kVersionLimit) {
                heap::refuse("archive header: format version %u refused", w11 & 0xFFFF);
                ok = false;
            } else {
                st8(a + kOaFlag31, (w11 >> 31) & 1);
                st8(a + kOaFlag30, (w11 >> 30) & 1);
                st8(a + kOaFlag29, (w11 >> 29) & 1);
                st8(a + kOaFlag28, (w11 >> 28) & 1);
                st8(a + kOaWord11IsOne, w11 == 1 ? 1 : 0);
                st32(a + kOaExtraWords, w11 == 1 ? 1 : 0);
                for (uint32_t w = 0; w < 10; ++w) st32(a + kHeaderFields[w], ld32(h + 4 * w));
            }
        }
    }
    heap::answer_status(4, ok);
}

MIREL_FN(refl_archive_record_size, 0x0008CC80) {
    const uint32_t a = g_cpu.ecx, p = arg(1);
    Frame f(4);
    const uint32_t copy = f.local(4);
    st32(copy, ld32(p + 4));
    if (ld8(a + kOaSwap) != 0) swap32(copy, 1);
    g_cpu.eax = ld32(copy);
    f.leave();
    ret(4);
}

MIREL_FN(refl_archive_seek_record, 0x0008CED0) {
    const uint32_t a = g_cpu.ecx, p = arg(1);
    if (ld32(ld32(a + kOaStream) + kStreamKind) != kStreamKindBuffered) {
        st32(a + kOaRecordPointer, p);
        ret(4);
        return;
    }
    const int32_t offset = static_cast<int32_t>(p - ld32(a + kOaLoadBuffer));
    st32(a + kOaStreamPosition, ld32(a + kOaStreamPosition) + static_cast<uint32_t>(offset) - ld32(a + kOaRecordOffset));
    st32(a + kOaRecordOffset, static_cast<uint32_t>(offset));
    if (ld32(a + kOaStreamPosition) != ld32(a + kOaStreamEnd)) {
        const int64_t valid = lds32(a + kOaLoadBufferSize);
        bool refill = offset > valid - 9;
        if (!refill) {
            const int64_t size = static_cast<int32_t>(thiscall(&refl_archive_record_size, a, p));
            refill = offset + size + 4 * static_cast<int64_t>(lds32(a + kOaExtraWords)) > valid;
        }
        if (refill) {
            Frame f(4);
            thiscall(&heap_archive_refill, a, f.local(4));
            f.leave();
        }
    }
    ret(4);
}

MIREL_FN(refl_write_object_record, 0x0008D080) {
    const uint32_t o = g_cpu.ecx, d = arg(1), archive = arg(2), list = arg(3);
    const bool swap = (arg(4) & 0xFF) != 0;
    uint32_t k = class_of(o);
    if (k == 0 || ld8(k + kClassStored) == 0) {
        g_cpu.eax = 0;
        ret(16);
        return;
    }
    vcall(o, kObjectSlotPrepareWrite);
    if (ld32(k + kClassStoreAs) != 0) k = iccall(ld32(k + kClassStoreAs));
    uint32_t x = 0;
    if (list != 0) x = ccall(&reg_class_table_add_with_ancestors, list, k);
    st32(d, x);
    st32(d + 4, thiscall(&core_object_data_size, o));
    if (swap) swap32(d, 2);
    uint32_t q = d + 8;
    const int32_t n = class_member_count(k);
    for (int32_t i = root_member_count(); i < n; ++i) {
        const uint32_t m = class_member_at(k, i);
        if (!is_stored(m)) continue;
        q += round4(vcall(m, kMemberSlotWrite, o + ld32(m + 8), q, archive, swap ? 1u : 0u));
    }
    g_cpu.eax = thiscall(&core_object_data_size, o);
    ret(16);
}

MIREL_FN(refl_array_member_read_ref, 0x0008CFA0) {
    const uint32_t m = g_cpu.ecx, field = arg(1), source = arg(2), archive = arg(3);
    const bool swap = (arg(4) & 0xFF) != 0;
    uint32_t entry = 0;
    st32(field, reference_target(archive, source, swap, &entry));
    if (entry != 0 && ld32(m + 60) == 0 && m != ld32(kArrayMemberDefault)) {
        st32(m + 60, ld32(entry + kEntryElementDescriptor));
    }
    g_cpu.eax = 4;
    ret(16);
}

// ------------------------------------------------------------ reading

MIREL_FN(refl_archive_read_object, 0x0008E3C0) {
    const uint32_t a = g_cpu.ecx, slot = arg(1);
    auto fits = [a](bool report) {
        const int64_t f = lds32(a + kOaRecordOffset), n = lds32(a + kOaLoadBufferSize);
        if (ld32(a + kOaLoadBuffer) == 0 || f < 0 || f > n - 9) {
            if (report) heap::refuse("archive record at offset %lld: no room for its header", static_cast<long long>(f));
            return false;
        }
        const int64_t s = static_cast<int32_t>(thiscall(&refl_archive_record_size, a, ld32(a + kOaLoadBuffer) + static_cast<uint32_t>(f)));
        const int64_t extra = 4 * static_cast<int64_t>(lds32(a + kOaExtraWords));
        const bool ok = s >= 8 && extra >= 0 && f + s + extra <= n;
        if (!ok && report) {
            heap::refuse("archive record at offset %lld: size word %lld refused (%lld valid bytes)",
                         static_cast<long long>(f), static_cast<long long>(s), static_cast<long long>(n));
        }
        return ok;
    };
    uint32_t object = 0;
    bool ok = fits(false);
    if (!ok) {
        Frame f(4);
        const uint32_t local = f.local(4);
        thiscall(&heap_archive_refill, a, local);
        const bool refilled = heap::is_ok(local);
        f.leave();
        ok = fits(true) && refilled;
        if (!refilled) heap::refuse("archive record at offset %u: the load buffer cannot be refilled",
                                    ld32(a + kOaRecordOffset));
    }
    if (ok) {
        const uint32_t p = ld32(a + kOaLoadBuffer) + ld32(a + kOaRecordOffset);
        Frame f(4);
        const uint32_t copy = f.local(4);
        st32(copy, ld32(p));
        if (ld8(a + kOaSwap) != 0) swap32(copy, 1);
        const int32_t x = lds32(copy);
        f.leave();
        const uint32_t k = listed_class(ld32(a + kOaClassList), x);
        object = k == 0 ? 0 : thiscall(&refl_alloc_instance, k, ld32(a + kOaHeap));
        if (k != 0 && object == 0) heap::refuse("archive record: class 0x%08X gives no instance", k);
        if (object != 0 && !obj::class_derives(class_of(object), ld32(kArchiveEntryClassSlot))) {
            heap::refuse("archive record: class 0x%08X is no archive entry", k);
            obj::drop_ref(object);
            object = 0;
        }
        if (object != 0) {
            vcall(object, 1, 0u);
            vcall(object, 11, 0u);
            vcall(object, 7, 1u);
            if (const uint32_t k2 = class_of(object); k2 != 0) {
                gatomic_add32(k2 + kClassLiveCount, 1);
                if (ld32(k2 + kClassInstanceList) != 0) thiscall(&obj_list_add, ld32(k2 + kClassInstanceList), object);
            }
            const bool v3 = lds32(a + kOaVersion) <= 3;
            uint32_t n;
            bool bad;
            {
                RecordScope scope(0, 0);
                n = read_by_version(object, p, a, v3);
                bad = scope.bad();
            }
            if (bad) {
                heap::refuse("archive record at offset %u refused", ld32(a + kOaRecordOffset));
                obj::drop_ref(object);
                object = 0;
            } else {
                const uint32_t d = n + 4 * ld32(a + kOaExtraWords);
                st32(a + kOaRecordOffset, ld32(a + kOaRecordOffset) + d);
                st32(a + kOaStreamPosition, ld32(a + kOaStreamPosition) + d);
            }
        }
    }
    st32(slot, object);
    g_cpu.eax = slot;
    ret(4);
}

// A refused record reads as size 0 (nothing consumed).
MIREL_FN(refl_read_object_record_v3, 0x0008D180) {
    RecordScope scope(0, 0);
    g_cpu.eax = read_v3(g_cpu.ecx, arg(1), arg(2), (arg(4) & 0xFF) != 0);
    ret(16);
}

MIREL_FN(refl_read_object_record_v4, 0x0008D430) {
    RecordScope scope(0, 0);
    g_cpu.eax = read_v4(g_cpu.ecx, arg(1), arg(2), (arg(4) & 0xFF) != 0);
    ret(16);
}

MIREL_FN(refl_entry_read_target_v3, 0x0008D690) { read_target(true); }
MIREL_FN(refl_entry_read_target_v4, 0x0008D6E0) { read_target(false); }

MIREL_FN(refl_entry_write_target, 0x0008D640) {
    const uint32_t entry = g_cpu.ecx, archive = arg(1);
    const uint32_t p = vcall(archive, 25);
    const uint32_t n = thiscall(&refl_write_object_record, ld32(entry + kEntryTarget), p, archive,
                                ld32(archive + kOaClassList), static_cast<uint32_t>(ld8(archive + kOaSwap)));
    vcall(archive, 24, p + n);
    ret(4);
}

uint32_t refl::reference_target(uint32_t table, uint32_t source, bool swap, uint32_t* entry_out) {
    *entry_out = 0;
    if (!record_holds(source, 4)) {
        record_refuse("reference past the record's end at", static_cast<long long>(source));
        return 0;
    }
    if (table == 0 || ld32(source) == 0xFFFFFFFFu) return 0;
    Frame f(4);
    const uint32_t copy = f.local(4);
    st32(copy, ld32(source));
    if (swap) swap32(copy, 1);
    const int32_t i = lds32(copy);
    f.leave();
    if (i < 0 || i >= obj::count_of(table)) {
        record_refuse("entry index outside the entry array:", i);
        return 0;
    }
    const uint32_t e = bind_entry(table, i);
    *entry_out = e;
    return e == 0 ? 0 : ld32(e + kEntryTarget);
}
