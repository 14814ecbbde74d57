// The string library's formatter and its quoted-literal writer, and the
// library's opener.
#include <cstring>

#include "game/vm/api.h"
#include "game/vm/aux_lib.h"
#include "game/vm/calls.h"
#include "game/vm/math_lib.h"
#include "game/vm/pattern.h"
#include "game/vm/records.h"
#include "game/vm/str_lib.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

constexpr uint32_t kRtlIsdigitFn = 0x002934FD;

// Locals of the formatter's frame.
constexpr uint32_t kLocalLength = 4;
constexpr uint32_t kLocalConv = kLocalLength + kFormatConvSize;
constexpr uint32_t kLocalBuffer = kLocalConv + kBufferSize;
constexpr uint32_t kLocalCaptures = kLocalBuffer + kMatchStateSize;
constexpr uint32_t kLocalItem = kLocalCaptures + kFormatItemSize;
constexpr uint32_t kLocalArgs = kLocalItem + 8;
constexpr uint32_t kLocalsSize = kLocalArgs;

void add_byte(uint32_t b, uint8_t c) { str_add_byte(b, c); }

// The item text of one conversion, bounded to its space.
void format_item(uint32_t item, uint32_t conv, uint32_t args) { crt_format_into(item, kFormatItemSize, conv, args); }

uint32_t text_length(uint32_t s) {
    uint32_t n = 0;
    while (ld8(s + n) != 0) ++n;
    return n;
}

}  // namespace

}  // namespace vm

using namespace vm;

MIREL_FN(vm_strlib_open, 0x00241D30) {
    ccall(&vm_aux_open_library, arg(1), kStrLibTable, static_cast<uint32_t>(kStrLibCount));
    ret();
}

// EDX state, ECX argument number, ESI buffer.
MIREL_FN(vm_str_add_quoted, 0x00241900) {
    const uint32_t L = g_cpu.edx;
    const int32_t n = static_cast<int32_t>(g_cpu.ecx);
    const uint32_t b = g_cpu.esi;
    const Frame f{4};
    const uint32_t t = aux_check_string(L, n, f.local(4));
    const uint32_t len = ld32(f.local(4));
    add_byte(b, '"');
    for (uint32_t i = 0; i < len; ++i) {
        const int8_t c = static_cast<int8_t>(ld8(t + i));
        const uint32_t target = c >= 0 && c <= 92 ? jt8(kQuoteCaseBytes, kQuoteCases, static_cast<uint32_t>(c))
                                                  : esccase::kPlain;
        switch (target) {
        case esccase::kBackslash:
            add_byte(b, '\\');
            add_byte(b, static_cast<uint8_t>(c));
            break;
        case esccase::kReplacement: ccall(&vm_buf_add_chars, b, kTextQuotedReplacement, 4u); break;
        case esccase::kPlain: add_byte(b, static_cast<uint8_t>(c)); break;
        default: iccall(target); break;
        }
    }
    add_byte(b, '"');
    f.leave();
    ret();
}

MIREL_FN(vm_str_format, 0x00241A50) {
    const uint32_t L = arg(1);
    const Frame f{kLocalsSize};
    const uint32_t conv = f.local(kLocalConv);
    const uint32_t b = f.local(kLocalBuffer);
    const uint32_t ms = f.local(kLocalCaptures);
    const uint32_t item = f.local(kLocalItem);
    const uint32_t args = f.local(kLocalArgs);
    uint32_t p = aux_check_string(L, 1, 0);
    int32_t counter = 1;
    ccall(&vm_buf_init, L, b);
    while (ld8(p) != 0) {
        if (ld8(p) != '%') {
            add_byte(b, ld8(p++));
            continue;
        }
        ++p;
        if (ld8(p) == '%') {
            add_byte(b, '%');
            ++p;
            continue;
        }
        st8(conv, '%');
        uint32_t s = p;
        if (iccall(kRtlIsdigitFn, uint32_t{ld8(p)}) != 0 && ld8(p + 1) == '$') {
            counter = ld8(p) - '0';
            s = p + 2;
        }
        ++counter;
        st32(ms + kMatchSrcEnd, p + text_length(p) + 1);
        st32(ms + kMatchLevel, 0);
        const uint32_t e = pat_match(L, s, kFormatPattern, ms);
        const uint32_t width = ld32(ms + kMatchCaptures + kCaptureLen);
        const uint32_t precision = ld32(ms + kMatchCaptures + kCaptureSize + kCaptureLen);
        // An unmatched directive (no end) counts as too long.
        if (e == 0 || width > 2 || precision > 2 || e - s > kFormatSpecMax) error(L, kMsgFormatTooLong);
        const uint32_t spec = e - s;
        gmemcpy(conv + 1, s, spec + 1);
        st8(conv + spec + 2, 0);
        const int8_t c = static_cast<int8_t>(ld8(e));
        p = e + 1;
        const uint32_t target = static_cast<uint32_t>(c - 'E') > 51
                                    ? fmtcase::kInvalid
                                    : jt8(kFormatCaseBytes, kFormatCases, static_cast<uint32_t>(c));
        switch (target) {
        case fmtcase::kInteger:
            st32(args, trunc_to_int(aux_check_number(L, counter)));
            format_item(item, conv, args);
            break;
        case fmtcase::kDouble: {
            const double d = aux_check_number(L, counter);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            st32(args, static_cast<uint32_t>(bits));
            st32(args + 4, static_cast<uint32_t>(bits >> 32));
            format_item(item, conv, args);
            break;
        }
        case fmtcase::kQuoted: {
            const uint32_t sx = g_cpu.esi, dx = g_cpu.edx, cx = g_cpu.ecx;
            g_cpu.edx = L;
            g_cpu.ecx = static_cast<uint32_t>(counter);
            g_cpu.esi = b;
            ccall(&vm_str_add_quoted);
            g_cpu.esi = sx;
            g_cpu.edx = dx;
            g_cpu.ecx = cx;
            continue;
        }
        case fmtcase::kString: {
            const uint32_t t = aux_check_string(L, counter, f.local(kLocalLength));
            if (precision == 0 && ld32(f.local(kLocalLength)) >= 100) {
                ccall(&vm_pushvalue, L, static_cast<uint32_t>(counter));
                ccall(&vm_buf_add_value, b);
                continue;
            }
            st32(args, t);
            format_item(item, conv, args);
            break;
        }
        case fmtcase::kInvalid: error(L, kMsgBadConversion);
        default: iccall(target); break;
        }
        ccall(&vm_buf_add_chars, b, item, text_length(item));
    }
    ccall(&vm_buf_push_result, b);
    f.leave();
    g_cpu.eax = 1;
    ret();
}
