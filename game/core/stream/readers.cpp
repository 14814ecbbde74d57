// Text and byte-stream readers: lines from a stream or from a text in memory,
// white-space skipping and trimming, the keyword reader, the search-path
// iterator of the stream opener, two stream helpers, and little-endian words
// and variable-length integers (LEB128) in byte buffers.
#include "game/core/core.h"
#include "game/core/stream/stream.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace cio;

namespace {

// Text reader fields.
constexpr uint32_t kReaderLine = 44, kReaderCursor = 52;
constexpr uint32_t kTokenSize = 4096;

bool is_space_signed(int8_t c) {
    return (iccall(kRtlIsspace, static_cast<uint32_t>(static_cast<int32_t>(c))) & 0xFF) != 0;
}

void skip_white(uint32_t reader) {
    for (;;) {
        const uint32_t cursor = ld32(reader + kReaderCursor);
        const int8_t c = lds8(cursor);
        if (!is_space_signed(c)) return;
        if (c == 10) st32(reader + kReaderLine, ld32(reader + kReaderLine) + 1);
        st32(reader + kReaderCursor, cursor + 1);
    }
}

// Stores a line of `count` characters (already in the buffer up to its room)
// followed by a newline and a zero byte.
void end_line(uint32_t buffer, int32_t n, int32_t count) {
    if (n < 2) {
        if (n == 1) st8(buffer, 0);
        return;
    }
    const int32_t i = count < n - 2 ? count : n - 2;
    st8(buffer + static_cast<uint32_t>(i), 10);
    st8(buffer + static_cast<uint32_t>(i) + 1, 0);
}

}  // namespace

// stdcall (stream, buffer, n): one line through the stream's get-character
// slot, ended by -1, 0, 10 or 13 (consumed). At most n - 2 characters are
// kept, then a newline and a zero byte; the rest of a longer line is dropped.
MIREL_FN(core_stream_read_line_raw, 0x00057970) {
    const uint32_t stream = arg(1), buffer = arg(2);
    const int32_t n = static_cast<int32_t>(arg(3));
    int32_t c = static_cast<int32_t>(vcall(stream, kStreamGetChar));
    int32_t i = 0;
    while (c != -1 && c != 0 && c != 10 && c != 13) {
        if (i < n - 2) st8(buffer + static_cast<uint32_t>(i), static_cast<uint8_t>(c));
        ++i;
        c = static_cast<int32_t>(vcall(stream, kStreamGetChar));
    }
    end_line(buffer, n, i);
    g_cpu.eax = (c != -1 || i > 0) ? 1u : 0u;
    ret(12);
}

// stdcall (&cursor, buffer, n): the same over a zero-terminated text; the
// cursor moves past what is read but never past the terminating zero.
MIREL_FN(core_mem_read_line, 0x000579F0) {
    const uint32_t cursor_at = arg(1), buffer = arg(2);
    const int32_t n = static_cast<int32_t>(arg(3));
    uint32_t p = ld32(cursor_at);
    int32_t i = 0;
    uint8_t c = ld8(p);
    while (c != 0 && c != 10 && c != 13) {
        if (i < n - 2) st8(buffer + static_cast<uint32_t>(i), c);
        ++i;
        ++p;
        c = ld8(p);
    }
    if (c != 0) ++p;  // the line's end is consumed, the text's end is not
    st32(cursor_at, p);
    end_line(buffer, n, i);
    g_cpu.eax = (i > 0 || c != 0) ? 1u : 0u;
    ret(12);
}

// method (): skips white space at the cursor, counting newlines.
MIREL_FN(core_text_skip, 0x00057A60) {
    skip_white(g_cpu.ecx);
    ret();
}

// stdcall (text): white space at the end becomes zero bytes.
MIREL_FN(core_str_trim_right, 0x00057AA0) {
    const uint32_t text = arg(1);
    for (uint32_t i = static_cast<uint32_t>(gstrlen(text)); i > 0; --i) {
        if (!is_space_signed(lds8(text + i - 1))) break;
        st8(text + i - 1, 0);
    }
    ret(4);
}

// method (&result), pops 4: reads one token after white space and answers
// which of the image's three keywords it is.
MIREL_FN(core_text_read_keyword, 0x00057AE0) {
    const uint32_t reader = g_cpu.ecx;
    const uint32_t result = arg(1);
    skip_white(reader);
    Frame f(kTokenSize + 4);
    const uint32_t token = f.local(kTokenSize);
    const uint32_t pointer = f.local(kTokenSize + 4);  // the scan's argument list
    st32(pointer, token);
    // The image's scan format is read at run time; the scan sees at most
    // 4,095 characters of the text so that the token fits the buffer.
    const int32_t assigned = crt_sscanf_bounded(ld32(reader + kReaderCursor), kTokenSize - 1, kKeywordFormat, pointer);
    bool found = false;
    if (assigned == 1) {
        st32(reader + kReaderCursor, ld32(reader + kReaderCursor) + static_cast<uint32_t>(gstrlen(token)));
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t keyword = ld32(kKeywordTable + 4 * k);
            if (keyword != 0 && core::guest_text_equal(token, keyword)) {
                st32(result, k);
                found = true;
                break;
            }
        }
    }
    f.leave();
    g_cpu.set_al(found ? 1 : 0);
    ret(4);
}

// method (character), pops 4: reads until the character or the end.
MIREL_FN(core_stream_skip_to, 0x00058170) {
    const uint32_t stream = g_cpu.ecx;
    const uint8_t wanted = static_cast<uint8_t>(arg(1));
    uint32_t c;
    do {
        c = vcall(stream, kStreamGetChar);
    } while ((c & 0xFF) != 0xFF && (c & 0xFF) != wanted);
    g_cpu.eax = c;
    ret(4);
}

