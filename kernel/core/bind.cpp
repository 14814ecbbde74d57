// Kernel import binding and the kernel data block.
//
// Before the entry point runs, every word of the game's kernel import table
// with bit 31 set is rewritten: a data import gets the guest address of its
// object in the kernel data block, a function import its synthetic address
// 0xFE000000 + 4 x slot, and the slot's entry (ordinal, bridge, argument
// bytes) is filled for the dispatcher.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/core/kernel.h"
#include "kernel/core/kernel_internal.h"
#include "kernel/irq/guest_cpu.h"
#include "kernel/irq/irq.h"
#include "runtime/alloc.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/win32/win32.h"

uint32_t xbox_kernel_data_block() { return g_xbox_region_base + 0x40000; }

namespace {
// Published (release) after the binding wrote the block; the GPU thread
// reads it (acquire) before it writes the tick count.
std::atomic<uint32_t> s_tick_word{0};
}  // namespace

void kernel_tick_word_reset() { s_tick_word.store(0, std::memory_order_release); }

uint32_t xbox_kernel_tick_word() { return s_tick_word.load(std::memory_order_acquire); }

void xbox_kernel_tick_store(uint32_t ms) {
    if (const uint32_t w = xbox_kernel_tick_word()) __atomic_store_n(gword(w), ms, __ATOMIC_RELAXED);
}

namespace {

constexpr uint32_t kLaunchPageSize = 7168;
constexpr uint32_t kLaunchCommandLineMax = 3071;

void ansi_string(uint32_t at, uint16_t length, uint16_t maximum, uint32_t buffer) {
    st16(at, length);
    st16(at + 2, maximum);
    st32(at + 4, buffer);
}

void self_pointer(uint32_t at) { st32(at, at); }

// Hardware information, kernel version and tick count.
void write_identity(uint32_t b) {
    st32(b + 0x000, 0);
    st8(b + 0x004, 0xA1);
    st8(b + 0x005, 0xB1);
    st16(b + 0x010, 1);
    st16(b + 0x012, 0);
    st16(b + 0x014, 5849);
    st16(b + 0x016, 0);
    __atomic_store_n(gword(b + 0x020), xbox_kernel_tick_ms(), __ATOMIC_RELAXED);
}

// The launch data page, when MIREL_CMDLINE asks for one: type 3, the title
// identifier and the command line at +0x400.
uint32_t build_launch_page() {
    const char* cmdline = env_text("MIREL_CMDLINE");
    if (!cmdline || !*cmdline) return 0;
    const uint32_t page = xbox_HeapAlloc(kLaunchPageSize, 4096);
    if (!page) return 0;
    st32(page + 0, 3);
    st32(page + 4, 0x51560091u);
    size_t n = std::strlen(cmdline);
    if (n > kLaunchCommandLineMax) n = kLaunchCommandLineMax;
    gwrite(page + 0x400, cmdline, n);
    st8(page + 0x400 + static_cast<uint32_t>(n), 0);
    std::fprintf(stderr, "  Launch data: type 3 at 0x%08X, command line %s\n", page, cmdline);
    return page;
}

void write_objects(uint32_t b) {
    self_pointer(b + 0x040);  // PsThreadObjectType
    self_pointer(b + 0x050);  // ExEventObjectType
    ansi_string(b + 0x060, 26, 27, b + 0x4B0);
    st32(b + 0x070, 0);       // IoCompletionObjectType
    st32(b + 0x080, 0);       // IoDeviceObjectType
    self_pointer(b + 0x090);  // ExMutantObjectType
    self_pointer(b + 0x0A0);  // ExSemaphoreObjectType
    self_pointer(b + 0x0B0);  // ExTimerObjectType
    self_pointer(b + 0x0C0);  // IoFileObjectType
    st32(b + 0x0D0, 10000);   // KeTimeIncrement
    st32(b + 0x0E0, 0);       // HalBootSMCVideoMode
    gmemset(b + 0x100, 0, 16);   // XboxHDKey
    gmemset(b + 0x110, 0, 16);   // XboxSignatureKey
    gmemset(b + 0x120, 0, 16);   // XboxLANKey
    gmemset(b + 0x130, 0, 256);  // XboxAlternateSignatureKeys
    gmemset(b + 0x300, 0, 284);  // XePublicKeyData
    ansi_string(b + 0x420, 22, 23, b + 0x430);
    gstrcpy(b + 0x430, "TALLOWMERE VIRTUAL HDD");
    ansi_string(b + 0x460, 12, 13, b + 0x470);
    gstrcpy(b + 0x470, "TM0000000000");
    st32(b + 0x4A0, 3);  // HalDiskCachePartitionCount
    gstrcpy(b + 0x4B0, "\\Device\\CdRom0\\default.xbe");
    gmemset(b + 0x500, 0, 512);  // IdexChannelObject
    st32(b + 0x528, b + 0x528);  // its empty list head
    st32(b + 0x52C, b + 0x528);
}

struct BindCounts {
    int resolved = 0;
    int bridged = 0;
    int stubs = 0;
};

// Fills slot `slot` as a function import of `ordinal` and writes its
// synthetic address into the table word at `word`.
void bind_function(uint32_t slot, uint32_t ordinal, uint32_t word, BindCounts& counts) {
    KernelBridge bridge = bridge_for_ordinal(ordinal);
    const int32_t args = stdcall_args_for_ordinal(ordinal);
    const bool real = bridge != nullptr;
    // An export whose bridge is not there yet answers STATUS_NOT_IMPLEMENTED
    // (and keeps the guest stack balanced by its known argument size).
    if (!bridge && args >= 0) bridge = &bridge_not_implemented;
    g_slot_ordinals[slot] = ordinal;
    g_slot_bridges[slot] = bridge;
    g_slot_arg_unknown[slot] = args < 0 ? 1 : 0;
    g_slot_arg_bytes[slot] = args < 0 ? 0 : static_cast<uint32_t>(args);
    const uint32_t synthetic = kKernelSyntheticBase + 4 * slot;
    st32(word, synthetic);
    if (real) {
        ++counts.bridged;
    } else {
        std::fprintf(stderr, "  [KERNEL] unbridged function thunk: ordinal %lu (slot %u, VA 0x%08X)\n",
                     static_cast<unsigned long>(ordinal), slot, synthetic);
        ++counts.stubs;
    }
}

}  // namespace

