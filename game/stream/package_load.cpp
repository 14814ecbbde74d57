// Loading a package file: opening its stream, the load sequence, the class
// table import (with the classes built from the file), the stored objects
// and the dependencies.
#include <algorithm>
#include <string>

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/front.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"
#include "game/obj/array_append.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/stream/packages.h"
#include "game/stream/settings.h"
#include "game/stream/streams.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream;

namespace {


// Whether a NUL lies in [at, at + n).
bool nul_within(uint32_t at, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (ld8(at + i) == 0) return true;
    }
    return false;
}

uint32_t swap32_object() {
    if (ld32(kSwap32Default) == 0) ccall(&obj_run_type_init, kSwap32Registration);
    return ld32(kSwap32Default);
}
uint32_t swap16_object() {
    if (ld32(kSwap16Default) == 0) ccall(&obj_run_type_init, kSwap16Registration);
    return ld32(kSwap16Default);
}

// Appends a 16-bit value to an array of 16-bit elements.
void append16(uint32_t array, uint32_t value) {
    const int32_t n = obj::count_of(array);
    if (n < lds32(array + core::kArrayCapacity)) {
        st32(array + core::kArrayCount, static_cast<uint32_t>(n + 1));
    } else if (!arr::reserve(array, n + 1, 2)) {
        return;
    }
    st16(ld32(array + core::kArrayData) + 2 * static_cast<uint32_t>(n), static_cast<uint16_t>(value));
}
int32_t element16(uint32_t array, int32_t i) {
    return static_cast<int16_t>(ld16(ld32(array + core::kArrayData) + 2 * static_cast<uint32_t>(i)));
}

int32_t list_count(uint32_t list) { return list == 0 ? 0 : lds32(list + core::kListCount); }
uint32_t list_at(uint32_t list, int32_t i) {
    return ld32(ld32(list + core::kListData) + 4 * static_cast<uint32_t>(i));
}

}  // namespace

// ---------------------------------------------------------------- opening

MIREL_FN(stream_package_open_file, 0x000A4280) {
    const uint32_t self = g_cpu.ecx, out = arg(1), path = arg(2), mode = arg(3);
    const uint32_t s = ld32(self + kPkgStream);
    if (path == 0) {
        if (s == 0) {
            answer(out, false);
        } else {
            vcall(s, kStreamOpenCode, out, mode);
        }
        g_cpu.eax = out;
        return ret(12);
    }
    uint32_t fresh = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(stream_class_lock());
        if (s != 0) vcall(s, 22);
        fresh = create(kStreamRegistration, kStreamSlot, ld32(self + kPkgHeap));
    }
    replace_created(self + kPkgStream, fresh);
    if (fresh == 0) {
        answer(out, false);
        g_cpu.eax = out;
        return ret(12);
    }
    obj::string_slot_replace(fresh + kStreamOpenedName, obj::intern(path));
    vcall(fresh, kStreamOpenCode, out, mode);
    g_cpu.eax = out;
    ret(12);
}

namespace {

void open_for(uint32_t mode) {
    const uint32_t self = g_cpu.ecx, out = arg(1), path = arg(2);
    if (ld32(self + kPkgStream) == 0) {
        if (path == 0) {
            answer(out, false);
            g_cpu.eax = out;
            return ret(8);
        }
        StackWord local;
        thiscall(&stream_package_open_file, self, local.at, path, mode);
        if (failed(local.at)) {
            replace_created(self + kPkgStream, 0);
            answer(out, false);
            g_cpu.eax = out;
            return ret(8);
        }
        st32(self + kPkgOpened, 1);
    }
    const uint32_t s = ld32(self + kPkgStream);
    if (s == 0) {
        answer(out, false);
        g_cpu.eax = out;
        return ret(8);
    }
    ithiscall(0x00085C50, self);  // the package's name from its file
    st32(s + 0x14, mode);
    answer(out, true);
    g_cpu.eax = out;
    ret(8);
}

}  // namespace

MIREL_FN(stream_package_open_for_save, 0x000A43F0) { open_for(5); }
MIREL_FN(stream_package_open_for_load, 0x000A44A0) { open_for(4); }

