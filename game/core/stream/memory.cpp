// Memory streams: a read-only byte stream over a block of guest memory
// (MemoryReadStream) and a text stream with a formatted read, a line read and
// a one-character step back (MemoryTextStream). They fill slots of the stream
// interface's virtual table.
#include "game/core/stream/stream.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace cio;

namespace {

// MemoryReadStream fields.
constexpr uint32_t kOpen = 44, kData = 48, kSize = 52, kPos = 56;
// MemoryTextStream fields.
constexpr uint32_t kFailed = 44, kTextSize = 52, kTextPos = 56, kText = 60;

constexpr uint32_t kPieceSize = 512;

bool is_space(uint8_t c) {
    return (iccall(kRtlIsspace, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)))) &
            0xFF) != 0;
}

bool is_conversion_letter(uint8_t c) {
    switch (c) {
    case 'C': case 'S': case ']': case 'c': case 'd': case 'e': case 'f': case 'g':
    case 'i': case 'n': case 'o': case 'p': case 's': case 'u': case 'x':
        return true;
    default:
        return false;
    }
}

}  // namespace

// (buffer, size, count), pops 12: copies what is left up to size x count
// bytes; counts whole elements only. -1 while closed.
MIREL_FN(core_memstream_read, 0x000588E0) {
    const uint32_t s = g_cpu.ecx;
    const uint32_t buffer = arg(1), size = arg(2), count = arg(3);
    if (ld8(s + kOpen) == 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(12);
    }
    const int32_t pos = lds32(s + kPos);
    int32_t n = static_cast<int32_t>(size * count);
    const int32_t left = lds32(s + kSize) - pos;
    if (left < n) n = left;
    if (n < 1) {
        g_cpu.eax = 0;
        return ret(12);
    }
    gmemcpy(buffer, ld32(s + kData) + static_cast<uint32_t>(pos), static_cast<uint32_t>(n));
    st32(s + kPos, static_cast<uint32_t>(pos + n));
    g_cpu.eax = static_cast<uint32_t>(sdiv32(n, static_cast<int32_t>(size)));
    ret(12);
}

// Writing is refused.
MIREL_FN(core_memstream_write, 0x00058950) {
    g_cpu.eax = 0xFFFFFFFFu;
    ret(12);
}

// () -> the next byte sign-extended, or -1 when closed or at the end.
MIREL_FN(core_memstream_getc, 0x00058960) {
    const uint32_t s = g_cpu.ecx;
    const int32_t pos = lds32(s + kPos);
    if (ld8(s + kOpen) == 0 || lds32(s + kSize) - pos <= 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret();
    }
    g_cpu.eax = static_cast<uint32_t>(static_cast<int32_t>(lds8(ld32(s + kData) + static_cast<uint32_t>(pos))));
    st32(s + kPos, static_cast<uint32_t>(pos + 1));
    ret();
}

// (offset, origin), pops 8: the position is moved even when it ends outside
// 0..size, which the result -1 reports.
MIREL_FN(core_memstream_seek, 0x00058990) {
    const uint32_t s = g_cpu.ecx;
    const int32_t offset = static_cast<int32_t>(arg(1));
    int32_t pos = lds32(s + kPos);
    const int32_t size = lds32(s + kSize);
    switch (arg(2)) {
    case 0: pos = offset; break;
    case 1: pos += offset; break;
    case 2: pos = size + offset; break;
    default: break;
    }
    st32(s + kPos, static_cast<uint32_t>(pos));
    g_cpu.eax = (pos < 0 || pos > size) ? 0xFFFFFFFFu : 0u;
    ret(8);
}

MIREL_FN(core_memstream_tell, 0x000589E0) {
    g_cpu.eax = ld32(g_cpu.ecx + kPos);
    ret();
}

MIREL_FN(core_memstream_data, 0x000588C0) {
    g_cpu.eax = ld32(g_cpu.ecx + kData);
    ret();
}

MIREL_FN(core_memstream_close, 0x000588D0) {
    st8(g_cpu.ecx + kOpen, 0);
    ret();
}

