// Text, stream-line and parsing helpers: one logical line of a text file
// (comments, continuation lines), opening a stream behind two search
// prefixes, closing a stdio stream, numbers and booleans from texts, file-name
// extensions and case-blind comparison.
#include <cstdio>

#include "game/core/core.h"
#include "game/core/stream/stream.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace cio;

namespace {

constexpr uint32_t kLineMax = 4095;        // characters a line keeps
constexpr uint32_t kNameBufferSize = 2048;  // prefixed names
constexpr uint32_t kHolderText = 8, kStrbufLength = 12;
constexpr uint32_t kPrefix1 = 20, kPrefix2 = 24, kStreamName = 20;

// The text of a holder (+8), or the shared empty text.
uint32_t holder_text(uint32_t holder) {
    const uint32_t t = ld32(holder + kHolderText);
    return t != 0 ? t : ld32(core::kEmptyNamePtr);
}

bool has_extension(uint32_t name, uint32_t n, uint32_t ext) {
    const uint32_t m = static_cast<uint32_t>(gstrlen(ext));
    const uint32_t dot = ld8(ext) != '.' ? 1 : 0;
    if (n < m + dot) return false;
    if (ld8(name + n - m - dot) != '.') return false;
    return iccall(kRtlStricmp, name + n - m, ext) == 0;
}

bool scan_one(uint32_t holder, uint32_t format, uint32_t out) {
    return iccall(kRtlSscanf, holder_text(holder), format, out) == 1;
}

}  // namespace

// stdcall (stream, buffer, &counter) -> AL 1 when a line was produced. One
// logical line: blanks at the start of each physical line are skipped, a
// backslash before the line feed continues the line, "//" and ';' start a
// comment that runs to the end of the logical line, carriage returns are
// ignored. The counter grows by one per physical line consumed. At most
// 4,095 characters are kept; the rest of a longer line is dropped.
MIREL_FN(core_stream_read_line, 0x0005ADF0) {
    const uint32_t stream = arg(1), buffer = arg(2), counter = arg(3);
    auto next = [&] { return static_cast<int32_t>(vcall(stream, kStreamGetChar)); };
    int32_t c = next();
    if (c == -1) {
        st8(buffer, 0);
        g_cpu.eax = 0;
        return ret(12);
    }
    int32_t len = 0;
    bool in_comment = false, at_line_start = true;
    int32_t prev = 0;
    while (c != 0) {
        if (at_line_start) {
            while (c == ' ' || c == '\t') {
                prev = c;
                c = next();
            }
            at_line_start = false;
            // The input may end among the blanks: that ends the line too.
            if (c == -1 || c == 0) break;
        }
        if (c == '\n') {
            if (prev != '\\') break;
            st32(counter, ld32(counter) + 1);
            at_line_start = true;
            if (!in_comment) --len;
        } else if (c == 13) {
            c = next();
            if (c == -1) break;
            continue;
        } else if (!in_comment) {
            if (c == '/' && prev == '/') {
                in_comment = true;
                --len;
            } else if (c == ';') {
                in_comment = true;
            } else {
                if (len >= 0 && len <= static_cast<int32_t>(kLineMax) - 1) {
                    st8(buffer + static_cast<uint32_t>(len), static_cast<uint8_t>(c));
                }
                ++len;
            }
        }
        prev = c;
        c = next();
        if (c == -1) break;
    }
    bool produced = false;
    if (len > 0 || c != -1) {
        st32(counter, ld32(counter) + 1);
        produced = true;
    }
    const int32_t end = len < 0 ? 0 : (len > static_cast<int32_t>(kLineMax) ? static_cast<int32_t>(kLineMax) : len);
    st8(buffer + static_cast<uint32_t>(end), 0);
    g_cpu.eax = produced ? 1u : 0u;
    ret(12);
}