// ------------------------------------------------------------ class table
//
// The import keeps its locals in its 0x54-byte frame (offsets from ESP after
// the prologue), so the three entries inside it resume from the frame that
// a transfer brings. Saved registers: EDI +0, ESI +4, EBP +8, EBX +0xC.

namespace {

constexpr uint32_t kFrameBytes = 0x54;
constexpr uint32_t kFV4 = 0x13, kFRecord = 0x14, kFShift = 0x18, kFThis = 0x1C, kFEntryLen = 0x20,
                   kFEntry = 0x24, kFCursor = 0x28, kFMemberIndex = 0x2C, kFEntryCounter = 0x30,
                   kFRecordLen = 0x34, kFRecordIndex = 0x38, kFTable = 0x3C, kFClass = 0x40,
                   kFTarget = 0x44, kFParentRecord = 0x48, kFParentIndex = 0x4C, kFMarked = 0x50,
                   kFStatus = 0x58;

enum class From { kTop, kShiftMake, kShiftSize, kLoop };

struct Import {
    uint32_t f;  // the frame
    uint32_t self() const { return ld32(f + kFThis); }
    uint32_t len() const { return ld32(f + kFRecordLen); }
    uint32_t table() const { return ld32(f + kFTable); }
    uint32_t record(int32_t i) const { return table() + 4 * len() * static_cast<uint32_t>(i); }
    bool v4() const { return ld8(f + kFV4) != 0; }
    uint32_t shift() const { return ld32(f + kFShift); }
    uint32_t heap() const { return ld32(self() + kPkgHeap); }

    // Every record, name block and member entry lies in the section, a
    // class to be built names an earlier record as its parent and a type
    // inside the type table, and every parent chain of a member number ends
    // at an earlier record. Checked before anything is built.
    bool check(int32_t count) const {
        const uint32_t s = self();
        const uint64_t size = ld32(s + kPkgClassBytes);
        const uint64_t base = table();
        const uint64_t records = uint64_t{len()} * 4 * static_cast<uint32_t>(count);
        if (count < 0 || records > size) {
            refuse_file(s, "class", "%d records of %u words exceed %llu bytes", count, len(),
                        static_cast<unsigned long long>(size));
            return false;
        }
        const uint32_t framework = ld32(core::kFrameworkContextPtr);
        const bool reflection = framework != 0 && ld8(framework + kFwReflection) != 0;
        const uint32_t types = ld32(s + kPkgTypes);
        const bool swap = ld8(s + kPkgSwap) != 0;
        uint64_t cursor = base + records;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t r = record(i);
            const uint64_t name_len = ld32(r);
            const int64_t entries = v4() ? lds32(r + 12) : 0;
            if (name_len == 0 || cursor + name_len > base + size || !nul_within(static_cast<uint32_t>(cursor), static_cast<uint32_t>(name_len))) {
                refuse_file(s, "class", "record %d: name block of %llu bytes without a NUL inside the section", i,
                            static_cast<unsigned long long>(name_len));
                return false;
            }
            if (entries < 0 || cursor + name_len + 6 * static_cast<uint64_t>(entries) > base + size) {
                refuse_file(s, "class", "record %d: %lld member entries outside the section", i,
                            static_cast<long long>(entries));
                return false;
            }
            const uint32_t name = static_cast<uint32_t>(cursor);
            const bool known = reflection && thiscall(&core_list_find_by_name, ld32(framework + kFwClassTable),
                                                      ld32(kClassKindRecord), name) != 0;
            const int32_t parent = v4() ? lds32(r + 16) : -1;
            if (!known && v4() && (parent < 0 || parent >= i)) {
                refuse_file(s, "class", "record %d: parent record %d is not an earlier record", i, parent);
                return false;
            }
            const uint32_t first = name + static_cast<uint32_t>(name_len);
            for (int64_t j = 0; j < entries; ++j) {
                const uint32_t e = first + 6 * static_cast<uint32_t>(j);
                auto half = [&](uint32_t at) {
                    const uint16_t v = ld16(at);
                    return static_cast<int32_t>(static_cast<int16_t>(swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v));
                };
                const int32_t type = half(e), v = half(e + 2);
                if (!known) {
                    const int32_t n_types = types == 0 ? 0 : obj::count_of(types);
                    if (type < 0 || type >= n_types || obj::element(types, type) == 0) {
                        refuse_file(s, "class", "record %d: type index %d outside the type table", i, type);
                        return false;
                    }
                }
                int32_t a = i;
                while (lds32(record(a) + 20) > v) {
                    const int32_t p = lds32(record(a) + 16);
                    if (p < 0 || p >= a) {
                        refuse_file(s, "class", "record %d: member %d has no ancestor record that ends its chain",
                                    i, v);
                        return false;
                    }
                    a = p;
                }
                if (a == i) {
                    refuse_file(s, "class", "record %d: member %d beyond its class's stored members", i, v);
                    return false;
                }
            }
            cursor = first + 6 * static_cast<uint64_t>(entries);
        }
        return true;
    }

