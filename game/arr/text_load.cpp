// Text loading with ";" comments stripped, from a stream or from memory.
#include "game/arr/text_load.h"

#include "game/core/stream/stream.h"
#include "game/heap/string_buffer.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// Replaces the body's text by the lines that `read_line` (buffer -> whether
// a line was read) gives.
template <class Read>
void load_lines(uint32_t object, uint32_t line, Read read_line) {
    const uint32_t body = ld32(object + arr::kTextBody);
    heap::string_clear(body);
    while (read_line(line)) {
        for (uint32_t p = line; ld8(p) != 0; ++p) {
            if (ld8(p) == ';') {
                st8(p, '\n');
                st8(p + 1, 0);
                break;
            }
        }
        thiscall(&heap_string_append, body, line, ld32(body + heap::kStringLength),
                 static_cast<uint32_t>(gstrlen(line)));
    }
    g_cpu.set_al(0);
}

// The method's frame: the line buffer on the guest stack; `reader` (stdcall
// (source, buffer, size)) takes the stack argument itself, or the address of
// its slot as a text cursor.
void load_with(mirel_fn reader, bool argument_as_cursor) {
    Frame f(arr::kTextLineBuffer);
    const uint32_t source = argument_as_cursor ? f.argp(1) : f.arg(1);
    load_lines(g_cpu.ecx, f.local(arr::kTextLineBuffer), [reader, source](uint32_t line) {
        return stdcall(reader, source, line, arr::kTextLineBuffer) != 0;
    });
    f.leave();
    ret(4);
}

}  // namespace

MIREL_FN(arr_text_load_from_stream, 0x00070D40) { load_with(&core_stream_read_line_raw, false); }

// The argument slot serves as the text cursor.
MIREL_FN(arr_text_load_from_memory, 0x00070E10) { load_with(&core_mem_read_line, true); }
