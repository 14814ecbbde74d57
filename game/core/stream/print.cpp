// Debug, error and channel print, the log flushes and the hitch check.
//
// The debug and error prints format a line into a 4,096-byte buffer and send
// it, as their gate bytes say, to the debugger, to a log object and to the
// console; with the console alone they print the format straight through. The
// channel print hands its line to the one installed message callback, whose
// answer it returns (2: the caller need not print that message again).
#include "game/core/stream/stream.h"
#include "platform/crt.h"
#include "platform/xapi.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace cio;

namespace {

// Formats (format, args) into the buffer; a line that does not fit is cut to
// 4,095 characters and its length counts the characters only.
uint32_t format_line(uint32_t buffer, uint32_t format, uint32_t args) {
    uint32_t n = iccall(kRtlVsnprintf, buffer, kPrintBufferSize, format, args);
    if (n > kPrintBufferSize - 1) {
        n = kPrintBufferSize - 1;
        st8(buffer + kPrintBufferSize - 1, 0);
    }
    return n;
}

struct Gates {
    uint32_t to_log, to_console, to_debugger, log;
    uint32_t console_file;  // 0 for standard output through printf
};

void print_through(const Gates& g, uint32_t format, uint32_t args) {
    const uint32_t log = ld32(g.log);
    const bool log_on = log != 0 && ld8(g.to_log) != 0;
    if (log_on || ld8(g.to_debugger) != 0) {
        Frame f(kPrintBufferSize);
        const uint32_t buffer = f.local(kPrintBufferSize);
        const uint32_t n = format_line(buffer, format, args);
        if (ld8(g.to_debugger) != 0) mirel::stdcall(&xdk_xapi_output_debug_string, buffer);
        if (log != 0 && ld8(g.to_log) != 0) vcall(log, kLogWrite, buffer, n, 1u);
        if (ld8(g.to_console) != 0) {
            if (g.console_file == 0) {
                iccall(kRtlPrintf, kLineFormat, buffer);
            } else {
                iccall(kRtlFprintf, g.console_file, kLineFormat, buffer);
            }
        }
        f.leave();
    } else if (ld8(g.to_console) != 0) {
        if (g.console_file == 0) {
            iccall(kRtlVprintf, format, args);
        } else {
            iccall(kRtlVfprintf, g.console_file, format, args);
        }
    }
}

}  // namespace

MIREL_FN(core_debug_vprintf, 0x0005AB70) {
    print_through({kDebugToLog, kDebugToConsole, kDebugToDebugger, kDebugLog, 0}, arg(1), arg(2));
    ret();
}

MIREL_FN(core_error_vprintf, 0x0005AC60) {
    print_through({kErrorToLog, kErrorToConsole, kErrorToDebugger, kErrorLog, kCrtStderr}, arg(1),
                  arg(2));
    ret();
}

MIREL_FN(core_log_flush, 0x0005AD50) {
    if (uint32_t log = ld32(kDebugLog)) vcall(log, kLogFlush);
    iccall(kRtlFflush, kCrtStdout);
    ret();
}

MIREL_FN(core_error_log_flush, 0x0005AD70) {
    if (uint32_t log = ld32(kErrorLog)) vcall(log, kLogFlush);
    iccall(kRtlFflush, kCrtStderr);
    ret();
}

// cdecl (channel, format, argument list) -> the callback's answer, 0 when
// none is installed (then nothing is formatted).
MIREL_FN(core_channel_vprintf, 0x0005AF20) {
    const uint32_t channel = arg(1), format = arg(2), args = arg(3);
    if (ld32(kMessageCallback) == 0) {
        g_cpu.eax = 0;
        return ret();
    }
    Frame f(kPrintBufferSize);
    const uint32_t buffer = f.local(kPrintBufferSize);
    format_line(buffer, format, args);
    const uint32_t answer = iccall_fixed(kMessageCallback, channel, buffer);
    f.leave();
    g_cpu.eax = answer;
    ret();
}

// cdecl () -> AL 1 when this call came more than twice the interval between
// the two accepted calls before it after the last one. A late call leaves the
// reference times as they are. Without a clock object no call is late.
MIREL_FN(core_time_hitch_check, 0x0005B080) {
    const uint32_t clock = ld32(kClockObject);
    if (clock == 0) {
        g_cpu.set_al(0);
        return ret();
    }
    vcall(clock, 24);
    const int64_t now = static_cast<int64_t>(g_cpu.edx_eax());
    const int64_t older = static_cast<int64_t>(ld64(kHitchOlder));
    const int64_t last = static_cast<int64_t>(ld64(kHitchLast));
    uint8_t late = 0;
    if (older == 0) {
        st64(kHitchOlder, static_cast<uint64_t>(now));
    } else if (last == 0) {
        st64(kHitchLast, static_cast<uint64_t>(now));
    } else if (now - last > 2 * (last - older)) {
        late = 1;
    } else {
        st64(kHitchOlder, static_cast<uint64_t>(last));
        st64(kHitchLast, static_cast<uint64_t>(now));
    }
    g_cpu.set_al(late);
    ret();
}