    // Step f: the member map of the current record from its entries.
    void build_map(uint32_t map, int32_t i, uint32_t entries, int32_t n) const {
        for (int32_t j = 0; j < n; ++j) {
            const int32_t v = static_cast<int16_t>(ld16(entries + 6 * static_cast<uint32_t>(j) + 2));
            int32_t a = i;
            while (lds32(record(a) + 20) > v) a = lds32(record(a) + 16);
            append16(map, static_cast<uint32_t>(v + element16(shift(), a)));
        }
    }
    // Step g.
    void append_shift(uint32_t cls, int32_t i) const {
        append16(shift(), static_cast<uint32_t>(list_count(ld32(cls + core::kClassMembers)) - lds32(record(i) + 20)));
    }
    uint32_t new_map(int32_t capacity) const {
        const uint32_t map = create(kMemberMapRegistration, kMemberMapSlot, heap());
        if (map != 0 && capacity > 0) arr::set_capacity(map, capacity, 2);
        if (map != 0) thiscall(&obj_refarray_push, ld32(self() + kPkgMaps), map);
        return map;
    }

    // Places a member after the class's last one (alignment, offset, size).
    static void place(uint32_t cls, uint32_t member) {
        uint32_t a = vcall(member, 25);
        if (a == 0) a = 1;
        if (a > ld16(cls + 0x58)) st16(cls + 0x58, static_cast<uint16_t>(a));
        st32(member + 8, (ld32(cls + obj::kClassInstanceSize) + a - 1) & ~(a - 1));
    }
    static void grow(uint32_t cls, uint32_t member) {
        st32(cls + obj::kClassInstanceSize, ld32(member + 8) + ld16(member + 0x14));
    }

