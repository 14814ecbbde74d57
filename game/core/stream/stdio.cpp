// StdioFileStream: the game's file stream. Every transfer method hands the
// stream's FILE record (+24) to one routine of the game's run-time library,
// called by its guest address; the stream keeps no position or error state of
// its own. Opening lies with the reflection layer (slot 23); here are the
// reopen by mode number, close, the transfers and a scan that feeds fscanf one
// conversion at a time.
#include "game/core/heap/heap.h"
#include "game/core/stream/stream.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace cio;

namespace {

constexpr uint32_t kPieceSize = 512;

uint32_t file_of(uint32_t stream) { return ld32(stream + kStdioFile); }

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

// Appends a byte to the piece being built; bytes beyond its room are dropped
// (the piece keeps room for `reserve` more bytes and its terminator).
struct Piece {
    uint32_t at;
    uint32_t room;  // characters the piece may hold
    uint32_t len = 0;
    void add(uint8_t c) {
        if (len < room) st8(at + len, c);
        ++len;
    }
    void end() { st8(at + (len < room ? len : room), 0); }
};

}  // namespace

// (status, mode number), pops 8: reopens the stream's path (+12) with the
// mode text the number selects; 8 stands for the stored mode number (+20).
MIREL_FN(core_stdio_stream_reopen, 0x0005FE60) {
    const uint32_t stream = g_cpu.ecx;
    const uint32_t status = arg(1);
    uint32_t mode = arg(2);
    Frame f(32);
    // The eight mode texts, each in a slot of 4 bytes.
    const uint32_t texts = f.local(32);
    gstrcpy(texts + 0, "w");
    gstrcpy(texts + 4, "r");
    gstrcpy(texts + 8, "a+b");
    gstrcpy(texts + 12, "w+b");
    const uint32_t image_modes[4] = {kReopenModeText1, kReopenModeText2, kReopenModeText3,
                                     kReopenModeText4};
    for (uint32_t i = 0; i < 4; ++i) {
        gmemcpy(texts + 16 + 4 * i, image_modes[i], 3);
        st8(texts + 16 + 4 * i + 3, 0);
    }
    const uint32_t text_w = texts, text_r = texts + 4, text_ab = texts + 8, text_wb = texts + 12;
    const uint32_t text_1 = texts + 16, text_2 = texts + 20, text_3 = texts + 24, text_4 = texts + 28;

    if (mode == 8) mode = ld32(stream + kStdioMode);
    uint32_t chosen = text_r;
    if (mode >= 1 && mode <= 7) {
        switch (jt32(kReopenModeTable, mode - 1)) {
        case 0x0005FEED: chosen = text_w; break;
        case 0x0005FEF2: chosen = text_1; break;
        case 0x0005FEF8: chosen = text_3; break;
        case 0x0005FEFE: chosen = text_ab; break;
        case 0x0005FF04: chosen = text_2; break;
        case 0x0005FF0A: chosen = text_wb; break;
        case 0x0005FF10: chosen = text_4; break;
        default: chosen = text_r; break;
        }
    }
    const uint32_t opened = vcall(stream, kStreamOpen, ld32(stream + kStdioPath), chosen);
    f.leave();
    g_cpu.eax = heaps::put_status(status, opened != 0);
    ret(8);
}

// () -> fclose's result, or 0 when no file is open. The record is forgotten
// after the close, so a second close does nothing.
MIREL_FN(core_stdio_stream_close, 0x0005FF60) {
    const uint32_t stream = g_cpu.ecx;
    const uint32_t file = file_of(stream);
    uint32_t result = 0;
    if (file != 0) {
        result = iccall(kRtlFclose, file);
        st32(stream + kStdioFile, 0);
    }
    g_cpu.eax = result;
    ret();
}

// Tail jump to the stream's own slot 22 with the caller's stack.
MIREL_FN(core_stdio_stream_forward_slot22, 0x0005FF70) {
    ijump(vtarget(g_cpu.ecx, kStreamSlot22));
}

MIREL_FN(core_stdio_stream_read, 0x0005FF80) {
    g_cpu.eax = iccall(kRtlFread, arg(1), arg(2), arg(3), file_of(g_cpu.ecx));
    ret(12);
}

MIREL_FN(core_stdio_stream_write, 0x0005FFA0) {
    g_cpu.eax = iccall(kRtlFwrite, arg(1), arg(2), arg(3), file_of(g_cpu.ecx));
    ret(12);
}

// fflush of the record as it stands: without a file (0) every stream of the
// run-time library is flushed.
MIREL_FN(core_stdio_stream_flush, 0x0005FFC0) {
    g_cpu.eax = iccall(kRtlFflush, file_of(g_cpu.ecx));
    ret();
}

