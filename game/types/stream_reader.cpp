#include "game/types/stream_reader.h"

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/class_lookup.h"
#include "game/obj/ref_lists.h"
#include "game/obj/ref_release.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/descriptors.h"
#include "game/stream/packages.h"
#include "game/stream/settings.h"
#include "game/stream/streams.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream;

namespace {

constexpr uint32_t kReserveBufferFn = 0x000648F0;  // reader: (status, n), pops 8
constexpr uint32_t kRefillFn = 0x00064800, kReadObjectFn = 0x0008E3C0;
constexpr uint32_t kSharedMembersFn = 0x000672F0;
constexpr uint32_t kArraySetFn = 0x00178DF0;       // array: (index, object), pops 8
constexpr uint32_t kClassMapping = 0x130;           // +304
constexpr uint32_t kTrackIds = 36, kMapClasses = 65, kValues = 44, kSeen = 92;
constexpr uint32_t kAnnounced = 112, kWord124 = 124, kPos80 = 80, kWord84 = 84, kWord88 = 88;

uint32_t reply(uint32_t status, bool ok) {
    st32(status, ld32(ok ? core::kStatusOkWord : core::kStatusFailedWord));
    g_cpu.eax = status;
    return status;
}

// A new 32-bit value array of n elements in +44.
void make_values(uint32_t reader, int32_t n) {
    const uint32_t a = create(kKeyArrayRegistration, kKeyArraySlot, ld32(reader + kPkgHeap));
    replace_created(reader + kValues, a);
    if (a == 0 || n < 0) return;
    if (n > lds32(a + core::kArrayCapacity)) {
        arr::reserve(a, n, 4);
    } else {
        st32(a + core::kArrayCount, static_cast<uint32_t>(n));
    }
}

}  // namespace

MIREL_FN(types_stream_resolve_type_table, 0x0009B570) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    const uint32_t size = ld32(self + kPkgTypeBytes);
    const int32_t n = lds32(self + kPkgTypeCount);
    if (n < 0 || static_cast<uint64_t>(n) * 12 > size) {
        refuse_file(self, "type", "%d records in %u bytes", n, size);
        reply(status, false);
        return ret(4);
    }
    ithiscall(kReserveBufferFn, self, status, size);
    if (ld32(status) == ld32(core::kStatusFailedWord)) {
        g_cpu.eax = status;
        return ret(4);
    }
    const uint32_t buffer = ld32(self + kPkgBuffer);
    st32(self + kPkgTypeRecords, buffer);
    const uint32_t stream = ld32(self + kPkgStream);
    if (size != 0 && (stream == 0 || vcall(stream, kStreamRead, buffer, size, 1u) != 1)) {
        refuse_file(self, "type", "%u bytes could not be read", size);
        st32(self + kPkgTypeRecords, 0);
        reply(status, false);
        return ret(4);
    }
    if (ld8(self + kPkgSwap) != 0 && n > 0) {
        if (ld32(kSwap32Default) == 0) ccall(&obj_run_type_init, kSwap32Registration);
        vcall(ld32(self + kPkgSwap32), 50, buffer, 3 * static_cast<uint32_t>(n));
    }
    // Every name starts inside the table and ends there with its NUL.
    uint64_t name = 12 * static_cast<uint64_t>(n);
    for (int32_t i = 0; i < n; ++i) {
        bool terminated = false;
        for (uint64_t c = name; c < size && !terminated; ++c) terminated = ld8(buffer + static_cast<uint32_t>(c)) == 0;
        if (!terminated) {
            refuse_file(self, "type", "record %d: its name does not end inside the table", i);
            st32(self + kPkgTypeRecords, 0);
            reply(status, false);
            return ret(4);
        }
        if (i + 1 < n) {
            name += ld32(buffer + 12 * static_cast<uint32_t>(i));
            if (name >= size) {
                refuse_file(self, "type", "record %d: name distance %u leaves the table", i,
                            ld32(buffer + 12 * static_cast<uint32_t>(i)));
                st32(self + kPkgTypeRecords, 0);
                reply(status, false);
                return ret(4);
            }
        }
    }
    const uint32_t handlers = iccall(kSharedMembersFn);
    const uint32_t table = create(kTypeTableRegistration, kTypeTableSlot, ld32(self + kPkgHeap));
    obj::add_ref(table);
    replace_created(self + kPkgTypes, table);
    if (table == 0) {
        st32(self + kPkgTypeRecords, 0);
        reply(status, false);
        return ret(4);
    }
    if (n >= obj::count_of(table)) arr::set_capacity(table, n, 4);
    uint32_t cursor = buffer + 12 * static_cast<uint32_t>(n);
    for (int32_t i = 0; i < n; ++i) {
        uint32_t handler = 0;
        const int32_t count = handlers == 0 ? 0 : lds32(handlers + core::kListCount);
        for (int32_t h = 0; h < count && handler == 0; ++h) {
            const uint32_t candidate = ld32(ld32(handlers + core::kListData) + 4 * static_cast<uint32_t>(h));
            const uint32_t cls = candidate == 0 ? 0 : vcall(candidate, core::kObjectGetClass);
            const uint32_t class_name = cls == 0 ? 0 : ld32(cls + 28);
            if (class_name != 0 && std::strcmp(gstr(class_name), gstr(cursor)) == 0) handler = candidate;
        }
        obj::add_ref(handler);
        if (!obj::append_word(table, handler)) obj::drop_ref(handler);
        cursor += ld32(buffer + 12 * static_cast<uint32_t>(i));
    }
    st32(self + kPkgTypeRecords, 0);
    reply(status, true);
    ret(4);
}