    // Steps c to e for an unknown class; false on a refusal of the Part.
    bool build(int32_t i, uint32_t r, uint32_t cursor) {
        const uint32_t s = self();
        if (!v4() || ld8(kBuildSwitch) == 0) return false;
        const int32_t p = lds32(r + 16);
        st32(f + kFParentIndex, static_cast<uint32_t>(p));
        st32(f + kFParentRecord, record(p));
        const uint32_t classes = ld32(s + kPkgClasses);
        const uint32_t parent = obj::element(classes, p);
        if (parent == 0 || ld8(parent + obj::kClassAbstract) != 0) return false;
        const uint32_t members = ld32(parent + core::kClassMembers);
        int32_t kept = 0;
        for (int32_t m = 0; m < list_count(members); ++m) kept += ld8(list_at(members, m) + 0x25) == 0 ? 1 : 0;
        const int32_t marked = list_count(members) - kept;
        st32(f + kFMarked, static_cast<uint32_t>(marked));
        const uint32_t heap2 = heap::subheap_for_id(2);
        const uint32_t cls = iccall(0x00092620, heap2);
        if (cls == 0) {
            refuse_file(s, "class", "record %d: no class descriptor could be made", i);
            return false;
        }
        st32(f + kFClass, cls);
        obj::string_slot_replace(cls + 0x1C, obj::intern(cursor));
        ithiscall(0x00086DD0, cls, parent);
        thiscall(&obj_refarray_push, classes, cls);
        const int32_t n = lds32(r + 12);
        const uint32_t entries = cursor + ld32(r);
        if (ld8(s + kPkgSwap) != 0) vcall(swap16_object(), 50, entries, 3 * static_cast<uint32_t>(n));
        const int32_t parent_total = lds32(record(p) + 20);
        int32_t k = kept;
        for (int32_t j = 0; j < n; ++j) {
            const uint32_t e = entries + 6 * static_cast<uint32_t>(j);
            st32(f + kFEntry, e);
            st32(f + kFEntryCounter, static_cast<uint32_t>(j));
            const int32_t v = static_cast<int16_t>(ld16(e + 2));
            if (v < parent_total) continue;
            const int32_t t = element16(shift(), p) - marked + v;
            st32(f + kFTarget, static_cast<uint32_t>(t));
            while (k < t) {
                const uint32_t m = iccall(0x0008DF50, heap());
                if (m == 0) {
                    refuse_file(s, "class", "record %d: no placeholder member could be made", i);
                    break;
                }
                st8(m + 0x26, 0);
                obj::string_slot_replace(m + 0xC, obj::intern(kPlaceholderName));
                st32(m + 0x1C, 0);
                st32(m + 8, 0xFFFFFFFFu);
                st32(m + 0x18, cls);
                ithiscall(0x00073C80, m);
                st16(m + 0x12, static_cast<uint16_t>(k));
                st16(m + 0x14, 1);
                place(cls, m);
                const uint32_t type = vcall(m, 21);
                st16(m + 0x10, type == 0 ? 0 : ld16(type + 0x12));
                st16(m + 0x14, static_cast<uint16_t>(vcall(m, 23)));
                vcall(m, 33, 0u);
                if (ld32(m + 0x1C) != 0) st32(ld32(m + 0x1C), m);
                obj::add_ref(m);
                ithiscall(0x00078280, ld32(cls + core::kClassMembers), m);
                grow(cls, m);
                ++k;
                st32(f + kFMemberIndex, static_cast<uint32_t>(k));
            }
            const uint32_t prototype = obj::element(ld32(s + kPkgTypes), static_cast<int16_t>(ld16(e)));
            const uint32_t m = thiscall(&obj_create_instance, vcall(prototype, core::kObjectGetClass), heap2);
            if (m == 0) {
                refuse_file(s, "class", "record %d: no member could be made", i);
                continue;
            }
            ithiscall(0x0008AB80, m, kBuiltMemberName, 0u, 0xFFFFFFFFu, cls);
            st16(m + 0x12, static_cast<uint16_t>(t));
            st16(m + 0x14, ld16(e + 4));
            place(cls, m);
            ithiscall(0x00079070, cls, m);
            grow(cls, m);
            ++k;
            st32(f + kFMemberIndex, static_cast<uint32_t>(k));
        }
        // Register.
        uint32_t align = ld16(cls + 0x58);
        if (align == 0) align = 1;
        st32(cls + obj::kClassInstanceSize, (ld32(cls + obj::kClassInstanceSize) + align - 1) & (0u - align));
        st32(cls + 0x24, ld32(cls + 0x24) | 4);
        obj::add_ref(cls);
        const uint32_t framework = ld32(core::kFrameworkContextPtr);
        if (framework != 0) {
            ithiscall(0x00078280, ld32(framework + kFwClassTable), cls);
            const uint32_t callbacks = ld32(framework + kFwAddedCallbacks);
            const int32_t count = callbacks == 0 ? 0 : lds32(callbacks + 4);
            for (int32_t c = 0; c < count; ++c) iccall(ld32(ld32(callbacks) + 4 * static_cast<uint32_t>(c)), cls);
        }
        const uint32_t map = new_map(0);
        if (map != 0) {
            build_map(map, i, entries, n);
            obj::drop_ref(map);
        }
        append_shift(cls, i);
        return true;
    }

