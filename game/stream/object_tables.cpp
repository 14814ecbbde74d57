// Object tables: recording references between collected objects, and
// collecting an object graph (objects and separately allocated blocks) into
// a table sorted by address.
#include "game/arr/named_collection.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/core/members/members.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/owner_arrays.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/string_arrays.h"
#include "game/obj/type_init.h"
#include "game/stream/packages.h"
#include "game/stream/settings.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream;

namespace {

constexpr uint32_t kEntryPosition = 0xC, kEntValue = 0x10, kEntryKind = 0x14, kEntryKey = 0x18;
constexpr uint32_t kRefName = 0x1C, kRefOwnerPackage = 0x20, kRefOwnerName = 0x24;
constexpr uint32_t kBlockSize = 0x1C, kBlockWord = 0x2C, kBlockFlag = 0x34;
constexpr uint32_t kEntrySlotSetKey = 21, kEntrySlotHeapId = 27;
constexpr uint32_t kSetDescriptorFn = 0x000732D0;   // block entry: (descriptor), pops 4
constexpr uint32_t kSetClassFn = 0x00087010;        // object entry: (class), pops 4
constexpr uint32_t kPathTextFn = 0x00059E60;        // EAX heap, EDX member -> EAX text
constexpr uint32_t kHoldsObjectFn = 0x00063C60;     // package: (table, object), pops 8 -> EAX
constexpr uint32_t kContextIdOfHeap = 27;

// Position of `key` in the table (the sorted search) and whether an entry
// there already has it.
int32_t position_of(uint32_t table, uint32_t key, bool* present) {
    const int32_t pos = static_cast<int32_t>(
        thiscall(&arr_named_find_position, table, ld32(kEntryKeyMember), key));
    *present = false;
    if (pos >= 0 && pos < obj::count_of(table)) {
        const uint32_t keys = ld32(table + kPkgKeys);
        const uint32_t k = keys != 0 ? obj::element(keys, pos) : ld32(obj::element(table, pos) + kEntryKey);
        *present = k == key;
    }
    return pos;
}

// Interns `text` (the image's empty text for 0) into the string slot.
void name_slot(uint32_t slot, uint32_t text) {
    obj::string_slot_replace(slot, obj::intern(text == 0 ? kImageEmptyText : text));
}

bool derives(uint32_t object, uint32_t class_slot) {
    return object != 0 && obj::class_derives(vcall(object, core::kObjectGetClass), ld32(class_slot));
}

// The heap id of `heap` in the current context (1 and 2 read as -1), given
// to the entry's slot 27; nothing without a heap or context.
void store_heap_id(uint32_t entry, uint32_t heap) {
    if (heap == 0) return;
    const uint32_t context = ccall(&core_heap_current_context);
    if (context == 0) return;
    uint32_t id = vcall(context, kContextIdOfHeap, heap);
    if (id == 1 || id == 2) id = 0xFFFFFFFFu;
    vcall(entry, kEntrySlotHeapId, id);
}

// Creates an entry of the class and inserts it at `pos` (the table takes its
// reference); the caller keeps the creation reference.
uint32_t insert_entry(uint32_t table, uint32_t registration, uint32_t slot, int32_t pos) {
    const uint32_t entry = create(registration, slot, heap::owner_heap(table));
    if (entry == 0) return 0;
    st32(entry + kEntryPosition, static_cast<uint32_t>(pos));
    thiscall(&obj_refarray_insert_ref, table, static_cast<uint32_t>(pos), entry);
    return entry;
}

}  // namespace

