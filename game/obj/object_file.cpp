// The object-file reader's steps, its record classes and the member
// storage operations (see object_file.h).
#include "game/obj/object_file.h"

#include <algorithm>

#include "game/arr/named_collection.h"
#include "game/core/core.h"
#include "game/heap/archive.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "game/obj/instances.h"
#include "game/obj/ref_release.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/release.h"
#include "game/refl/archive.h"
#include "game/refl/block_members.h"
#include "game/refl/member_defaults.h"
#include "game/refl/name_index.h"
#include "game/refl/ref_members.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace obj;

namespace {

constexpr uint32_t kSlotSwap = 50, kSlotRead = 25, kSlotClose = 22;
constexpr uint32_t kSlotUnbind = 26;
constexpr uint32_t kEntrySlotFirstPass = 30, kEntrySlotOldPass = 31, kEntrySlotPass = 32;
constexpr uint32_t kObjectSlotLoaded = 29;
constexpr uint32_t kEntryIndex = 12, kEntryInstance = 0x18;

// Raw-block and object record fields.
constexpr uint32_t kBlkSize = 28, kBlkType = 36, kBlkTypeIndex = 40, kBlkAlignIndex = 44, kBlkHeapId = 48;
constexpr uint32_t kObjClass = 28, kObjClassName = 32, kObjHeapId = 44, kObjClassIndex = 48;
// Member descriptor fields of the object kinds.
constexpr uint32_t kMemOffset = 8, kMemDefaults = 0x34, kMemOwns = 0x35, kMemClass = 0x38,
                   kMemCounted = 0x3C, kMemHeapName = 0x40, kMemArrayCount = 0x44;
constexpr uint32_t kTypeSlotAlignment = 25;
constexpr uint32_t kMaxAlignment = 0x10000;

// Reads `count` elements of `size` bytes from the reader's stream: true when
// all arrived.
bool read_items(uint32_t r, uint32_t at, uint32_t size, uint32_t count) {
    const uint32_t stream = ld32(r + kRdStream);
    return stream != 0 && vcall(stream, kSlotRead, at, size, count) == count;
}

void swap(uint32_t r, uint32_t swapper_field, uint32_t at, uint32_t count) {
    if (ld8(r + kRdSwap) != 0 && count != 0) vcall(ld32(r + swapper_field), kSlotSwap, at, count);
}

// Replaces the reference held in the slot at `field`.
void hold(uint32_t field, uint32_t object) {
    add_ref(object);
    drop_ref(ld32(field));
    st32(field, object);
}

void free_block(uint32_t r, uint32_t field) {
    const uint32_t block = ld32(field);
    const uint32_t heap = ld32(r + kRdBufferHeap);
    if (block != 0 && heap != 0) vcall(heap, core::kHeapFree, block);
    st32(field, 0);
}

bool derives(uint32_t object, uint32_t class_slot) {
    return class_derives(vcall(object, core::kObjectGetClass), ld32(class_slot));
}

// A record step's refusal: the reader's failure byte and a null instance for
// the entry.
void refuse_record(uint32_t r, uint32_t record, const char* what, int32_t value) {
    heap::refuse("object file record 0x%08X: %s %d refused", record, what, value);
    st8(r + kRdFailed, 1);
}

// Binds entry `index` of the reader to `instance` when the index names an
// entry; false (reported) otherwise.
bool bind_entry(uint32_t r, uint32_t record, uint32_t instance) {
    const int32_t index = lds32(record + kEntryIndex);
    if (index < 0 || index >= count_of(r)) {
        refuse_record(r, record, "entry index", index);
        return false;
    }
    thiscall(&arr_named_set_key, r, static_cast<uint32_t>(index), instance);
    return true;
}

// The heap of a record: ids -1, 1 and 2 select the reader's own heap.
uint32_t heap_by_id(int32_t id, uint32_t own) {
    if (id == -1 || id == 1 || id == 2) return own;
    const uint32_t h = core::current_heap_context() == 0 ? 0 : ccall(&core_heap_for_id, static_cast<uint32_t>(id));
    return h != 0 ? h : own;
}

// The heap of a member's default instances.
uint32_t default_heap(uint32_t d, uint32_t o) {
    const uint32_t name = ld32(d + kMemHeapName);
    if (name != 0 && ld8(name) != 0) {
        const uint32_t h = core::current_heap_context() == 0 ? 0 : ccall(&core_heap_for_name, name);
        if (h != 0) return h;
    }
    return thiscall(&core_object_owner_heap, o);
}

bool read_object_table(uint32_t r) {
    Frame f(4);
    const uint32_t m_word = f.local(4);
    bool ok = read_items(r, r + kRdSectionSize, 4, 1) && read_items(r, m_word, 4, 1);
    if (ok) {
        swap(r, kRdSwap32, r + kRdSectionSize, 1);
        swap(r, kRdSwap32, m_word, 1);
    }
    const int32_t m = lds32(m_word);
    f.leave();
    if (!ok) {
        heap::refuse("object file: object-table header cut short");
        return false;
    }
    const int32_t s = lds32(r + kRdSectionSize);
    {
        Frame g(4);
        thiscall(&heap_archive_reserve_buffer, r, g.local(4), kTableChunk);
        ok = heap::is_ok(g.local(4));
        g.leave();
    }
    if (!ok) return false;
    if (m < 0) {
        heap::refuse("object file: object count %d refused", m);
        return false;
    }
    thiscall(&obj_array_set_count, r, static_cast<uint32_t>(m));
    if (count_of(r) != m) {
        heap::refuse("object file: no table of %d objects", m);
        return false;
    }
    if (s <= 8) return true;
    const uint32_t source = ld32(r + kRdSource);
    const int32_t types = source == 0 ? 0 : count_of(source);
    const uint32_t buffer = ld32(r + kRdBuffer);
    const int32_t room = lds32(r + kRdBufferSize) & ~1;
    if (buffer == 0 || room <= 0) {
        heap::refuse("object file: no buffer for the object table");
        return false;
    }
    int32_t i = 0;
    for (int64_t p = 8; p < s;) {
        const uint32_t c = static_cast<uint32_t>(std::min<int64_t>(s - p, room));
        if (!read_items(r, buffer, c, 1)) {
            heap::refuse("object file: object table cut short");
            return false;
        }
        swap(r, kRdSwap16, buffer, c / 2);
        for (uint32_t v = 0; v < c / 2; ++v, ++i) {
            const int32_t k = lds16(buffer + 2 * v);
            if (k < 0 || k >= types) {
                heap::refuse("object file: type number %d outside the %d types", k, types);
                return false;
            }
            const uint32_t t = refl::bind_entry(source, k);
            if (i < count_of(r)) {
                add_ref(t);
                drop_ref(element(r, i));
                set_element(r, i, t);
            }
        }
        p += c;
    }
    return true;
}

bool read_root(uint32_t r) {
    if (ld8(r + kRdHasRoot) == 0) return true;
    const uint32_t member = ld32(kRootIndexMember);
    const uint32_t field = r + (member != 0 ? ld32(member + 8) : kRdRootIndex);
    if (!read_items(r, field, 4, 1)) {
        heap::refuse("object file: root index cut short");
        return false;
    }
    swap(r, kRdSwap32, field, 1);
    const int32_t k = lds32(field);
    if (k < 0 || k >= count_of(r)) {
        heap::refuse("object file: root index %d outside the %d objects", k, count_of(r));
        return false;
    }
    const uint32_t e = refl::bind_entry(r, k);
    hold(r + kRdRoot, e == 0 ? 0 : ld32(e + kEntryInstance));
    return true;
}

// Calls `visit(entry, i)` for every entry whose class derives from the
// post-load class, bound first.
template <class Visit>
void each_post_load_entry(uint32_t r, Visit visit) {
    for (int32_t i = 0; i < count_of(r); ++i) {
        const uint32_t e = element(r, i);
        if (e == 0 || !derives(e, kPostLoadClassSlot)) continue;
        refl::bind_entry(r, i);
        visit(e);
    }
}

bool post_load(uint32_t r) {
    st32(r + kRdWordFC, ld32(r + kRdWordB4));
    st32(r + kRdReadPos, ld32(r + kRdBufferSize));
    st32(r + kRdCounter, 0);
    st32(r + kRdLimit, ld32(r + kRdWord94));
    {
        Frame f(4);
        thiscall(&heap_archive_refill, r, f.local(4));
        const bool ok = heap::is_ok(f.local(4));
        f.leave();
        if (!ok) return false;
    }
    each_post_load_entry(r, [r](uint32_t e) { vcall(e, kEntrySlotFirstPass, r); });
    if (lds32(r + kRdVersion) < 4) {
        each_post_load_entry(r, [r](uint32_t e) { vcall(e, kEntrySlotOldPass, r); });
    } else {
        each_post_load_entry(r, [r](uint32_t e) {
            add_ref(e);
            vcall(e, kEntrySlotPass, r);
            drop_ref(e);
        });
    }
    return true;
}

void close_stream(uint32_t r) {
    const uint32_t stream = ld32(r + kRdStream);
    if (lds32(r + kRdOpenCount) > 0 && stream != 0) {
        vcall(stream, kSlotClose);
        drop_ref(ld32(r + kRdStream));
        st32(r + kRdStream, 0);
    }
}

void reset(uint32_t r) {
    for (uint32_t field : {kRdTypes, kRdClasses, kRdRef3C}) hold(r + field, 0);
    for (uint32_t field : {kRdWordAC, kRdWordB0, kRdWordB8, kRdWordB4}) st32(r + field, 0);
    hold(r + kRdRef5C, 0);
    st32(r + kRdWord78, 0);
    hold(r + kRdSource, 0);
    free_block(r, r + kRdBuffer);
    st32(r + kRdWord128, 0);
    free_block(r, r + kRdBlock12C);
    hold(r + kRdRef130, 0);
}

// Writes the references of a member's n elements as indices.
void write_refs(uint32_t count_offset) {
    const uint32_t d = g_cpu.ecx, e = arg(1), q0 = arg(2), w1 = arg(3), w2 = arg(4);
    uint32_t q = q0;
    for (int32_t i = 0; i < lds32(d + count_offset); ++i) {
        q += thiscall(&refl_resolve_name_index, d, e + 4 * static_cast<uint32_t>(i), q, w1, w2);
    }
    g_cpu.eax = (q - q0 + 3) & ~3u;
    ret(16);
}

}  // namespace