    // Step 4 from the loop set-up; the result.
    bool loop(uint32_t table_address, uint32_t count_in) {
        const uint32_t s = self();
        st32(f + kFTable, table_address);
        if (!check(static_cast<int32_t>(count_in))) return false;
        st32(f + kFCursor, table_address + 4 * len() * count_in);
        const uint32_t framework = ld32(core::kFrameworkContextPtr);
        for (int32_t i = 0; i < lds32(s + kPkgClassCount); ++i) {
            if (i >= static_cast<int32_t>(count_in)) break;  // the count checked above
            st32(f + kFRecordIndex, static_cast<uint32_t>(i));
            const uint32_t r = record(i), cursor = ld32(f + kFCursor);
            st32(f + kFRecord, r);
            uint32_t cls = 0;
            if (framework != 0 && ld8(framework + kFwReflection) != 0) {
                cls = thiscall(&core_list_find_by_name, ld32(framework + kFwClassTable), ld32(kClassKindRecord), cursor);
            }
            st32(f + kFClass, cls);
            if (cls != 0) {
                const uint32_t version = ld32(r + 4) == 0 ? 1 : ld32(r + 4);
                if (ld32(cls + 0x10) != version || ld32(cls + 0x14) != ld32(r + 8)) return false;
                obj::push_ref(ld32(s + kPkgClasses), cls);
                if (v4()) {
                    const int32_t n = lds32(r + 12);
                    const uint32_t map = new_map(n);
                    const uint32_t entries = cursor + ld32(r);
                    if (ld8(s + kPkgSwap) != 0) vcall(swap16_object(), 50, entries, 3 * static_cast<uint32_t>(n));
                    if (map != 0) build_map(map, i, entries, n);
                    append_shift(cls, i);
                    obj::drop_ref(map);
                }
            } else if (!build(i, r, cursor)) {
                return false;
            }
            uint32_t next = cursor + ld32(r);
            if (v4()) next += 6 * ld32(r + 12);
            st32(f + kFCursor, next);
        }
        st32(s + kPkgClassRecords, 0);
        return true;
    }
};

void import(From from) {
    uint32_t frame = 0;
    if (from == From::kTop) {
        const uint32_t edi = g_cpu.edi, esi = g_cpu.esi, ebp = g_cpu.ebp, ebx = g_cpu.ebx, self = g_cpu.ecx;
        g_cpu.esp -= kFrameBytes;
        frame = g_cpu.esp;
        gmemset(frame + 0x10, 0, kFrameBytes - 0x10);
        st32(frame + 0, edi);
        st32(frame + 4, esi);
        st32(frame + 8, ebp);
        st32(frame + 0xC, ebx);
        st32(frame + kFThis, self);
    } else {
        frame = g_cpu.esp;
        st32(frame + kFThis, g_cpu.esi);
    }
    Import im{frame};
    const uint32_t self = im.self();
    bool ok = true;
    if (from == From::kTop) {
        const uint32_t list = create(kClassListRegistration, kClassListSlot, im.heap());
        replace_created(self + kPkgClasses, list);
        const int32_t count = lds32(self + kPkgClassCount);
        if (list == 0) ok = false;
        else if (count > 0) arr::set_capacity(list, count, 4);
        if (lds32(self + kPkgVersion) < 4) {
            st32(frame + kFRecordLen, 3);
            st32(frame + kFEntryLen, 0);
            st8(frame + kFV4, 0);
        } else {
            st32(frame + kFRecordLen, 6);
            st32(frame + kFEntryLen, 3);
            st8(frame + kFV4, 1);
            const uint32_t maps = create(kMapListRegistration, kMapListSlot, im.heap());
            replace_created(self + kPkgMaps, maps);
            if (maps == 0) ok = false;
            else if (count > 0) arr::set_capacity(maps, count, 4);
            g_cpu.edi = im.heap();
            from = From::kShiftMake;
        }
    }
    if (ok && from == From::kShiftMake) {
        g_cpu.edi = create(kMemberMapRegistration, kMemberMapSlot, g_cpu.edi);
        from = From::kShiftSize;
        if (g_cpu.edi == 0) ok = false;
    }
    if (ok && from == From::kShiftSize) {
        st32(frame + kFShift, g_cpu.edi);
        const int32_t count = lds32(self + kPkgClassCount);
        if (count > 0) arr::set_capacity(g_cpu.edi, count, 2);
    }
    if (ok && from != From::kLoop) {
        // Step 3, after the table's size was checked.
        const int32_t count = lds32(self + kPkgClassCount);
        const uint64_t words = uint64_t{im.len()} * static_cast<uint32_t>(count);
        if (count < 0 || words * 4 > ld32(self + kPkgClassBytes)) {
            refuse_file(self, "class", "%d records of %u words exceed %u bytes", count, im.len(),
                        ld32(self + kPkgClassBytes));
            ok = false;
        } else if (ld8(self + kPkgSwap) != 0) {
            vcall(swap32_object(), 50, ld32(self + kPkgClassRecords), static_cast<uint32_t>(words));
        }
        g_cpu.ebx = im.len();
        g_cpu.ecx = static_cast<uint32_t>(count);
        g_cpu.eax = ld32(self + kPkgClassRecords);
    }
    if (ok) ok = im.loop(g_cpu.eax, g_cpu.ecx);
    const uint32_t status = ld32(frame + kFStatus);
    answer(status, ok);
    obj::drop_ref(ld32(frame + kFShift));
    st32(frame + kFShift, 0);
    g_cpu.edi = ld32(frame + 0);
    g_cpu.esi = ld32(frame + 4);
    g_cpu.ebp = ld32(frame + 8);
    g_cpu.ebx = ld32(frame + 0xC);
    g_cpu.esp += kFrameBytes;
    g_cpu.eax = status;
    ret(4);
}

}  // namespace

