// Bridges of the integer, memory, arithmetic, formatting, time-field and
// diagnostic exports of the kernel's run-time library.
#include <atomic>
#include <cfenv>
#include <cstdio>
#include <cstring>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/rtl/rtl.h"
#include "kernel/rtl/rtl_bridges.h"
#include "kernel/rtl/rtl_guest.h"

using namespace rtl;

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Value of a digit character in bases up to 16, or 99.
uint32_t digit_value(uint32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

bool base_refused(uint32_t base) { return base != 0 && (base == 1 || base > 16); }

// Accumulates one digit; on overflow the value sticks at 0xFFFFFFFF.
void add_digit(uint32_t& value, uint32_t d, uint32_t base, uint32_t& status) {
    if (value > (0xFFFFFFFFu - d) / base) {
        value = 0xFFFFFFFFu;
        status = kStatusIntegerOverflow;
        return;
    }
    value = value * base + d;
}

// Digits of `value` in `base`, most significant first; returns the count.
uint32_t to_digits(uint32_t value, uint32_t base, char (&out)[33]) {
    char rev[33];
    uint32_t n = 0;
    do {
        rev[n++] = kDigits[value % base];
        value /= base;
    } while (value != 0);
    for (uint32_t i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
    return n;
}

}  // namespace

// ---------------------------------------------------------------- text and integers

void bridge_RtlCharToInteger() {
    uint32_t text = karg(1), base = karg(2), out = karg(3);
    if (out == 0 || base_refused(base)) {
        g_cpu.eax = kStatusInvalidParameter;
        return;
    }
    if (text == 0) {
        st32(out, 0);
        g_cpu.eax = kStatusSuccess;
        return;
    }
    uint32_t p = text;
    while ((ld8(p) >= 9 && ld8(p) <= 13) || ld8(p) == ' ') ++p;
    uint8_t sign = ld8(p);
    if (sign == '+' || sign == '-') ++p;
    if (base == 0) {
        if (ld8(p) == '0' && (ld8(p + 1) == 'x' || ld8(p + 1) == 'X')) {
            p += 2;
            base = 16;
        } else if (ld8(p) == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }
    uint32_t value = 0, status = kStatusSuccess;
    for (;; ++p) {
        uint32_t d = digit_value(ld8(p));
        if (d >= base) break;
        add_digit(value, d, base, status);
    }
    st32(out, sign == '-' ? 0u - value : value);
    g_cpu.eax = status;
}

void bridge_RtlUnicodeStringToInteger() {
    uint32_t string = karg(1), base = karg(2), out = karg(3);
    if (out == 0 || base_refused(base)) {
        g_cpu.eax = kStatusInvalidParameter;
        return;
    }
    if (string == 0 || str_buffer(string) == 0) {
        st32(out, 0);
        g_cpu.eax = kStatusSuccess;
        return;
    }
    uint32_t buffer = str_buffer(string);
    uint32_t n = str_length(string) / 2, i = 0;
    auto unit = [&](uint32_t k) { return static_cast<uint32_t>(ld16(buffer + 2 * k)); };
    while (i < n && (unit(i) == 9 || unit(i) == 10 || unit(i) == 13 || unit(i) == 32)) ++i;
    uint32_t sign = i < n ? unit(i) : 0;
    if (sign == '+' || sign == '-') ++i;
    if (base == 0) {
        if (i + 2 <= n && unit(i) == '0' && (unit(i + 1) == 'x' || unit(i + 1) == 'X')) {
            i += 2;
            base = 16;
        } else if (i < n && unit(i) == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }
    uint32_t value = 0, status = kStatusSuccess;
    for (; i < n; ++i) {
        uint32_t d = digit_value(unit(i));
        if (d >= base) break;
        add_digit(value, d, base, status);
    }
    st32(out, sign == '-' ? 0u - value : value);
    g_cpu.eax = status;
}

void bridge_RtlIntegerToChar() {
    uint32_t value = karg(1), base = karg(2), length = karg(3), destination = karg(4);
    if (destination == 0 || base < 2 || base > 16) {
        g_cpu.eax = kStatusInvalidParameter;
        return;
    }
    char digits[33];
    uint32_t n = to_digits(value, base, digits);
    if (length < n) {
        g_cpu.eax = kStatusBufferTooSmall;
        return;
    }
    // The text fills the caller's `length` bytes exactly: '0' characters,
    // then the digits right-aligned. A terminator would land one byte past
    // the buffer, so none is written.
    gmemset(destination, '0', length - n);
    gwrite(destination + (length - n), digits, n);
    g_cpu.eax = kStatusSuccess;
}

void bridge_RtlIntegerToUnicodeString() {
    uint32_t value = karg(1), base = karg(2), string = karg(3);
    if (string == 0 || base < 2 || base > 16 || str_buffer(string) == 0) {
        g_cpu.eax = kStatusInvalidParameter;
        return;
    }
    char text[34];
    uint32_t n = 0;
    uint32_t magnitude = value;
    if (base == 10 && static_cast<int32_t>(value) < 0) {
        text[n++] = '-';
        magnitude = 0u - value;
    }
    char digits[33];
    uint32_t nd = to_digits(magnitude, base, digits);
    std::memcpy(text + n, digits, nd);
    n += nd;
    uint32_t needed = 2 * n;
    uint32_t maximum = str_maximum(string);
    if (maximum < needed) {
        g_cpu.eax = kStatusBufferTooSmall;
        return;
    }
    uint32_t buffer = str_buffer(string);
    for (uint32_t i = 0; i < n; ++i) st16(buffer + 2 * i, static_cast<uint8_t>(text[i]));
    if (maximum >= needed + 2) st16(buffer + needed, 0);
    st16(string, static_cast<uint16_t>(needed));
    g_cpu.eax = kStatusSuccess;
}

// ---------------------------------------------------------------- block memory

void bridge_RtlFillMemory() {
    uint32_t destination = karg(1), length = karg(2), fill = karg(3) & 0xFF;
    if (destination != 0 && length != 0) gmemset(destination, static_cast<uint8_t>(fill), length);
    g_cpu.eax = 0;
}

void bridge_RtlFillMemoryUlong() {
    uint32_t destination = karg(1), length = karg(2), pattern = karg(3);
    if (destination == 0) return;  // EAX stays as it was
    for (uint32_t i = 0; i < length / 4; ++i) st32(destination + 4 * i, pattern);
    g_cpu.eax = 0;
}

void bridge_RtlZeroMemory() {
    uint32_t destination = karg(1), length = karg(2);
    if (destination != 0 && length != 0) gmemset(destination, 0, length);
    g_cpu.eax = 0;
}

void bridge_RtlMoveMemory() {
    uint32_t destination = karg(1), source = karg(2), length = karg(3);
    if (destination != 0 && source != 0 && length != 0) std::memmove(gptr(destination), gptr(source), length);
    g_cpu.eax = 0;
}

void bridge_RtlCompareMemory() {
    uint32_t a = karg(1), b = karg(2), length = karg(3);
    uint32_t n = 0;
    if (a != 0 && b != 0) {
        while (n < length && ld8(a + n) == ld8(b + n)) ++n;
    }
    g_cpu.eax = n;
}

void bridge_RtlCompareMemoryUlong() {
    g_cpu.eax = xbox_RtlCompareMemoryUlong(host(karg(1)), karg(2), karg(3));
}

void bridge_RtlUlongByteSwap() { g_cpu.eax = __builtin_bswap32(karg(1)); }

void bridge_RtlUshortByteSwap() { g_cpu.eax = __builtin_bswap16(static_cast<uint16_t>(karg(1))); }

// ---------------------------------------------------------------- 64-bit arithmetic

void bridge_RtlExtendedIntegerMultiply() {
    uint64_t multiplicand = (uint64_t(karg(2)) << 32) | karg(1);
    int64_t multiplier = static_cast<int32_t>(karg(3));
    set_result64(multiplicand * static_cast<uint64_t>(multiplier));  // low 64 bits of the signed product
}

static void divide64() {
    uint64_t dividend = (uint64_t(karg(2)) << 32) | karg(1);
    uint32_t divisor = karg(3), remainder = karg(4);
    uint64_t q = 0, r = 0;
    if (divisor != 0) {
        q = dividend / divisor;
        r = dividend % divisor;
    }
    if (remainder != 0) st32(remainder, static_cast<uint32_t>(r));
    set_result64(q);
}

void bridge_RtlExtendedLargeIntegerDivide() { divide64(); }

void bridge_RtlExtendedMagicDivide() { divide64(); }

// ---------------------------------------------------------------- status translation

void bridge_RtlNtStatusToDosError() {
    uint32_t e;
    switch (karg(1)) {
    case 0x00000000:
    case 0x00000104: e = 0; break;
    case 0x00000102: e = 1460; break;
    case 0x00000103: e = 997; break;
    case 0x80000005: e = 234; break;
    case 0x80000006: e = 18; break;
    case 0xC0000008: e = 6; break;
    case 0xC000000D: e = 87; break;
    case 0xC0000011: e = 38; break;
    case 0xC0000017: e = 8; break;
    case 0xC0000018: e = 487; break;
    case 0xC0000022: e = 5; break;
    case 0xC0000023: e = 122; break;
    case 0xC0000034: e = 2; break;
    case 0xC0000035: e = 183; break;
    case 0xC000003A: e = 3; break;
    case 0xC00000BB: e = 50; break;
    default: e = 317; break;
    }
    g_cpu.eax = e;
}

// ---------------------------------------------------------------- formatted printing

namespace {

constexpr uint32_t kUnboundedLimit = 65536;

void format_into(uint32_t buffer, uint32_t limit, uint32_t format, uint32_t args) {
    if (buffer == 0 || format == 0) {
        g_cpu.eax = 0;
        return;
    }
    g_cpu.eax = bridge_format_printf(reinterpret_cast<char*>(gptr(buffer)), limit, gstr(format), args, 0);
}

}  // namespace

void bridge_RtlSprintf() { format_into(karg(1), kUnboundedLimit, karg(2), g_cpu.esp + 8); }

void bridge_RtlSnprintf() { format_into(karg(1), karg(2), karg(3), g_cpu.esp + 12); }

void bridge_RtlVsprintf() {
    if (karg(3) == 0) {
        g_cpu.eax = 0;
        return;
    }
    format_into(karg(1), kUnboundedLimit, karg(2), karg(3));
}

void bridge_RtlVsnprintf() {
    if (karg(4) == 0) {
        g_cpu.eax = 0;
        return;
    }
    format_into(karg(1), karg(2), karg(3), karg(4));
}

// ---------------------------------------------------------------- time fields

// TIME_FIELDS in guest memory: eight 16-bit fields from year to weekday.
void bridge_RtlTimeToTimeFields() {
    uint32_t time = karg(1), fields = karg(2);
    g_cpu.eax = 0;
    if (time == 0 || fields == 0) return;
    uint64_t t = ld64(time);
    XboxTimeFields f{};
    xbox_RtlTimeToTimeFields(&t, &f);
    gwrite(fields, &f, sizeof f);
}

void bridge_RtlTimeFieldsToTime() {
    uint32_t fields = karg(1), time = karg(2);
    g_cpu.eax = 0;
    if (fields == 0 || time == 0) return;
    XboxTimeFields f;
    gread(&f, fields, sizeof f);
    uint64_t t = 0;
    uint32_t ok = xbox_RtlTimeFieldsToTime(&f, &t);
    st64(time, t);
    g_cpu.eax = ok & 0xFF;
}

// ---------------------------------------------------------------- diagnostics

void bridge_RtlAssert() {
    uint32_t assertion = karg(1), file = karg(2), line = karg(3);
    xbox_log(XBOX_LOG_ERROR, "RTL", "RtlAssert: %s:%u %s", file ? gstr(file) : "?", line, assertion ? gstr(assertion) : "?");
    g_cpu.eax = 0;
}

void bridge_RtlRip() {
    xbox_RtlRip(reinterpret_cast<const char*>(host(karg(1))), reinterpret_cast<const char*>(host(karg(2))),
                reinterpret_cast<const char*>(host(karg(3))));
    g_cpu.eax = 0;
}

void bridge_RtlRaiseException() {
    static std::atomic<int> calls{0};
    uint32_t record = karg(1);
    uint32_t code = record ? ld32(record) : 0;
    int n = calls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n <= 10) {
        std::fprintf(stderr, "  [KERNEL] RtlRaiseException: record=0x%08X code=0x%08X (#%d)\n", record, code, n);
        std::fflush(stderr);
    }
    // The floating-point exception codes, from denormal operand (0xC000008D)
    // to underflow (0xC0000093): the host's sticky flags are cleared so the
    // next floating-point check starts clean.
    if (code >= 0xC000008D && code <= 0xC0000093) std::feclearexcept(FE_ALL_EXCEPT);
    g_cpu.eax = 0;
}

void bridge_RtlCaptureContext() {
    uint32_t record = karg(1);
    if (record != 0) gmemset(record, 0, 716);
    g_cpu.eax = 0;
}

void bridge_RtlGetCallersAddress() {
    uint32_t a = karg(1), b = karg(2);
    if (a != 0) st32(a, 0);
    if (b != 0) st32(b, 0);
    g_cpu.eax = 0;
}

void bridge_RtlCaptureStackBackTrace() { g_cpu.eax = 0; }

void bridge_RtlWalkFrameChain() { g_cpu.eax = 0; }

void bridge_RtlMapGenericMask() { g_cpu.eax = 0; }
