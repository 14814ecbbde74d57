// HAL, AV, SMBus, non-volatile settings, sections, port I/O, CPUID and the
// time-stamp counter (see hal.h).
#include "kernel/hal/hal.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/core/kernel.h"
#include "runtime/env.h"
#include "runtime/win32/win32.h"

namespace {

// Guest records need not be aligned.
void put32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put_opt(uint32_t* p, uint32_t v) {
    if (p) put32(p, v);
}

// ---------------------------------------------------------------- AV state

std::atomic<uint32_t> s_display_mode{0};
std::atomic<uint32_t> s_av_saved_data{0};

// ---------------------------------------------------------------- time zone

struct TimeZoneRecord {
    int32_t bias = 0;            // minutes; UTC = local time + bias
    uint32_t words[4] = {};      // indexes 5, 6, 3, 4 (all 0)
    uint8_t standard_name[4] = {};
    uint8_t daylight_name[4] = {};
};
TimeZoneRecord s_tz;
std::once_flag s_tz_once;

void copy_zone_name(uint8_t out[4], const char* name) {
    std::memset(out, 0, 4);
    if (!name) return;
    for (int i = 0; i < 4 && name[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        out[i] = (c >= 0x20 && c <= 0x7E) ? c : '?';
    }
}

void fill_time_zone() {
    const time_t now = time(nullptr);
    tzset();
    struct tm local {};
    if (localtime_r(&now, &local)) s_tz.bias = static_cast<int32_t>(-(local.tm_gmtoff / 60));
    copy_zone_name(s_tz.standard_name, tzname[0]);
    copy_zone_name(s_tz.daylight_name, tzname[1]);
}

const TimeZoneRecord& time_zone() {
    std::call_once(s_tz_once, fill_time_zone);
    return s_tz;
}

// ---------------------------------------------------------------- ports

constexpr uint32_t kPortSlots = 32;
constexpr uint32_t kPortEmpty = 0xFFFFFFFFu;
std::atomic<uint32_t> s_port_entries[kPortSlots] = {
    kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty,
    kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty,
    kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty,
    kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty, kPortEmpty};
std::atomic<uint32_t> s_port_count{0};

// True the first time `key` is seen while the table has room.
bool port_first_use(uint32_t key) {
    const uint32_t n = s_port_count.load() < kPortSlots ? s_port_count.load() : kPortSlots;
    for (uint32_t i = 0; i < n; ++i) {
        if (s_port_entries[i].load() == key) return false;
    }
    const uint32_t slot = s_port_count.fetch_add(1);
    if (slot >= kPortSlots) {
        s_port_count.store(kPortSlots);
        return false;
    }
    s_port_entries[slot].store(key);
    return true;
}

char size_letter(uint32_t size) { return size == 1 ? 'b' : size == 2 ? 'w' : 'd'; }

std::atomic<uint64_t (*)()> s_vblank_source{nullptr};
std::atomic<uint32_t> s_status_reads{0};

}  // namespace

// ---------------------------------------------------------------- SMBus and SMC

uint32_t xbox_HalReadSMBusValue(uint32_t slave, uint32_t command, uint32_t read_word, uint32_t* value) {
    if (!value) return STATUS_INVALID_PARAMETER;
    const uint32_t s = slave & 0xFF, c = command & 0xFF;
    uint32_t v = 0;
    if (s == 0x20) {  // the system-management controller
        switch (c) {
            case 0x01: v = 0x50; break;
            case 0x03: v = 0x60; break;
            case 0x04: v = 4; break;
            case 0x09: v = 40; break;
            case 0x0A: v = 35; break;
            case 0x10: v = 50; break;
            case 0x0E:
            case 0x11: v = 0; break;
            default:
                xbox_log(XBOX_LOG_DEBUG, "HAL", "HalReadSMBusValue: SMC unknown cmd=0x%02X", c);
                break;
        }
    } else if (s == 0x98) {  // the temperature sensor
        v = c == 0x01 ? 40 : c == 0x00 ? 35 : 30;
    } else if (s == 0xD4) {  // the video encoder
        v = 0;
    } else {
        xbox_log(XBOX_LOG_DEBUG, "HAL", "HalReadSMBusValue: unknown slave=0x%02X cmd=0x%02X", s, c);
    }
    put32(value, v);
    xbox_log(XBOX_LOG_TRACE, "HAL", "HalReadSMBusValue: slave=0x%02X cmd=0x%02X word=%d -> 0x%X", s, c,
             static_cast<int>(read_word), v);
    return STATUS_SUCCESS;
}

uint32_t xbox_HalWriteSMBusValue(uint32_t slave, uint32_t command, uint32_t write_word, uint32_t value) {
    xbox_log(XBOX_LOG_TRACE, "HAL", "HalWriteSMBusValue: slave=0x%02X cmd=0x%02X word=%d val=0x%X (ignored)",
             slave & 0xFF, command & 0xFF, static_cast<int>(write_word), value);
    return STATUS_SUCCESS;
}

uint32_t xbox_HalReadSMCTrayState(uint32_t* state, uint32_t* count) {
    put_opt(state, 16);
    put_opt(count, 0);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- HAL

void xbox_HalReadWritePCISpace(uint32_t bus, uint32_t slot, uint32_t reg, void* buffer, uint32_t length,
                               uint32_t write) {
    const bool is_write = (write & 0xFF) != 0;
    if (!is_write && buffer && length) std::memset(buffer, 0, length);
    xbox_log(XBOX_LOG_TRACE, "HAL", "HalReadWritePCISpace: bus=%u slot=%u reg=0x%X len=%u %s (stubbed)", bus,
             slot, reg, length, is_write ? "WRITE" : "READ");
}

uint32_t xbox_HalIsResetOrShutdownPending() { return 0; }
void xbox_HalClearSoftwareInterrupt(uint32_t) {}
void xbox_HalRequestSoftwareInterrupt(uint32_t) {}
void xbox_HalDisableSystemInterrupt(uint32_t, uint32_t) {}
void xbox_WRITE_PORT_BUFFER_ULONG(uint32_t, const void*, uint32_t) {}
void xbox_WRITE_PORT_BUFFER_USHORT(uint32_t, const void*, uint32_t) {}

uint32_t xbox_HalGetInterruptVector(uint32_t, uint8_t* irql) {
    if (irql) *irql = 0;
    return 0;
}

void xbox_HalRegisterShutdownNotification(void* registration, uint32_t do_register) {
    xbox_log(XBOX_LOG_DEBUG, "HAL", "HalRegisterShutdownNotification: %s registration=%p (never invoked)",
             (do_register & 0xFF) ? "register" : "unregister", registration);
}

uint32_t xbox_NtSetSystemTime(const uint64_t*, uint64_t* previous) {
    if (previous) {
        FILETIME ft{};
        GetSystemTimeAsFileTime(&ft);
        const uint64_t now = uint64_t{ft.dwHighDateTime} << 32 | ft.dwLowDateTime;
        std::memcpy(previous, &now, 8);
    }
    xbox_log(XBOX_LOG_WARN, "HAL", "NtSetSystemTime: ignored (not setting system clock)");
    return STATUS_SUCCESS;
}

uint64_t xbox_KeQueryInterruptTime() { return GetTickCount64() * 10000ull; }

void xbox_DbgBreakPoint() {
    xbox_log(XBOX_LOG_WARN, "HAL", "DbgBreakPoint called by title");
    if (IsDebuggerPresent()) DebugBreak();
}

uint32_t xbox_PhyGetLinkState(uint32_t) { return 1; }
uint32_t xbox_PhyInitialize(uint32_t, void*) { return 0; }

void xbox_Unknown_8() { xbox_log(XBOX_LOG_WARN, "HAL", "Unknown ordinal 8 called (stubbed)"); }
void xbox_Unknown_23() { xbox_log(XBOX_LOG_WARN, "HAL", "Unknown ordinal 23 called (stubbed)"); }
void xbox_Unknown_42() { xbox_log(XBOX_LOG_WARN, "HAL", "Unknown ordinal 42 called (stubbed)"); }

// ---------------------------------------------------------------- interrupt objects

namespace {
struct HostInterrupt {
    void* record = nullptr;
    void* routine = nullptr;
    void* context = nullptr;
    uint32_t mode = 0;
    uint8_t connected = 0;
};
constexpr int kHostInterrupts = 16;
HostInterrupt s_interrupts[kHostInterrupts];
std::mutex s_interrupt_lock;

HostInterrupt* host_interrupt(void* record, bool create) {
    for (HostInterrupt& h : s_interrupts) {
        if (h.record == record) return &h;
    }
    if (!create) return nullptr;
    for (HostInterrupt& h : s_interrupts) {
        if (!h.record) {
            h.record = record;
            return &h;
        }
    }
    return nullptr;
}
}  // namespace

uint32_t xbox_KeDisconnectInterrupt(uint8_t* interrupt) {
    uint32_t was = 0;
    if (interrupt) {
        was = interrupt[24];
        interrupt[24] = 0;
    }
    xbox_log(XBOX_LOG_DEBUG, "HAL", "KeDisconnectInterrupt: interrupt=%p was_connected=%d",
             static_cast<void*>(interrupt), static_cast<int>(was));
    return was;
}

void xbox_KeInitializeInterrupt(void* interrupt, void* routine, void* context, uint32_t vector, uint32_t,
                                uint32_t mode, uint32_t) {
    xbox_log(XBOX_LOG_DEBUG, "HAL", "KeInitializeInterrupt: interrupt=%p, routine=%p, vector=%u", interrupt,
             routine, vector);
    std::lock_guard<std::mutex> g(s_interrupt_lock);
    if (HostInterrupt* h = host_interrupt(interrupt, true)) {
        h->routine = routine;
        h->context = context;
        h->mode = mode;
        h->connected = 0;
    }
}

uint32_t xbox_KeConnectInterrupt(void* interrupt) {
    {
        std::lock_guard<std::mutex> g(s_interrupt_lock);
        if (HostInterrupt* h = host_interrupt(interrupt, true)) h->connected = 1;
    }
    xbox_log(XBOX_LOG_DEBUG, "HAL", "KeConnectInterrupt: interrupt=%p (stubbed - no real HW interrupts)",
             interrupt);
    return 1;
}

// ---------------------------------------------------------------- AV

uint32_t xbox_AvGetSavedDataAddress() { return s_av_saved_data.load(); }
void xbox_AvSetSavedDataAddress(uint32_t address) { s_av_saved_data.store(address); }
uint32_t xbox_AvDisplayMode() { return s_display_mode.load(); }

void xbox_AvNoteDisplayMode(uint32_t mode) { s_display_mode.store(mode); }

void xbox_AvSetDisplayMode(void*, uint32_t step, uint32_t mode, uint32_t format, uint32_t pitch,
                           uint32_t frame_buffer) {
    s_display_mode.store(mode);
    xbox_log(XBOX_LOG_INFO, "HAL", "AvSetDisplayMode: step=%u mode=0x%X format=0x%X pitch=%u fb=0x%X", step,
             mode, format, pitch, frame_buffer);
}

void xbox_AvSendTVEncoderOption(void*, uint32_t option, uint32_t parameter, uint32_t* result) {
    xbox_log(XBOX_LOG_DEBUG, "HAL", "AvSendTVEncoderOption: option=0x%02X param=0x%X", option, parameter);
    if (!result) return;
    uint32_t r = 0;
    switch (option) {
        case 1: r = s_display_mode.load(); break;
        case 2: s_display_mode.store(parameter); break;
        case 6: r = 0x00400104u; break;
        case 8: r = 4; break;
        case 9:
        case 14: r = 0x57; break;
        case 10:
        case 11:
        case 12:
        case 13: break;
        default: xbox_log(XBOX_LOG_WARN, "HAL", "AvSendTVEncoderOption: unknown option 0x%02X", option); break;
    }
    put32(result, r);
}

// ---------------------------------------------------------------- settings

uint32_t xbox_settings_video_flags() {
    uint32_t flags = env_is("MIREL_VIDEO_WIDESCREEN", "1") ? 0x00410000u : 0x00400000u;
    if (env_is("MIREL_VIDEO_480P", "1")) flags |= 0x00080000u;
    return flags;
}

uint32_t xbox_ExQueryNonVolatileSetting(uint32_t index, uint32_t* type, void* value, uint32_t length,
                                        uint32_t* result_length) {
    xbox_log(XBOX_LOG_DEBUG, "XBOX", "ExQueryNonVolatileSetting: index=0x%02X len=%u", index, length);
    if (!value) return STATUS_INVALID_PARAMETER;
    const TimeZoneRecord& tz = time_zone();
    uint8_t* out = static_cast<uint8_t*>(value);

    if (index == 0xFF) {
        put_opt(type, 3);
        put_opt(result_length, kSettingsBlockBytes);
        if (length < kSettingsBlockBytes) return kStatusBufferTooSmall;
        uint8_t block[kSettingsBlockBytes] = {};
        put32(block + 4, static_cast<uint32_t>(tz.bias));
        std::memcpy(block + 8, tz.standard_name, 4);
        std::memcpy(block + 12, tz.daylight_name, 4);
        put32(block + 24, tz.words[2]);  // index 3
        put32(block + 28, tz.words[3]);  // index 4
        put32(block + 40, tz.words[0]);  // index 5
        put32(block + 44, tz.words[1]);  // index 6
        put32(block + 48, 1);
        put32(block + 52, xbox_settings_video_flags());
        put32(block + 92, 1);
        std::memcpy(out, block, kSettingsBlockBytes);
        std::memset(out + kSettingsBlockBytes, 0, length - kSettingsBlockBytes);
        return STATUS_SUCCESS;
    }

    uint32_t v = 0;
    uint32_t t = 4;
    switch (index) {
        case 0: v = static_cast<uint32_t>(tz.bias); break;
        case 1:
            std::memcpy(&v, tz.standard_name, 4);
            t = 3;
            break;
        case 2:
            std::memcpy(&v, tz.daylight_name, 4);
            t = 3;
            break;
        case 3: v = tz.words[2]; break;
        case 4: v = tz.words[3]; break;
        case 5: v = tz.words[0]; break;
        case 6: v = tz.words[1]; break;
        case 7:
        case 18: v = 1; break;
        case 8: v = xbox_settings_video_flags(); break;
        case 9:
        case 10:
        case 12:
        case 17: v = 0; break;
        default:
            xbox_log(XBOX_LOG_WARN, "XBOX", "ExQueryNonVolatileSetting: unhandled index 0x%02X", index);
            std::memset(out, 0, length);
            put_opt(type, 4);
            put_opt(result_length, length);
            return STATUS_SUCCESS;
    }
    // A buffer too small for the 4-byte value is reported as such (the
    // caller learns the size it needs) rather than as a success that
    // wrote nothing.
    put_opt(type, t);
    put_opt(result_length, 4);
    if (length < 4) return kStatusBufferTooSmall;
    put32(out, v);
    return STATUS_SUCCESS;
}

uint32_t xbox_ExSaveNonVolatileSetting(uint32_t index, uint32_t, const void*, uint32_t length) {
    xbox_log(XBOX_LOG_INFO, "XBOX", "ExSaveNonVolatileSetting: index=0x%02X len=%u (ignored - read-only on PC)",
             index, length);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- sections

uint32_t xbox_XeLoadSection(XboxSectionRecord* section) {
    if (!section) return STATUS_INVALID_PARAMETER;
    const int32_t count = __atomic_add_fetch(&section->refcount, 1, __ATOMIC_SEQ_CST);
    xbox_log(XBOX_LOG_DEBUG, "XBOX", "XeLoadSection: '%s' at %p (size=%u, refcount=%d)",
             section->name ? section->name : "<null>", section->address, section->size, count);
    return STATUS_SUCCESS;
}

uint32_t xbox_XeUnloadSection(XboxSectionRecord* section) {
    if (!section) return STATUS_INVALID_PARAMETER;
    int32_t count = __atomic_load_n(&section->refcount, __ATOMIC_SEQ_CST);
    while (count > 0 && !__atomic_compare_exchange_n(&section->refcount, &count, count - 1, false,
                                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    if (count > 0) --count;
    xbox_log(XBOX_LOG_DEBUG, "XBOX", "XeUnloadSection: '%s' (refcount=%d)",
             section->name ? section->name : "<null>", count);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- processor instructions

void xbox_hal_set_vblank_source(uint64_t (*count)()) { s_vblank_source.store(count); }

uint32_t xbox_PortIn(uint32_t port, uint32_t size) {
    uint32_t value = 0;
    if (port == 0x80C0) {
        uint64_t (*source)() = s_vblank_source.load();
        const uint64_t vblanks = source ? source() : 0;
        if (vblanks != 0) {
            value = (vblanks & 1) ? 0x20 : 0;
        } else {
            value = (s_status_reads.fetch_add(1) & 1) ? 0 : 0x20;
        }
    }
    if (port_first_use(port)) {
        std::fprintf(stderr, "  [PORT] in%c 0x%04X -> 0 (not modelled)\n", size_letter(size), port);
    }
    return value;
}

void xbox_PortOut(uint32_t port, uint32_t value, uint32_t size) {
    if (port_first_use(port + 0x10000u)) {
        std::fprintf(stderr, "  [PORT] out%c 0x%04X = 0x%X (ignored)\n", size_letter(size), port, value);
    }
}

void xbox_Cpuid(uint32_t leaf, uint32_t, uint32_t* registers) {
    static const bool no_simd = [] {
        return env_on("MIREL_CPUID_NO_SIMD");
    }();
    if (!registers) return;
    switch (leaf) {
        case 0:
            registers[0] = 2;
            std::memcpy(&registers[1], "Genu", 4);  // EBX
            std::memcpy(&registers[2], "ntel", 4);  // ECX
            std::memcpy(&registers[3], "ineI", 4);  // EDX
            break;
        case 1:
            registers[0] = 0x683;  // family 6, model 8, stepping 3
            registers[1] = 0;
            registers[2] = 0;
            registers[3] = no_simd ? 0x0003F9FFu : 0x0383F9FFu;
            break;
        default:
            registers[0] = 0x03020101u;
            registers[1] = 0;
            registers[2] = 0;
            registers[3] = 0x0C040800u;
            break;
    }
}

uint64_t xbox_ReadTimeStampCounter() {
    static const uint64_t start = [] {
        LARGE_INTEGER c{};
        QueryPerformanceCounter(&c);
        return static_cast<uint64_t>(c.QuadPart);
    }();
    static const uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : uint64_t{1};
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const uint64_t e = static_cast<uint64_t>(now.QuadPart) - start;
    return (e % frequency) * kTimeStampRate / frequency + (e / frequency) * kTimeStampRate;
}

// ---------------------------------------------------------------- kernel version

void xbox_kernel_set_version(uint16_t major, uint16_t minor, uint16_t build, uint16_t qfe) {
    xbox_XboxKrnlVersion[0] = major;
    xbox_XboxKrnlVersion[1] = minor;
    xbox_XboxKrnlVersion[2] = build;
    xbox_XboxKrnlVersion[3] = qfe;
}