MIREL_FN(stream_package_read_class_table, 0x0009FEC0) { import(From::kTop); }
MIREL_FN(stream_package_read_class_table_a0009, 0x000A0009) { import(From::kShiftMake); }
MIREL_FN(stream_package_read_class_table_a0024, 0x000A0024) { import(From::kShiftSize); }
MIREL_FN(stream_package_read_class_table_a0072, 0x000A0072) { import(From::kLoop); }

// ---------------------------------------------------- objects, dependencies

MIREL_FN(stream_package_read_objects, 0x000A7DE0) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    st32(self + kPkgReadPos, ld32(self + kPkgBufferSize));
    st32(self + kPkgTaken, 0);
    st32(self + kPkgSectionSize, ld32(self + kPkgObjectBytes));
    const int32_t count = lds32(self + kPkgObjectCount);
    // Every stored object takes at least its 32-bit class index.
    if (count < 0 || static_cast<uint64_t>(count) * 4 > ld32(self + kPkgObjectBytes)) {
        refuse_file(self, "object", "%d objects in %u bytes", count, ld32(self + kPkgObjectBytes));
        g_cpu.eax = answer(status, false);
        return ret(4);
    }
    const uint32_t table = create(kObjectTableRegistration, kObjectTableSlot, ld32(self + kPkgHeap));
    replace_created(self + kPkgObjectTable, table);
    if (table == 0) {
        g_cpu.eax = answer(status, false);
        return ret(4);
    }
    thiscall(&obj_array_set_count, table, static_cast<uint32_t>(count));
    ithiscall(0x00064800, self, status);
    if (failed(status)) {
        g_cpu.eax = status;
        return ret(4);
    }
    const uint32_t ids = ld32(self + kPkgHeapIdArray);
    for (int32_t i = 0; i < lds32(self + kPkgObjectCount); ++i) {
        StackWord slot;
        ithiscall(0x0008E3C0, self, slot.at);
        const uint32_t object = ld32(slot.at);
        if (object == 0) {
            g_cpu.eax = answer(status, false);
            return ret(4);
        }
        if (ld8(self + kPkgHeapIds) != 0 && ids != 0 && ld8(kKeepHeapIds) == 0) {
            const int32_t k = static_cast<int32_t>(vcall(object, 28));
            if (k > 0) {
                // A stored heap index outside the heap id array names no heap.
                const uint32_t id = k < obj::count_of(ids) ? obj::element(ids, k) : 0xFFFFFFFFu;
                vcall(object, 27, id);
            }
        } else {
            vcall(object, 27, 0xFFFFFFFFu);
        }
        obj::add_ref(object);
        const uint32_t t = ld32(self + kPkgObjectTable);
        if (i < obj::count_of(t)) {
            obj::drop_ref(obj::element(t, i));
            obj::set_element(t, i, object);
        } else {
            obj::drop_ref(object);
        }
        obj::drop_ref(object);
    }
    g_cpu.eax = answer(status, ld8(self + kPkgFailed) == 0);
    ret(4);
}

