// Host implementations behind the Rtl exports: counted strings, status
// mapping, time fields, diagnostics, host-argument formatting, and the
// helpers the Rtl bridges share.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/core/kernel.h"
#include "kernel/rtl/rtl.h"
#include "runtime/alloc.h"
#include "runtime/win32/win32.h"

namespace rtl {

uint32_t heap_alloc(uint32_t size) { return xbox_HeapAlloc(size, 16); }

void heap_free(uint32_t address) {
    if (address != 0) xbox_HeapFree(address);
}

uint32_t widen(const uint8_t* source, uint32_t source_bytes, void* destination,
               uint32_t destination_units) {
    if (source == nullptr || source_bytes == 0) return 0;
    if (destination_units == 0) return source_bytes;
    uint8_t* d = static_cast<uint8_t*>(destination);
    uint32_t n = source_bytes < destination_units ? source_bytes : destination_units;
    for (uint32_t i = 0; i < n; ++i) {
        d[2 * i] = source[i];
        d[2 * i + 1] = 0;
    }
    return source_bytes > destination_units ? 0 : n;
}

uint32_t narrow(const void* source, uint32_t source_units, uint8_t* destination,
                uint32_t destination_bytes) {
    if (source == nullptr || source_units == 0) return 0;
    if (destination_bytes == 0) return source_units;
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint32_t n = source_units < destination_bytes ? source_units : destination_bytes;
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t u = static_cast<uint16_t>(s[2 * i] | (s[2 * i + 1] << 8));
        destination[i] = u < 256 ? static_cast<uint8_t>(u) : '?';
    }
    return source_units > destination_bytes ? 0 : n;
}

}  // namespace rtl

// ---------------------------------------------------------------- counted strings

void xbox_RtlInitAnsiString(XboxAnsiString* string, const char* text) {
    if (string == nullptr) return;
    if (text == nullptr) {
        *string = XboxAnsiString{0, 0, nullptr};
        return;
    }
    size_t n = std::strlen(text);
    if (n > 0xFFFE) n = 0xFFFE;
    string->length = static_cast<uint16_t>(n);
    string->maximum_length = static_cast<uint16_t>(n + 1);
    string->buffer = const_cast<char*>(text);
}

void xbox_RtlInitUnicodeString(XboxUnicodeString* string, const char16_t* text) {
    if (string == nullptr) return;
    if (text == nullptr) {
        *string = XboxUnicodeString{0, 0, nullptr};
        return;
    }
    size_t units = 0;
    while (text[units] != 0 && units < 0x7FFF) ++units;
    string->length = static_cast<uint16_t>(2 * units);
    string->maximum_length = static_cast<uint16_t>(2 * units + 2);
    string->buffer = const_cast<char16_t*>(text);
}

uint32_t xbox_RtlAnsiStringToUnicodeString(XboxUnicodeString* destination,
                                           const XboxAnsiString* source, uint32_t allocate) {
    if (destination == nullptr || source == nullptr) return kStatusInvalidParameter;
    uint32_t needed = 2u * source->length + 2u;
    char16_t* buffer = destination->buffer;
    uint32_t maximum = destination->maximum_length;
    if (allocate & 0xFF) {
        if (needed > 0xFFFF) return kStatusBufferOverflow;
        buffer = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed));
        if (buffer == nullptr) return kStatusNoMemory;
        maximum = needed;
        destination->buffer = buffer;
        destination->maximum_length = static_cast<uint16_t>(maximum);
    } else if (maximum < needed) {
        return kStatusBufferOverflow;
    } else if (buffer == nullptr) {
        return kStatusInvalidParameter;
    }
    uint32_t units = rtl::widen(reinterpret_cast<const uint8_t*>(source->buffer), source->length,
                                buffer, maximum / 2);
    if (units == 0) return kStatusUnsuccessful;
    destination->length = static_cast<uint16_t>(2 * units);
    buffer[units] = 0;
    return kStatusSuccess;
}

uint32_t xbox_RtlUnicodeStringToAnsiString(XboxAnsiString* destination,
                                           const XboxUnicodeString* source, uint32_t allocate) {
    if (destination == nullptr || source == nullptr) return kStatusInvalidParameter;
    uint32_t units = source->length / 2u;
    char* buffer = destination->buffer;
    uint32_t maximum = destination->maximum_length;
    if (allocate & 0xFF) {
        buffer = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, units + 1));
        if (buffer == nullptr) return kStatusNoMemory;
        maximum = units + 1;
        destination->buffer = buffer;
        destination->maximum_length = static_cast<uint16_t>(maximum);
    } else if (units >= maximum) {
        return kStatusBufferOverflow;
    } else if (buffer == nullptr) {
        return kStatusInvalidParameter;
    }
    uint32_t bytes = rtl::narrow(source->buffer, units, reinterpret_cast<uint8_t*>(buffer), maximum);
    destination->length = static_cast<uint16_t>(bytes);
    if (bytes < maximum) buffer[bytes] = 0;
    return kStatusSuccess;
}