void xbox_kernel_bridge_init() {
    // The synthetic addresses written below resolve through the kernel.
    mirel_set_kernel_lookup(mirel_lookup_kernel);
    // The calling thread runs the game: it may drain DPCs and takes part in
    // the guest CPU lock.
    xbox_DpcMarkGuestThread();
    xbox_GuestCpuJoin();
    uint32_t table = 0, count = 0;
    xbox_kernel_get_thunk_address(&table, &count);
    std::fprintf(stderr, "  Kernel thunk bridge: resolving %d entries at 0x%08X\n", static_cast<int>(count),
                 table);
    DWORD old_table = 0;
    const BOOL table_open = VirtualProtect(gptr(table), 4ull * count, PAGE_READWRITE, &old_table);

    const uint32_t b = xbox_kernel_data_block();
    write_identity(b);
    st32(b + 0x030, build_launch_page());
    write_objects(b);
    s_tick_word.store(b + 0x020, std::memory_order_release);
    std::fprintf(stderr, "  Kernel data exports: initialized at Xbox VA 0x%08X\n", b);

    kernel_slots_reset();
    BindCounts counts;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t word = table + 4 * j;
        const uint32_t value = ld32(word);
        if (!(value & 0x80000000u)) continue;
        uint32_t ordinal = value & 0x7FFFFFFFu;
        if (g_ordinal_remap && ordinal < g_ordinal_remap_count && g_ordinal_remap[ordinal] != 0) {
            ordinal = g_ordinal_remap[ordinal];
        }
        ++counts.resolved;
        if (kernel_ordinal_is_data(ordinal)) {
            g_slot_ordinals[j] = ordinal;
            st32(word, b + static_cast<uint32_t>(kernel_data_offset(ordinal)));
            ++counts.bridged;
        } else {
            bind_function(j, ordinal, word, counts);
        }
    }

    // Extra thunks: imports stored in the 16 words just below the table.
    DWORD old_below = 0;
    const BOOL below_open = VirtualProtect(gptr(table - 64), 64, PAGE_READWRITE, &old_below);
    for (uint32_t k = 1; k <= 16; ++k) {
        const uint32_t word = table - 4 * k;
        const uint32_t value = ld32(word);
        const uint32_t ordinal = value & 0x7FFFFFFFu;
        if (!(value & 0x80000000u) || ordinal < 1 || ordinal > kKernelSlotCount) continue;
        const uint32_t slot = count + k;
        if (slot >= kKernelSlotCount) break;
        bind_function(slot, ordinal, word, counts);
        std::fprintf(stderr, "  [KERNEL] extra thunk at 0x%08X: ordinal %u (slot %d)\n", word, ordinal,
                     static_cast<int>(slot));
        ++counts.resolved;
    }
    if (below_open) VirtualProtect(gptr(table - 64), 64, old_below, &old_below);
    if (table_open) VirtualProtect(gptr(table), 4ull * count, old_table, &old_table);

    std::fprintf(stderr, "  Kernel thunk bridge: %d/%d resolved (%d bridged, %d stub)\n", counts.resolved,
                 static_cast<int>(count), counts.bridged, counts.stubs);
    std::fprintf(stderr, "  Synthetic VA range: 0x%08X-0x%08X\n", kKernelSyntheticBase,
                 kKernelSyntheticBase + 4 * static_cast<uint32_t>(counts.resolved) - 4);
}
