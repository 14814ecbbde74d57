// Host side of the HAL, AV, SMBus, non-volatile settings and section
// exports, and the port I/O, CPUID and time-stamp helpers that translated
// code calls in place of IN, OUT, CPUID and RDTSC.
//
// None of this hardware exists on the host: each operation answers fixed
// values, remembers what the game sets where a later query reads it back,
// and logs the rest (tag "HAL", or "XBOX" for settings and sections).
// Pointers are host addresses; the bridges translate guest pointers (0 stays
// null).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- SMBus and SMC

uint32_t xbox_HalReadSMBusValue(uint32_t slave, uint32_t command, uint32_t read_word, uint32_t* value);
uint32_t xbox_HalWriteSMBusValue(uint32_t slave, uint32_t command, uint32_t write_word, uint32_t value);
uint32_t xbox_HalReadSMCTrayState(uint32_t* state, uint32_t* count);

// ---------------------------------------------------------------- HAL

void xbox_HalReadWritePCISpace(uint32_t bus, uint32_t slot, uint32_t reg, void* buffer, uint32_t length,
                               uint32_t write);
uint32_t xbox_HalIsResetOrShutdownPending();
void xbox_HalClearSoftwareInterrupt(uint32_t request);
void xbox_HalRequestSoftwareInterrupt(uint32_t request);
void xbox_HalDisableSystemInterrupt(uint32_t vector, uint32_t level);
void xbox_WRITE_PORT_BUFFER_ULONG(uint32_t port, const void* buffer, uint32_t count);
void xbox_WRITE_PORT_BUFFER_USHORT(uint32_t port, const void* buffer, uint32_t count);
uint32_t xbox_HalGetInterruptVector(uint32_t level, uint8_t* irql);
// The registration is never kept and the routine never called.
void xbox_HalRegisterShutdownNotification(void* registration, uint32_t do_register);
// Reports the host's time through `previous` (may be null); never sets it.
uint32_t xbox_NtSetSystemTime(const uint64_t* new_time, uint64_t* previous);
// Host milliseconds since start x 10,000.
uint64_t xbox_KeQueryInterruptTime();
void xbox_DbgBreakPoint();
uint32_t xbox_PhyGetLinkState(uint32_t verify);
uint32_t xbox_PhyInitialize(uint32_t force_reset, void* parameter);
// Imports of ordinals the console kernel never published.
void xbox_Unknown_8();
void xbox_Unknown_23();
void xbox_Unknown_42();

// Interrupt objects of the host table: the connected flag is the byte at +24
// of the interrupt record.
uint32_t xbox_KeDisconnectInterrupt(uint8_t* interrupt);
void xbox_KeInitializeInterrupt(void* interrupt, void* routine, void* context, uint32_t vector,
                                uint32_t irql, uint32_t mode, uint32_t share);
uint32_t xbox_KeConnectInterrupt(void* interrupt);

// ---------------------------------------------------------------- AV

uint32_t xbox_AvGetSavedDataAddress();
void xbox_AvSetSavedDataAddress(uint32_t address);
void xbox_AvSetDisplayMode(void* registers, uint32_t step, uint32_t mode, uint32_t format,
                           uint32_t pitch, uint32_t frame_buffer);
void xbox_AvSendTVEncoderOption(void* registers, uint32_t option, uint32_t parameter, uint32_t* result);
// Records the mode the game set (the bridge has reported it already).
void xbox_AvNoteDisplayMode(uint32_t mode);
// The display mode (set by AvSetDisplayMode and encoder option 2).
uint32_t xbox_AvDisplayMode();

// ---------------------------------------------------------------- settings

constexpr uint32_t kStatusBufferTooSmall = 0xC0000023u;
constexpr uint32_t kSettingsBlockBytes = 96;

// Reads a non-volatile (EEPROM) setting into `value` (`length` bytes).
// `type` and `result_length` may be null. A buffer too small for the
// setting gives STATUS_BUFFER_TOO_SMALL with the type and the needed length
// reported and the buffer untouched.
uint32_t xbox_ExQueryNonVolatileSetting(uint32_t index, uint32_t* type, void* value, uint32_t length,
                                        uint32_t* result_length);
// Settings are read-only here: nothing is stored.
uint32_t xbox_ExSaveNonVolatileSetting(uint32_t index, uint32_t type, const void* value, uint32_t length);
// The video flags from MIREL_VIDEO_WIDESCREEN and MIREL_VIDEO_480P.
uint32_t xbox_settings_video_flags();

// ---------------------------------------------------------------- sections

// A host section record (the host table's form of XeLoadSection).
struct XboxSectionRecord {
    const char* name;
    void* address;
    uint32_t size;
    int32_t refcount;
};
uint32_t xbox_XeLoadSection(XboxSectionRecord* section);
uint32_t xbox_XeUnloadSection(XboxSectionRecord* section);

// ---------------------------------------------------------------- processor instructions

// IN: 0 for every port but 0x80C0 (the video encoder's status), whose bit 5
// follows the vertical blank.
uint32_t xbox_PortIn(uint32_t port, uint32_t size);
// OUT: ignored.
void xbox_PortOut(uint32_t port, uint32_t value, uint32_t size);
// CPUID: EAX, EBX, ECX, EDX of `leaf` into `registers`.
void xbox_Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t* registers);
// RDTSC: a count at 733,333,333 per second from the first call.
uint64_t xbox_ReadTimeStampCounter();
constexpr uint64_t kTimeStampRate = 733333333ull;

// Source of the vertical-blank count for port 0x80C0, installed by the
// vertical-blank service. Without one (or before the first vertical blank)
// the port's answer alternates at each read.
void xbox_hal_set_vblank_source(uint64_t (*count)());

// ---------------------------------------------------------------- kernel version

void xbox_kernel_set_version(uint16_t major, uint16_t minor, uint16_t build, uint16_t qfe);
