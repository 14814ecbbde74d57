// Bridges of the counted-string and character exports. They work on the
// guest's STRING and UNICODE_STRING records in guest memory and take new
// string buffers from the guest heap.
#include <cstring>
#include <new>
#include <vector>

#include "kernel/core/kargs.h"
#include "kernel/rtl/rtl.h"
#include "kernel/rtl/rtl_bridges.h"
#include "kernel/rtl/rtl_guest.h"

using namespace rtl;

namespace {

constexpr uint32_t kWideLimit = 0xFFFE;  // longest measured 16-bit text, in bytes

// Maps `units` 16-bit units from `source` to `destination` (guest memory).
template <class Map>
void map_units(uint32_t destination, uint32_t source, uint32_t units, Map map) {
    for (uint32_t i = 0; i < units; ++i) st16(destination + 2 * i, static_cast<uint16_t>(map(ld16(source + 2 * i))));
}

// Shared body of RtlDowncaseUnicodeString / RtlUpcaseUnicodeString.
template <class Map>
uint32_t change_case(uint32_t destination, uint32_t source, uint32_t allocate, Map map) {
    if (destination == 0 || source == 0) return kStatusInvalidParameter;
    uint32_t length = str_length(source);
    uint32_t source_buffer = str_buffer(source);
    if (length > 0 && source_buffer == 0) return kStatusInvalidParameter;
    uint32_t buffer;
    uint32_t maximum;
    if (allocate & 0xFF) {
        buffer = heap_alloc(length + 2);
        if (buffer == 0) return kStatusNoMemory;
        maximum = (length + 2) & 0xFFFF;
        st16(destination + 2, static_cast<uint16_t>(maximum));
        st32(destination + 4, buffer);
    } else {
        maximum = str_maximum(destination);
        buffer = str_buffer(destination);
        if (maximum < length) return kStatusBufferTooSmall;
        if (buffer == 0 && length > 0) return kStatusInvalidParameter;
    }
    map_units(buffer, source_buffer, length / 2, map);
    if (maximum >= length + 2) st16(buffer + (length & ~1u), 0);
    st16(destination, static_cast<uint16_t>(length));
    return kStatusSuccess;
}

}  // namespace

// ---------------------------------------------------------------- init, create, free

void bridge_RtlInitUnicodeString() {
    uint32_t destination = karg(1), source = karg(2);
    g_cpu.eax = 0;
    if (destination == 0) return;
    if (source == 0) {
        str_set(destination, 0, 0, 0);
        return;
    }
    uint32_t length = wide_bytes(source, kWideLimit);
    str_set(destination, static_cast<uint16_t>(length), static_cast<uint16_t>(length + 2), source);
}

void bridge_RtlCreateUnicodeString() {
    uint32_t destination = karg(1), source = karg(2);
    g_cpu.eax = 0;
    if (destination == 0 || source == 0) return;
    uint32_t length = wide_bytes(source, kWideLimit);
    uint32_t block = heap_alloc(length + 2);
    if (block == 0) return;
    gmemcpy(block, source, length);
    st16(block + length, 0);
    str_set(destination, static_cast<uint16_t>(length), static_cast<uint16_t>(length + 2), block);
    g_cpu.eax = 1;
}

static void free_string(uint32_t s) {
    if (s == 0) return;
    uint32_t buffer = str_buffer(s);
    if (buffer != 0) heap_free(buffer);
    str_set(s, 0, 0, 0);
}

void bridge_RtlFreeUnicodeString() {
    free_string(karg(1));
    g_cpu.eax = 0;
}

void bridge_RtlFreeAnsiString() {
    free_string(karg(1));
    g_cpu.eax = 0;
}

// ---------------------------------------------------------------- copy and append

static void copy_string(uint32_t destination, uint32_t source) {
    if (destination == 0 || source == 0) return;
    uint32_t n = str_length(source);
    if (str_maximum(destination) < n) n = str_maximum(destination);
    uint32_t d = str_buffer(destination), s = str_buffer(source);
    if (n > 0 && d != 0 && s != 0) std::memmove(gptr(d), gptr(s), n);
    st16(destination, static_cast<uint16_t>(n));
}