// method on a search-prefix holder (stream), pops 4: opens the stream's name
// behind the first prefix (+20, +24) that gives an open, else the name as it
// stands. A prefixed name that does not fit the 2,048-byte buffer is not
// tried.
MIREL_FN(core_stream_open_prefixed, 0x0005AF90) {
    const uint32_t holder = g_cpu.ecx;
    const uint32_t stream = arg(1);
    if (stream == 0) {
        g_cpu.eax = 0;
        return ret(4);
    }
    Frame f(kNameBufferSize + 8);
    const uint32_t name = f.local(kNameBufferSize);
    const uint32_t args = f.local(kNameBufferSize + 8);
    for (uint32_t field : {kPrefix1, kPrefix2}) {
        const uint32_t prefix = ld32(holder + field);
        if (prefix == 0 || ld8(prefix) == 0) continue;
        st32(args, prefix);
        st32(args + 4, ld32(stream + kStreamName));
        const int32_t n =
            static_cast<int32_t>(iccall(kRtlVsnprintf, name, kNameBufferSize, kPrefixFormat, args));
        if (n < 0 || n >= static_cast<int32_t>(kNameBufferSize)) {
            std::fprintf(stderr, "[CORE] search prefix skipped: the name behind \"%s\" is longer than %u characters\n",
                         gstr(prefix), kNameBufferSize - 1);
            continue;
        }
        if (static_cast<int32_t>(vcall(stream, kStreamOpenName, name)) > 0) {
            f.leave();
            g_cpu.eax = stream;
            return ret(4);
        }
    }
    vcall(stream, kStreamOpenName, ld32(stream + kStreamName));
    f.leave();
    g_cpu.eax = stream;
    ret(4);
}

MIREL_FN(core_flag48_is_clear, 0x0005B060) {
    g_cpu.eax = ld8(arg(1) + 48) == 0 ? 1u : 0u;
    ret(4);
}

// method (): the text of a string buffer (+8) lower-cased in place, A to Z
// only. Every caller hands it a string buffer (the sound system lower-cases
// a bank name with it) and the routine it calls is the run-time library's
// lower-casing, not fclose: closing the text pointer as a FILE record would
// corrupt the buffer.
MIREL_FN(core_file_close, 0x0005B290) {
    const uint32_t text = ld32(g_cpu.ecx + 8);
    if (text != 0) {
        for (uint32_t at = text;; ++at) {
            const uint8_t c = ld8(at);
            if (c == 0) break;
            if (c >= 'A' && c <= 'Z') st8(at, static_cast<uint8_t>(c + 0x20));
        }
    }
    ret();
}

MIREL_FN(core_text_scan_a, 0x0005B2A0) {
    g_cpu.set_al(scan_one(g_cpu.ecx, kScanFormatA, arg(1)) ? 1 : 0);
    ret(4);
}

MIREL_FN(core_text_scan_b, 0x0005B2D0) {
    g_cpu.set_al(scan_one(g_cpu.ecx, kScanFormatB, arg(1)) ? 1 : 0);
    ret(4);
}

// method (&byte), pops 4: t/T gives 1, f/F gives 0; anything else is not a
// boolean and leaves the byte.
MIREL_FN(core_parse_bool, 0x0005B300) {
    const uint8_t c = ld8(holder_text(g_cpu.ecx));
    uint8_t recognised = 1;
    if (c == 't' || c == 'T') {
        st8(arg(1), 1);
    } else if (c == 'f' || c == 'F') {
        st8(arg(1), 0);
    } else {
        recognised = 0;
    }
    g_cpu.set_al(recognised);
    ret(4);
}

MIREL_FN(core_strbuf_has_extension, 0x0005B360) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t ext = arg(1);
    const bool yes = has_extension(holder_text(self), ld32(self + kStrbufLength), ext);
    g_cpu.set_al(yes ? 1 : 0);
    ret(4);
}

MIREL_FN(core_has_extension, 0x0005B3D0) {
    const uint32_t name = arg(1), ext = arg(2);
    const bool yes = has_extension(name, static_cast<uint32_t>(gstrlen(name)), ext);
    g_cpu.set_al(yes ? 1 : 0);
    ret();
}

MIREL_FN(core_stricmp, 0x0005B440) {
    g_cpu.eax = iccall(kRtlStricmp, arg(1), arg(2));
    ret();
}