MIREL_FN(stream_record_reference, 0x0009F200) {
    const uint32_t table = arg(1), owner = arg(2), name = arg(3), target = arg(4);
    bool present = false;
    const int32_t pos = position_of(table, target, &present);
    if (present) {
        g_cpu.set_al(0);
        return ret();
    }
    ccall(&obj_run_type_init, kReferenceEntryRegistration);
    const uint32_t cls = ld32(kReferenceEntrySlot);
    const uint32_t entry = cls == 0 ? 0 : thiscall(&obj_create_instance, cls, heap::owner_heap(table));
    if (entry == 0) {
        heap::refuse("object table 0x%08X: no reference entry could be made", table);
        g_cpu.set_al(0);
        return ret();
    }
    const uint32_t deps = ld32(table + kPkgDependencies);
    const int32_t owner_pkg = deps == 0 ? -1 : obj::index_of(deps, ld32(owner + 0xC));
    st32(entry + kRefOwnerPackage, static_cast<uint32_t>(owner_pkg));
    name_slot(entry + kRefOwnerName, ld32(owner + 8));
    name_slot(entry + kRefName, name);
    vcall(entry, kEntrySlotSetKey, target);
    st32(entry + kEntryPosition, static_cast<uint32_t>(pos));
    thiscall(&obj_refarray_insert_ref, table, static_cast<uint32_t>(pos), entry);
    obj::drop_ref(entry);
    g_cpu.set_al(1);
    ret();
}

MIREL_FN(stream_note_member_reference, 0x0009F340) {
    const uint32_t owner = g_cpu.ecx, table = arg(1), target = arg(2);
    const uint32_t cls = vcall(owner, core::kObjectGetClass);
    const uint32_t list = cls == 0 ? 0 : ld32(cls + core::kClassMembers);
    const uint32_t kind = ld32(kObjectRefMemberSlot);
    for (int32_t i = 0; list != 0 && i < lds32(list + core::kListCount); ++i) {
        const uint32_t member = ld32(ld32(list + core::kListData) + 4 * static_cast<uint32_t>(i));
        if (member == 0 || !obj::class_derives(vcall(member, core::kObjectGetClass), kind)) continue;
        if (ld32(owner + ld32(member + 8)) != target) continue;
        ccall(&stream_record_reference, table, owner, ld32(member + 0xC), target);
        g_cpu.eax = 1;
        return ret(8);
    }
    g_cpu.eax = 0;
    ret(8);
}

MIREL_FN(stream_note_child_reference, 0x0009F810) {
    const uint32_t owner = g_cpu.ecx, table = arg(1), target = arg(2);
    const uint32_t children = ld32(owner + 0x14);
    const int32_t i = children == 0 ? -1 : obj::index_of(children, target);
    if (i >= 0) {
        const uint32_t child_name = ld32(obj::element(children, i) + 8);
        g_cpu.eax = ccall(&stream_record_reference, table, owner,
                          child_name == 0 ? kImageEmptyText : child_name, target);
        return ret(8);
    }
    g_cpu.eax = thiscall(&stream_note_member_reference, owner, table, target);
    ret(8);
}

MIREL_FN(stream_note_member_descriptor_reference, 0x0009F700) {
    const uint32_t owner = g_cpu.ecx, table = arg(1), target = arg(2);
    uint8_t result = 0;
    if (target != 0) {
        obj::add_ref(target);
        if (derives(target, kMemberDescriptorSlot)) {
            const uint32_t context = ccall(&core_heap_current_context);
            const uint32_t heap = context == 0 ? 0 : vcall(context, core::kContextHeapForId, 2u);
            g_cpu.eax = heap;
            g_cpu.edx = target;
            iccall(kPathTextFn);
            const uint32_t text = g_cpu.eax;
            const uint32_t declaring = ld32(target + 0x18);
            const uint32_t framework = ld32(core::kFrameworkContextPtr);
            const uint32_t classes = framework == 0 ? 0 : ld32(framework + kFwClassTable);
            bool listed = false;
            for (int32_t i = 0; classes != 0 && !listed && i < lds32(classes + core::kListCount); ++i) {
                listed = ld32(ld32(classes + core::kListData) + 4 * static_cast<uint32_t>(i)) == declaring;
            }
            if (text != 0 && (listed || vcall(owner, 22, text) != 0)) {
                result = static_cast<uint8_t>(ccall(&stream_record_reference, table, owner, text, target));
            }
            if (text != 0 && heap != 0) vcall(heap, core::kHeapFree, text);
        }
        obj::drop_ref(target);
    }
    g_cpu.set_al(result);
    ret(8);
}