// cdecl (stream, format, field addresses...): the format is cut into pieces
// of at most one conversion; each piece gets the count suffix of the image
// (the characters consumed go to a count variable) and runs through sscanf
// on the text at the position, which then advances by the count. Pieces live
// in a 512-byte buffer; a longer one is cut so that it, the suffix and the
// terminator fit.
MIREL_FN(core_memtext_scan, 0x00058530) {
    const uint32_t s = arg(1);
    const uint32_t format = arg(2);
    uint32_t cursor = argp(3);
    if (ld8(s + kFailed) != 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret();
    }
    if (format == 0) {
        g_cpu.eax = 0;
        return ret();
    }
    Frame f(kPieceSize + 4);
    const uint32_t buffer = f.local(kPieceSize);
    const uint32_t count = f.local(kPieceSize + 4);
    const uint32_t room = kPieceSize - 3;  // the two suffix characters and the terminator
    int32_t total = 0;
    uint32_t i = 0;
    while (ld8(format + i) != 0) {
        uint32_t len = 0;
        auto add = [&](uint8_t c) {
            if (len < room) st8(buffer + len, c);
            ++len;
        };
        bool conversion = false;
        while (uint8_t c = ld8(format + i)) {
            if (c != '%') {
                add(c);
                ++i;
                continue;
            }
            if (ld8(format + i + 1) == '%') {
                add('%');
                add('%');
                i += 2;
                continue;
            }
            conversion = true;
            add('%');
            ++i;
            while (uint8_t d = ld8(format + i)) {
                if (is_space(d)) break;
                add(d);
                ++i;
                if (is_conversion_letter(d)) break;
            }
            break;
        }
        if (len > room) len = room;
        gmemcpy(buffer + len, kScanCountSuffix, 2);
        st8(buffer + len + 2, 0);
        // The count starts at 0 for every piece, so a piece that stores
        // nothing does not move the position.
        st32(count, 0);
        const uint32_t text = ld32(s + kText) + ld32(s + kTextPos);
        int32_t r;
        if (conversion) {
            const uint32_t field = ld32(cursor);
            cursor += 4;
            r = static_cast<int32_t>(iccall(kRtlSscanf, text, buffer, field, count));
        } else {
            r = static_cast<int32_t>(iccall(kRtlSscanf, text, buffer, count));
        }
        st32(s + kTextPos, ld32(s + kTextPos) + ld32(count));
        if (r == -1) break;
        total += r;
    }
    f.leave();
    g_cpu.eax = static_cast<uint32_t>(total);
    ret();
}

// (buffer, n), pops 8: at most n - 1 bytes up to and including a line feed,
// then a terminator. 0 for a null buffer, a failed stream or the end of the
// text; a buffer of no room (n < 1) gets nothing either.
MIREL_FN(core_memtext_gets, 0x00058760) {
    const uint32_t s = g_cpu.ecx;
    const uint32_t buffer = arg(1);
    const int32_t n = static_cast<int32_t>(arg(2));
    int32_t pos = lds32(s + kTextPos);
    const int32_t size = lds32(s + kTextSize);
    if (buffer == 0 || ld8(s + kFailed) != 0 || pos >= size || n < 1) {
        g_cpu.eax = 0;
        return ret(8);
    }
    int32_t m = n - 1;
    if (pos + n - 1 >= size) m = size - pos;
    const uint32_t text = ld32(s + kText);
    int32_t copied = 0;
    while (copied < m) {
        const uint8_t c = ld8(text + static_cast<uint32_t>(pos));
        st8(buffer + static_cast<uint32_t>(copied), c);
        ++copied;
        ++pos;
        if (c == 10) break;
    }
    st32(s + kTextPos, static_cast<uint32_t>(pos));
    st8(buffer + static_cast<uint32_t>(copied), 0);
    g_cpu.eax = buffer;
    ret(8);
}

// (character), pops 4: steps back one byte; the character when the byte
// there equals it, else -1 (the step back stays).
MIREL_FN(core_memtext_unget, 0x00058730) {
    const uint32_t s = g_cpu.ecx;
    const uint32_t c = arg(1);
    const int32_t pos = lds32(s + kTextPos);
    if (ld8(s + kFailed) != 0 || pos == 0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret(4);
    }
    st32(s + kTextPos, static_cast<uint32_t>(pos - 1));
    const uint8_t here = ld8(ld32(s + kText) + static_cast<uint32_t>(pos - 1));
    g_cpu.eax = here == static_cast<uint8_t>(c) ? c : 0xFFFFFFFFu;
    ret(4);
}