void bridge_RtlCopyString() {
    copy_string(karg(1), karg(2));
    g_cpu.eax = 0;
}

void bridge_RtlCopyUnicodeString() {
    copy_string(karg(1), karg(2));
    g_cpu.eax = 0;
}

static uint32_t append_string(uint32_t destination, uint32_t source) {
    if (destination == 0 || source == 0) return kStatusInvalidParameter;
    uint32_t d = str_buffer(destination), s = str_buffer(source);
    if (d == 0 || s == 0) return kStatusInvalidParameter;
    uint32_t length = str_length(destination), add = str_length(source);
    if (str_maximum(destination) < length + add) return kStatusBufferTooSmall;
    std::memmove(gptr(d + length), gptr(s), add);
    st16(destination, static_cast<uint16_t>(length + add));
    return kStatusSuccess;
}

void bridge_RtlAppendStringToString() { g_cpu.eax = append_string(karg(1), karg(2)); }

void bridge_RtlAppendUnicodeStringToString() { g_cpu.eax = append_string(karg(1), karg(2)); }

void bridge_RtlAppendUnicodeToString() {
    uint32_t destination = karg(1), source = karg(2);
    if (destination == 0 || source == 0 || str_buffer(destination) == 0) {
        g_cpu.eax = kStatusInvalidParameter;
        return;
    }
    uint32_t add = wide_bytes(source, kWideLimit);
    uint32_t length = str_length(destination);
    if (str_maximum(destination) < length + add) {
        g_cpu.eax = kStatusBufferTooSmall;
        return;
    }
    std::memmove(gptr(str_buffer(destination) + length), gptr(source), add);
    st16(destination, static_cast<uint16_t>(length + add));
    g_cpu.eax = kStatusSuccess;
}

// ---------------------------------------------------------------- compare

void bridge_RtlCompareString() {
    uint32_t a = karg(1), b = karg(2);
    bool fold = (karg(3) & 0xFF) != 0;  // BOOLEAN: the low byte
    g_cpu.eax = 0;
    if (a == 0 || b == 0 || str_buffer(a) == 0 || str_buffer(b) == 0) return;
    uint32_t la = str_length(a), lb = str_length(b);
    uint32_t n = la < lb ? la : lb;
    uint32_t pa = str_buffer(a), pb = str_buffer(b);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t x = ld8(pa + i), y = ld8(pb + i);
        if (fold) {
            x = lower(x);
            y = lower(y);
        }
        if (x != y) {
            g_cpu.eax = static_cast<uint32_t>(static_cast<int32_t>(x) - static_cast<int32_t>(y));
            return;
        }
    }
    g_cpu.eax = static_cast<uint32_t>(static_cast<int32_t>(la) - static_cast<int32_t>(lb));
}

void bridge_RtlCompareUnicodeString() {
    uint32_t a = karg(1), b = karg(2);
    bool fold = (karg(3) & 0xFF) != 0;  // BOOLEAN: the low byte
    g_cpu.eax = 0;
    if (a == 0 || b == 0 || str_buffer(a) == 0 || str_buffer(b) == 0) return;
    uint32_t la = str_length(a), lb = str_length(b);
    uint32_t n = (la < lb ? la : lb) / 2;
    uint32_t pa = str_buffer(a), pb = str_buffer(b);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t x = ld16(pa + 2 * i), y = ld16(pb + 2 * i);
        if (fold) {
            x = lower(x);
            y = lower(y);
        }
        if (x != y) {
            g_cpu.eax = static_cast<uint32_t>(static_cast<int32_t>(x) - static_cast<int32_t>(y));
            return;
        }
    }
    g_cpu.eax = static_cast<uint32_t>(static_cast<int32_t>(la) - static_cast<int32_t>(lb));
}