// method (buffer, count, report, context), pops 16: reads count bytes and
// hands the result to the report routine (cdecl (result, context)).
MIREL_FN(core_stream_read_and_report, 0x00058190) {
    const uint32_t stream = g_cpu.ecx;
    const uint32_t buffer = arg(1), count = arg(2), report = arg(3), context = arg(4);
    const uint32_t r = vcall(stream, kStreamRead, buffer, 1u, count);
    g_cpu.eax = iccall(report, r, context);
    ret(16);
}

// cdecl (&cursor, destination, size): the next prefix of a comma-separated
// list, with a separator appended; the image's no-prefix entry gives the
// empty text. An entry that does not fit (size - 2 characters or more) is
// refused with the cursor left where it was.
MIREL_FN(core_search_path_next, 0x000581C0) {
    const uint32_t cursor_at = arg(1), dest = arg(2), size = arg(3);
    if (size != 0) st8(dest, 0);
    const uint32_t cur = ld32(cursor_at);
    if (cur == 0 || ld8(cur) == 0 || size < 3) {
        g_cpu.set_al(0);
        return ret();
    }
    const uint32_t comma = iccall(kRtlStrchr, cur, static_cast<uint32_t>(','));
    const uint32_t len = comma != 0 ? comma - cur : static_cast<uint32_t>(gstrlen(cur));
    if (len >= size - 2) {
        g_cpu.set_al(0);
        return ret();
    }
    gmemcpy(dest, cur, len);
    st8(dest + len, 0);
    st32(cursor_at, comma != 0 ? comma + 1 : 0);
    if (ld8(dest) == ld8(kNoPrefixEntry) && ld8(dest + 1) == ld8(kNoPrefixEntry + 1)) {
        st8(dest, 0);
        g_cpu.set_al(1);
        return ret();
    }
    // An empty entry has no last character: it gets the separator too.
    const uint8_t last = len > 0 ? ld8(dest + len - 1) : 0;
    if (last != '/' && last != '\\') {
        st8(dest + len, ld8(kPathSeparator));
        st8(dest + len + 1, ld8(kPathSeparator + 1));
        st8(dest + len + 2, 0);
    }
    g_cpu.set_al(1);
    ret();
}

// ------------------------------------------------------------ byte words

MIREL_FN(core_read_le32, 0x00057D90) {
    const uint32_t src = arg(1);
    st32(arg(2), static_cast<uint32_t>(ld8(src)) | static_cast<uint32_t>(ld8(src + 1)) << 8 |
                     static_cast<uint32_t>(ld8(src + 2)) << 16 | static_cast<uint32_t>(ld8(src + 3)) << 24);
    g_cpu.eax = src + 4;
    ret(8);
}

MIREL_FN(core_write_le32, 0x00057DE0) {
    const uint32_t dst = arg(1), v = arg(2);
    for (uint32_t i = 0; i < 4; ++i) st8(dst + i, static_cast<uint8_t>(v >> (8 * i)));
    g_cpu.eax = dst + 4;
    ret(8);
}

namespace {

// Reads an unsigned LEB128 value; returns the address after it and the last
// byte and shift through the out parameters.
uint32_t read_leb(uint32_t p, uint32_t* value, uint8_t* last, uint32_t* shift) {
    uint8_t b = ld8(p++);
    uint32_t v = b & 0x7F;
    uint32_t s = 7;
    while (b & 0x80) {
        b = ld8(p++);
        v |= shl32(b & 0x7Fu, s);
        s += 7;
    }
    *value = v;
    *last = b;
    *shift = s;
    return p;
}

}  // namespace

MIREL_FN(core_read_varint, 0x00057E10) {
    uint32_t v, shift;
    uint8_t last;
    g_cpu.eax = read_leb(arg(1), &v, &last, &shift);
    st32(arg(2), v);
    ret(8);
}

MIREL_FN(core_write_varint, 0x00057E50) {
    uint32_t p = arg(1), v = arg(2);
    do {
        uint8_t b = v & 0x7F;
        if (v >= 128) b |= 0x80;
        st8(p++, b);
        v >>= 7;
    } while (v != 0);
    g_cpu.eax = p;
    ret(8);
}

// Sign extension from bit 6 of the last group: every bit above the value's
// highest set bit is set.
MIREL_FN(core_read_svarint, 0x00057E80) {
    uint32_t v, shift;
    uint8_t last;
    g_cpu.eax = read_leb(arg(1), &v, &last, &shift);
    if ((last & 0x40) && static_cast<int32_t>(v) >= 0 && v != 0) {
        const uint32_t high = 31 - static_cast<uint32_t>(__builtin_clz(v));
        v |= ~0u << high;
    }
    st32(arg(2), v);
    ret(8);
}

MIREL_FN(core_write_svarint, 0x00057EE0) {
    uint32_t p = arg(1);
    int32_t v = static_cast<int32_t>(arg(2));
    const int32_t fill = v < 0 ? -1 : 0;
    for (;;) {
        uint8_t b = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
        if (v == fill) {
            const bool sign_bit = (b & 0x40) != 0;
            if (sign_bit != (fill != 0)) {
                st8(p++, b | 0x80);
                st8(p++, fill != 0 ? 0x7F : 0x00);
            } else {
                st8(p++, b);
            }
            break;
        }
        st8(p++, b | 0x80);
    }
    g_cpu.eax = p;
    ret(8);
}