// ------------------------------------------------------------ reader steps

MIREL_FN(obj_reader_read_object_table, 0x0007CFB0) { heap::answer_status(4, read_object_table(g_cpu.ecx)); }

MIREL_FN(obj_reader_select_heaps, 0x0007D1A0) {
    const uint32_t r = g_cpu.ecx;
    for (uint32_t field : {kRdBufferHeap, kRdBlockHeap, kRdObjectHeap}) {
        const uint32_t context = core::current_heap_context();
        if (context == 0) {
            heap::refuse("object file reader 0x%08X: no current heap context, heaps kept", r);
            break;
        }
        hold(r + field, vcall(context, core::kContextHeapForId, core::kDefaultHeapId));
    }
    ret();
}

MIREL_FN(obj_reader_post_load, 0x0007D2C0) { heap::answer_status(4, post_load(g_cpu.ecx)); }

MIREL_FN(obj_reader_close_stream, 0x0007D480) {
    close_stream(g_cpu.ecx);
    ret();
}

MIREL_FN(obj_reader_reset, 0x0007D4C0) {
    reset(g_cpu.ecx);
    ret();
}

MIREL_FN(obj_reader_release_instances, 0x0007D610) {
    const uint32_t r = g_cpu.ecx;
    const uint32_t instances = ld32(r + kRdInstances);
    if (instances != 0) {
        for (int32_t i = 0; i < count_of(instances); ++i) {
            const uint32_t e = i < count_of(r) ? element(r, i) : 0;
            if (e != 0) vcall(e, kSlotUnbind, element(instances, i));
        }
        hold(r + kRdInstances, 0);
    }
    ret();
}