MIREL_FN(core_stdio_stream_seek, 0x0005FFD0) {
    g_cpu.eax = iccall(kRtlFseek, file_of(g_cpu.ecx), arg(1), arg(2));
    ret(8);
}

MIREL_FN(core_stdio_stream_tell, 0x0005FFF0) {
    g_cpu.eax = iccall(kRtlFtell, file_of(g_cpu.ecx));
    ret();
}

// cdecl (stream, format, pointers...): the format is cut into pieces of at
// most one conversion each, and fscanf runs once per piece with the next
// pointer. The result is the sum of fscanf's results up to the first -1.
// Pieces live in a 512-byte buffer; a longer piece is cut to 511 characters.
MIREL_FN(core_stdio_stream_scan, 0x00060000) {
    const uint32_t stream = arg(1);
    const uint32_t format = arg(2);
    uint32_t cursor = argp(3);
    if (format == 0 || ld8(format) == 0) {
        g_cpu.eax = 0;
        return ret();
    }
    const uint32_t n = static_cast<uint32_t>(gstrlen(format));
    Frame f(kPieceSize);
    const uint32_t buffer = f.local(kPieceSize);
    int32_t total = 0;
    uint32_t i = 0;
    for (;;) {
        Piece piece{buffer, kPieceSize - 1};
        while (i < n) {
            const uint8_t c = ld8(format + i);
            if (c == '%') {
                if (ld8(format + i + 1) != '%') break;
                piece.add('%');
                piece.add('%');
                i += 2;
                continue;
            }
            piece.add(c);
            ++i;
        }
        if (i >= n) {
            piece.end();
            const int32_t r = static_cast<int32_t>(iccall(kRtlFscanf, file_of(stream), buffer));
            if (r != -1) total += r;
            break;
        }
        piece.add('%');
        ++i;
        while (i < n) {
            const uint8_t c = ld8(format + i);
            if (is_space(c) || is_conversion_letter(c)) break;
            piece.add(c);
            ++i;
        }
        if (i < n && !is_space(ld8(format + i))) {
            piece.add(ld8(format + i));
            ++i;
        }
        piece.end();
        const uint32_t pointer = ld32(cursor);
        cursor += 4;
        const int32_t r = static_cast<int32_t>(iccall(kRtlFscanf, file_of(stream), buffer, pointer));
        if (r == -1) break;
        total += r;
        if (i >= n) break;
    }
    f.leave();
    g_cpu.eax = static_cast<uint32_t>(total);
    ret();
}
// An entry at the scan's second instruction; nothing calls it.
MIREL_KEY(core_stdio_stream_scan, 0x00060006);

// cdecl (stream, format, values...): vfprintf on the stream's record.
MIREL_FN(core_stdio_stream_print, 0x000601A0) {
    g_cpu.eax = iccall(kRtlVfprintf, file_of(arg(1)), arg(2), argp(3));
    ret();
}

MIREL_FN(core_stdio_stream_get_char, 0x000601C0) {
    g_cpu.eax = iccall(kRtlFgetc, file_of(g_cpu.ecx));
    ret();
}

MIREL_FN(core_stdio_stream_unget_char, 0x000601D0) {
    g_cpu.eax = iccall(kRtlUngetc, arg(1), file_of(g_cpu.ecx));
    ret(4);
}

MIREL_FN(core_stdio_stream_put_char, 0x000601F0) {
    g_cpu.eax = iccall(kRtlFputc, arg(1), file_of(g_cpu.ecx));
    ret(4);
}

MIREL_NOP(core_stdio_stream_pad_6020d, 0x0006020D)

MIREL_FN(core_stdio_stream_get_line, 0x00060210) {
    g_cpu.eax = iccall(kRtlFgets, arg(1), arg(2), file_of(g_cpu.ecx));
    ret(8);
}

MIREL_FN(core_stdio_stream_put_string, 0x00060230) {
    g_cpu.eax = iccall(kRtlFputs, arg(1), file_of(g_cpu.ecx));
    ret(4);
}

MIREL_FN(core_stdio_stream_flag36, 0x00060250) {
    const uint32_t word = ld32(g_cpu.ecx + kStdioUnk_24);
    g_cpu.edx = word;
    g_cpu.eax = word != 0 ? 1u : 0u;
    ret();
}

MIREL_FN(core_stdio_stream_file, 0x00060260) {
    g_cpu.eax = file_of(g_cpu.ecx);
    ret();
}

MIREL_NOP(core_stdio_stream_pad_60266, 0x00060266)

MIREL_FN(core_stdio_stream_field40, 0x00060270) {
    g_cpu.eax = ld32(g_cpu.ecx + kStdioUnk_28);
    ret();
}
