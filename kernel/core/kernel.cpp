// Kernel start and shutdown, the import table's location, the host thunk
// table and the ending exports.
#include "kernel/core/kernel.h"

#include <cstdio>
#include <cstdlib>

#include "kernel/core/kernel_internal.h"
#include "kernel/files/missing.h"
#include "kernel/irq/irq.h"
#include "kernel/irq/ktimer.h"
#include "kernel/threads/threads.h"
#include "runtime/crash.h"
#include "runtime/dispatch.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/support.h"
#include "runtime/win32/win32.h"

// ---------------------------------------------------------------- import table location

namespace {
uint32_t s_thunk_address = 0x0036B7C0;
uint32_t s_thunk_count = kKernelSlotCount;
uint32_t s_init_flags = 0;
}  // namespace

const uint16_t* g_ordinal_remap = nullptr;
uint32_t g_ordinal_remap_count = 0;

void xbox_kernel_set_thunk_address(uint32_t address, uint32_t count) {
    if (address == 0) return;
    s_thunk_address = address;
    if (count > kKernelSlotCount) {
        std::fprintf(stderr, "  Kernel thunk bridge: XBE declares %u thunk slots, clamping to %d\n",
                     count, static_cast<int>(kKernelSlotCount));
        count = kKernelSlotCount;
    }
    if (count != 0) s_thunk_count = count;
}

void xbox_kernel_get_thunk_address(uint32_t* address, uint32_t* count) {
    if (address) *address = s_thunk_address;
    if (count) *count = s_thunk_count;
}

uint32_t xbox_kernel_thunk_address() { return s_thunk_address; }
uint32_t xbox_kernel_thunk_count() { return s_thunk_count; }

void xbox_kernel_set_ordinal_remap(const uint16_t* remap, uint32_t count) {
    g_ordinal_remap = remap;
    g_ordinal_remap_count = remap ? count : 0;
}

void xbox_file_set_init_flags(uint32_t flags) { s_init_flags = flags; }
uint32_t xbox_file_init_flags() { return s_init_flags; }

// ---------------------------------------------------------------- switches

namespace {
uint32_t s_deferred_io_apc = 0;
uint32_t s_thread_mode = 0;
}  // namespace

void xbox_SetDeferredIoApc(uint32_t flag) { s_deferred_io_apc = flag; }
uint32_t xbox_DeferredIoApc() { return s_deferred_io_apc; }
void xbox_SetThreadMode(uint32_t mode) { s_thread_mode = mode; }
uint32_t xbox_ThreadMode() { return s_thread_mode; }

// ---------------------------------------------------------------- host copies of data exports

namespace {
struct HostAnsiString {
    uint16_t length;
    uint16_t maximum_length;
    const char* buffer;
};
struct HostHardwareInfo {
    uint32_t flags;
    uint8_t gpu_revision;
    uint8_t mcp_revision;
};
}  // namespace

uint16_t xbox_XboxKrnlVersion[4] = {1, 0, 5849, 1};