MIREL_FN(obj_reader_read_root, 0x0007D690) { heap::answer_status(4, read_root(g_cpu.ecx)); }

MIREL_FN(obj_reader_fail, 0x0007D760) {
    const uint32_t r = g_cpu.ecx;
    reset(r);
    st8(r + kRdBytes30, 0);
    st8(r + kRdBytes31, 0);
    close_stream(r);
    g_cpu.eax = 0xFFFFFFFFu;
    ret();
}

MIREL_FN(obj_reader_call_loaded, 0x0007D7B0) {
    const uint32_t r = g_cpu.ecx;
    bool ok = true;
    const uint32_t loaded = ld32(r + kRdLoaded);
    for (int32_t i = 0; loaded != 0 && i < count_of(loaded); ++i) {
        const uint32_t o = element(loaded, i);
        if (o == 0 || !derives(o, kLoadedClassSlot)) continue;
        add_ref(o);
        Frame f(4);
        vcall(o, kObjectSlotLoaded, f.local(4));
        if (ld32(f.local(4)) == ld32(core::kStatusFailedWord)) ok = false;
        f.leave();
        drop_ref(o);
    }
    heap::answer_status(4, ok);
}

MIREL_FN(obj_stream_close_buffered, 0x0007DBC0) {
    const uint32_t b = g_cpu.ecx;
    if (ld8(b + 0x2D) != 0) {
        vcall(b, 30);
        const uint32_t device = ld32(b + 0x40);
        if (device != 0) {
            vcall(device, 24, ld32(b + 0x18));
            vcall(device, 22, ld32(b + 0x18));
        }
        hold(b + 0x40, 0);
        st32(b + 0x18, 0xFFFFFFFFu);
        if (const uint32_t buffer = ld32(b + 0x3C); buffer != 0) {
            vcall(thiscall(&core_object_owner_heap, b), core::kHeapFree, buffer);
        }
        st32(b + 0x3C, 0);
        st32(b + 0x30, 0);
        st32(b + 0x38, 0);
        st8(b + 0x2D, 0);
    }
    ret();
}