MIREL_FN(types_reader_collect_classes, 0x0009CEC0) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    const uint32_t list = create(kClassListRegistration, kClassListSlot, ld32(self + kPkgHeap));
    replace_created(self + kPkgClasses, list);
    const uint32_t root = ld32(kTableEntrySlot);
    if (list != 0 && root != 0) {
        ccall(&reg_class_table_add_with_ancestors, list, root);
        const int32_t n = static_cast<int32_t>(thiscall(&core_class_count_subclasses, root));
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t cls = thiscall(&heap_class_tree_walk, root, static_cast<uint32_t>(i));
            if (cls != 0) thiscall(&obj_refarray_add_unique, list, cls);
        }
    }
    reply(status, true);
    ret(4);
}

MIREL_FN(types_reader_link_objects, 0x0009CFA0) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    const int32_t n = obj::count_of(self);
    make_values(self, n);
    for (int32_t i = 0; i < n && i < obj::count_of(self); ++i) {
        const uint32_t object = obj::element(self, i);
        if (object == 0) continue;
        const uint32_t values = ld32(self + kValues);
        if (values != 0) {
            vcall(object, 21, i < obj::count_of(values) ? obj::element(values, i) : 0u);
            st32(object + 12, static_cast<uint32_t>(i));
        }
        vcall(object, 29, self);
    }
    reply(status, true);
    ret(4);
}

MIREL_FN(types_reader_read_objects, 0x0009D060) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    const int32_t n = lds32(self + kAnnounced);
    if (n < 0 || static_cast<uint64_t>(n) * 4 > ld32(self + kPkgObjectBytes)) {
        refuse_file(self, "entry", "%d entries in %u bytes", n, ld32(self + kPkgObjectBytes));
        reply(status, false);
        return ret(4);
    }
    st32(self + kPos80, ld32(self + kPkgBufferSize));
    st32(self + kWord84, 0);
    st32(self + kWord88, ld32(self + kWord124));
    const bool track = ld8(self + kTrackIds) != 0;
    if (track) {
        make_values(self, n);
        replace_created(self + kSeen, create(kObjArrayRegistration, kObjArraySlot, ld32(self + kPkgHeap)));
    }
    ithiscall(kRefillFn, self, status);
    if (ld32(status) == ld32(core::kStatusFailedWord)) {
        g_cpu.eax = status;
        return ret(4);
    }
    thiscall(&obj_array_set_count, self, static_cast<uint32_t>(n));
    const uint32_t mapping = ld32(self + kClassMapping);
    for (int32_t i = 0; i < n; ++i) {
        StackWord slot;
        ithiscall(kReadObjectFn, self, slot.at);
        const uint32_t object = ld32(slot.at);
        if (object == 0) {
            reply(status, false);
            return ret(4);
        }
        st32(object + 12, static_cast<uint32_t>(i));
        obj::add_ref(object);
        if (i < obj::count_of(self)) {
            obj::drop_ref(obj::element(self, i));
            obj::set_element(self, i, object);
        } else {
            obj::drop_ref(object);
        }
        if (ld8(self + kMapClasses) != 0 && mapping != 0 && ld8(kKeepHeapIds) == 0) {
            const int32_t k = static_cast<int32_t>(vcall(object, 28));
            if (k >= 1) {
                const uint32_t v = k < obj::count_of(mapping) ? obj::element(mapping, k) : 0xFFFFFFFFu;
                vcall(object, 27, v);
            }
        } else {
            vcall(object, 27, 0xFFFFFFFFu);
        }
        vcall(object, 29, self);
        if (track) {
            const uint32_t values = ld32(self + kValues);
            if (values != 0 && i < obj::count_of(values)) obj::set_element(values, i, ld32(object + 24));
            vcall(object, 25, ld32(object + 24));
            vcall(object, 21, 0u);
            st32(object + 12, static_cast<uint32_t>(i));
            ithiscall(kArraySetFn, self, static_cast<uint32_t>(i), vcall(object, 24, self));
        }
        obj::drop_ref(object);
    }
    reply(status, ld8(self + 276) == 0);
    ret(4);
}