namespace {
uint32_t s_ExEventObjectType = 0;
uint32_t s_HalDiskCachePartitionCount = 3;
char s_model_text[] = "TALLOWMERE VIRTUAL HDD";
char s_serial_text[] = "TM0000000000";
char s_image_text[] = "\\Device\\CdRom0\\default.xbe";
HostAnsiString s_HalDiskModelNumber = {22, 23, s_model_text};
HostAnsiString s_HalDiskSerialNumber = {12, 13, s_serial_text};
HostAnsiString s_XeImageFileName = {26, 27, s_image_text};
uint32_t s_IoCompletionObjectType = 0;
uint32_t s_IoDeviceObjectType = 0;
uint32_t s_IoFileObjectType = 0;
void* s_IoFileObjectTypePtr = &s_IoFileObjectType;
uint32_t s_KeTickCount = 0;
uint32_t s_LaunchDataPage = 0;
uint32_t s_PsThreadObjectType = 0;
HostHardwareInfo s_XboxHardwareInfo = {0, 0xA1, 0xB1};
uint8_t s_XboxHDKey[16] = {};
uint8_t s_XboxSignatureKey[16] = {};
uint8_t s_XboxLANKey[16] = {};
uint8_t s_XboxAlternateSignatureKeys[16][16] = {};
uint8_t s_XePublicKeyData[284] = {};
uint32_t s_HalBootSMCVideoMode = 0;
uint8_t s_IdexChannelObject[512] = {};
void* s_IdexChannelObjectPtr = s_IdexChannelObject;

template <class F>
void* host_fn(F* f) {
    return reinterpret_cast<void*>(f);
}

// Host implementations by ordinal. Exports whose implementation joins later
// are absent and resolve to null.
struct HostExport {
    uint32_t ordinal;
    void* host;
};
const HostExport* host_exports(size_t* count) {
    static const HostExport table[] = {
        {16, &s_ExEventObjectType},
        {40, &s_HalDiskCachePartitionCount},
        {41, &s_HalDiskModelNumber},
        {42, &s_HalDiskSerialNumber},
        {64, &s_IoCompletionObjectType},
        {70, &s_IoDeviceObjectType},
        {71, s_IoFileObjectTypePtr},
        {95, host_fn(&xbox_KeBugCheck)},
        {96, host_fn(&xbox_KeBugCheckEx)},
        {49, host_fn(&xbox_HalReturnToFirmware)},
        {126, host_fn(&xbox_KeQueryPerformanceCounter)},
        {127, host_fn(&xbox_KeQueryPerformanceFrequency)},
        {128, host_fn(&xbox_KeQuerySystemTime)},
        {139, host_fn(&xbox_KeRestoreFloatingPointState)},
        {142, host_fn(&xbox_KeSaveFloatingPointState)},
        {151, host_fn(&xbox_KeStallExecutionProcessor)},
        {97, host_fn(&xbox_KeCancelTimer)},
        {107, host_fn(&xbox_KeInitializeDpc)},
        {113, host_fn(&xbox_KeInitializeTimerEx)},
        {119, host_fn(&xbox_KeInsertQueueDpc)},
        {129, host_fn(&xbox_KeRaiseIrqlToDpcLevel)},
        {137, host_fn(&xbox_KeRemoveQueueDpc)},
        {149, host_fn(&xbox_KeSetTimer)},
        {150, host_fn(&xbox_KeSetTimerEx)},
        {153, host_fn(&xbox_KeSynchronizeExecution)},
        {160, host_fn(&xbox_KfRaiseIrql)},
        {161, host_fn(&xbox_KfLowerIrql)},
        {255, host_fn(&xbox_PsCreateSystemThreadEx)},
        {258, host_fn(&xbox_PsTerminateSystemThread)},
        {156, &s_KeTickCount},
        {164, &s_LaunchDataPage},
        {259, &s_PsThreadObjectType},
        {322, &s_XboxHardwareInfo},
        {323, s_XboxHDKey},
        {324, xbox_XboxKrnlVersion},
        {325, s_XboxSignatureKey},
        {326, &s_XeImageFileName},
        {353, s_XboxLANKey},
        {354, s_XboxAlternateSignatureKeys},
        {355, s_XePublicKeyData},
        {356, &s_HalBootSMCVideoMode},
        {357, s_IdexChannelObjectPtr},
        {360, host_fn(&xbox_HalInitiateShutdown)},
    };
    *count = sizeof table / sizeof table[0];
    return table;
}

}  // namespace

void* xbox_kernel_thunk_table[kKernelSlotCount] = {};

// clang-format off
const uint32_t g_thunk_ordinals[kKernelSlotCount] = {
    1, 2, 3, 4, 8, 15, 16, 17, 23, 24, 40, 41, 42, 44, 46, 47, 49, 62, 65, 67, 69, 71, 74, 81,
    83, 84, 85, 86, 87, 95, 97, 98, 99, 100, 107, 109, 113, 119, 124, 126, 127, 128, 129, 137,
    139, 142, 143, 145, 149, 150, 151, 153, 156, 158, 159, 160, 161, 164, 165, 166, 168, 169,
    170, 171, 173, 175, 176, 178, 179, 180, 181, 182, 184, 187, 189, 190, 193, 195, 196, 197,
    198, 199, 200, 202, 203, 207, 210, 211, 215, 217, 218, 219, 222, 225, 226, 228, 233, 234,
    236, 238, 246, 247, 250, 252, 253, 255, 256, 258, 259, 260, 269, 277, 279, 289, 291, 294,
    301, 302, 304, 305, 308, 312, 322, 323, 324, 325, 326, 327, 328, 335, 336, 337, 338, 339,
    340, 344, 345, 346, 347, 349, 353, 354, 355, 356, 357, 358, 359,
};
// clang-format on

void* xbox_resolve_ordinal(uint32_t ordinal) {
    size_t count = 0;
    const HostExport* table = host_exports(&count);
    for (size_t i = 0; i < count; ++i) {
        if (table[i].ordinal == ordinal) return table[i].host;
    }
    xbox_log(XBOX_LOG_ERROR, "THUNK", "Unresolved kernel ordinal %u", ordinal);
    return nullptr;
}

void xbox_unresolved_thunk() {
    xbox_log(XBOX_LOG_ERROR, "THUNK", "Call to unresolved kernel thunk! Return address is on the stack.");
}

// ---------------------------------------------------------------- start and end