MIREL_FN(stream_package_read_dependencies, 0x000A8D90) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    if (ld8(self + kPkgHasDependencies) == 0) {
        g_cpu.eax = answer(status, true);
        return ret(4);
    }
    const uint32_t stream = ld32(self + kPkgStream);
    const bool swap = ld8(self + kPkgSwap) != 0;
    Frame fr(12);
    const uint32_t head = fr.local(12);
    const bool head_read = stream != 0 && vcall(stream, kStreamRead, head, 12u, 1u) == 1;
    if (head_read && swap) vcall(swap32_object(), 50, head, 3u);
    const int64_t total = lds32(head), n = lds32(head + 8);
    fr.leave();
    if (!head_read) {
        refuse_file(self, "dependency", "its head could not be read");
        g_cpu.eax = answer(status, false);
        return ret(4);
    }
    if (total < 12 || n < 0 || total - 12 < 4 * n) {
        refuse_file(self, "dependency", "%lld names in %lld bytes", static_cast<long long>(n),
                    static_cast<long long>(total));
        g_cpu.eax = answer(status, false);
        return ret(4);
    }
    const uint32_t size = static_cast<uint32_t>(total - 12);
    st32(self + kPkgDepSize, size);
    const uint32_t heap = ld32(self + kPkgHeap);
    // An empty block (no names) is neither allocated nor read.
    const uint32_t block = heap == 0 || size == 0 ? 0 : vcall(heap, core::kHeapAllocAligned, size, 16u);
    st32(self + kPkgDepBlock, block);
    if (size != 0 && (block == 0 || vcall(stream, kStreamRead, block, size, 1u) != 1)) {
        refuse_file(self, "dependency", "%u bytes could not be read", size);
        g_cpu.eax = answer(status, false);
        return ret(4);
    }
    if (swap && n > 0) vcall(swap32_object(), 50, block, static_cast<uint32_t>(n));
    // Every name lies NUL-terminated in its slot, every slot in the block.
    uint64_t cursor = 4 * static_cast<uint64_t>(n);
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t slot = ld32(block + 4 * static_cast<uint32_t>(i));
        if (slot == 0 || cursor + slot > size || !nul_within(block + static_cast<uint32_t>(cursor), static_cast<uint32_t>(slot))) {
            refuse_file(self, "dependency", "name %lld: slot of %llu bytes past the block or without a NUL",
                        static_cast<long long>(i), static_cast<unsigned long long>(slot));
            g_cpu.eax = answer(status, false);
            return ret(4);
        }
        cursor += slot;
    }
    if (ld32(self + kPkgOwner) == 0) {
        const uint32_t framework = ld32(core::kFrameworkContextPtr);
        st32(self + kPkgOwner, framework == 0 ? 0 : ld32(framework + kFwManager));
    }
    const uint32_t manager = ld32(self + kPkgOwner);
    if (manager == 0) {
        refuse_file(self, "dependency", "there is no package manager to acquire %lld packages", static_cast<long long>(n));
        g_cpu.eax = answer(status, false);
        return ret(4);
    }
    {
        std::lock_guard<std::recursive_mutex> guard(manager_lock(manager));
        ithiscall(0x00011380, self + kPkgSavedDir, ld32(manager + kMgrFirstDir));
        ithiscall(0x000827B0, manager, ld32(self + kPkgDirectory));
        uint32_t name = block + 4 * static_cast<uint32_t>(n);
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t p = thiscall(&stream_package_acquire_now, manager, name);
            uint32_t deps = ld32(self + kPkgDependencies);
            if (deps != 0) {
                obj::add_ref(p);
                if (!obj::append_word(deps, p)) obj::drop_ref(p);
            }
            name += ld32(block + 4 * static_cast<uint32_t>(i));
        }
        if (block != 0) vcall(heap, core::kHeapFree, block);
        st32(self + kPkgDepBlock, 0);
        const uint32_t saved = ld32(self + kPkgSavedDir);
        obj::string_slot_replace(manager + kMgrFirstDir, obj::intern(saved));
        obj::string_slot_replace(self + kPkgSavedDir, 0);
    }
    g_cpu.eax = answer(status, true);
    ret(4);
}

// ------------------------------------------------------------ the sequence

