// The script binding table's sizing and rehash, and two binding objects.
#include "game/fwreg/binding_table.h"

#include <atomic>
#include <cstdio>

#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwreg::bindings;

namespace {

void report_no_array(uint32_t words) {
    static std::atomic<int> told{0};
    if (told.fetch_add(1) < 4) {
        std::fprintf(stderr, "[FWREG] script binding table: no memory for %u buckets; table left as it was\n",
                     words);
    }
}

// A zeroed array of `count` buckets, or 0 (reported).
uint32_t new_buckets(uint32_t count) {
    const uint32_t block = iccall(kDefaultAlloc, count * 4);
    if (block == 0) {
        report_no_array(count);
        return 0;
    }
    gmemset(block, 0, count * 4);
    return block;
}

// A 92-byte binding object from the binding heap, built by `construct`; 0
// when the heap gives no block.
uint32_t new_binding(mirel_fn construct) {
    const uint32_t block = iccall(kHeapAllocIn, kObjectSize, ld32(kBindingHeap));
    return block == 0 ? 0 : thiscall(construct, block);
}

}  // namespace

// (): the bucket array made when there is none; otherwise, unless a walk is
// open, freed when the table is empty, or doubled or halved by one step
// when the entries outgrow or underuse it, every element rehashed.
MIREL_FN(fwreg_binding_table_fit, 0x001B60C0) {
    const uint32_t saved_ecx = g_cpu.ecx;
    const uint32_t old = ld32(kBuckets), count = ld32(kBucketCount), shift = ld32(kShift);
    const uint32_t entries = ld32(kEntryCount);
    uint32_t new_shift = shift;
    if (old == 0) {
        st32(kBuckets, new_buckets(count));
    } else if (ld32(kWalkCounter) != 0) {
        // A search or iteration is open: the table stays.
    } else if (entries == 0) {
        iccall(kOperatorDelete, old);
        st32(kBuckets, 0);
        st32(kBucketCount, kEmptyBucketCount);
    } else {
        if (entries > count) {
            new_shift = shift + 1;
        } else if (entries < (count >> 1) && shift >= 8) {
            new_shift = shift - 1;
        }
    }
    if (new_shift != shift) {
        const uint32_t new_count = 1u << new_shift;
        const uint32_t fresh = new_buckets(new_count);
        if (fresh != 0) {
            for (uint32_t i = 0; i < count; ++i) {
                for (uint32_t e = ld32(old + 4 * i); e != 0;) {
                    const uint32_t next = ld32(e + 8);
                    thiscall(&fwreg_binding_bucket_insert, e + 4, fresh, new_count, new_shift);
                    e = next;
                }
            }
            st32(kBucketCount, new_count);
            st32(kShift, new_shift);
            iccall(kOperatorDelete, old);
            st32(kBuckets, fresh);
        }
    }
    g_cpu.ecx = saved_ecx;
    ret();
}

// (buckets, count, shift) -> EAX the bucket: the element goes to its head.
MIREL_FN(fwreg_binding_bucket_insert, 0x001B6080) {
    const uint32_t link = g_cpu.ecx, buckets = arg(1), count = arg(2), shift = arg(3);
    const uint32_t index = bucket_of(ld32(link), shift, count);
    const uint32_t head = ld32(buckets + 4 * index);
    st32(link + 4, head);
    if (head != 0) st32(head + 12, link - 4);
    st32(link + 8, 0);
    st32(buckets + 4 * index, link - 4);
    g_cpu.eax = index;
    ret(12);
}

// (block, x): the block goes back to the binding heap.
MIREL_FN(fwreg_binding_block_free, 0x001B6070) {
    st32(argp(2), ld32(kBindingHeap));
    ijump(kHeapFreeIn);
}

MIREL_FN(fwreg_binding_named_construct, 0x001B6200) {
    const uint32_t self = g_cpu.ecx;
    ithiscall(kObjectInit, self, kNamedName, 0, 0, 0, 0, 0, 0);
    st32(self, kNamedVtable);
    g_cpu.eax = self;
    ret();
}

MIREL_FN(fwreg_binding_named_new, 0x001B6230) {
    g_cpu.eax = new_binding(&fwreg_binding_named_construct);
    ret();
}

MIREL_FN(fwreg_binding_class_construct, 0x001B6290) {
    const uint32_t self = g_cpu.ecx;
    ithiscall(kObjectInit, self, kClassName, kClassParentName, 0, 0, 0, 0, 0);
    st32(self, kClassVtable);
    g_cpu.eax = self;
    ret();
}

MIREL_FN(fwreg_binding_attach_param_methods, 0x001B62C0) {
    iccall(kMethodTableAttach, g_cpu.ecx, 0, kParamDispatch, kParamTable, kParamCount, kParamDescriptors, 0);
    ret();
}
