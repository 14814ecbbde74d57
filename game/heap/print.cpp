// Print wrappers and the default message sink.
//
// The wrappers hand the format and the address of their first variable
// argument to the debug prints or to the channel print. The sink, which the
// framework installs as the channel message callback, drops messages above
// the threshold, prefixes each with its channel's name and writes it to the
// first debug stream (channels 4 to 6 and above) or the second (channels 0
// to 3 and below 0), flushing that stream; severe channels (1 and below) get
// an extra line on request.
#include "game/heap/print.h"

using namespace mirel;
using namespace heap;

namespace {

// Image data of the sink: the line format (name, text), the extra line of
// severe channels, the default name and the case table of channels 0 to 6.
constexpr uint32_t kSinkLineFormat = 0x00318B28;
constexpr uint32_t kSevereLine = 0x00318AFC;
constexpr uint32_t kDefaultName = 0x00318B64;
constexpr uint32_t kSinkCases = 0x0006805C;
constexpr uint32_t kSinkChannels = 7;

void debug_print(mirel_fn target) {
    g_cpu.eax = ccall(target, arg(1), argp(2));
    ret();
}

template <uint32_t Channel>
void channel_print() {
    g_cpu.eax = ccall(&core_channel_vprintf, Channel, arg(1), argp(2));
    ret();
}

// Prints (name, text) with the sink's line format on one debug stream.
void print_named(mirel_fn vprint, uint32_t name, uint32_t text) {
    const uint32_t values = stack_alloc(8);
    st32(values, name);
    st32(values + 4, text);
    ccall(vprint, kSinkLineFormat, values);
    g_cpu.esp += 8;
}

}  // namespace

MIREL_FN(heap_debug_print, 0x00067DE0) { debug_print(&core_debug_vprintf); }
MIREL_FN(heap_debug2_print, 0x00067E00) { debug_print(&core_error_vprintf); }
MIREL_FN(heap_channel1_print, 0x00067F40) { channel_print<1>(); }
MIREL_FN(heap_channel2_print, 0x00067F60) { channel_print<2>(); }
MIREL_FN(heap_channel4_print, 0x00067EE0) { channel_print<4>(); }
MIREL_FN(heap_channel5_print, 0x00067F20) { channel_print<5>(); }
MIREL_FN(heap_channel6_print, 0x00067F00) { channel_print<6>(); }

// cdecl (channel, text) -> AL = 1 when the severe-channel line was written.
// Channels 0 to 6 take their name and stream from the image's case table.
MIREL_FN(heap_channel_message_sink, 0x00067F80) {
    const int32_t channel = static_cast<int32_t>(arg(1));
    const uint32_t text = arg(2);
    g_cpu.eax = 0;
    if (lds32(kMessageThreshold) < channel) return ret();
    uint32_t name = kDefaultName;
    bool first_stream = channel > 3;
    if (static_cast<uint32_t>(channel) < kSinkChannels) {
        switch (jt32(kSinkCases, static_cast<uint32_t>(channel))) {
            case 0x00067F9F: name = 0x00318B54; first_stream = false; break;
            case 0x00067FA6: name = 0x00318B4C; first_stream = false; break;
            case 0x00067FAD: name = 0x00318B44; first_stream = false; break;
            case 0x00067FB4: name = 0x00318B38; first_stream = false; break;
            case 0x00067FBB: name = 0x00318B30; first_stream = true; break;
            case 0x00067FF3: name = 0x00318B20; first_stream = true; break;
            case 0x00067FFA: name = 0x00318B18; first_stream = true; break;
            default: break;
        }
    }
    if (first_stream) {
        print_named(&core_debug_vprintf, name, text);
        ccall(&core_log_flush);
        g_cpu.eax = 0;
        return ret();
    }
    print_named(&core_error_vprintf, name, text);
    ccall(&core_error_log_flush);
    uint32_t severe = 0;
    if (channel <= 1 && ld8(kSevereLineFlag) != 0) {
        ccall(&core_error_vprintf, kSevereLine, 0u);
        ccall(&core_error_log_flush);
        severe = 1;
    }
    g_cpu.eax = severe;
    ret();
}
