// Bridges of the debugger, HAL, AV, settings, crypto, port-buffer, data and
// section exports. Most forward to the host side (hal.h, crypto.h); the
// debug print, the data exports, the firmware return and the port reads do
// their own work.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/files/missing.h"
#include "kernel/hal/crypto.h"
#include "kernel/hal/hal.h"
#include "kernel/hal/hal_bridges.h"
#include "kernel/hal/video.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/crash.h"
#include "runtime/guest_map.h"
#include "runtime/memory.h"
#include "runtime/win32/win32.h"

namespace {

// Stack argument n (1 = first).
// Host address of a guest pointer; null for 0.
uint8_t* host(uint32_t guest) { return guest ? gptr(guest) : nullptr; }
uint32_t* host32(uint32_t guest) { return reinterpret_cast<uint32_t*>(host(guest)); }

bool within_budget() {
    return static_cast<int64_t>(xbox_kernel_call_count()) <= kernel_log_budget();
}

// Words of the kernel data block that the data-export bridges answer with.
constexpr uint32_t kKiBugCheckData = 0x500;
constexpr uint32_t kMmGlobalData = 0x510;
constexpr uint32_t kKeInterruptTime = 0x520;
constexpr uint32_t kKeSystemTime = 0x530;
constexpr uint32_t kObDirectoryObjectType = 0x540;
constexpr uint32_t kObpObjectHandleTable = 0x548;
constexpr uint32_t kObSymbolicLinkObjectType = 0x550;
constexpr uint32_t kLaunchDataPage = 0x30;

// A word that holds its own guest address.
void answer_self_pointer(uint32_t offset) {
    const uint32_t at = xbox_kernel_data_block() + offset;
    st32(at, at);
    g_cpu.eax = at;
}

std::atomic<uint32_t> s_eeprom_key{0};
std::mutex s_eeprom_lock;
std::atomic<uint32_t> s_fsc_pages{16};

// Copies count x unit bytes from the guest address equal to the port number.
// The size is taken in 64 bits: a count whose product passes 4 GiB copies
// nothing (a 32-bit product would wrap to a small copy that looks valid).
void read_port_buffer(uint32_t unit) {
    const uint32_t port = karg(1), buffer = karg(2), count = karg(3);
    const uint64_t bytes = uint64_t{count} * unit;
    if (port && buffer && guest_span_ok(port, bytes) && guest_span_ok(buffer, bytes)) {
        gmemcpy(buffer, port, static_cast<uint32_t>(bytes));
    }
    g_cpu.eax = 0;
}

void section_trace(const char* kind, uint32_t header, uint32_t count) {
    if (!within_budget()) return;
    std::fprintf(stderr, "  [XBE] Xe%sSection(0x%08X) refcount=%u\n", kind, header, count);
}

}  // namespace

uint32_t xbox_fsc_cache_pages() { return s_fsc_pages.load(); }

// ---------------------------------------------------------------- debugger

// DbgPrint(format, ...): the format text itself, not formatted (its
// arguments are not read), at most 512 bytes and a newline.
void bridge_DbgPrint() {
    const uint32_t format = karg(1);
    if (format && within_budget()) {
        const char* text = gstr(format);
        size_t n = 0;
        while (n < 512 && text[n]) ++n;
        std::fwrite(text, 1, n, stderr);
        std::fputc('\n', stderr);
    }
    g_cpu.eax = 0;
}

void bridge_DbgBreakPoint() {
    xbox_DbgBreakPoint();
    g_cpu.eax = 0;
}

// The break is taken only under a debugger: without one SIGTRAP would end
// the process.
void bridge_DbgBreakPointWithStatus() {
    (void)karg(1);
    if (IsDebuggerPresent()) DebugBreak();
    g_cpu.eax = 0;
}