void bridge_RtlEqualUnicodeString() {
    uint32_t a = karg(1), b = karg(2);
    bool fold = (karg(3) & 0xFF) != 0;  // BOOLEAN: the low byte
    g_cpu.eax = 0;
    if (a == 0 || b == 0) return;
    uint32_t length = str_length(a);
    if (length != str_length(b)) return;
    uint32_t pa = str_buffer(a), pb = str_buffer(b);
    if (length > 0 && (pa == 0 || pb == 0)) return;
    for (uint32_t i = 0; i < length / 2; ++i) {
        uint32_t x = ld16(pa + 2 * i), y = ld16(pb + 2 * i);
        if (fold) {
            x = lower(x);
            y = lower(y);
        }
        if (x != y) return;
    }
    g_cpu.eax = 1;
}

// ---------------------------------------------------------------- case

void bridge_RtlUpperString() {
    uint32_t destination = karg(1), source = karg(2);
    g_cpu.eax = 0;
    if (destination == 0 || source == 0) return;
    uint32_t n = str_length(source);
    if (str_maximum(destination) < n) n = str_maximum(destination);
    uint32_t d = str_buffer(destination), s = str_buffer(source);
    if (n > 0 && d != 0 && s != 0) {
        for (uint32_t i = 0; i < n; ++i) st8(d + i, static_cast<uint8_t>(upper(ld8(s + i))));
    }
    st16(destination, static_cast<uint16_t>(n));
}

void bridge_RtlDowncaseUnicodeString() {
    g_cpu.eax = change_case(karg(1), karg(2), karg(3), [](uint32_t c) { return lower(c); });
}

void bridge_RtlUpcaseUnicodeString() {
    g_cpu.eax = change_case(karg(1), karg(2), karg(3), [](uint32_t c) { return upper(c); });
}

void bridge_RtlLowerChar() { g_cpu.eax = lower(karg(1) & 0xFF); }
void bridge_RtlUpperChar() { g_cpu.eax = upper(karg(1) & 0xFF); }
void bridge_RtlDowncaseUnicodeChar() { g_cpu.eax = lower(karg(1) & 0xFFFF); }
void bridge_RtlUpcaseUnicodeChar() { g_cpu.eax = upper(karg(1) & 0xFFFF); }

// ---------------------------------------------------------------- 8-bit and 16-bit text

void bridge_RtlAnsiStringToUnicodeString() {
    uint32_t destination = karg(1), source = karg(2), allocate = karg(3);
    if (destination == 0 || source == 0 || str_buffer(source) == 0) {
        g_cpu.eax = kStatusInvalidParameter;
        return;
    }
    uint32_t length = str_length(source);
    uint32_t needed = 2 * length + 2;
    uint32_t buffer;
    if (allocate & 0xFF) {
        // A 16-bit MaximumLength cannot describe more than 0xFFFF bytes.
        if (needed > 0xFFFF) {
            g_cpu.eax = kStatusConversionTooSmall;
            return;
        }
        buffer = heap_alloc(needed);
        if (buffer == 0) {
            g_cpu.eax = kStatusNoMemory;
            return;
        }
        st16(destination + 2, static_cast<uint16_t>(needed));
        st32(destination + 4, buffer);
    } else {
        buffer = str_buffer(destination);
        if (str_maximum(destination) < needed) {
            g_cpu.eax = kStatusConversionTooSmall;
            return;
        }
        if (buffer == 0) {
            g_cpu.eax = kStatusInvalidParameter;
            return;
        }
    }
    uint32_t units = widen(gptr(str_buffer(source)), length, gptr(buffer), length + 1);
    if (units < 1) {
        g_cpu.eax = kStatusUnsuccessful;
        return;
    }
    st16(destination, static_cast<uint16_t>(2 * units));
    st16(buffer + 2 * units, 0);
    g_cpu.eax = kStatusSuccess;
}

