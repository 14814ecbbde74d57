// The trace record text formatter: one TraceRecord as a line of text, laid
// out by a template chosen by the record's type. A template is a string of
// directives; each prints one field of the record (a number, a text, the
// name behind an id, the source file, the call stack, the argument list, a
// literal, an escape). Templates, default formats and the tables that map
// directive characters to their actions are data of the game image.
#pragma once

#include <cstdint>

void obj_trace_format_record();  // recorder in ECX; (record, output, size), pops 12 -> EAX output

namespace trace {

// What a print format's one conversion must suit.
enum class ValueKind { Number, Text, Character };

// Whether `format` holds exactly one conversion suited to `kind` (flags,
// width, precision and h/l allowed; no '*' and no %n); "%%" is text.
bool single_conversion(const char* format, ValueKind kind);

}  // namespace trace