void bridge_DbgLoadImageSymbols() { g_cpu.eax = 0; }
void bridge_DbgUnLoadImageSymbols() { g_cpu.eax = 0; }
void bridge_DbgPrompt() { g_cpu.eax = 0; }
void bridge_KdDebuggerEnabled() { g_cpu.eax = 0; }
void bridge_KdDebuggerNotPresent() { g_cpu.eax = 1; }

// ---------------------------------------------------------------- data exports

void bridge_KiBugCheckData() { g_cpu.eax = xbox_kernel_data_block() + kKiBugCheckData; }
void bridge_MmGlobalData() { answer_self_pointer(kMmGlobalData); }
void bridge_ObDirectoryObjectType() { answer_self_pointer(kObDirectoryObjectType); }
void bridge_ObpObjectHandleTable() { answer_self_pointer(kObpObjectHandleTable); }
void bridge_ObSymbolicLinkObjectType() { answer_self_pointer(kObSymbolicLinkObjectType); }

void bridge_KeInterruptTime() {
    const uint32_t at = xbox_kernel_data_block() + kKeInterruptTime;
    const uint64_t t = xbox_KeQueryInterruptTime();
    st32(at, static_cast<uint32_t>(t));
    st32(at + 4, static_cast<uint32_t>(t >> 32));
    g_cpu.eax = at;
}

void bridge_KeSystemTime() {
    const uint32_t at = xbox_kernel_data_block() + kKeSystemTime;
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    st32(at, ft.dwLowDateTime);
    st32(at + 4, ft.dwHighDateTime);
    g_cpu.eax = at;
}

// 16 zero bytes in the guest heap, made on the first call and kept; a
// failed allocation is tried again at the next call.
void bridge_XboxEEPROMKey() {
    uint32_t key = s_eeprom_key.load();
    if (!key) {
        std::lock_guard<std::mutex> g(s_eeprom_lock);
        key = s_eeprom_key.load();
        if (!key) {
            key = xbox_HeapAlloc(16, 16);
            if (key) {
                gmemset(key, 0, 16);
                s_eeprom_key.store(key);
            }
        }
    }
    g_cpu.eax = key;
}

// ---------------------------------------------------------------- HAL, AV, PHY, file cache

void bridge_AvGetSavedDataAddress() { g_cpu.eax = xbox_AvGetSavedDataAddress(); }

void bridge_AvSetSavedDataAddress() {
    xbox_AvSetSavedDataAddress(karg(1));
    g_cpu.eax = 0;
}

void bridge_AvSendTVEncoderOption() {
    xbox_AvSendTVEncoderOption(host(karg(1)), karg(2), karg(3), host32(karg(4)));
    g_cpu.eax = 0;
}

void bridge_HalReadSMCTrayState() {
    if (const uint32_t state = karg(1)) st32(state, 16);
    if (const uint32_t count = karg(2)) st32(count, 0);
    g_cpu.eax = 0;
}

void bridge_HalReadSMBusValue() {
    g_cpu.eax = xbox_HalReadSMBusValue(karg(1), karg(2), karg(3), host32(karg(4)));
}

void bridge_HalWriteSMBusValue() {
    g_cpu.eax = xbox_HalWriteSMBusValue(karg(1) & 0xFF, karg(2) & 0xFF, karg(3) & 0xFF, karg(4));
}

void bridge_HalReadWritePCISpace() {
    xbox_HalReadWritePCISpace(karg(1), karg(2), karg(3), host(karg(4)), karg(5), karg(6) & 0xFF);
    g_cpu.eax = 0;
}

void bridge_HalIsResetOrShutdownPending() { g_cpu.eax = xbox_HalIsResetOrShutdownPending() & 0xFF; }

void bridge_HalInitiateShutdown() { xbox_HalInitiateShutdown(); }

void bridge_HalRegisterShutdownNotification() { g_cpu.eax = 0; }
void bridge_HalEnableSecureTrayEject() { g_cpu.eax = 0; }
void bridge_HalWriteSMCScratchRegister() { g_cpu.eax = 0; }
void bridge_KiUnlockDispatcherDatabase() { g_cpu.eax = 0; }

