// The memory services' members that are not range algorithms: the run-time
// heap forwarders, the string duplicate, the slot forwarders, the
// fixed-answer members and the contiguous physical memory.
#include <cstring>

#include "game/core/core.h"
#include "game/heap/memory_services.h"

using namespace mirel;
using namespace heap;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// Contiguous memory at any physical address, no alignment demand,
// read-write and write-combined.
constexpr uint32_t kPhysAnyAddress = 0xFFFFFFFFu, kPhysProtect = 0x404;

uint32_t phys_alloc(uint32_t size) {
    return istdcall(kXapiPhysicalAlloc, size, kPhysAnyAddress, 0u, kPhysProtect);
}

}  // namespace

MIREL_FN(heap_mem_crt_calloc, 0x000602C0) {
    iccall(kRtlCalloc, arg(1), arg(2));
    ret(8);
}

MIREL_FN(heap_mem_crt_realloc, 0x000602E0) {
    iccall(kRtlRealloc, arg(1), arg(2));
    ret(8);
}

MIREL_FN(heap_mem_crt_free, 0x00060340) {
    iccall(kRtlFree, arg(1));
    ret(4);
}

// (text), pops 4 -> EAX a copy from slot 2, or 0. A null text duplicates
// the image's empty text.
MIREL_FN(heap_mem_strdup, 0x00060300) {
    const uint32_t text = arg(1) != 0 ? arg(1) : core::kEmptyText;
    const uint32_t n = static_cast<uint32_t>(std::strlen(gstr(text))) + 1;
    const uint32_t block = vcall(g_cpu.ecx, kMemAlloc, n);
    if (block != 0) gmemcpy(block, text, n);
    g_cpu.eax = block;
    ret(4);
}

MIREL_FN(heap_mem_forward_slot2, 0x000607B0) { ijump(vtarget(g_cpu.ecx, kMemAlloc)); }
MIREL_FN(heap_mem_forward_slot7, 0x000607C0) { ijump(vtarget(g_cpu.ecx, kMemFree)); }
MIREL_FN(heap_mem_forward_slot8, 0x00060410) { ijump(vtarget(g_cpu.ecx, heaps2::kSysObtain)); }
MIREL_FN(heap_mem_forward_slot9, 0x00060420) { ijump(vtarget(g_cpu.ecx, heaps2::kSysRelease)); }
MIREL_FN(heap_mem_forward_slot10, 0x00060430) { ijump(vtarget(g_cpu.ecx, heaps2::kSysResize)); }

MIREL_FN(heap_mem_page_size, 0x00060670) {
    g_cpu.eax = 0x1000;
    ret();
}

MIREL_FN(heap_mem_granularity, 0x00060680) {
    g_cpu.eax = 0x10000;
    ret();
}

MIREL_FN(heap_mem_return_8, 0x00060F60) {
    g_cpu.eax = 8;
    ret(4);
}

MIREL_FN(heap_mem_return_zero, 0x00061370) {
    g_cpu.eax = 0;
    ret(12);
}

MIREL_FN(heap_mem_query1_unsupported, 0x00060750) {
    g_cpu.eax = kNone;
    ret(4);
}

MIREL_FN(heap_mem_munmap_unsupported, 0x000606C0) {
    g_cpu.eax = kNone;
    ret(8);
}

MIREL_FN(heap_mem_mmap_unsupported, 0x000606B0) {
    g_cpu.eax = kNone;
    ret(24);
}

// (ignored, out1, out2), pops 12 -> EAX 1; both outputs -1.
MIREL_FN(heap_mem_query2_unsupported, 0x00060700) {
    st32(arg(2), kNone);
    st32(arg(3), kNone);
    g_cpu.eax = 1;
    ret(12);
}

// (out1, out2, out3), pops 12 -> EAX out1; the three outputs -1.
MIREL_FN(heap_mem_query3_unsupported, 0x000606D0) {
    for (unsigned i = 1; i <= 3; ++i) st32(arg(i), kNone);
    g_cpu.eax = arg(1);
    ret(12);
}

MIREL_FN(heap_mem_succeed, 0x000607D0) {
    g_cpu.eax = heaps::put_status(arg(1), true);
    ret(16);
}

// ECX ignored; (value), pops 4: the value goes to every heap's slot 94.
MIREL_FN(heap_mem_broadcast_slot94, 0x00060740) {
    ccall(&core_heap_broadcast, arg(1));
    ret(4);
}

MIREL_FN(heap_phys_alloc, 0x00060ED0) {
    g_cpu.eax = phys_alloc(arg(1));
    ret(4);
}

MIREL_FN(heap_phys_free, 0x00060EF0) {
    istdcall(kXapiPhysicalFree, arg(1));
    ret(4);
}

// (block, new size, old size), pops 12 -> EAX the new block, or 0 with the
// old block left alone.
MIREL_FN(heap_phys_realloc, 0x00060F00) {
    const uint32_t block = arg(1), n = arg(2), o = arg(3);
    const uint32_t fresh = phys_alloc(n);
    if (fresh != 0 && block != 0) {
        if (o != 0) gmemcpy(fresh, block, o < n ? o : n);
        istdcall(kXapiPhysicalFree, block);
    }
    g_cpu.eax = fresh;
    ret(12);
}
