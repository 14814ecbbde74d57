// Print wrappers of the game's diagnostics, the default channel message
// sink, and the reporting step of the heaps' print-once reports.
//
// The wrappers are cdecl and variadic (format, values...), the caller
// removes the arguments; each returns its target's EAX. Channels are
// severity levels: the smaller the number, the more severe.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "game/core/stream/stream.h"
#include "runtime/toolkit.h"

void heap_debug_print();     // -> core_debug_vprintf (first debug stream)
void heap_debug2_print();    // -> core_error_vprintf (second debug stream)
void heap_channel1_print();  // -> core_channel_vprintf (1, ...) -> EAX callback answer
void heap_channel2_print();
void heap_channel4_print();
void heap_channel5_print();
void heap_channel6_print();
void heap_channel_message_sink();  // cdecl (channel, text) -> AL 1 when the severe line was added

namespace heap {

// Guest globals of the sink.
inline constexpr uint32_t kMessageThreshold = 0x003946EC;  // signed: channels above it drop
inline constexpr uint32_t kSevereLineFlag = 0x003946F4;    // byte

// The message callback's answer that asks for a report not to be shown again.
inline constexpr uint32_t kAnswerDoNotRepeat = 2;

// The reporting step of a heap report: when `due` (the report's level gate),
// hands a null block and the heap to the base heap context
// (`core_base_context_notify`), then prints the line through `print` (a
// print wrapper) with the format and values unless the report's print-once
// byte is set, and sets that byte when the message callback answers 2. A
// print-once byte address of 0 marks a report that is printed every time.
// `print_once` is the printing step alone, for reports made without the
// context call.
template <class... A>
void print_once(uint32_t once_byte, mirel_fn print, uint32_t format, A... values) {
    if (once_byte != 0 && ld8(once_byte) != 0) return;
    const uint32_t answer = mirel::ccall(print, format, values...);
    if (once_byte != 0 && answer == kAnswerDoNotRepeat) st8(once_byte, 1);
}

template <class... A>
void report_once(bool due, uint32_t heap, uint32_t once_byte, mirel_fn print, uint32_t format,
                 A... values) {
    if (!due) return;
    if (ld32(core::kBaseContext) != 0) mirel::ccall(&core_base_context_notify, 0u, heap);
    print_once(once_byte, print, format, values...);
}

// One line of a memory report through `heap_debug_print`, followed by the
// log flush (the first log object's slot 30, then the run-time stream).
template <class... A>
void report_line(uint32_t format, A... values) {
    mirel::ccall(&heap_debug_print, format, values...);
    mirel::ccall(&core_log_flush);
}

// The optional title line of a report: printed with the title format when
// the title is given and not empty.
inline constexpr uint32_t kTitleFormat = 0x0031B3A8;
inline void report_title(uint32_t title) {
    if (title != 0 && ld8(title) != 0) report_line(kTitleFormat, title);
}

}  // namespace heap