// ------------------------------------------------------------ records

MIREL_FN(obj_record_create_block, 0x0007DC50) {
    const uint32_t rec = g_cpu.ecx, r = arg(1);
    const uint32_t alignments = ld32(r + kRdAlignments);
    add_ref(alignments);
    uint32_t alignment = 16;
    bool ok = true;
    const int32_t align_index = lds32(rec + kBlkAlignIndex), type_index = lds32(rec + kBlkTypeIndex);
    const uint32_t types = ld32(r + kRdTypes);
    if (align_index >= 0) {
        ok = alignments != 0 && align_index < count_of(alignments);
        if (ok) alignment = element(alignments, align_index);
        else refuse_record(r, rec, "alignment index", align_index);
    } else if (types != 0 && type_index >= 0) {
        ok = type_index < count_of(types) && element(types, type_index) != 0;
        if (ok) {
            st32(rec + kBlkType, element(types, type_index));
            alignment = vcall(element(types, type_index), kTypeSlotAlignment);
        } else {
            refuse_record(r, rec, "type index", type_index);
        }
    }
    if (ok && alignment > 4 && (alignment > kMaxAlignment || (alignment & (alignment - 1)) != 0)) {
        refuse_record(r, rec, "alignment", static_cast<int32_t>(alignment));
        ok = false;
    }
    const int32_t size = lds32(rec + kBlkSize);
    if (ok && size < 0) {
        refuse_record(r, rec, "block size", size);
        ok = false;
    }
    uint32_t block = 0;
    if (ok) {
        const uint32_t h = heap_by_id(lds32(rec + kBlkHeapId), ld32(r + kRdBlockHeap));
        if (h != 0) {
            block = alignment > 4 ? vcall(h, core::kHeapAllocAligned, static_cast<uint32_t>(size), alignment)
                                  : vcall(h, core::kHeapAlloc, static_cast<uint32_t>(size));
        }
    }
    bind_entry(r, rec, block);
    drop_ref(alignments);
    ret(4);
}