void xbox_kernel_init() {
    kernel_log_open();
    // The runtime's indirect calls reach the kernel's synthetic addresses,
    // and the watchdog's report counts the missing files.
    mirel_set_kernel_lookup(mirel_lookup_kernel);
    qsg_crash_set_missing_counter(xbox_missing_counts);
    xbox_log(XBOX_LOG_INFO, "THUNK", "=== Xbox Kernel Replacement Layer initializing ===");
    xbox_log(XBOX_LOG_INFO, "THUNK", "Kernel version: %u.%u.%u.%u (emulated)", xbox_XboxKrnlVersion[0],
             xbox_XboxKrnlVersion[1], xbox_XboxKrnlVersion[2], xbox_XboxKrnlVersion[3]);

    uint64_t old_limit = 0, new_limit = 0;
    const int raised = w32_raise_fd_limit(&old_limit, &new_limit);
    if (raised > 0) {
        xbox_log(XBOX_LOG_INFO, "FILE", "open-file limit raised from %llu to %llu",
                 static_cast<unsigned long long>(old_limit), static_cast<unsigned long long>(new_limit));
    } else if (raised < 0 && old_limit != 0) {
        xbox_log(XBOX_LOG_INFO, "FILE", "open-file limit stays at %llu (could not raise it)",
                 static_cast<unsigned long long>(old_limit));
    } else if (raised < 0) {
        xbox_log(XBOX_LOG_INFO, "FILE", "open-file limit could not be read");
    }

    // The host table follows the XBE's import list while it can be read (up
    // to its first zero word), otherwise the default list (up to its zeros).
    const bool table_readable = s_thunk_address != 0 && xbox_GetMemoryBase() != nullptr;
    uint32_t resolved = 0, unresolved = 0;
    for (uint32_t slot = 0; slot < kKernelSlotCount; ++slot) {
        uint32_t ordinal = 0;
        if (table_readable) {
            if (slot >= s_thunk_count) break;
            ordinal = ld32(s_thunk_address + 4 * slot) & 0x7FFFFFFFu;
            if (ld32(s_thunk_address + 4 * slot) == 0) break;
        } else {
            ordinal = g_thunk_ordinals[slot];
            if (ordinal == 0) break;
        }
        void* host = xbox_resolve_ordinal(ordinal);
        if (host) {
            xbox_kernel_thunk_table[slot] = host;
            ++resolved;
        } else {
            xbox_kernel_thunk_table[slot] = host_fn(&xbox_unresolved_thunk);
            ++unresolved;
        }
    }
    xbox_log(XBOX_LOG_INFO, "THUNK", "Thunk table: %u/%u resolved, %u unresolved", resolved,
             kKernelSlotCount, unresolved);
    if (unresolved) {
        xbox_log(XBOX_LOG_WARN, "THUNK", "WARNING: %u kernel imports are unresolved - game may crash!",
                 unresolved);
    }
    xbox_log(XBOX_LOG_INFO, "THUNK", "=== Xbox Kernel Replacement Layer ready ===");
}

void xbox_kernel_shutdown() {
    xbox_log(XBOX_LOG_INFO, "THUNK", "=== Xbox Kernel Replacement Layer shutting down ===");
    kernel_log_close();
    for (void*& entry : xbox_kernel_thunk_table) entry = nullptr;
    kernel_tick_word_reset();
}

// ---------------------------------------------------------------- ending exports

void xbox_KeBugCheck(uint32_t code) {
    xbox_log(XBOX_LOG_ERROR, "HAL", "*** KeBugCheck: code=0x%08X ***", code);
    std::fprintf(stderr, "[EXIT] KeBugCheck 0x%08X\n", code);
    mirel_exit(static_cast<int>(code), "bugcheck");
}

void xbox_KeBugCheckEx(uint32_t code, void* p1, void* p2, void* p3, void* p4) {
    xbox_log(XBOX_LOG_ERROR, "HAL", "*** KeBugCheckEx: code=0x%08X, params=(0x%p, 0x%p, 0x%p, 0x%p) ***",
             code, p1, p2, p3, p4);
    std::fprintf(stderr, "[EXIT] KeBugCheckEx 0x%08X\n", code);
    mirel_exit(static_cast<int>(code), "bugcheck");
}

void xbox_HalReturnToFirmware(uint32_t routine) {
    xbox_log(XBOX_LOG_INFO, "HAL", "HalReturnToFirmware: routine=%u (exiting)", routine);
    std::fprintf(stderr, "[EXIT] HalReturnToFirmware routine=%u\n", routine);
    mirel_exit(0, "firmware");
}

void xbox_HalInitiateShutdown() {
    xbox_log(XBOX_LOG_INFO, "HAL", "HalInitiateShutdown (exiting)");
    std::fprintf(stderr, "[EXIT] HalInitiateShutdown\n");
    mirel_exit(0, "shutdown");
}
