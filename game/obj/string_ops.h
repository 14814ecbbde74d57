// Text operations on a StringBuffer (game/heap/string_buffer.h) embedded in
// an object: assigning a NUL-terminated string or a fixed flag text,
// printf-style formatting, trimming, and cutting a file path at its last
// dot or separator. Every result lives in a fresh block of the owner heap;
// when no block can be had the buffer stays as it was.
#pragma once

#include <cstdint>

void obj_string_assign_cstr();       // ECX = buffer; (text or 0), pops 4
void obj_string_assign_flag_text();  // ECX = buffer; (flag v, flag s), pops 8
void obj_string_printf();            // cdecl (buffer, format, values...) -> EAX formatter result
void obj_path_split_extension();     // ECX = buffer: keeps the extension with its dot
void obj_path_strip_file_name();     // ECX = buffer: keeps the directory part
void obj_path_split_dir();           // ECX = buffer: keeps the file name
void obj_string_trim();              // ECX = buffer: white space off both ends
void obj_string_format_int();        // ECX = buffer; (value, format), pops 8 -> EAX result
void obj_string_format_float();      // ECX = buffer; (float value, format), pops 8 -> EAX result

namespace obj {

// The flag texts, chosen by (s, v): s clear -> v clear / set, s set -> v
// clear / set.
inline constexpr uint32_t kFlagTextPlain[2] = {0x003185A0, 0x003185A8};
inline constexpr uint32_t kFlagTextOther[2] = {0x0031BCA8, 0x0031BCB0};

// Assigns a NUL-terminated text (0 empties the buffer); false when no block
// could be had.
bool assign_cstr(uint32_t buffer, uint32_t text);

// White space of the run-time library's classification, on the character
// as unsigned: bytes with the top bit set are not white space.
inline bool is_space(uint8_t c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace obj