void bridge_PhyGetLinkState() { g_cpu.eax = xbox_PhyGetLinkState(karg(1) & 0xFF); }
void bridge_PhyInitialize() { g_cpu.eax = xbox_PhyInitialize(karg(1) & 0xFF, host(karg(2))); }

void bridge_FscGetCacheSize() { g_cpu.eax = s_fsc_pages.load(); }

void bridge_FscSetCacheSize() {
    s_fsc_pages.store(karg(1));
    g_cpu.eax = 0;
}

void bridge_FscInvalidateIdleBlocks() { g_cpu.eax = 0; }

// HalReturnToFirmware(routine): reports the launch data and the guest stack,
// lets a playing movie finish (at most 60 s) and ends the process.
void bridge_HalReturnToFirmware() {
    const uint32_t routine = karg(1);
    const uint32_t page = ld32(xbox_kernel_data_block() + kLaunchDataPage);
    if (page) {
        char path[64];
        size_t n = 0;
        while (n < 63 && ld8(page + 8 + static_cast<uint32_t>(n))) {
            path[n] = static_cast<char>(ld8(page + 8 + static_cast<uint32_t>(n)));
            ++n;
        }
        path[n] = '\0';
        std::fprintf(stderr, "  [KERNEL] launch data page 0x%08X: type=%u titleid=0x%08X path='%s'\n", page,
                     ld32(page), ld32(page + 4), path);
        std::fprintf(stderr, "  [KERNEL]   launch data:");
        for (uint32_t i = 0; i < 8; ++i) std::fprintf(stderr, " %08X", ld32(page + 1024 + 4 * i));
        std::fprintf(stderr, "\n");
    } else {
        std::fprintf(stderr, "  [KERNEL] no launch data page set\n");
    }

    std::fprintf(stderr, "  [KERNEL] exit requested, guest esp=0x%08X:\n", g_cpu.esp);
    for (uint32_t i = 0, a = g_cpu.esp; i < 200 && a >= 0x10000 && a <= 0x3FFFFFF - 3; ++i, a += 4) {
        std::fprintf(stderr, "    GS %08X %08X\n", a, ld32(a));
    }
    xbox_PeekSample("exit peek");
    std::fprintf(stderr, "  [KERNEL] HalReturnToFirmware: routine=%u - title is exiting\n", routine);
    xbox_missing_summary("firmware");

    if (xbox_video_playing()) {
        int waited = 0;
        while (xbox_video_playing() && waited < 60000) {
            usleep(50 * 1000);
            waited += 50;
        }
        std::fprintf(stderr, "  [KERNEL] waited %dms for the video to finish\n", waited);
    }
    std::fflush(stderr);
    xbox_HalReturnToFirmware(routine);
}

// ---------------------------------------------------------------- settings and exceptions

void bridge_ExQueryNonVolatileSetting() {
    g_cpu.eax = xbox_ExQueryNonVolatileSetting(karg(1), host32(karg(2)), host(karg(3)), karg(4),
                                               host32(karg(5)));
}

void bridge_ExSaveNonVolatileSetting() {
    g_cpu.eax = xbox_ExSaveNonVolatileSetting(karg(1), karg(2), host(karg(3)), karg(4));
}

void bridge_ExReadWriteRefurbInfo() { g_cpu.eax = 0; }
void bridge_ExRaiseException() { g_cpu.eax = 0; }
void bridge_ExRaiseStatus() { g_cpu.eax = 0; }

// ---------------------------------------------------------------- port buffers

void bridge_READ_PORT_BUFFER_UCHAR() { read_port_buffer(1); }
void bridge_READ_PORT_BUFFER_USHORT() { read_port_buffer(2); }
void bridge_READ_PORT_BUFFER_ULONG() { read_port_buffer(4); }
void bridge_WRITE_PORT_BUFFER_UCHAR() { g_cpu.eax = 0; }