MIREL_FN(stream_table_add_object, 0x0009EBD0) {
    const uint32_t table = g_cpu.ecx, object = arg(1), name = arg(2), value = arg(3);
    g_cpu.eax = 0xFFFFFFFFu;
    if (object == 0) return ret(12);
    int32_t pos = 0;
    if (obj::count_of(table) > 0) {
        bool present = false;
        pos = position_of(table, object, &present);
        if (present) {
            g_cpu.eax = 0xFFFFFFFFu;
            return ret(12);
        }
    }
    vcall(object, 16);
    if (derives(table, kPackageFileSlot)) {
        if (ld8(table + kPkgCallSlot13) == 1) vcall(object, 13);
        const uint32_t cls = vcall(object, core::kObjectGetClass);
        const uint32_t hook = cls == 0 ? 0 : ld32(cls + 0x40);
        if (hook != 0) {
            st8(table + kPkgHookCleared, 0);
            vcall(object, 17, iccall(hook));
        }
    }
    const uint32_t entry = insert_entry(table, kObjectEntryRegistration, kObjectEntrySlot, pos);
    if (entry == 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(12);
    }
    if (name != 0) obj::string_slot_replace(entry + 8, obj::intern(name));
    st32(entry + kEntValue, value);
    st32(entry + kEntryKind, 0);
    vcall(entry, kEntrySlotSetKey, object);
    const uint32_t cls = vcall(object, core::kObjectGetClass);
    if (ld8(table + kPkgHeapIds) != 0) {
        uint32_t heap = 0;
        const uint32_t heap_name = cls == 0 ? 0 : ld32(cls + obj::kClassHeapName);
        if (ld8(table + kPkgPreferNamed) != 0 && heap_name != 0) heap = ccall(&core_heap_for_name, heap_name);
        if (heap == 0) heap = heap::owner_heap(object);
        store_heap_id(entry, heap);
    }
    ithiscall(kSetClassFn, entry, cls);
    obj::drop_ref(entry);
    g_cpu.eax = static_cast<uint32_t>(pos);
    ret(12);
}

MIREL_FN(stream_table_add_block, 0x0009EDC0) {
    const uint32_t table = g_cpu.ecx, member = arg(1), block = arg(2), word = arg(4), name = arg(5),
                   value = arg(6), flag = arg(7);
    uint32_t descriptor = arg(3);
    if (block == 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(28);
    }
    int32_t pos = 0;
    if (obj::count_of(table) > 0) {
        bool present = false;
        pos = position_of(table, block, &present);
        if (present) {
            g_cpu.eax = 0xFFFFFFFFu;
            return ret(28);
        }
    }
    if (descriptor == 0) {
        if (ld32(kDefaultElement) == 0) ccall(&obj_run_type_init, kPlaceholderRegistration);
        descriptor = ld32(kDefaultElement);
    }
    const uint32_t entry = insert_entry(table, kBlockEntryRegistration, kBlockEntrySlot, pos);
    if (entry == 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(28);
    }
    if (name != 0) obj::string_slot_replace(entry + 8, obj::intern(name));
    st32(entry + kEntValue, value);
    st32(entry + kEntryKind, 1);
    ithiscall(kSetDescriptorFn, entry, descriptor);
    // A block that no heap holds has no usable size: 0.
    const uint32_t owner = ccall(&core_heap_find_owner, block);
    st32(entry + kBlockSize, owner == 0 ? 0 : vcall(owner, heap::kSlotUsableSize, block));
    st32(entry + kBlockWord, word);
    vcall(entry, kEntrySlotSetKey, block);
    st8(entry + kBlockFlag, static_cast<uint8_t>(flag));
    if (ld8(table + kPkgHeapIds) != 0) {
        uint32_t heap = 0;
        const uint32_t heap_name = member == 0 ? 0 : ld32(member + 0x4C);
        if (ld8(table + kPkgPreferNamed) != 0 && heap_name != 0) heap = ccall(&core_heap_for_name, heap_name);
        if (heap == 0) heap = owner;
        store_heap_id(entry, heap);
    }
    obj::drop_ref(entry);
    g_cpu.eax = static_cast<uint32_t>(pos);
    ret(28);
}