namespace {

// The title: the format with its one "%s" replaced by the path, bounded by
// the buffer.
void write_title(uint32_t path) {
    std::string format = gstr(kTitleFormat), title;
    const std::string p = path == 0 ? std::string() : gstr(path);
    bool used = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's' && !used) {
                title += p;
                used = true;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                title += '%';
                ++i;
                continue;
            }
        }
        title += format[i];
    }
    if (title.size() > kTitleBytes - 1) title.resize(kTitleBytes - 1);
    std::memcpy(gptr(kTitleBuffer), title.c_str(), title.size() + 1);
}

double clock_now() {
    const uint32_t clock = ld32(kClockGlobal);
    if (clock == 0) return 0.0;
    vcall(clock, 23);
    return fpop();
}

}  // namespace

MIREL_FN(stream_package_load, 0x000A8F90) {
    const uint32_t self = g_cpu.ecx, path = arg(1);
    {
        std::lock_guard<std::mutex> guard(title_lock());
        write_title(path);
    }
    const double start = clock_now();
    st8(self + kPkgLoaded, 0);
    st8(self + kPkgLoading, 1);
    st8(self + kPkgHookCleared, 0);
    StackWord status;
    const uint32_t st = status.at;
    auto step = [&](uint32_t address) {
        ithiscall(address, self, st);
        return !failed(st);
    };
    auto version = [&] { return lds32(self + kPkgVersion); };
    bool ok = true;
    thiscall(&stream_package_open_for_load, self, st, path);
    ok = !failed(st) && step(0x0008CCD0);
    if (ok && version() <= 4 && ld8(self + kPkgHasDependencies) != 0) {
        std::lock_guard<std::mutex> guard(title_lock());
        if (ld8(kNoRefusalMessage) == 0) {
            const uint32_t s = ld32(self + kPkgStream);
            const uint32_t name = s == 0 ? 0 : ld32(s + kStreamOpenedName);
            if (ccall(&heap_channel1_print, kRefusalFormat, name, name) == 2) st8(kNoRefusalMessage, 1);
        }
        ok = false;
    }
    const bool objects = ld8(self + kPkgPrepared) != 0;
    if (ok && version() >= 3) ok = step(0x0009B570) && step(0x0008F8C0);
    if (ok) ok = step(0x000722E0) && step(0x0009FEC0) && step(0x00064780);
    if (ok && version() >= 5) ok = step(0x000A8D90);
    if (ok && ld8(self + kPkgHeapNameSection) != 0) ok = step(0x0008FB90);
    if (ok && objects) ok = step(0x000A7DE0) && step(0x0007CFB0) && step(0x0009CFA0);
    if (ok && !objects) ok = step(0x0009D060);
    if (ok && version() >= 5) ok = step(0x0007D690);
    if (ok) ok = step(0x0007D2C0);
    if (ok) {
        vcall(self, kPkgSlotAfterBodies, st);
        ok = !failed(st);
    }
    if (ok && version() <= 2) ok = step(0x0009B570);
    if (ok && version() < 5) ok = step(0x0007D690) && step(0x000A8D90);
    if (ok) ok = step(0x00072350) && step(0x000648B0);
    if (ok) {
        step(0x000724C0);
        if (ld8(self + kPkgEndSlot28) == 1) {
            vcall(self, kPkgSlotEnd28, st);
            ok = !failed(st);
        }
    }
    if (!ok) {
        g_cpu.eax = ithiscall(0x0007D760, self);
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(4);
    }
    ithiscall(0x0007D480, self);
    ithiscall(0x0007D4C0, self);
    st8(self + kPkgLoaded, 1);
    st8(self + kPkgLoading, 0);
    {
        std::lock_guard<std::mutex> guard(title_lock());
        if (ld8(kNoTimeReport) == 0) {
            const double elapsed = clock_now() - start;
            uint64_t bits;
            std::memcpy(&bits, &elapsed, 8);
            if (ccall(&heap_channel6_print, kTimeFormat, path, static_cast<uint32_t>(bits),
                      static_cast<uint32_t>(bits >> 32)) == 2) {
                st8(kNoTimeReport, 1);
            }
        }
    }
    g_cpu.eax = ld32(self + kPkgCount);
    ret(4);
}