MIREL_FN(obj_record_create_object, 0x0007E610) {
    const uint32_t rec = g_cpu.ecx, r = arg(1);
    const int32_t index = lds32(rec + kObjClassIndex);
    uint32_t k = 0;
    bool ok = true;
    if (index == -1) {
        const uint32_t fw = ld32(core::kFrameworkContextPtr);
        const uint32_t name = ld32(rec + kObjClassName);
        if (fw != 0 && ld8(fw) != 0 && name != 0) {
            k = thiscall(&core_list_find_by_name, ld32(fw + kFrameworkClassTable), ld32(kClassNameKind), name);
        }
    } else {
        const uint32_t classes = ld32(r + kRdClasses);
        ok = index >= 0 && classes != 0 && index < count_of(classes);
        if (ok) k = element(classes, index);
        else refuse_record(r, rec, "class index", index);
    }
    hold(rec + kObjClass, k);
    uint32_t n = 0;
    if (k != 0) {
        n = thiscall(&refl_alloc_instance, k, heap_by_id(lds32(rec + kObjHeapId), ld32(r + kRdObjectHeap)));
        if (n == 0) st8(r + kRdFailed, 1);
    }
    bind_entry(r, rec, n);
    drop_ref(n);
    ret(4);
}

// ------------------------------------------------------------ members

MIREL_FN(obj_member_create_array_defaults, 0x0007E710) {
    const uint32_t d = g_cpu.ecx, o = arg(1);
    if (ld8(d + kMemDefaults) != 0) {
        const uint32_t h = default_heap(d, o);
        for (int32_t i = 0; i < lds32(d + kMemArrayCount); ++i) {
            const uint32_t n = thiscall(&obj_create_instance, ld32(d + kMemClass), h);
            const uint32_t s = o + ld32(d + kMemOffset) + 4 * static_cast<uint32_t>(i);
            if (ld8(d + kMemCounted) == 1) {
                hold(s, n);
                drop_ref(n);
            } else {
                st32(s, n);
            }
        }
    }
    ret(4);
}

MIREL_FN(obj_member_create_default, 0x0007E890) {
    const uint32_t d = g_cpu.ecx, o = arg(1);
    if (ld8(d + kMemDefaults) != 0) {
        const uint32_t n = thiscall(&obj_create_instance, ld32(d + kMemClass), default_heap(d, o));
        thiscall(&refl_ref_store, d, o, n);
        if ((ld8(d + kMemCounted) != 0 || ld8(d + kMemOwns) != 0) && n != 0) drop_ref(n);
    }
    ret(4);
}

MIREL_FN(obj_member_free_block, 0x0007E300) {
    const uint32_t d = g_cpu.ecx, o = arg(1);
    if (ld8(d + kMemOwns) != 0) {
        thiscall(&refl_block_release_elements, d, o);
        const uint32_t field = o + ld32(d + kMemOffset);
        if (const uint32_t b = ld32(field); b != 0) {
            if (const uint32_t h = ccall(&core_heap_find_owner, b); h != 0) vcall(h, core::kHeapFree, b);
        }
        st32(field, 0);
    }
    ret(4);
}

MIREL_FN(obj_member_write_refs_a, 0x0007E2B0) { write_refs(0x50); }
MIREL_FN(obj_member_write_refs_b, 0x0007E800) { write_refs(0x44); }
MIREL_FN(obj_member_write_refs_c, 0x0007EBF0) { write_refs(0x38); }
