// The shared part of a benchmark world with interning: one heap in the even
// heap list and under the base context, and the process string pool with its
// chunk allocator at its guest address.
#pragma once

#include <cstdint>

#include "game/arr/string_pool.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/string_pool.h"
#include "game/obj/interning.h"
#include "runtime/dispatch.h"
#include "runtime/toolkit.h"

// Virtual-table slots pointed at host stand-ins, each given its own stub
// address from `next` on.
class BenchSlots {
public:
    explicit BenchSlots(uint32_t next) : next_(next) {}
    void operator()(uint32_t vtable, uint32_t n, mirel_fn fn) {
        st32(vtable + 4 * n, next_);
        mirel_manual_register(next_, fn);
        next_ += 0x10;
    }

private:
    uint32_t next_;
};

// `heap`, `ctx`: objects whose tables are at `heap_vt`, `ctx_vt` (slot 22 of
// the context's answering the heap is the caller's); `list`: the heap list's
// record; `pool`: where the pool is built.
inline void install_pool_world(uint32_t heap, uint32_t heap_vt, uint32_t ctx, uint32_t ctx_vt, uint32_t list,
                               uint32_t pool) {
    st32(heap, heap_vt);
    st32(ctx, ctx_vt);
    st32(core::kBaseContext, ctx);
    st32(core::kContextStackIndex, 0);
    st32(list, list + 0x100);
    st32(list + 4, 1);
    st32(list + 8, 1);
    st32(list + 0x100, heap);
    st32(core::kHeapListEven, list);
    mirel::thiscall(&arr_string_pool_construct, pool);
    st32(obj::kProcessStringPool, pool);
    mirel_manual_register(obj::kStrpoolAllocBlock, &heap_string_chunk_alloc);
}