uint32_t xbox_RtlEqualString(const XboxAnsiString* a, const XboxAnsiString* b,
                             uint32_t case_insensitive) {
    if (a == nullptr || b == nullptr) return 0;
    if (a->length != b->length) return 0;
    if (a->length == 0) return 1;
    if (a->buffer == nullptr || b->buffer == nullptr) return 0;
    bool fold = (case_insensitive & 0xFF) != 0;
    for (uint32_t i = 0; i < a->length; ++i) {
        uint32_t x = static_cast<uint8_t>(a->buffer[i]);
        uint32_t y = static_cast<uint8_t>(b->buffer[i]);
        if (fold) {
            x = rtl::lower(x);
            y = rtl::lower(y);
        }
        if (x != y) return 0;
        if (x == 0) break;  // both texts end here
    }
    return 1;
}

uint32_t xbox_RtlCompareMemoryUlong(const void* source, uint32_t length, uint32_t pattern) {
    if (source == nullptr) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(source);
    uint32_t words = length / 4;
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t w;
        std::memcpy(&w, p + 4 * i, 4);
        if (w != pattern) return 4 * i;
    }
    return 4 * words;
}

// ---------------------------------------------------------------- status mapping

uint32_t xbox_RtlNtStatusToDosError(uint32_t status) {
    switch (status) {
    case 0x00000000: return 0;
    case 0x00000103: return 997;
    case 0x80000005: return 234;
    case 0x80000006: return 18;
    case 0xC0000001: return 31;
    case 0xC0000002: return 120;
    case 0xC0000008: return 6;
    case 0xC000000D: return 87;
    case 0xC000000F: return 2;
    case 0xC0000011: return 38;
    case 0xC0000017: return 8;
    case 0xC0000018: return 487;
    case 0xC0000021: return 1455;
    case 0xC0000022: return 5;
    case 0xC0000034: return 2;
    case 0xC0000035: return 183;
    case 0xC000003A: return 3;
    case 0xC000009A: return 1450;
    case 0xC00000BB: return 50;
    case 0xC0000120: return 1223;
    default:
        xbox_log(XBOX_LOG_WARN, "RTL", "RtlNtStatusToDosError: unmapped status 0x%08X", status);
        return 317;
    }
}

// ---------------------------------------------------------------- time fields

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date; months outside
// 1..12 carry into the year.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    int64_t m0 = m - 1;
    y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    m0 -= 12 * (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12));
    int64_t mm = m0 + 1;  // 1..12
    y -= mm <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

}  // namespace

uint32_t xbox_RtlTimeFieldsToTime(const XboxTimeFields* fields, uint64_t* time) {
    if (fields == nullptr || time == nullptr) return 0;
    int64_t days = days_from_civil(fields->year, fields->month, fields->day);
    int64_t seconds = days * 86400 + int64_t(fields->hour) * 3600 + int64_t(fields->minute) * 60 +
                      fields->second;
    int64_t t = seconds * 10000000 + int64_t(fields->milliseconds) * 10000 +
                static_cast<int64_t>(kNtTimeUnixEpoch);
    *time = static_cast<uint64_t>(t);
    return 1;
}

void xbox_RtlTimeToTimeFields(const uint64_t* time, XboxTimeFields* fields) {
    if (time == nullptr || fields == nullptr) return;
    if (*time < kNtTimeUnixEpoch) {
        *fields = XboxTimeFields{};
        return;
    }
    uint64_t since = *time - kNtTimeUnixEpoch;
    uint64_t seconds = since / 10000000;
    int64_t days = static_cast<int64_t>(seconds / 86400);
    uint64_t rest = seconds % 86400;
    int64_t y, m, d;
    civil_from_days(days, y, m, d);
    fields->year = static_cast<int16_t>(y);
    fields->month = static_cast<int16_t>(m);
    fields->day = static_cast<int16_t>(d);
    fields->hour = static_cast<int16_t>(rest / 3600);
    fields->minute = static_cast<int16_t>(rest / 60 % 60);
    fields->second = static_cast<int16_t>(rest % 60);
    fields->milliseconds = static_cast<int16_t>(since % 10000000 / 10000);
    fields->weekday = static_cast<int16_t>((days + 4) % 7);  // 1970-01-01 was a Thursday
}

// ---------------------------------------------------------------- diagnostics

void xbox_RtlUnwind() {}

void xbox_RtlRip(const char* api, const char* message1, const char* message2) {
    xbox_log(XBOX_LOG_ERROR, "RTL", "RtlRip: %s - %s: %s", api ? api : "?", message1 ? message1 : "?",
             message2 ? message2 : "?");
}

// ---------------------------------------------------------------- host-argument formatting

int xbox_RtlSnprintf(char* buffer, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}

int xbox_RtlSprintf(char* buffer, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vsprintf(buffer, format, ap);
    va_end(ap);
    return n;
}

int xbox_RtlVsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
    return std::vsnprintf(buffer, size, format, arguments);
}

int xbox_RtlVsprintf(char* buffer, const char* format, va_list arguments) {
    return std::vsprintf(buffer, format, arguments);
}
