// Records are built once: classes registered below the root later are not
// kinds of a registry that has built its list.
#include "game/types/kind_registry.h"

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/delegating.h"
#include "game/heap/class_lookup.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/release.h"
#include "game/refl/descriptors.h"
#include "game/refl/registration.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace types;

namespace {

// The field descriptor whose offset finds a class's name.
constexpr uint32_t kClassNameField = 0x003B6588;

// The root of the kinds: the class named like KindBase in the class table,
// while reflection is up; 0 otherwise.
uint32_t kind_root() {
    if (!heap::reflection_up()) return 0;
    const uint32_t table = ld32(ld32(core::kFrameworkContextPtr) + obj::kFrameworkClassTable);
    if (table == 0) return 0;
    return thiscall(&core_list_find_by_name, table, ld32(kClassNameField), kKindRootName);
}

// Stores `record` as element i of the registry's records, in place of what
// the element held; an index outside the count stores nothing.
void store_record(uint32_t g, int32_t i, uint32_t record) {
    const uint32_t records = ld32(g + kRegistryRecords);
    obj::add_ref(record);
    if (records == 0 || i < 0 || i >= obj::count_of(records)) {
        obj::drop_ref(record);
        return;
    }
    const uint32_t old = obj::element(records, i);
    obj::set_element(records, i, record);
    obj::drop_ref(old);
}

// Record i: the kind with pre-order number i + 1 and its name interned again.
void make_record(uint32_t g, uint32_t heap, uint32_t root, int32_t i) {
    const uint32_t kind = thiscall(&heap_class_tree_walk, root, static_cast<uint32_t>(i + 1));
    const uint32_t record = refl::create_registered(kKindRecordRegistration, kKindRecordSlot, heap);
    if (record == 0) {
        heap::refuse("kind registry 0x%08X: no record for kind %d", g, i + 1);
        return;
    }
    obj::add_ref(kind);
    const uint32_t old_class = ld32(record + kRecordClass);
    st32(record + kRecordClass, kind);
    obj::drop_ref(old_class);
    const uint32_t text = kind == 0 ? 0 : ld32(kind + refl::kCName);
    const uint32_t name = obj::intern(text);
    obj::string_slot_replace(record + kRecordName, name);
    st32(record + kRecordWord, 0);
    store_record(g, i, record);
    obj::drop_ref(record);
}

void build(uint32_t g) {
    if (ld32(g + kRegistryRecords) != 0) return;
    const uint32_t heap = heap::owner_heap(g);
    const uint32_t records = refl::create_registered(kKindRecordArrayRegistration, kKindRecordArraySlot, heap);
    if (records == 0) {
        heap::refuse("kind registry 0x%08X: no record array, no kinds listed", g);
        return;
    }
    obj::add_ref(records);
    const uint32_t old = ld32(g + kRegistryRecords);
    st32(g + kRegistryRecords, records);
    obj::drop_ref(old);
    obj::drop_ref(records);
    vcall(g, core::kObjectGetClass);
    const uint32_t root = kind_root();
    const uint32_t n = root == 0 ? 1 : thiscall(&core_class_count_subclasses, root);
    const int32_t count = static_cast<int32_t>(n - 1);
    st32(g + kRegistryRecordCount, static_cast<uint32_t>(count));
    if (count >= obj::count_of(records)) thiscall(&arr_set_capacity, records, n - 1, 4u);
    thiscall(&obj_array_set_count, records, static_cast<uint32_t>(count));
    for (int32_t i = 0; i < lds32(g + kRegistryRecordCount); ++i) make_record(g, heap, root, i);
}

uint32_t find_class(uint32_t g, uint32_t name) {
    if (ld32(g + kRegistryRecords) == 0) build(g);
    if (name == 0) return 0;
    const uint32_t records = ld32(g + kRegistryRecords);
    for (int32_t i = 0; records != 0 && i < lds32(g + kRegistryRecordCount); ++i) {
        if (i >= obj::count_of(records)) break;
        const uint32_t record = obj::element(records, i);
        const uint32_t text = record == 0 ? 0 : ld32(record + kRecordName);
        if (text != 0 && core::guest_text_equal(text, name)) return ld32(record + kRecordClass);
    }
    return 0;
}

uint32_t get_instance(uint32_t g, uint32_t name) {
    const uint32_t kind = thiscall(&types_kind_registry_find_class, g, name);
    const uint32_t instances = ld32(g + kRegistryInstances);
    if (kind == 0 || instances == 0) return 0;
    const uint32_t held = thiscall(&heap_list_find_of_class, g, kind);
    if (held != 0) return held;
    const uint32_t object = thiscall(&obj_create_instance, kind, heap::owner_heap(g));
    if (object == 0) return 0;
    if ((vcall(object, kSlotAccept, g) & 0xFF) == 0) {
        obj::drop_ref(object);
        return 0;
    }
    // An instance the array cannot take is given up like a refused one.
    if (!obj::push_ref(instances, object)) {
        obj::drop_ref(object);
        return 0;
    }
    obj::drop_ref(object);
    vcall(object, kSlotAccepted, g);
    return object;
}

}  // namespace

MIREL_FN(types_kind_registry_build, 0x000968E0) {
    build(g_cpu.ecx);
    ret();
}

MIREL_FN(types_kind_registry_records, 0x00096B20) {
    const uint32_t g = g_cpu.ecx;
    if (ld32(g + kRegistryRecords) == 0) build(g);
    g_cpu.eax = lds32(g + kRegistryRecordCount) > 0 ? ld32(g + kRegistryRecords) : 0;
    ret();
}

MIREL_FN(types_kind_registry_find_class, 0x00096B40) {
    g_cpu.eax = find_class(g_cpu.ecx, arg(1));
    ret(4);
}

MIREL_FN(types_kind_registry_get_instance, 0x00096BE0) {
    g_cpu.eax = get_instance(g_cpu.ecx, arg(1));
    ret(4);
}

// Entered at the call of the class search with the function's first five
// instructions done: on the stack the name pushed again, the caller's EDI
// and EBX, the return address and the name argument; ECX = EDI = the
// registry. Leaves as the function does, with EDI and EBX given back.
MIREL_FN(types_kind_registry_get_instance_tail, 0x00096BE9) {
    const uint32_t g = g_cpu.edi, name = ld32(g_cpu.esp);
    const uint32_t saved_edi = ld32(g_cpu.esp + 4), saved_ebx = ld32(g_cpu.esp + 8);
    g_cpu.esp += 12;
    g_cpu.eax = get_instance(g, name);
    g_cpu.edi = saved_edi;
    g_cpu.ebx = saved_ebx;
    ret(4);
}