void bridge_RtlUnicodeStringToAnsiString() {
    uint32_t destination = karg(1), source = karg(2), allocate = karg(3);
    if (destination == 0 || source == 0 || str_buffer(source) == 0) {
        g_cpu.eax = kStatusInvalidParameter;
        return;
    }
    uint32_t n = str_length(source) / 2;
    uint32_t buffer;
    uint32_t maximum;
    if (allocate & 0xFF) {
        buffer = heap_alloc(n + 1);
        if (buffer == 0) {
            g_cpu.eax = kStatusNoMemory;
            return;
        }
        maximum = n + 1;
        st16(destination + 2, static_cast<uint16_t>(maximum));
        st32(destination + 4, buffer);
    } else {
        buffer = str_buffer(destination);
        maximum = str_maximum(destination);
        if (n >= maximum) {
            g_cpu.eax = kStatusConversionTooSmall;
            return;
        }
        if (buffer == 0) {
            g_cpu.eax = kStatusInvalidParameter;
            return;
        }
    }
    uint32_t bytes = narrow(gptr(str_buffer(source)), n, gptr(buffer), n + 1);
    if (bytes < 1) {
        g_cpu.eax = kStatusUnsuccessful;
        return;
    }
    st16(destination, static_cast<uint16_t>(bytes));
    if (bytes < maximum) st8(buffer + bytes, 0);
    g_cpu.eax = kStatusSuccess;
}

void bridge_RtlMultiByteToUnicodeN() {
    uint32_t destination = karg(1), size = karg(2), count = karg(3), source = karg(4), source_size = karg(5);
    if (destination == 0 && size != 0) {
        g_cpu.eax = kStatusInvalidParameter;
        return;
    }
    uint32_t units = widen(host(source), source_size, host(destination), size / 2);
    if (count != 0) st32(count, 2 * units);
    g_cpu.eax = units ? kStatusSuccess : kStatusUnsuccessful;
}

void bridge_RtlMultiByteToUnicodeSize() {
    uint32_t count = karg(1), source = karg(2), source_size = karg(3);
    uint32_t units = widen(host(source), source_size, nullptr, 0);
    if (count != 0) st32(count, 2 * units);
    g_cpu.eax = units ? kStatusSuccess : kStatusUnsuccessful;
}

void bridge_RtlUnicodeToMultiByteN() {
    uint32_t destination = karg(1), size = karg(2), count = karg(3), source = karg(4), source_size = karg(5);
    if (destination == 0 && size != 0) {
        g_cpu.eax = kStatusInvalidParameter;
        return;
    }
    uint32_t bytes = narrow(host(source), source_size / 2, host(destination), size);
    if (count != 0) st32(count, bytes);
    g_cpu.eax = bytes ? kStatusSuccess : kStatusUnsuccessful;
}

void bridge_RtlUpcaseUnicodeToMultiByteN() {
    uint32_t destination = karg(1), size = karg(2), count = karg(3), source = karg(4), source_size = karg(5);
    if (destination == 0 && size != 0) {
        g_cpu.eax = kStatusInvalidParameter;
        return;
    }
    uint32_t units = source_size / 2;
    // Upper-cased in a host copy; the guest's text is not changed.
    std::vector<uint16_t> copy;
    try {
        copy.assign(static_cast<size_t>(units) + 1, 0);
    } catch (const std::bad_alloc&) {
        g_cpu.eax = kStatusNoMemory;
        return;
    }
    for (uint32_t i = 0; i < units && source != 0; ++i) copy[i] = static_cast<uint16_t>(upper(ld16(source + 2 * i)));
    uint32_t bytes = narrow(source ? copy.data() : nullptr, units, host(destination), size);
    if (count != 0) st32(count, bytes);
    g_cpu.eax = bytes ? kStatusSuccess : kStatusUnsuccessful;
}

void bridge_RtlUnicodeToMultiByteSize() {
    uint32_t count = karg(1), source = karg(2), source_size = karg(3);
    uint32_t bytes = narrow(host(source), source_size / 2, nullptr, 0);
    if (count != 0) st32(count, bytes);
    g_cpu.eax = bytes ? kStatusSuccess : kStatusUnsuccessful;
}
