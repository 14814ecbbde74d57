// The reading side of the trace recorder (game/obj/trace_recorder.h): the
// decoder that expands one encoded record back into a TraceRecord, the key
// index from object words to record offsets, summaries over ranges of
// records, the stack-text filter, the vocabulary lookups and the printers.
//
// Methods take the recorder in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void arr_trace_decode();          // (status out, offset, record), pops 12 -> EAX status out
void arr_trace_find_key();        // (key), pops 4 -> EAX record offset or -1
void arr_trace_count_visible();   // () -> EAX count
void arr_trace_next_visible();    // (&position), pops 4 -> EAX record offset or -1
void arr_trace_index_put();       // (key, offset), pops 8
void arr_trace_summarize();       // (16 arguments), pops 64
void arr_trace_find_named();      // (first, last, name, 4 outs), pops 28
void arr_trace_forget_matching(); // (pattern), pops 4
void arr_trace_type_name();       // (i), pops 4 -> EAX name or 0
void arr_trace_name_164();        // (i), pops 4 -> EAX name or 0
void arr_trace_name_1e4();        // (i), pops 4 -> EAX name or 0
void arr_trace_name_224();        // (i), pops 4 -> EAX name or 0
void arr_trace_print_record();    // (offset), pops 4
void arr_trace_print_visible();   // ()

namespace trace {

// Decodes the record at byte `offset` into the guest record `out`; false
// (and `out` untouched for a bad offset) when it does not decode. Reads
// never pass the end of the byte array. Takes the recorder's lock.
bool decode(uint32_t recorder, int32_t offset, uint32_t out);

// Name lookups through the vocabulary tables (+0xE4 ...), `n` entries.
uint32_t vocabulary_name(uint32_t recorder, uint32_t table, uint32_t n, uint32_t i);

}  // namespace trace
