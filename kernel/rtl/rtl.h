// Kernel run-time library (Rtl): host implementations behind the Rtl
// exports, the guest printf engine, and the small helpers the Rtl bridges
// share (guest pointers, guest heap, text conversion, case mapping).
//
// Host counted strings and time-field records here are host records with
// host pointers; the bridges (rtl_bridges.h) work on the guest's 32-bit
// STRING / UNICODE_STRING records in guest memory instead.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- statuses

enum : uint32_t {
    kStatusSuccess = 0x00000000,
    kStatusBufferOverflow = 0x80000005,
    kStatusUnsuccessful = 0xC0000001,
    kStatusAccessViolation = 0xC0000005,
    kStatusInvalidParameter = 0xC000000D,
    kStatusNoMemory = 0xC0000017,
    kStatusBufferTooSmall = 0xC0000023,
    kStatusIntegerOverflow = 0xC0000095,
    kStatusConversionTooSmall = 0xC0000205,
};

// ---------------------------------------------------------------- host records

// Host view of a STRING: 8-bit text.
struct XboxAnsiString {
    uint16_t length;          // bytes, without terminator
    uint16_t maximum_length;  // bytes of the buffer
    char* buffer;
};

// Host view of a UNICODE_STRING: 16-bit units.
struct XboxUnicodeString {
    uint16_t length;          // bytes, without terminator
    uint16_t maximum_length;  // bytes of the buffer
    char16_t* buffer;
};

// Calendar fields of an NT time, in the kernel's order.
struct XboxTimeFields {
    int16_t year;
    int16_t month;
    int16_t day;
    int16_t hour;
    int16_t minute;
    int16_t second;
    int16_t milliseconds;
    int16_t weekday;  // 0 = Sunday
};

// NT time of 1970-01-01 00:00:00 UTC (100-ns units since 1601).
inline constexpr uint64_t kNtTimeUnixEpoch = 116444736000000000ull;

// ---------------------------------------------------------------- host implementations

void xbox_RtlInitAnsiString(XboxAnsiString* string, const char* text);
void xbox_RtlInitUnicodeString(XboxUnicodeString* string, const char16_t* text);
uint32_t xbox_RtlAnsiStringToUnicodeString(XboxUnicodeString* destination,
                                           const XboxAnsiString* source, uint32_t allocate);
uint32_t xbox_RtlUnicodeStringToAnsiString(XboxAnsiString* destination,
                                           const XboxUnicodeString* source, uint32_t allocate);
uint32_t xbox_RtlEqualString(const XboxAnsiString* a, const XboxAnsiString* b,
                             uint32_t case_insensitive);
uint32_t xbox_RtlCompareMemoryUlong(const void* source, uint32_t length, uint32_t pattern);

// NTSTATUS to Win32 error; an unmapped status is logged and gives 317.
uint32_t xbox_RtlNtStatusToDosError(uint32_t status);

// Fields (UTC, not validated) to NT time; returns 1.
uint32_t xbox_RtlTimeFieldsToTime(const XboxTimeFields* fields, uint64_t* time);
// NT time to fields; times before 1970 give all-zero fields.
void xbox_RtlTimeToTimeFields(const uint64_t* time, XboxTimeFields* fields);

void xbox_RtlUnwind();
void xbox_RtlRip(const char* api, const char* message1, const char* message2);

// Host-argument formatting with the host C library.
int xbox_RtlSnprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int xbox_RtlSprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int xbox_RtlVsnprintf(char* buffer, size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
int xbox_RtlVsprintf(char* buffer, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

// ---------------------------------------------------------------- guest printf engine
//
// One formatter serves the kernel's RtlSprintf family and the guest C
// run-time library. The format text and every argument live in guest
// memory: the arguments are read from a guest argument pointer (a guest
// va_list, or the address just after the format argument of a variadic
// call) in 4-byte steps; 8-byte values (64-bit integers, doubles) take two
// steps and are read unaligned.
//
// Conversions: d i u o x X c with hh/h/l and the 64-bit modifiers ll, I64
// and q; e E f g G (doubles); s (guest pointer to 8-bit text, 0 prints
// "(null)"); S (guest pointer to 16-bit text, narrowed unit by unit,
// units above 255 becoming '?'); p ("%08x", or "%#08x" with '#'); n (stores
// the count written so far through a guest pointer); "%%". Any other
// conversion character is copied with its '%' and takes no argument. A text
// that does not lie on readable guest pages prints "(null)" as 0 does. A
// conversion is produced only as far as the output can take it: a huge
// width or precision costs no more than the buffer, and the full length is
// computed.

struct GuestFormatResult {
    uint32_t written;     // characters stored (without terminator)
    uint64_t full;        // characters the whole text has, untruncated
    uint32_t next_arg;    // guest address after the last argument used
    bool truncated() const { return full > written; }
};

// Formats into `output` (a host buffer, or a host pointer into guest
// memory) of `capacity` bytes: at most capacity - 1 characters and a
// terminator (nothing at all for capacity 0).
GuestFormatResult guest_format(char* output, uint32_t capacity, const char* format,
                               uint32_t arg_address);

// The same with the output buffer and the format given as guest addresses.
GuestFormatResult guest_format_guest(uint32_t output, uint32_t capacity, uint32_t format,
                                     uint32_t arg_address);

// The kernel's entry: characters written. The fifth argument is not used.
uint32_t bridge_format_printf(char* output, uint32_t capacity, const char* format,
                              uint32_t arg_address, uint32_t spare);

// ---------------------------------------------------------------- helpers shared by the Rtl files

namespace rtl {

// Case mapping of the kernel's string exports: only A-Z and a-z change.
inline uint32_t lower(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline uint32_t upper(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Guest heap blocks for string buffers (16-byte aligned, zeroed); 0 when
// the guest heap cannot give one.
uint32_t heap_alloc(uint32_t size);
void heap_free(uint32_t address);

// Code-page-0 text conversion. Widening maps each byte to the unit of the
// same value; narrowing maps units above 255 to '?'. With a destination
// size of 0 the result is only counted. A destination that is too small
// receives what fits and the result is 0; an empty source gives 0.
// Units may be unaligned (guest memory): they are accessed bytewise.
uint32_t widen(const uint8_t* source, uint32_t source_bytes, void* destination,
               uint32_t destination_units);
uint32_t narrow(const void* source, uint32_t source_units, uint8_t* destination,
                uint32_t destination_bytes);

}  // namespace rtl
