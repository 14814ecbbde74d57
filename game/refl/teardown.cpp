// The StartupSingleton, string-pool deletion and the second teardown phase.
#include "game/refl/teardown.h"

#include "game/arr/object_list.h"
#include "game/arr/string_pool.h"
#include "game/heap/front.h"
#include "game/obj/instances.h"
#include "game/obj/interning.h"
#include "game/obj/lists.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/search_path.h"
#include "game/reg/resets.h"

using namespace mirel;
using namespace refl;

namespace refl {

void release_field(uint32_t field) {
    const uint32_t object = ld32(field);
    if (object == 0) return;
    obj::drop_ref(object);
    st32(field, 0);
}

void release_class_entries(uint32_t table, int32_t top, int32_t bottom) {
    for (int32_t i = top - 1; i >= bottom; --i) {
        const uint32_t data = ld32(table + core::kListData);
        if (data != 0) obj::drop_ref(ld32(data + 4 * static_cast<uint32_t>(i)));
        if (static_cast<uint32_t>(i) >= arr::list_capacity(table)) {
            thiscall(&arr_list_reserve, table, static_cast<uint32_t>(i));
        }
        // A table that cannot grow to the index keeps its block as it is.
        if (static_cast<uint32_t>(i) < arr::list_capacity(table)) {
            st32(ld32(table + core::kListData) + 4 * static_cast<uint32_t>(i), 0);
        }
    }
}

}  // namespace refl

MIREL_FN(refl_init_StartupSingleton, 0x0008BD60) {
    if (ld32(kStartupSingleton) != 0 || ld32(kStartupSingletonClass) == 0 ||
        ld8(kStartupSingletonGone) != 0) {
        return ret();
    }
    const uint32_t heap = ccall(&core_heap_for_id, ld32(kStartupSingletonHeapId));
    ccall(&obj_run_type_init, kStartupSingletonRegistration);
    st32(kStartupSingleton, thiscall(&obj_create_instance, ld32(kStartupSingletonClass), heap));
    ret();
}

MIREL_FN(refl_string_pool_delete, 0x0008C190) {
    const uint32_t pool = g_cpu.ecx, flags = arg(1);
    thiscall(&reg_node_chain_free, pool);
    if (const uint32_t chunk = ld32(pool + kPoolChunk)) {
        free_in_holder(ld32(chunk + kChunkCharacters));
        free_in_holder(chunk);
    }
    if ((flags & 1) != 0) {
        if (const uint32_t heap = heap::subheap_for_id(ld32(kStringPoolHeapId))) {
            vcall(heap, core::kHeapFree, pool);
        }
    }
    g_cpu.eax = pool;
    ret(4);
}

MIREL_FN(refl_release_private_pool, 0x0008C410) {
    const uint32_t self = g_cpu.ecx;
    if (const uint32_t pool = ld32(self + kPrivatePool)) thiscall(&refl_string_pool_delete, pool, 1u);
    st32(self + kPrivatePool, 0);
    ret();
}

MIREL_FN(refl_framework_teardown, 0x0008C9D0) {
    const uint32_t x = g_cpu.ecx;
    release_field(x + kFwEnumerations);
    // The search path.
    ccall(&refl_search_path);
    if (const uint32_t record = ld32(kSearchPathPtr)) {
        obj::string_slot_replace(record, 0);
        free_in_holder(record);
        st32(kSearchPathPtr, 0);
    }
    if (const uint32_t callbacks = ld32(x + kFwRegisteredCallbacks)) {
        free_in_holder(ld32(callbacks));
        free_in_holder(callbacks);
    }
    if (const uint32_t context = ld32(core::kBaseContext)) vcall(context, kContextPrepare);
    if (const uint32_t shared = ld32(kSharedMemberListPtr)) {
        thiscall(&obj_list_set_count, shared, ld32(x + kFwKeptMembers));
    }
    if (const uint32_t table = ld32(x + kFwClassTable)) {
        release_class_entries(table, lds32(x + kFwClassesAtStart), lds32(x + kFwFirstReleased));
    }
    st8(x + kFwReflectionUp, 0);
    release_field(kSharedMemberListPtr);
    obj::drop_ref(ld32(x + kFwClassTable));
    if (const uint32_t object = ld32(x + kFwObject70)) obj::drop_ref(object);
    // The string pool, made first when it does not exist yet.
    if (ld32(obj::kProcessStringPool) == 0) {
        const uint32_t heap = heap::subheap_for_id(ld32(kStringPoolHeapId));
        const uint32_t block = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, kPoolSize);
        if (block != 0) thiscall(&arr_string_pool_construct, block);
        st32(obj::kProcessStringPool, block);
    }
    if (const uint32_t pool = ld32(obj::kProcessStringPool)) {
        thiscall(&refl_string_pool_delete, pool, 1u);
        st32(obj::kProcessStringPool, 0);
    }
    st8(x + kFwByte14, 0);
    if (const uint32_t context = ld32(core::kBaseContext)) {
        vcall(context, kContextClose);
        if (const uint32_t still = ld32(core::kBaseContext)) vcall(still, kContextDelete, 1u);
        st32(core::kBaseContext, 0);
    }
    if (const uint32_t block_heap = ld32(kBlockHeapObject)) {
        g_cpu.eax = vcall(block_heap, kBlockHeapFinish);
    }
    ret();
}