// The buffer word is passed on as it is: nothing reads it.
void bridge_WRITE_PORT_BUFFER_USHORT() {
    xbox_WRITE_PORT_BUFFER_USHORT(karg(1), reinterpret_cast<const void*>(uintptr_t{karg(2)}), karg(3));
    g_cpu.eax = 0;
}

void bridge_WRITE_PORT_BUFFER_ULONG() {
    xbox_WRITE_PORT_BUFFER_ULONG(karg(1), reinterpret_cast<const void*>(uintptr_t{karg(2)}), karg(3));
    g_cpu.eax = 0;
}

// ---------------------------------------------------------------- crypto

void bridge_XcSHAInit() {
    xbox_XcSHAInit(host(karg(1)));
    g_cpu.eax = 0;
}

void bridge_XcSHAUpdate() {
    xbox_XcSHAUpdate(host(karg(1)), host(karg(2)), karg(3));
    g_cpu.eax = 0;
}

void bridge_XcSHAFinal() {
    xbox_XcSHAFinal(host(karg(1)), host(karg(2)));
    g_cpu.eax = 0;
}

void bridge_XcRC4Key() {
    xbox_XcRC4Key(host(karg(1)), karg(2), host(karg(3)));
    g_cpu.eax = 0;
}

void bridge_XcRC4Crypt() {
    xbox_XcRC4Crypt(host(karg(1)), karg(2), host(karg(3)));
    g_cpu.eax = 0;
}

void bridge_XcHMAC() {
    xbox_XcHMAC(host(karg(1)), karg(2), host(karg(3)), karg(4), host(karg(5)), karg(6), host(karg(7)));
    g_cpu.eax = 0;
}

void bridge_XcPKEncPublic() { g_cpu.eax = xbox_XcPKEncPublic(host(karg(1)), host(karg(2)), host(karg(3))); }
void bridge_XcPKDecPrivate() { g_cpu.eax = xbox_XcPKDecPrivate(host(karg(1)), host(karg(2)), host(karg(3))); }
void bridge_XcPKGetKeyLen() { g_cpu.eax = xbox_XcPKGetKeyLen(host(karg(1))); }

void bridge_XcVerifyPKCS1Signature() {
    g_cpu.eax = xbox_XcVerifyPKCS1Signature(host(karg(1)), host(karg(2)), host(karg(3))) & 0xFF;
}

void bridge_XcModExp() {
    g_cpu.eax = xbox_XcModExp(host32(karg(1)), host32(karg(2)), host32(karg(3)), host32(karg(4)), karg(5));
}

// Block ciphers and key tables need the console's keys: buffers stay as
// they are.
void bridge_XcDESKeyParity() { g_cpu.eax = 0; }
void bridge_XcKeyTable() { g_cpu.eax = 0; }
void bridge_XcBlockCrypt() { g_cpu.eax = 0; }
void bridge_XcBlockCryptCBC() { g_cpu.eax = 0; }
void bridge_XcCryptService() { g_cpu.eax = 0; }
void bridge_XcUpdateCrypto() { g_cpu.eax = 0; }

// ---------------------------------------------------------------- sections

// The section's contents are already in guest memory; loading and unloading
// only count references in the XBE section header (+24).
void bridge_XeLoadSection() {
    const uint32_t header = karg(1);
    if (!header) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    const uint32_t count = ld32(header + 24) + 1;
    st32(header + 24, count);
    section_trace("Load", header, count);
    g_cpu.eax = 0;
}

void bridge_XeUnloadSection() {
    const uint32_t header = karg(1);
    if (!header) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    uint32_t count = ld32(header + 24);
    if (count) st32(header + 24, --count);
    section_trace("Unload", header, count);
    g_cpu.eax = 0;
}