MIREL_FN(stream_member_collect_pointer, 0x0009F5F0) {
    const uint32_t member = g_cpu.ecx, object = arg(1), table = arg(2);
    const uint32_t pointer = ld8(member + 0x26) == 0 ? 0 : ld32(object + ld32(member + 8));
    if (pointer == 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(8);
    }
    const uint32_t element = ld32(member + 0x3C), word = ld32(member + 0x44);
    auto add = [&](uint32_t block, uint32_t descriptor, uint32_t flag) {
        return thiscall(&stream_table_add_block, table, member, block, descriptor, word, 0u, 0u, flag);
    };
    uint32_t result = 0;
    if (derives(element, kPointerArrayKindSlot)) {
        const uint32_t owner = ccall(&core_heap_find_owner, pointer);
        const uint32_t size = owner == 0 ? 0 : vcall(owner, heap::kSlotUsableSize, pointer);
        result = add(pointer, element, 1);
        if (ld32(kDefaultElement) == 0) ccall(&obj_run_type_init, kPlaceholderRegistration);
        for (uint32_t i = 0; i < size / 4; ++i) {
            const uint32_t e = ld32(pointer + 4 * i);
            if (e != 0) add(e, ld32(kDefaultElement), 1);
        }
    } else if (derives(element, kFlaggedKindSlot)) {
        result = add(pointer, element, ld8(member + 0x42));
    } else {
        result = add(pointer, element, 1);
    }
    g_cpu.eax = result;
    ret(8);
}

MIREL_FN(stream_table_collect_object, 0x0009FCB0) {
    const uint32_t object = arg(1), member = arg(2), table = arg(3);
    uint32_t result = 1;
    if (object == 0) {
        result = 1;
    } else if (member != 0) {
        result = vcall(member, 41, object, table) == 0xFFFFFFFFu ? 1 : 0;
    } else if (ld32(table + kPkgKeys) != 0 && thiscall(&obj_named_lookup, table, object) != 0) {
        result = 1;
    } else {
        const uint32_t deps = ld32(table + kPkgDependencies);
        bool held = false;
        for (int32_t i = 0; deps != 0 && !held && i < obj::count_of(deps); ++i) {
            const uint32_t package = obj::element(deps, i);
            held = package != 0 && ithiscall(kHoldsObjectFn, package, table, object) != 0;
        }
        if (held) {
            result = 1;
        } else {
            thiscall(&stream_table_add_object, table, object, 0u, 0u);
            result = 0;
        }
    }
    g_cpu.eax = result;
    ret();
}

MIREL_FN(stream_table_collect_graph, 0x0009FD60) {
    const uint32_t table = g_cpu.ecx, root = arg(1), name = arg(2);
    if (root == 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(12);
    }
    thiscall(&core_object_walk, root, 0x0009FCB0u, table);
    bool present = false;
    const int32_t pos = position_of(table, root, &present);
    // A root that a dependency holds has no entry here: nothing to name.
    if (!present) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(12);
    }
    const uint32_t entry = obj::element(table, pos);
    const uint32_t keys = ld32(table + kPkgKeys);
    if (keys != 0) {
        vcall(entry, kEntrySlotSetKey, obj::element(keys, pos));
        st32(entry + kEntryPosition, static_cast<uint32_t>(pos));
    }
    obj::string_slot_replace(entry + 8, obj::intern(name));
    g_cpu.eax = static_cast<uint32_t>(pos);
    ret(12);
}
